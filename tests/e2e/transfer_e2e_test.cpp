// Whole runs from the Setup Options dialog to the final warning, with the
// Transfer dialog and its worker copying onto the emulated device.
#include "setup_fixture.h"

#include "platform/device_contract.h"
#include "transfer/copy_to_device.h"
#include "transfer/journal_record.h"

#include <vector>

namespace {

class Transfer : public SetupTest {
protected:
    // The file the worker is on, as the From field shows it.
    std::string FromField(HWND transfer) { return ControlText(transfer, IDC_FROM_FIELD); }
    // The bytes a device file holds so far; 0 when it is not there.
    DWORD DeviceFileSize(const std::string &path)
    {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExA((device_ + path).c_str(), GetFileExInfoStandard, &data)) return 0;
        return data.nFileSizeLow;
    }
};

TEST_F(Transfer, AWholeRunCopiesEveryFileAndBacksUpTheOneAlreadyThere)
{
    Device("");
    struct { const char *name; std::string bytes; } files[] = {
        {"empty.bin", ""},
        {"block.bin", PatternBytes(4096, 1)},
        {"block1.bin", PatternBytes(4097, 2)},
        {"old.txt", "new content"},
    };
    for (const auto &f : files) Component(f.name, f.bytes);
    WriteBytes(device_ + "\\Windows\\old.txt", "content of the device");
    ExpectWholeRun();
    EXPECT_FALSE(Saw(kErrorCaption));
    for (const auto &f : files) {
        EXPECT_TRUE(ExistsOnDevice(std::string("\\Windows\\") + f.name)) << f.name;
        EXPECT_TRUE(SameBytes(OnDevice(std::string("\\Windows\\") + f.name), f.bytes)) << f.name;
    }
    EXPECT_EQ(OnDevice("\\Temp\\old.txt"), "content of the device");
    EXPECT_EQ(CallsNamed(ReadCallLog(device_), "CeRapiUninit").size(), 1u);
}

TEST_F(Transfer, TheDialogShowsEachFileWhileItCopies)
{
    Device("latency_ms = 150\n");
    Component("a.txt", PatternBytes(9000, 3));
    RunSteps steps;
    steps.transferShown = [&](HWND transfer) {
        EXPECT_EQ(ControlText(transfer, IDC_FROM_LABEL), TextOf(IDS_FROM));
        EXPECT_EQ(ControlText(transfer, IDC_TO_LABEL), TextOf(IDS_TO));
        EXPECT_EQ(ControlText(transfer, IDCANCEL), TextOf(IDS_CANCEL));
        RECT rect = WindowRect(transfer);
        EXPECT_EQ(rect.left, (1024 - (rect.right - rect.left)) / 2);
        EXPECT_EQ(rect.top, (768 - (rect.bottom - rect.top)) / 2);
        // The worker fills From, then To: wait for the later one, then both hold.
        ASSERT_TRUE(WaitUntil([&] { return ControlText(transfer, IDC_TO_FIELD) == "WCE:\\\\Windows\\a.txt"; },
                              20000));
        EXPECT_EQ(FromField(transfer), ".\\English\\Serial\\a.txt");
    };
    ExpectWholeRun(0, steps);
    EXPECT_TRUE(Saw(kTransferCaption));
    EXPECT_TRUE(SameBytes(OnDevice("\\Windows\\a.txt"), PatternBytes(9000, 3)));
}

TEST_F(Transfer, SubFoldersAreSkippedAndNotReported)
{
    Device("");
    Component("top.txt", "top");
    std::string serial = tree_ + "\\English\\Serial";
    MakeFolder(serial + "\\plain");            // attribute 16 exactly
    WriteBytes(serial + "\\plain\\inner.txt", "inner");
    MakeFolder(serial + "\\.hidden");          // hidden: a further bit
    WriteBytes(serial + "\\.hidden\\deep.txt", "deep");
    MakeFolder(serial + "\\system");           // system: a further bit
    SetFileAttributesA((serial + "\\system").c_str(), FILE_ATTRIBUTE_SYSTEM);
    ASSERT_EQ(GetFileAttributesA((serial + "\\plain").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    ASSERT_NE(GetFileAttributesA((serial + "\\.hidden").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    ASSERT_NE(GetFileAttributesA((serial + "\\system").c_str()) & FILE_ATTRIBUTE_SYSTEM, 0u);
    ExpectWholeRun();
    EXPECT_FALSE(Saw(kErrorCaption)) << "a folder is not a failed file";
    EXPECT_EQ(OnDevice("\\Windows\\top.txt"), "top");
    for (const char *path : {"\\Windows\\plain", "\\Windows\\.hidden", "\\Windows\\system",
                             "\\Windows\\inner.txt", "\\Windows\\deep.txt"})
        EXPECT_EQ(GetFileAttributesA((device_ + path).c_str()), INVALID_FILE_ATTRIBUTES) << path;
}

TEST_F(Transfer, AFileThatCannotBeBackedUpIsReportedAndTheRestCopied)
{
    // A file in ROM cannot be moved to \Temp\ (the emulator makes a missing \Temp).
    Device("rom = \\Windows\\kept.txt\n");
    Component("kept.txt", "new kept");
    Component("fresh.txt", "fresh");
    WriteBytes(device_ + "\\Windows\\kept.txt", "the device's own");
    ExpectWholeRun(1);
    EXPECT_EQ(OnDevice("\\Windows\\kept.txt"), "the device's own");
    EXPECT_EQ(OnDevice("\\Windows\\fresh.txt"), "fresh");
}

// A name the desktop's code page (1252 here) cannot hold is never best-fitted
// to another file's name: "\u0101.txt" is reported, "a.txt" copied once, and
// the device's own a.txt stays whole in \Temp\.
TEST_F(Transfer, ANameOutsideTheCodePageIsReportedAndNeverTakenForAnother)
{
    ASSERT_EQ(GetACP(), 1252u);
    Device("");
    Component("a.txt", "the component's a");
    WriteBytesW(LongPathOf(tree_) + L"\\English\\Serial\\\u0101.txt", "a with macron");
    WriteBytes(device_ + "\\Windows\\a.txt", "device original");
    ExpectWholeRun(1);
    EXPECT_EQ(OnDevice("\\Windows\\a.txt"), "the component's a");
    EXPECT_EQ(OnDevice("\\Temp\\a.txt"), "device original");
    std::vector<Call> moves = CallsNamed(ReadCallLog(device_), "CeMoveFile");
    EXPECT_EQ(moves.size(), 1u) << "a.txt is backed up once";
}

// The device's names ignore case; a desktop folder (a case-sensitive share)
// may hold two that differ only in case. The second must not back up the
// first one's new file over the device's own file: it is reported instead.
TEST_F(Transfer, ASecondNameThatDiffersOnlyInCaseIsReportedAndTheBackupKept)
{
    Device("");
    WriteBytes(device_ + "\\Windows\\readme.txt", "the device's own");
    Component("readme.txt", "new, lower case");
    ASSERT_TRUE(WriteFileUnderExactName(tree_ + "\\English\\Serial\\README.TXT",
                                           "NEW, UPPER CASE"));
    ExpectWholeRun(1);
    EXPECT_EQ(OnDevice("\\Temp\\readme.txt"), "the device's own");
    std::string onDevice = OnDevice("\\Windows\\readme.txt");
    EXPECT_TRUE(onDevice == "new, lower case" || onDevice == "NEW, UPPER CASE") << onDevice;
    EXPECT_EQ(CallsNamed(ReadCallLog(device_), "CeMoveFile").size(), 1u);
}

// A component file named like a desktop device (NUL, AUX, COM1, with any
// extension; a share can hold one) is no file on disk to Win32: read as the
// device, NUL gives an empty file reported as copied, AUX and COM1 a read that
// never returns and that no Cancel ends. Such a file is reported and never
// reaches the device.
TEST_F(Transfer, NamesOfDesktopDevicesAreReportedAndNeverReachTheDevice)
{
    for (const char *name : {"NUL.txt", "AUX.dat", "COM1.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(KillIfRunning(&run_)) << "the run before did not end";
        tree_ = FreshTestFolder(std::string("tree.") + name);
        device_ = FreshTestFolder(std::string("device.") + name);
        Device("");
        MakeFolder(tree_ + "\\English\\Serial");
        ASSERT_TRUE(WriteFileUnderExactName(tree_ + "\\English\\Serial\\" + name,
                                            PatternBytes(5000, 7)));
        Component("plain.txt", "plain");
        ExpectWholeRun(1);
        EXPECT_FALSE(ExistsOnDevice(std::string("\\Windows\\") + name));
        EXPECT_EQ(OnDevice("\\Windows\\plain.txt"), "plain");
    }
}

// After Cancel each file on the device is whole: the old one or the new one.
TEST_F(Transfer, CancelWhileCopyingLeavesNoFileHalfCopied)
{
    Device("bandwidth = 60000\n");
    std::vector<std::string> names = {"one.bin", "two.bin", "three.bin", "four.bin"};
    for (size_t i = 0; i < names.size(); ++i) {
        Component(names[i], PatternBytes(60000, 10 + i));
        WriteBytes(device_ + "\\Windows\\" + names[i], "old " + names[i]);
    }
    RunSteps steps;
    steps.transferShown = [&](HWND transfer) {
        ASSERT_TRUE(WaitUntil([&] { return !FromField(transfer).empty(); }, 20000));
        Press(transfer, IDCANCEL);
        Press(transfer, IDCANCEL);             // a second Cancel changes nothing
    };
    RunEnd end = RunWhole(steps);
    EXPECT_TRUE(end.transferShown);
    EXPECT_EQ(end.exitCode, ExitCode(kExitCancelled));
    EXPECT_FALSE(Saw(kErrorCaption));
    int copied = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string onDevice = OnDevice("\\Windows\\" + names[i]);
        bool whole = onDevice == PatternBytes(60000, 10 + i);
        bool old = onDevice == "old " + names[i];
        EXPECT_TRUE(whole || old) << names[i] << " holds " << onDevice.size() << " bytes";
        if (whole) {
            ++copied;
            EXPECT_EQ(ReadBytes(device_ + "\\Temp\\" + names[i]), "old " + names[i]);
        } else {
            EXPECT_FALSE(FileExists(device_ + "\\Temp\\" + names[i])) << "the backup went back";
        }
    }
    EXPECT_LT(copied, 4) << "Cancel stopped the copy";
    // Some files new and others old: the user is told to finish or restore
    // before RESET; with every file as it was, the run ends quietly.
    EXPECT_EQ(end.warning, copied ? CancelledMidwayWarning() : "");
    EXPECT_EQ(Saw(kWarningCaption), copied > 0);
}

// A slow link that still answers finishes undoing the file, however long the
// undo takes: the old file is back at its path before the link closes.
TEST_F(Transfer, CancelOnASlowLinkPutsTheOldFileBack)
{
    Device("latency_ms = 1500\nstore_size = 2000000\n");
    Component("slow.bin", PatternBytes(40000, 5));
    WriteBytes(device_ + "\\Windows\\slow.bin", "old slow");
    RunSteps steps;
    steps.transferShown = [&](HWND transfer) {
        // Cancel once the first block is on the device: the file is in flight.
        ASSERT_TRUE(WaitUntil([&] { return DeviceFileSize("\\Windows\\slow.bin") >= kCopyBlockSize; }, 40000));
        Press(transfer, IDCANCEL);
    };
    RunEnd end = RunWhole(steps);
    EXPECT_TRUE(end.transferShown);
    EXPECT_EQ(end.exitCode, ExitCode(kExitCancelled));
    EXPECT_FALSE(Saw(kWarningCaption));
    EXPECT_EQ(OnDevice("\\Windows\\slow.bin"), "old slow");
    EXPECT_FALSE(ExistsOnDevice("\\Temp\\slow.bin"));
    // The undo, the journal told of it and closed, and only then the link.
    std::vector<Call> calls = ReadCallLog(device_);
    ASSERT_GE(calls.size(), 5u);
    std::vector<Call> last(calls.end() - 5, calls.end());
    std::vector<std::string> expected = {
        "CeDeleteFile \\Windows\\slow.bin => 1",
        "CeMoveFile \\Temp\\slow.bin \\Windows\\slow.bin => 1",
        "CeWriteFile count=" + last[2].args["count"] + " => 1",
        "CeCloseHandle => 1",
        "CeRapiUninit => 0",
    };
    EXPECT_EQ(CallSequence(last), expected);
    std::string journal;
    for (const Call &create : CallsNamed(calls, "CeCreateFile"))
        if (create.args.at("path") == Narrow(kJournalPath) && create.result != "0xFFFFFFFF") journal = create.result;
    EXPECT_EQ(last[2].args["handle"], journal) << "the undo is journaled";
    EXPECT_EQ(last[3].args["handle"], journal) << "the journal is closed";
    EXPECT_EQ(end.warning, "") << "every path as it was: the run ends quietly";
}

// A Cancel that lands while the last file's last call is out changes nothing:
// the device holds every new file and the user must reset it.
TEST_F(Transfer, ACancelAfterTheLastFileStillEndsWithTheWarning)
{
    Device("latency_ms = 1500\n");
    Component("last.txt", "the last file");
    // Once the file's bytes are on the device, the empty write that ends its
    // copy and then its closing call are out, 1.5 s each.
    auto arrived = [&] { return DeviceFileSize("\\Windows\\last.txt") == 13; };
    RunSteps steps;
    steps.transferShown = [&](HWND transfer) {
        ASSERT_TRUE(WaitUntil(arrived, 40000));
        Press(transfer, IDCANCEL);
        ASSERT_TRUE(Settle(transfer)) << "the dialog never took the click";
        ASSERT_EQ(CallsNamed(ReadCallLog(device_), "CeCloseHandle").size(), 1u)
            << "the copy's closing call had already returned: the moment was missed";
    };
    ExpectWholeRun(0, steps);
    EXPECT_TRUE(Saw(kTransferCaption));
    EXPECT_EQ(OnDevice("\\Windows\\last.txt"), "the last file");
}

// The dialog that ends without its worker leaves the file in flight cut
// short: the user is told so, and not to press RESET.
TEST_F(Transfer, AHungLinkDoesNotKeepTheDialogOpenAfterCancel)
{
    // The link hangs at the file's second block: after the journal's opening
    // and the file's first calls, up to its first block.
    Device("hang_after_calls = " +
           std::to_string(kFirstCopyCall - 1 + JournalOpeningCalls() + CallsBeforeTheBlocks(kNothingThere) + 1) +
           "\n");
    Component("slow.bin", PatternBytes(10000, 4));
    RunSteps steps;
    steps.transferShown = [&](HWND transfer) {
        ASSERT_TRUE(WaitUntil([&] { return SawHungCall(device_); }, 20000));
        DWORD pressed = GetTickCount();
        Press(transfer, IDCANCEL);
        ASSERT_TRUE(WaitUntil([&] { return !IsWindow(transfer) || !IsWindowVisible(transfer); }, 30000));
        DWORD waited = GetTickCount() - pressed;
        EXPECT_GE(waited, 4500u);
        EXPECT_LE(waited, 15000u);
    };
    ExpectIncompleteRun("\\Windows\\slow.bin", 0, steps);
    EXPECT_EQ(DeviceFileSize("\\Windows\\slow.bin"), kCopyBlockSize);
}

TEST_F(Transfer, ALinkDroppingMidRunIsReported)
{
    // The link is gone at b.bin's first write, after its create: so b.bin,
    // c.bin and d.bin fail, and b.bin is left empty, where it cannot be undone.
    Device("drop_after_calls = " +
           std::to_string(kFirstCopyCall - 1 + JournalOpeningCalls() + CopyCalls(3000) +
                          CallsBeforeTheBlocks(kNothingThere)) +
           "\n");
    for (const char *name : {"a.bin", "b.bin", "c.bin", "d.bin"}) Component(name, PatternBytes(3000, name[0]));
    ExpectIncompleteRun("\\Windows\\b.bin", 3);
    EXPECT_TRUE(SameBytes(OnDevice("\\Windows\\a.bin"), PatternBytes(3000, 'a')));
    EXPECT_EQ(OnDevice("\\Windows\\b.bin"), "");
}

// A Cancel once a file is in place leaves some files new and others old: the
// user is told what to do before pressing RESET, and the run ends as
// cancelled for a script as well.
TEST_F(Transfer, ACancelAfterAFileChangedSaysWhatToDoAndEndsAsCancelled)
{
    Device("bandwidth = 60000\n");
    std::vector<std::string> names = {"one.bin", "two.bin", "three.bin", "four.bin"};
    for (size_t i = 0; i < names.size(); ++i) Component(names[i], PatternBytes(60000, 50 + i));
    auto oneInPlace = [&] {
        for (size_t i = 0; i < names.size(); ++i)
            if (SameBytes(OnDevice("\\Windows\\" + names[i]), PatternBytes(60000, 50 + i))) return true;
        return false;
    };
    RunSteps steps;
    steps.transferShown = [&](HWND transfer) {
        ASSERT_TRUE(WaitUntil(oneInPlace, 30000));
        Press(transfer, IDCANCEL);
    };
    RunEnd end = RunWhole(steps);
    EXPECT_TRUE(end.errors.empty());
    EXPECT_EQ(end.warning, CancelledMidwayWarning());
    EXPECT_EQ(end.exitCode, ExitCode(kExitCancelled));
}

// A record on the device that cannot be read changes nothing, and the run
// ends as failed: the size query of the journal, the run's first call after
// OK's question but its opening, fails.
TEST_F(Transfer, ARecordThatCannotBeReadChangesNothingAndEndsAsFailed)
{
    Device("");
    Component("a.bin", "first");
    ExpectWholeRun();
    std::string journal = OnDevice("\\Temp\\vdxSetup.dat");
    ASSERT_FALSE(journal.empty());
    WriteProfile(device_, "fail_calls = " + std::to_string(kFirstCopyCall + 1) + "\n");
    FreshTestFolder("tree");
    Component("a.bin", "second");
    RunEnd end = RunWhole();
    EXPECT_EQ(end.errors, std::vector<std::string>{
        TextOf(IDS_RECORD_UNREADABLE)});
    EXPECT_FALSE(end.warned);
    EXPECT_EQ(end.exitCode, ExitCode(kExitFilesFailed));
    EXPECT_EQ(OnDevice("\\Windows\\a.bin"), "first");
    EXPECT_EQ(OnDevice("\\Temp\\vdxSetup.dat"), journal);
}

TEST_F(Transfer, TwoHundredFilesAllArrive)
{
    Device("store_size = 100000000\n");
    for (int i = 0; i < 200; ++i) Component("file" + std::to_string(i) + ".dat", PatternBytes(100 + i, i));
    ExpectWholeRun();
    EXPECT_FALSE(Saw(kErrorCaption));
    for (int i = 0; i < 200; ++i) {
        std::string name = "\\Windows\\file" + std::to_string(i) + ".dat";
        EXPECT_TRUE(SameBytes(OnDevice(name), PatternBytes(100 + i, i))) << name;
    }
}

TEST_F(Transfer, EachLanguageInstallsItsOwnComponent)
{
    for (const DeviceLanguage &l : kDeviceLanguages) Component("lang.txt", l.folder, l.folder);
    for (const DeviceLanguage &l : kDeviceLanguages) {
        SCOPED_TRACE(l.folder);
        LanguageDevice(l);
        ExpectWholeRun();
        EXPECT_EQ(OnDevice("\\Windows\\lang.txt"), l.folder);
    }
}

}  // namespace
