// What the bench's sections share: the figures of interleaved rounds, and the
// stretches of a run's remote calls as the emulator's call log shows them.
#ifndef BENCH_BENCH_LOG_H
#define BENCH_BENCH_LOG_H

#include <stddef.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

struct Stats {
    double median, low, high;
};

Stats Summarize(std::vector<double> values);
double Median(const std::vector<double> &values);

// The calls of a copy, [*first, *last): after the store query of OK (or
// the connection) and before the link is closed.
void CopyCallRange(const std::vector<Call> &calls, size_t *first, size_t *last);

// The remote calls [first, last) as the test support writes them, a handle
// result shown as such: the handle's value counts the files the process has
// opened, and setup.exe's probe opened some before.
std::vector<std::string> RemoteSequence(const std::vector<Call> &calls, size_t first, size_t last);

// Whether two runs made the same remote calls in the same order; the first
// difference goes to the output when not, `what` naming the runs.
bool SameSequences(const std::vector<std::string> &setup, const std::vector<std::string> &floor,
                   const char *what);

// Where two devices' \Windows\ and \Temp\ differ, "" where they hold the same
// files byte for byte; `leftOut` names files neither is asked to hold, by
// their paths below the device folder.
std::string DeviceDifference(const std::string &a, const std::string &b,
                             const std::vector<std::string> &leftOut = {});

// The device path each call of a log acts on: its path, a move's source, or
// for a call through a handle the path the handle was opened at ("" for none).
std::vector<std::string> CallPaths(const std::vector<Call> &calls);
// The calls [first, last) with the path each acts on (a move's target too),
// a create's disposition, a read's or write's count and the result, an
// opened handle shown as such: two programs' calls compared line by line.
std::vector<std::string> PathSequence(const std::vector<Call> &calls, size_t first, size_t last);

// The timed stretch of a copy: from the first call on its second file in
// \Windows\ to its last remote call. The first file is left out of every
// copy's time: setup.exe's first field update waits for the dialog's thread
// to finish showing the new dialog, which no other copy does.
struct CopySpan {
    size_t start = 0, last = 0;   // calls [start, last); each call's time runs from the line before it
    size_t files = 0;             // the device files named in it
    double seconds = 0;           // from the line before `start` to the last line
};
CopySpan SpanOfCopy(const std::vector<Call> &calls);

// Whether `part` is `whole` with some calls left out, in the same order, and
// shorter; matchOf[i] is the index in `part` of whole[i], -1 for a call
// `part` leaves out.
bool MatchPart(const std::vector<std::string> &whole, const std::vector<std::string> &part,
               std::vector<long> *matchOf);

#endif
