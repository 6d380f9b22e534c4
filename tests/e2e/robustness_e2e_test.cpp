// Inputs and links that must not break a run: many files, every name length,
// the link cut at each call of a whole run, random asset data, a store that
// fills while the copy runs. Every run ends with exit code 0 and the device
// keeps what it had.
#include "setup_fixture.h"

#include "platform/device_contract.h"
#include "transfer/copy_to_device.h"
#include "transfer/journal_record.h"

#include <stdlib.h>

#include <wchar.h>

#include <map>
#include <regex>
#include <set>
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

// A file of the component and what the device holds of its name before the run.
struct SweepFile {
    const char *name;
    std::string fresh;
    std::string old;           // the device's own file at its path; empty: none
    std::string olderBackup;   // in \Temp\<name> before the run; empty: none
    size_t cutShort;           // an earlier setup's copy cut short after this many bytes
                               // holds the path, and `old` is in \Temp\<name>; 0: none
};

// Two files of the component with older versions on the device, one with an
// older backup in \Temp too.
std::vector<SweepFile> SweepFiles()
{
    return {
        {"keep.txt", PatternBytes(5000, 1), "old keep.txt", "an older backup", 0},
        {"new.bin", PatternBytes(9000, 2), "", "", 0},
        // Longer than the new file: the device's own.
        {"empty.txt", "", "old empty.txt", "", 0},
    };
}

// What the copy of the file finds on a device without a journal.
BeforeCopy BeforeTheRun(const SweepFile &f)
{
    if (f.cutShort) return {BeforeCopy::kEarlierCutShort, f.cutShort, true, f.old.size(), 0};
    if (f.old.empty()) return kNothingThere;
    return {BeforeCopy::kDevicesOwn, f.old.size(), !f.olderBackup.empty(), f.olderBackup.size(), 0};
}

// The calls of a whole run onto a device without a journal: those before the
// copy, the journal's opening, each file's copy, the journal's close.
int CallsOfAWholeRun(const std::vector<SweepFile> &files)
{
    int calls = kFirstCopyCall - 1 + JournalOpeningCalls() + kJournalClosingCalls;
    for (const SweepFile &f : files) calls += CopyCalls(f.fresh.size(), BeforeTheRun(f));
    return calls;
}

// The names in a device folder given with its trailing backslash.
std::set<std::string> NamesIn(const std::string &folder)
{
    std::set<std::string> names;
    for (const std::string &entry : Listing(folder)) names.insert(entry.substr(0, entry.rfind(' ')));
    return names;
}

class LinkDropSweep : public SetupTest, public testing::WithParamInterface<int> {
protected:
    void PrepareRun(const std::string &profile, const std::vector<SweepFile> &files = SweepFiles())
    {
        files_ = files;
        Device(profile);
        for (const SweepFile &f : files_) {
            Component(f.name, f.fresh);
            std::string atPath = f.cutShort ? f.fresh.substr(0, f.cutShort) : f.old;
            std::string inTemp = f.cutShort ? f.old : f.olderBackup;
            if (f.cutShort || !f.old.empty()) WriteBytes(device_ + "\\Windows\\" + f.name, atPath);
            if (!inTemp.empty()) WriteBytes(device_ + "\\Temp\\" + f.name, inTemp);
        }
    }
    // The remote calls the device's log holds, the connection's not counted.
    int CallsLogged()
    {
        int counted = 0;
        for (const Call &call : ReadCallLog(device_))
            if (call.name != "CeRapiInitEx" && call.name != "CeRapiUninit") ++counted;
        return counted;
    }
    std::string PathOf(const SweepFile &f) const { return "\\Windows\\" + std::string(f.name); }
    std::string TempOf(const SweepFile &f, const char *suffix = "") const
    {
        return "\\Temp\\" + std::string(f.name) + suffix;
    }
    // Nothing the device had is lost: its own file at its path or at
    // \Temp\<name>, an older backup at \Temp\<name> or \Temp\<name>.1.
    void ExpectNothingLost()
    {
        for (const SweepFile &f : files_) {
            SCOPED_TRACE(f.name);
            if (!f.old.empty()) {
                bool atPath = !f.cutShort && ExistsOnDevice(PathOf(f)) && OnDevice(PathOf(f)) == f.old;
                EXPECT_TRUE(atPath || OnDevice(TempOf(f)) == f.old) << "the device's own file lost";
            }
            if (!f.olderBackup.empty()) {
                EXPECT_TRUE(OnDevice(TempOf(f)) == f.olderBackup || OnDevice(TempOf(f, ".1")) == f.olderBackup)
                    << "the older backup lost";
            }
        }
    }
    // The path and the \Temp\ names of the file as they were before the run.
    bool Untouched(const SweepFile &f)
    {
        bool hadPath = f.cutShort || !f.old.empty();
        std::string atPath = f.cutShort ? f.fresh.substr(0, f.cutShort) : f.old;
        std::string inTemp = f.cutShort ? f.old : f.olderBackup;
        return ExistsOnDevice(PathOf(f)) == hadPath && OnDevice(PathOf(f)) == atPath &&
               ExistsOnDevice(TempOf(f)) == !inTemp.empty() && OnDevice(TempOf(f)) == inTemp &&
               !ExistsOnDevice(TempOf(f, ".1"));
    }
    bool WholeAtItsPath(const SweepFile &f) { return ExistsOnDevice(PathOf(f)) && OnDevice(PathOf(f)) == f.fresh; }
    // The first file that is neither whole at its path nor the device's own
    // there: cut short, or gone with its own file in \Temp. Empty: none.
    std::string FileLeftCutShort()
    {
        for (const SweepFile &f : files_) {
            bool present = ExistsOnDevice(PathOf(f));
            bool own = f.old.empty() ? !present : present && !f.cutShort && OnDevice(PathOf(f)) == f.old;
            if (!own && !WholeAtItsPath(f)) return PathOf(f);
        }
        return "";
    }
    // Whether the link went at a move of this file: whether the move was
    // made is not known then, and the run names the file rather than tell
    // the user to reset over a path that may have lost it.
    bool LinkWentAtItsMove(const SweepFile &f)
    {
        std::vector<Call> calls = ReadCallLog(device_);
        for (const Call &call : calls)
            if (call.name == "CeMoveFile" && call.result == "0" && call.args.count("from") &&
                (call.args.at("from") == PathOf(f) || call.args.at("from") == TempOf(f)))
                return true;
        return false;
    }
    // The file a warning names, or NULL.
    const SweepFile *NamedIn(const std::string &warning)
    {
        for (const SweepFile &f : files_)
            if (warning == IncompleteFileWarning(PathOf(f))) return &f;
        return NULL;
    }
    // Every file of the component whole at its path, beside only the asset
    // file; the device's own file at \Temp\<name>, its older backup at
    // \Temp\<name>.1, and nothing else in \Temp but the journal.
    void ExpectTheDeviceComplete()
    {
        std::set<std::string> windows = {Narrow(wcsrchr(kAssetFile, L'\\') + 1)};
        std::set<std::string> temp = {Narrow(wcsrchr(kJournalPath, L'\\') + 1)};
        for (const SweepFile &f : files_) {
            SCOPED_TRACE(f.name);
            windows.insert(f.name);
            EXPECT_TRUE(SameBytes(OnDevice(PathOf(f)), f.fresh));
            if (!f.old.empty()) {
                temp.insert(f.name);
                EXPECT_TRUE(SameBytes(OnDevice(TempOf(f)), f.old)) << "the device's own file is in \\Temp";
            }
            if (!f.olderBackup.empty()) {
                temp.insert(f.name + std::string(".1"));
                EXPECT_TRUE(SameBytes(OnDevice(TempOf(f, ".1")), f.olderBackup)) << "the older backup moved on";
            }
        }
        EXPECT_EQ(NamesIn(device_ + "\\Windows"), windows);
        EXPECT_EQ(NamesIn(device_ + "\\Temp"), temp);
    }

    std::vector<SweepFile> files_;
};

TEST_F(LinkDropSweep, AWholeRunMakesTheCallsTheSweepCuts)
{
    PrepareRun("");
    RunEnd end = DriveRun(&run_, tree_, device_);
    ASSERT_TRUE(end.started);
    EXPECT_EQ(end.exitCode, ExitCode(kExitInstalled));
    EXPECT_TRUE(end.errors.empty());
    EXPECT_EQ(end.warning, kPressReset);
    EXPECT_EQ(CallsLogged(), CallsOfAWholeRun(SweepFiles()));
    ExpectTheDeviceComplete();
}

// After the link went at call k, nothing the device had is lost; the user is
// never told to press RESET over a file cut short, and a file is named only
// where the run changed something of it; the run after it completes the
// component and keeps each file the device had, in \Temp.
TEST_P(LinkDropSweep, NoOldContentIsLostAndTheNextRunCompletesTheDevice)
{
    int k = GetParam();
    PrepareRun("drop_after_calls = " + std::to_string(k - 1) + "\n");
    RunEnd end = DriveRun(&run_, tree_, device_);
    ASSERT_TRUE(end.started);
    EXPECT_EQ(end.exitCode, ExitCode(CodeForWhatWasShown(end))) << "link dropped at call " << k;
    ExpectNothingLost();
    int inFlight = 0;
    for (const SweepFile &f : files_)
        if (!Untouched(f) && !WholeAtItsPath(f)) ++inFlight;
    EXPECT_LE(inFlight, 1) << "only the file in flight may be neither as it was nor whole";
    std::string cutShort = FileLeftCutShort();
    if (!cutShort.empty()) {
        EXPECT_EQ(end.warning, IncompleteFileWarning(cutShort));
    } else if (end.warning != kPressReset && !end.warning.empty()) {
        // One the run could not vouch for: cut after its last byte, or its
        // backup's moves not known to be undone.
        const SweepFile *named = NamedIn(end.warning);
        ASSERT_TRUE(named) << end.warning;
        EXPECT_TRUE(!Untouched(*named) || LinkWentAtItsMove(*named)) << "named, though the run changed nothing of it";
    }

    WriteProfile(device_, "");
    ExpectWholeRun();
    ExpectTheDeviceComplete();
}

INSTANTIATE_TEST_SUITE_P(AtCall, LinkDropSweep, testing::Range(1, CallsOfAWholeRun(SweepFiles()) + 1));

// ---- The link cut at every call of the run after a cut-short copy --------------

// An earlier setup, one without a journal, left keep.txt cut short after its
// first block, its original in \Temp; new.bin and empty.txt are as before
// that run.
std::vector<SweepFile> RerunFiles()
{
    std::vector<SweepFile> files = SweepFiles();
    files[0].olderBackup = "";
    files[0].cutShort = kCopyBlockSize;
    return files;
}

class RerunDropSweep : public LinkDropSweep {};

TEST_F(RerunDropSweep, AWholeRerunMakesTheCallsTheSweepCuts)
{
    PrepareRun("", RerunFiles());
    ExpectWholeRun();
    EXPECT_EQ(CallsLogged(), CallsOfAWholeRun(RerunFiles()));
    ExpectTheDeviceComplete();
}

// Cut at call k, the rerun never tells the user to press RESET while a file
// is cut short that this run cut, or that it saw to be an earlier one (its
// leading part read whole, then a file at \Temp\keep.txt opened); it never
// names a file it changed nothing of but that one; the original of keep.txt
// stays in \Temp; the run after it completes the device, with each original
// in \Temp.
TEST_P(RerunDropSweep, NoResetOverACutShortFileAndTheNextRunCompletesTheDevice)
{
    int k = GetParam();
    PrepareRun("drop_after_calls = " + std::to_string(k - 1) + "\n", RerunFiles());
    RunEnd end = DriveRun(&run_, tree_, device_);
    ASSERT_TRUE(end.started);
    EXPECT_EQ(end.exitCode, ExitCode(CodeForWhatWasShown(end))) << "link dropped at call " << k;
    ExpectNothingLost();
    const SweepFile &keep = files_[0];
    std::vector<Call> calls = ReadCallLog(device_);
    bool sawTheOriginal = false;
    for (const Call &call : CallsNamed(calls, "CeCreateFile"))
        sawTheOriginal = sawTheOriginal || (call.args.at("path") == TempOf(keep) && call.result != "0xFFFFFFFF");
    for (const SweepFile &f : files_) {
        SCOPED_TRACE(f.name);
        if (WholeAtItsPath(f)) continue;
        bool thisRunsCut = !Untouched(f);
        bool earlierCut = &f == &keep && Untouched(f) && sawTheOriginal;
        bool ownAtPath = !f.cutShort && !f.old.empty() && OnDevice(PathOf(f)) == f.old;
        if ((thisRunsCut && !ownAtPath) || earlierCut) {
            EXPECT_EQ(end.warning.rfind("The copy of \\Windows\\", 0), 0u) << end.warning;
        }
    }
    if (const SweepFile *named = NamedIn(end.warning)) {
        EXPECT_TRUE(!Untouched(*named) || (named == &keep && sawTheOriginal) || LinkWentAtItsMove(*named))
            << named->name << " named, though the run changed nothing of it";
    }
    EXPECT_TRUE(SameBytes(OnDevice(TempOf(keep)), keep.old)) << "the original of keep.txt";

    WriteProfile(device_, "");
    ExpectWholeRun();
    ExpectTheDeviceComplete();
}

INSTANTIATE_TEST_SUITE_P(AtCall, RerunDropSweep, testing::Range(1, CallsOfAWholeRun(RerunFiles()) + 1));

// Two whole runs: the second finds every file in place, writes nothing, and
// \Temp keeps the device's own files.
TEST_F(LinkDropSweep, ASecondWholeRunKeepsTheOriginalsInTemp)
{
    PrepareRun("");
    ExpectWholeRun();
    DeleteFileA((device_ + Narrow(kLogFile)).c_str());
    ExpectWholeRun();
    ExpectTheDeviceComplete();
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
