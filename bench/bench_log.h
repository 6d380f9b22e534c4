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

#endif
