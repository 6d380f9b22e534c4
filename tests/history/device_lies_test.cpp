// A device that lies, with success, about the size of a file or what a read
// of it gave, at the comparison of its own file and at the reads of the
// journal: the device's own files stay whole and what the run says is true;
// an honest run after it installs the release and a restore puts the device
// back as it was.
#include "history_fixture.h"

#include "tests/support/test_support.h"

#include <ctype.h>

#include <algorithm>

namespace {

const int kV1 = 0, kV2 = 1;

struct Situation {
    const char *name;
    bool olderFileInTemp;
    std::vector<Step> first;   // honest runs before the lie (a first install has no journal to read)
    int release;               // the release the lying device is given
};

const Situation kSituations[] = {
    {"FirstInstall", false, {}, kV1},
    // A device file said to be 0 bytes looks like a leading part of any file,
    // and the file in \Temp\ like the original of a cut-short copy.
    {"FirstInstallWithAFileInTemp", true, {}, kV1},
    {"Upgrade", false, {{kInstall, kV1, kWhole, 0}}, kV2},
    {"Rerun", false, {{kInstall, kV1, kWhole, 0}}, kV1},
};

// Whether the run asked what the lie answers: a size, or a read, of a file
// opened at `path`.
bool LieWasTold(const std::vector<Call> &log, const std::string &path, const std::string &lie)
{
    std::string asked = lie == "read_more" ? "CeReadFile" : "CeGetFileSize";
    std::vector<std::string> handles;
    for (const Call &call : log) {
        if (call.name == "CeCreateFile" && call.args.count("path") && call.args.at("path") == path)
            handles.push_back(call.result);
        if (call.name == asked && call.args.count("handle") &&
            std::count(handles.begin(), handles.end(), call.args.at("handle")))
            return true;
    }
    return false;
}

const char *const kLies[] = {"size_zero", "size_one_less", "size_all_ones", "read_more"};
const char *const kLiedAbout[] = {"\\Windows\\serial.dll", kJournalFile};

struct Case {
    const Situation *situation;
    const char *lie;
    const char *path;
};

std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    for (const Situation &situation : kSituations)
        for (const char *lie : kLies)
            for (const char *path : kLiedAbout)
                if (path != kJournalFile || !situation.first.empty()) cases.push_back({&situation, lie, path});
    return cases;
}

std::string CaseName(const testing::TestParamInfo<Case> &info)
{
    std::string lie;   // size_zero: SizeZero
    for (const char *at = info.param.lie; *at; ++at)
        if (*at != '_') lie += at == info.param.lie || at[-1] == '_' ? static_cast<char>(toupper(*at)) : *at;
    return std::string(info.param.situation->name) + "_" + lie + "_" +
           (info.param.path == kJournalFile ? "Journal" : "DeviceFile");
}

class DeviceLies : public testing::TestWithParam<Case> {};

TEST_P(DeviceLies, LeaveTheDevicesOwnFilesWhole)
{
    const Case &c = GetParam();
    CheckedHistory history(FreshTestFolder("device"), c.situation->olderFileInTemp);
    for (const Step &step : c.situation->first) ASSERT_TRUE(history.Run(step));
    std::string lie = std::string("file_lie = ") + c.lie + "\nfile_lie_paths = " + c.path + "\n";
    Outcome lied;
    ASSERT_TRUE(history.Run({kInstall, c.situation->release, kLiedTo, 0}, lie, &lied));
    EXPECT_TRUE(LieWasTold(lied.log, c.path, c.lie)) << "the run never asked what the lie answers";
    ASSERT_TRUE(history.Run({kInstall, c.situation->release, kWhole, 0}));
    ASSERT_TRUE(history.Run({kRestore, c.situation->release, kWhole, 0}));
}

INSTANTIATE_TEST_SUITE_P(Each, DeviceLies, testing::ValuesIn(AllCases()), CaseName);

}  // namespace
