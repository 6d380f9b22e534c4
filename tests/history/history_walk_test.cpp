// A seeded random walk over one device: installs of every release and
// restores, whole, cut, cancelled or failing at a call chosen at random; the
// device's history checked after each run, and after a last whole restore the
// device exactly as before the first install.
//
// The suite walks one fixed seed; HISTORY_SEED walks another (random: a new
// one) and replays a walk (its seed is printed with any failure, and at
// the end); HISTORY_STEPS sets its length (1000 unless given). HISTORY_RUNS
// walks the runs it names instead, as the messages name them ("v1 cut at
// 31; v2 whole; restore cancelled at 7"), before the last restore;
// HISTORY_TEMP_FILE=0 starts from a device without a file of its own in \Temp\.
#include "history_fixture.h"

#include "tests/support/test_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <random>

namespace {

const unsigned kSuitesSeed = 5;

unsigned long NumberFromEnvironment(const char *name, unsigned long otherwise)
{
    const char *text = getenv(name);
    return text && *text ? strtoul(text, NULL, 10) : otherwise;
}

// A run of a random kind. The call struck is drawn from the most calls a whole
// run of that kind has made so far on this device, and two past them.
Step RandomStep(std::mt19937 &random, int releases, const DWORD (&mostCalls)[2])
{
    Step step;
    step.kind = random() % 4 == 0 ? kRestore : kInstall;
    step.release = static_cast<int>(random() % releases);
    const StepFault faults[] = {kWhole, kWhole, kCutAt, kCancelAt, kFailAt};
    step.fault = faults[random() % 5];
    // A cut may come before the first call (the link lost after the steps before the Transfer dialog).
    DWORD first = step.fault == kCutAt ? 0 : 1;
    step.k = step.fault == kWhole ? 0 : first + random() % (mostCalls[step.kind] + 2);
    return step;
}

// The runs HISTORY_RUNS names, in the form StepText writes; FALSE at one it cannot read.
bool NamedRuns(const std::vector<Release> &releases, std::vector<Step> *runs)
{
    const char *text = getenv("HISTORY_RUNS");
    std::string all = text ? text : "";
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find(';', at);
        std::string run = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? all.size() : end + 1;
        run.erase(0, run.find_first_not_of(' '));
        if (run.empty()) continue;
        Step step = {kInstall, 0, kWhole, 0};
        std::string what = run.substr(0, run.find(' '));
        bool known = what == "restore";
        if (known) step.kind = kRestore;
        for (size_t i = 0; i < releases.size(); ++i)
            if (releases[i].name == what) known = true, step.release = static_cast<int>(i);
        std::string how = run.substr(what.size());
        const struct { const char *text; StepFault fault; } kFaults[] = {
            {" cut at ", kCutAt}, {" cancelled at ", kCancelAt}, {" failing at ", kFailAt}};
        if (!known) return false;
        if (how.compare(0, 6, " whole") != 0) {
            bool read = false;
            for (const auto &f : kFaults)
                if (how.compare(0, strlen(f.text), f.text) == 0) {
                    step.fault = f.fault;
                    step.k = strtoul(how.c_str() + strlen(f.text), NULL, 10);
                    read = true;
                }
            if (!read) return false;
        }
        runs->push_back(step);
    }
    return true;
}

TEST(HistoryWalk, OneDeviceThroughAThousandRandomRuns)
{
    // The suite walks one seed, so that its runs are the same every time;
    // HISTORY_SEED walks another (HISTORY_SEED=random a new one each time).
    const char *asked = getenv("HISTORY_SEED");
    const unsigned seed = asked && strcmp(asked, "random") == 0
                              ? static_cast<unsigned>(GetTickCount() ^ (GetCurrentProcessId() << 16))
                              : static_cast<unsigned>(NumberFromEnvironment("HISTORY_SEED", kSuitesSeed));
    std::mt19937 random(seed);
    HistoryDevice device(FreshTestFolder("device"), NumberFromEnvironment("HISTORY_TEMP_FILE", 1) != 0);
    std::vector<Step> named;
    ASSERT_TRUE(NamedRuns(device.Releases(), &named)) << "HISTORY_RUNS: " << getenv("HISTORY_RUNS");
    const unsigned long steps = named.empty() ? NumberFromEnvironment("HISTORY_STEPS", 1000) : named.size();
    HistoryOracle oracle(device.Image(), device.Releases());
    DWORD mostCalls[2] = {40, 40};
    std::deque<std::string> recent;   // the last runs, for the message
    auto replay = [&](unsigned long at) {
        std::string text = "seed " + std::to_string(seed) + " (HISTORY_SEED=" + std::to_string(seed) +
                           " replays it), run " + std::to_string(at) + "; the runs before it:";
        for (const std::string &run : recent) text += "\n    " + run;
        return text;
    };

    DWORD start = GetTickCount();
    for (unsigned long i = 1; i <= steps + 1; ++i) {
        // The last run puts the device back.
        Step step = i > steps ? Step{kRestore, 0, kWhole, 0}
                    : !named.empty() ? named[i - 1]
                                     : RandomStep(random, static_cast<int>(device.Releases().size()), mostCalls);
        DeviceImage before = device.Image();
        Outcome outcome = device.Run(step);
        if (step.fault == kWhole && outcome.calls > mostCalls[step.kind]) mostCalls[step.kind] = outcome.calls;
        testing::AssertionResult kept = oracle.Check(step, before, device.Image(), outcome);
        if (getenv("HISTORY_VERBOSE"))
            printf("%lu: %s: ends %s, %ld failed, %lu calls\n", i, StepText(step, device.Releases()).c_str(),
                   EndingText(outcome.ending), outcome.failedFiles, outcome.calls);
        ASSERT_TRUE(kept) << replay(i);
        recent.push_back(std::to_string(i) + ": " + StepText(step, device.Releases()) + ", ends " +
                         EndingText(outcome.ending));
        if (recent.size() > 12) recent.pop_front();
    }
    DWORD took = GetTickCount() - start;
    EXPECT_TRUE(oracle.AsBeforeTheFirstInstall(device.Image())) << replay(steps + 1);
    printf("The walk of seed %u: %lu runs and a last restore in %lu ms, %.1f ms a run.\n", seed, steps,
           static_cast<unsigned long>(took), static_cast<double>(took) / (steps + 1));
}

}  // namespace
