// The device's history measured: an upgrade (v1 on the device, v2 installed)
// and a restore (setup.exe /restore after it), each against its floor, and on
// the serial cradle's link what the install journal adds to a first install.
#ifndef BENCH_HISTORY_BENCH_H
#define BENCH_HISTORY_BENCH_H

#include <string>

// In process, without latency: setup.exe's upgrade and restore of 64 files
// of 512 KB against replayfloor.exe making their recorded calls, in
// interleaved rounds; prints the tables. `work` is the bench's folder. False
// when a run failed, a floor did not make setup.exe's calls, or a device did
// not end as it should.
bool MeasureAndPrintHistory(const std::string &work);

// On the serial cradle's link (the emulator's latency_ms and bandwidth): a
// first install by the release before the journal and by this one, an
// upgrade and a restore; their calls and bytes, the link's limit for them
// and their time on it; prints the tables. False when a run failed.
bool MeasureAndPrintJournal(const std::string &work);

// bench.exe --hash-starts first|later: the nanoseconds to begin and end one
// of the system's SHA-256 hashes in this fresh process: its first, which
// acquires the context the process shares, or one after it; its exit code.
int HashStartNanos(bool first);

#endif
