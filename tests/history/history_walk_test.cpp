// A seeded random walk over one device: installs of every release, whole, cut,
// cancelled and failing at a call chosen at random, and restores, whole or
// cut; the device's history checked after each run, and after a last whole
// restore the device exactly as before the first install.
//
// HISTORY_SEED replays a walk (its seed is printed with any failure, and at
// the end); HISTORY_STEPS sets its length (1000 unless given).
#include "device_history.h"

#include "tests/support/test_support.h"

#include <stdio.h>
#include <stdlib.h>

#include <deque>
#include <random>

namespace {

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
    if (step.kind == kRestore) {
        step.fault = random() % 2 ? kWhole : kCutAt;
    } else {
        const StepFault faults[] = {kWhole, kWhole, kCutAt, kCancelAt, kFailAt};
        step.fault = faults[random() % 5];
    }
    step.k = step.fault == kWhole ? 0 : 1 + random() % (mostCalls[step.kind] + 2);
    return step;
}

TEST(HistoryWalk, OneDeviceThroughAThousandRandomRuns)
{
    const unsigned seed = static_cast<unsigned>(
        NumberFromEnvironment("HISTORY_SEED", GetTickCount() ^ (GetCurrentProcessId() << 16)));
    const unsigned long steps = NumberFromEnvironment("HISTORY_STEPS", 1000);
    std::mt19937 random(seed);
    DeviceHistory device(FreshTestFolder("device"), true);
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
        Step step = i <= steps ? RandomStep(random, static_cast<int>(device.Releases().size()), mostCalls)
                               : Step{kRestore, 0, kWhole, 0};
        DeviceImage before = device.Image();
        Outcome outcome = device.Run(step);
        if (step.fault == kWhole && outcome.calls > mostCalls[step.kind]) mostCalls[step.kind] = outcome.calls;
        testing::AssertionResult kept = oracle.Check(step, before, device.Image(), outcome);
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
