// Sequences of runs over one device, the runs of different versions and
// languages, one of them cut, cancelled or failing at each of its calls in
// turn: after every run the device's history is whole and what the run said
// is true.
#include "history_fixture.h"

#include "tests/support/test_support.h"

#include <stdlib.h>

namespace {

const int kV1 = 0, kV2 = 1, kGerman = 2;

Step Install(int release) { return {kInstall, release, kWhole, 0}; }
Step Restore() { return {kRestore, kV1, kWhole, 0}; }

struct Sequence {
    const char *name;
    bool olderFileInTemp;
    std::vector<Step> first;    // run whole before the faulted run
    Step faulted;               // the run struck at each of its calls
    std::vector<Step> then;     // run whole after it
};

// Each ends with a whole restore: the device as before the first install.
const Sequence kSequences[] = {
    {"CutFirstInstallThenAnotherVersion", false, {}, Install(kV1), {Install(kV2), Restore()}},
    {"CutFirstInstallThenAnotherLanguage", false, {}, Install(kV1), {Install(kGerman), Restore()}},
    {"Upgrade", false, {Install(kV1)}, Install(kV2), {Install(kV2), Restore()}},
    {"Downgrade", false, {Install(kV1), Install(kV2)}, Install(kV1), {Install(kV1), Restore()}},
    {"Rerun", false, {Install(kV1)}, Install(kV1), {Install(kV1), Restore()}},
    {"AnotherLanguageOverAnUpgrade", false, {Install(kV2)}, Install(kGerman), {Install(kV1), Restore()}},
    {"AnOlderFileInTemp", true, {}, Install(kV1), {Install(kV2), Restore()}},
    // The restore struck, then the restore again.
    {"RestoreAfterAnUpgrade", true, {Install(kV1), Install(kV2)}, Restore(), {Restore()}},
    {"RestoreAfterALanguage", false, {Install(kGerman)}, Restore(), {Restore()}},
};

struct Case {
    const Sequence *sequence;
    StepFault fault;
};

std::string CaseName(const testing::TestParamInfo<Case> &info)
{
    const char *faults[] = {"Whole", "CutAtEachCall", "CancelledAtEachCall", "FailingAtEachCall"};
    return std::string(info.param.sequence->name) + "_" + faults[info.param.fault];
}

std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    for (const Sequence &sequence : kSequences)
        for (StepFault fault : {kCutAt, kCancelAt, kFailAt}) cases.push_back({&sequence, fault});
    return cases;
}

class HistorySequences : public testing::TestWithParam<Case> {
protected:
    // A fresh device and its oracle.
    void Begin() { history_.reset(new CheckedHistory(FreshTestFolder("device"), GetParam().sequence->olderFileInTemp)); }
    bool RunAndCheck(const Step &step, Outcome *outcome = nullptr) { return history_->Run(step, "", outcome); }

    std::unique_ptr<CheckedHistory> history_;
};

// The faulted run is first run whole to count its calls; then, on a fresh
// device each time, struck at each call k of them and followed by the rest.
TEST_P(HistorySequences, KeepTheDevicesHistory)
{
    const Sequence &sequence = *GetParam().sequence;
    Step faulted = sequence.faulted;
    Begin();
    for (const Step &step : sequence.first) ASSERT_TRUE(RunAndCheck(step));
    Outcome whole;
    ASSERT_TRUE(RunAndCheck(faulted, &whole));
    ASSERT_GT(whole.calls, 0u);
    // Cut at 0: the link lost after the steps before the Transfer dialog.
    for (DWORD k = GetParam().fault == kCutAt ? 0 : 1; k <= whole.calls; ++k) {
        Begin();
        bool kept = true;
        for (const Step &step : sequence.first) kept = kept && RunAndCheck(step);
        faulted.fault = GetParam().fault;
        faulted.k = k;
        kept = kept && RunAndCheck(faulted);
        for (const Step &step : sequence.then) kept = kept && RunAndCheck(step);
        // HISTORY_EVERY_K: every call struck, past a first failure too.
        if (!kept && !getenv("HISTORY_EVERY_K")) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Each, HistorySequences, testing::ValuesIn(AllCases()), CaseName);

}  // namespace
