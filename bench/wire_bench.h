// Benchmarks of the wire: setup.exe beside the wire provider, through the real
// link manager to the device on the network, all on 127.0.0.1.
#ifndef BENCH_WIRE_BENCH_H
#define BENCH_WIRE_BENCH_H

#include <string>

// Measures the wire against the emulator in process for the 32 MB copy, and
// the wire on a serial and a USB link against each link's own limit; prints
// the tables. `work` is the bench's folder. False when a run failed.
bool MeasureAndPrintWire(const std::string &work);

#endif
