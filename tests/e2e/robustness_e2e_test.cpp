// Inputs and links that must not break a run: many files, every name length,
// the link cut at each call of a whole run, random asset data, a store that
// fills while the copy runs. Every run ends with exit code 0 and the device
// keeps what it had.
#include "setup_fixture.h"

#include "platform/device_contract.h"
#include "transfer/copy_to_device.h"

#include <stdlib.h>

#include <map>
#include <regex>
#include <vector>

namespace {

class Robustness : public SetupTest {};

TEST_F(Robustness, TwoThousandFiles)
{
    Device("store_size = 100000000\n");
    for (int i = 0; i < 2000; ++i) Component("f" + std::to_string(i), PatternBytes(i % 300, i));
    RunSteps steps;
    steps.warningMs = 240000;
    RunEnd end = DriveRun(&run_, tree_, device_, steps);
    ASSERT_TRUE(end.started);
    EXPECT_EQ(end.exitCode, ExitCode(kExitInstalled));
    EXPECT_TRUE(end.errors.empty()) << end.errors.front();
    EXPECT_TRUE(Saw("Warning"));
    int wrong = 0;
    for (int i = 0; i < 2000; ++i)
        if (OnDevice("\\Windows\\f" + std::to_string(i)) != PatternBytes(i % 300, i)) ++wrong;
    EXPECT_EQ(wrong, 0);
}

std::wstring DeviceFileW(const std::string &device, const std::wstring &name)
{
    return LongPathOf(device) + L"\\Windows\\" + name;
}

TEST_F(Robustness, FileNamesOfEveryLengthAndBeyondAscii)
{
    Device("store_size = 100000000\n");
    std::string serial = tree_ + "\\English\\Serial";
    MakeFolder(serial);
    // ".\English\Serial\" takes 17 of the source path's 260 characters.
    const size_t kLongestCopied = 242;
    const size_t kLongest = 255;
    for (size_t length = 1; length <= kLongest; ++length) {
        std::wstring name(length, static_cast<wchar_t>(L'a' + length % 26));
        WriteBytesW(LongPathOf(serial) + L"\\" + name, std::string(length, 'x'));
    }
    // In the ANSI code page, and one that is not.
    std::wstring ansiNames[] = {L"caf\u00E9.txt", L"Gr\u00F6\u00DFe.dat", L"\u00C4rger \u00F1.txt"};
    for (const std::wstring &name : ansiNames) WriteBytesW(LongPathOf(serial) + L"\\" + name, "ansi");
    WriteBytesW(LongPathOf(serial) + L"\\\u65E5\u672C.txt", "japanese");

    RunEnd end = DriveRun(&run_, tree_, device_);
    ASSERT_TRUE(end.started);
    EXPECT_EQ(end.exitCode, ExitCode(kExitFilesFailed)) << "some names could not be copied";
    EXPECT_TRUE(Saw("Warning"));
    bool ansiIs1252 = GetACP() == 1252;
    size_t notCopied = (kLongest - kLongestCopied) + (ansiIs1252 ? 1 : 0);
    ASSERT_EQ(end.errors.size(), 1u);
    EXPECT_EQ(end.errors[0], FailedFilesReport(notCopied));
    for (size_t length = 1; length <= kLongest; ++length) {
        std::wstring name(length, static_cast<wchar_t>(L'a' + length % 26));
        DWORD attributes = GetFileAttributesW(DeviceFileW(device_, name).c_str());
        EXPECT_EQ(attributes != INVALID_FILE_ATTRIBUTES, length <= kLongestCopied) << length;
    }
    if (ansiIs1252) {
        for (const std::wstring &name : ansiNames)
            EXPECT_NE(GetFileAttributesW(DeviceFileW(device_, name).c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

// ---- The link cut at every call of a whole run, then a whole run -------------

// The device before the run: two files of the component with older versions,
// one with an older backup in \Temp too.
struct SweepFile {
    const char *name;
    std::string fresh;
    std::string old;         // empty: not on the device before
    int compareReads;        // the blocks of the old file read to compare it
};

std::vector<SweepFile> SweepFiles()
{
    return {
        {"keep.txt", PatternBytes(5000, 1), "old keep.txt", 1},
        {"new.bin", PatternBytes(9000, 2), "", 0},
        // Longer than the new file: not a copy of it, and not read.
        {"empty.txt", "", "old empty.txt", 0},
    };
}

// The calls of a whole run: those before the copy, then each file's.
int CallsOfAWholeRun()
{
    int calls = kFirstCopyCall - 1;
    for (const SweepFile &f : SweepFiles())
        calls += CopyCalls(f.fresh.size(), !f.old.empty(), f.compareReads);
    return calls;
}

class LinkDropSweep : public SetupTest, public testing::WithParamInterface<int> {
protected:
    void PrepareRun(const std::string &profile)
    {
        Device(profile);
        for (const SweepFile &f : SweepFiles()) {
            Component(f.name, f.fresh);
            if (!f.old.empty()) WriteBytes(device_ + "\\Windows\\" + f.name, f.old);
        }
        WriteBytes(device_ + "\\Temp\\keep.txt", "an older backup");
    }
    // The remote calls the device's log holds, the connection's not counted.
    int CallsLogged()
    {
        int counted = 0;
        for (const Call &call : ReadCallLog(device_))
            if (call.name != "CeRapiInitEx" && call.name != "CeRapiUninit") ++counted;
        return counted;
    }
    // Every file of the component whole at its path, every file the device
    // had whole in \Temp. A cut-short copy of a file the device did not have
    // looks like the device's own to the next run, which backs it up: \Temp
    // may hold a leading part of such a file.
    void ExpectTheDeviceComplete()
    {
        for (const SweepFile &f : SweepFiles()) {
            SCOPED_TRACE(f.name);
            std::string backup = "\\Temp\\" + std::string(f.name);
            EXPECT_TRUE(SameBytes(OnDevice("\\Windows\\" + std::string(f.name)), f.fresh));
            if (!f.old.empty()) {
                EXPECT_EQ(OnDevice(backup), f.old) << "the device's file is in \\Temp";
            } else if (ExistsOnDevice(backup)) {
                std::string kept = OnDevice(backup);
                EXPECT_TRUE(kept.size() < f.fresh.size() && f.fresh.compare(0, kept.size(), kept) == 0)
                    << kept.size() << " bytes in \\Temp";
            }
        }
    }
    // The first file that is neither its old self nor its new self at its
    // path: cut short, or gone with its old self in \Temp. Empty: none.
    std::string FileLeftCutShort()
    {
        for (const SweepFile &f : SweepFiles()) {
            std::string path = "\\Windows\\" + std::string(f.name);
            bool present = ExistsOnDevice(path);
            std::string now = OnDevice(path);
            bool old = f.old.empty() ? !present : present && now == f.old;
            if (!old && !(present && now == f.fresh)) return path;
        }
        return "";
    }
};

TEST_F(LinkDropSweep, AWholeRunMakesTheCallsTheSweepCuts)
{
    PrepareRun("");
    RunEnd end = DriveRun(&run_, tree_, device_);
    ASSERT_TRUE(end.started);
    EXPECT_EQ(end.exitCode, ExitCode(kExitInstalled));
    EXPECT_TRUE(end.errors.empty());
    EXPECT_EQ(CallsLogged(), CallsOfAWholeRun());
}

// After the link went at call k, the user is never told to press RESET over
// a file cut short; and the run after it completes the component and keeps
// each file the device had, in \Temp.
TEST_P(LinkDropSweep, NoOldContentIsLostAndTheNextRunCompletesTheDevice)
{
    int k = GetParam();
    PrepareRun("drop_after_calls = " + std::to_string(k - 1) + "\n");
    RunEnd end = DriveRun(&run_, tree_, device_);
    ASSERT_TRUE(end.started);
    EXPECT_EQ(end.exitCode, ExitCode(CodeForWhatWasShown(end))) << "link dropped at call " << k;
    int inFlight = 0;
    for (const SweepFile &f : SweepFiles()) {
        SCOPED_TRACE(f.name);
        std::string path = device_ + "\\Windows\\" + f.name;
        std::string backup = device_ + "\\Temp\\" + f.name;
        bool present = FileExists(path);
        std::string now = ReadBytes(path);
        bool whole = present && now == f.fresh;
        bool old = f.old.empty() ? !present : present && now == f.old;
        if (!f.old.empty()) {
            EXPECT_TRUE((present && now == f.old) || ReadBytes(backup) == f.old) << "old content lost";
        }
        if (!whole && !old) {
            ++inFlight;
            if (!f.old.empty()) {
                EXPECT_EQ(ReadBytes(backup), f.old) << "the file in flight has its old content in \\Temp";
            }
        }
    }
    EXPECT_LE(inFlight, 1) << "only the file in flight may be neither old nor new";
    // A file cut short is named in place of the RESET warning. Where none
    // is, the warning names a file only when the link went during the copy:
    // a file the run could not vouch for (cut after its last byte, or before
    // it was compared), which holds its old or its new bytes.
    std::string cutShort = FileLeftCutShort();
    if (!cutShort.empty()) {
        EXPECT_EQ(end.warning, IncompleteFileWarning(cutShort));
    } else if (end.warning != kPressReset && !end.warning.empty()) {
        EXPECT_GE(k, kFirstCopyCall) << "the link went before the copy: " << end.warning;
        bool named = false;
        for (const SweepFile &f : SweepFiles())
            named = named || end.warning == IncompleteFileWarning("\\Windows\\" + std::string(f.name));
        EXPECT_TRUE(named) << end.warning;
    }

    WriteProfile(device_, "");
    ExpectWholeRun();
    ExpectTheDeviceComplete();
}

INSTANTIATE_TEST_SUITE_P(AtCall, LinkDropSweep, testing::Range(1, CallsOfAWholeRun() + 1));

// ---- The link cut at every call of the run after a cut-short copy --------------

// An earlier run left keep.txt cut short after its first block, its original
// in \Temp; new.bin and empty.txt are as before that run.
const size_t kCutShortBytes = 4096;

// The rerun's calls: keep.txt tried as new, opened, sized, its block read and
// closed, its original in \Temp opened and closed, created over and written;
// the others as in a first run.
int CallsOfTheRerun()
{
    int calls = kFirstCopyCall - 1;
    for (const SweepFile &f : SweepFiles()) {
        if (std::string(f.name) == "keep.txt")
            calls += 6 + static_cast<int>(kCutShortBytes / kCopyBlockSize) + CopyCalls(f.fresh.size(), false);
        else
            calls += CopyCalls(f.fresh.size(), !f.old.empty(), f.compareReads);
    }
    return calls;
}

class RerunDropSweep : public LinkDropSweep {
protected:
    void PrepareRerun(const std::string &profile)
    {
        PrepareRun(profile);
        WriteBytes(device_ + "\\Windows\\keep.txt", SweepFiles()[0].fresh.substr(0, kCutShortBytes));
        WriteBytes(device_ + "\\Temp\\keep.txt", SweepFiles()[0].old);
    }
};

TEST_F(RerunDropSweep, AWholeRerunMakesTheCallsTheSweepCuts)
{
    PrepareRerun("");
    ExpectWholeRun();
    EXPECT_EQ(CallsLogged(), CallsOfTheRerun());
    EXPECT_EQ(OnDevice("\\Temp\\keep.txt"), SweepFiles()[0].old);
}

// Cut at call k, the rerun never tells the user to press RESET while a file
// is cut short, whether this run cut it or an earlier one; the run after it
// completes the device, with each original in \Temp.
TEST_P(RerunDropSweep, NoResetOverACutShortFileAndTheNextRunCompletesTheDevice)
{
    int k = GetParam();
    PrepareRerun("drop_after_calls = " + std::to_string(k - 1) + "\n");
    RunEnd end = DriveRun(&run_, tree_, device_);
    ASSERT_TRUE(end.started);
    EXPECT_EQ(end.exitCode, ExitCode(CodeForWhatWasShown(end))) << "link dropped at call " << k;
    std::string cutShort = FileLeftCutShort();
    if (!cutShort.empty() && end.warned) {
        EXPECT_NE(end.warning, kPressReset) << cutShort << " is cut short";
        EXPECT_EQ(end.warning.rfind("The copy of \\Windows\\", 0), 0u) << end.warning;
    }
    EXPECT_EQ(OnDevice("\\Temp\\keep.txt"), SweepFiles()[0].old) << "the original of keep.txt";

    WriteProfile(device_, "");
    ExpectWholeRun();
    ExpectTheDeviceComplete();
}

INSTANTIATE_TEST_SUITE_P(AtCall, RerunDropSweep, testing::Range(1, CallsOfTheRerun() + 1));

// Two whole runs: the second finds every file in place, writes nothing, and
// \Temp keeps the device's own files.
TEST_F(LinkDropSweep, ASecondWholeRunKeepsTheOriginalsInTemp)
{
    PrepareRun("");
    ExpectWholeRun();
    DeleteFileA((device_ + Narrow(kLogFile)).c_str());
    ExpectWholeRun();
    ExpectTheDeviceComplete();
    EXPECT_FALSE(ExistsOnDevice("\\Temp\\new.bin"));
    std::vector<Call> second = ReadCallLog(device_);
    for (const char *change : {"CeWriteFile", "CeMoveFile", "CeDeleteFile"})
        EXPECT_TRUE(CallsNamed(second, change).empty()) << change;
}

// ---- Random asset data ----------------------------------------------------------

enum Outcome { kSilentEnd, kWrongVersion, kWrongLanguage, kReady };

const char *OutcomeName(Outcome outcome)
{
    switch (outcome) {
    case kSilentEnd:    return "silent end";
    case kWrongVersion: return "version refused";
    case kWrongLanguage: return "language refused";
    default:            return "ready";
    }
}

// What the probe must make of an asset file, worked out here on its own terms.
Outcome ExpectedOutcome(const std::string &file)
{
    if (file.size() < kAssetRecordOffset + 2 * kAssetRecordUnits) return kSilentEnd;
    char record[kAssetRecordUnits + 1];
    for (int i = 0; i < kAssetRecordUnits; ++i) {
        unsigned char low = file[kAssetRecordOffset + 2 * i], high = file[kAssetRecordOffset + 2 * i + 1];
        record[i] = (low == 0 && high == 0) ? '.' : static_cast<char>(low);
    }
    record[kAssetRecordUnits] = 0;
    // The leading decimal number of the 4 version characters; hexadecimal,
    // INF and NAN are not decimal numbers.
    static const std::regex kDecimal(
        "[ \\t\\n\\v\\f\\r]*[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?");
    std::string version(record, strnlen(record, kAssetVersionChars));
    std::smatch number;
    double value = 0;
    if (std::regex_search(version, number, kDecimal, std::regex_constants::match_continuous))
        value = strtod(number.str().c_str(), NULL);
    if (!(value < 1.36)) return kWrongVersion;
    for (const DeviceLanguage &language : kDeviceLanguages)
        if (memcmp(record + kAssetLanguageStart, language.code, kAssetLanguageChars) == 0) return kReady;
    return kWrongLanguage;
}

// Random bytes of random length; a third of them carry a plausible record.
std::string RandomAssetFile(unsigned seed)
{
    srand(seed);
    rand();    // the first value after srand grows with the seed: every file would be short
    size_t length = static_cast<size_t>(rand() % 4200);
    std::string file(length, '\0');
    for (char &c : file) c = static_cast<char>(rand() % 256);
    if (length >= kAssetRecordOffset + 2 * kAssetRecordUnits && rand() % 3 == 0) {
        const char *versions[] = {"1.20", "1.35", "1.36", "9.99", " 1.2", "abc.", "0000", "1.3x",
                                  "0x2 ", "INF ", "nan ", "5e-1"};
        // The device's codes, then codes it does not know.
        const char *unknownCodes[] = {" eng", "XENG", " DEU"};
        const int knownCount = static_cast<int>(std::size(kDeviceLanguages));
        int pick = rand() % (knownCount + 3);
        const char *code = pick < knownCount ? kDeviceLanguages[pick].code : unknownCodes[pick - knownCount];
        std::string text = std::string(versions[rand() % 12]) + "000" + code;
        for (int i = 0; i < kAssetRecordUnits; ++i) {
            file[kAssetRecordOffset + 2 * i] = text[i];
            file[kAssetRecordOffset + 2 * i + 1] = static_cast<char>(rand() % 4 == 0 ? rand() % 256 : 0);
        }
    }
    return file;
}

class RandomAssetData : public SetupTest, public testing::WithParamInterface<int> {};

TEST_P(RandomAssetData, TheProbeEndsInADefinedOutcome)
{
    Component("c.bin", "c");
    const int kPerBatch = 10;
    for (int i = 0; i < kPerBatch; ++i) {
        unsigned seed = static_cast<unsigned>(GetParam() * kPerBatch + i);
        SCOPED_TRACE("seed " + std::to_string(seed));
        device_ = FreshTestFolder(std::to_string(seed));
        Device("asset_file = keep\n");
        std::string asset = RandomAssetFile(seed);
        WriteBytes(device_ + Narrow(kAssetFile), asset);
        Outcome expected = ExpectedOutcome(asset);

        HWND dialog = StartOptions();
        ASSERT_TRUE(dialog);
        Outcome seen = kSilentEnd;
        MessageBoxSeen box;
        bool decided = WaitUntil([&] {
            if (WaitForMessageBox(&run_, "Error", &box, 0)) {
                seen = box.text == "The device version is not correct." ? kWrongVersion
                     : box.text == "The device language is not correct." ? kWrongLanguage : kReady;
                AnswerMessageBox(box);
                return true;
            }
            if (ControlEnabled(dialog, IDCANCEL)) {
                seen = kReady;
                Press(dialog, IDCANCEL);
                return true;
            }
            return WaitForSingleObject(run_.process, 0) == WAIT_OBJECT_0;
        }, 30000);
        EXPECT_TRUE(decided);
        EXPECT_EQ(WaitForExit(&run_), ExitCode(seen == kReady ? kExitCancelled : kExitNoDevice));
        EXPECT_STREQ(OutcomeName(seen), OutcomeName(expected));
        EXPECT_FALSE(Saw(kTransferCaption));
    }
}

INSTANTIATE_TEST_SUITE_P(Batch, RandomAssetData, testing::Range(0, 30));

// ---- A store that fills while the copy runs ------------------------------------

TEST_F(Robustness, AStoreThatFillsUpMidRun)
{
    // 100 KB free when OK asks; then the device's own activity takes all but 30 KB.
    Device("store_size = " + std::to_string(4096 + 100 * 1024) +
           "\nfill_after_calls = " + std::to_string(kStoreCallAtOk) +
           "\nfill_bytes = " + std::to_string(70 * 1024) + "\n");
    std::vector<std::string> names = {"one.bin", "two.bin", "three.bin"};
    for (size_t i = 0; i < names.size(); ++i) Component(names[i], PatternBytes(20 * 1024, 30 + i));
    WriteBytes(device_ + "\\Windows\\two.bin", "old two");
    RunEnd end = DriveRun(&run_, tree_, device_);
    ASSERT_TRUE(end.started);
    EXPECT_EQ(end.exitCode, ExitCode(kExitFilesFailed));
    ASSERT_EQ(end.errors.size(), 1u);
    EXPECT_NE(end.errors[0].find("file(s) could not be copied to PsPC."), std::string::npos);
    EXPECT_TRUE(Saw("Warning"));
    int copied = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string now = OnDevice("\\Windows\\" + names[i]);
        bool whole = now == PatternBytes(20 * 1024, 30 + i);
        if (whole) ++copied;
        if (names[i] == "two.bin") {
            EXPECT_TRUE(whole || now == "old two") << "two.bin holds " << now.size() << " bytes";
        } else {
            EXPECT_TRUE(whole || !ExistsOnDevice("\\Windows\\" + names[i])) << names[i] << " is partial";
        }
    }
    EXPECT_EQ(copied, 1) << "30 KB hold one file of 20 KB";
    EXPECT_EQ(end.errors[0], FailedFilesReport(2));
}

}  // namespace
