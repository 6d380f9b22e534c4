// Whole runs from the Setup Options dialog to the final warning, with the
// Transfer dialog and its worker copying onto the emulated device.
#include "setup_fixture.h"

#include <vector>

namespace {

class Transfer : public SetupTest {
protected:
    // Starts the run, waits for the probe, and accepts the Setup Options dialog.
    void StartAndAccept()
    {
        HWND options = StartReady();
        ASSERT_TRUE(options);
        Press(options, IDOK);
    }
    // The file the worker is on, as the From field shows it.
    std::string FromField(HWND transfer) { return ControlText(transfer, IDC_FROM_FIELD); }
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
    StartAndAccept();
    ExpectFinalWarningAndExit();
    EXPECT_FALSE(Saw("Error"));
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
    StartAndAccept();
    HWND transfer = WaitForRunWindow(&run_, kTransferCaption);
    ASSERT_TRUE(transfer);
    EXPECT_EQ(ControlText(transfer, IDC_FROM_LABEL), "From");
    EXPECT_EQ(ControlText(transfer, IDC_TO_LABEL), "To");
    EXPECT_EQ(ControlText(transfer, IDCANCEL), "Cancel");
    RECT rect = WindowRect(transfer);
    EXPECT_EQ(rect.left, (1024 - (rect.right - rect.left)) / 2);
    EXPECT_EQ(rect.top, (768 - (rect.bottom - rect.top)) / 2);
    ASSERT_TRUE(WaitUntil([&] { return FromField(transfer) == ".\\English\\Serial\\a.txt"; }, 20000));
    EXPECT_EQ(ControlText(transfer, IDC_TO_FIELD), "WCE:\\\\Windows\\a.txt");
    ExpectFinalWarningAndExit();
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
    StartAndAccept();
    ExpectFinalWarningAndExit();
    EXPECT_FALSE(Saw("Error")) << "a folder is not a failed file";
    EXPECT_EQ(OnDevice("\\Windows\\top.txt"), "top");
    for (const char *path : {"\\Windows\\plain", "\\Windows\\.hidden", "\\Windows\\system",
                             "\\Windows\\inner.txt", "\\Windows\\deep.txt"})
        EXPECT_EQ(GetFileAttributesA((device_ + path).c_str()), INVALID_FILE_ATTRIBUTES) << path;
}

TEST_F(Transfer, AMissingOrEmptyComponentCopiesNothingAndStillWarns)
{
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty folder" : "no folder");
        device_ = FreshTestFolder(empty ? "empty" : "missing");
        Device("");
        MakeFolder(tree_ + "\\English");
        if (empty) MakeFolder(tree_ + "\\English\\Serial");
        StartAndAccept();
        ExpectFinalWarningAndExit();
        EXPECT_FALSE(Saw("Error"));
        std::vector<Call> creates = CallsNamed(ReadCallLog(device_), "CeCreateFile");
        EXPECT_EQ(creates.size(), 1u) << "only the probe's asset file";
    }
}

TEST_F(Transfer, AFileThatCannotBeBackedUpIsReportedAndTheRestCopied)
{
    Device("");
    RemoveDirectoryA((device_ + "\\Temp").c_str());
    Component("kept.txt", "new kept");
    Component("fresh.txt", "fresh");
    WriteBytes(device_ + "\\Windows\\kept.txt", "the device's own");
    StartAndAccept();
    MessageBoxSeen report;
    ASSERT_TRUE(WaitForMessageBox(&run_, "Error", &report, 60000));
    EXPECT_EQ(report.text, "1 file(s) could not be copied to PsPC.");
    EXPECT_EQ(WindowText(report.owner), "SETUP");
    EXPECT_FALSE(FindRunWindow(&run_, "Warning")) << "the report comes first";
    ASSERT_TRUE(AnswerMessageBox(report));
    ExpectFinalWarningAndExit();
    EXPECT_EQ(OnDevice("\\Windows\\kept.txt"), "the device's own");
    EXPECT_EQ(OnDevice("\\Windows\\fresh.txt"), "fresh");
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
    StartAndAccept();
    HWND transfer = WaitForRunWindow(&run_, kTransferCaption);
    ASSERT_TRUE(transfer);
    ASSERT_TRUE(WaitUntil([&] { return !FromField(transfer).empty(); }, 20000));
    Press(transfer, IDCANCEL);
    Press(transfer, IDCANCEL);                 // a second Cancel changes nothing
    EXPECT_EQ(WaitForExit(&run_), 0u);
    EXPECT_FALSE(Saw("Warning"));
    EXPECT_FALSE(Saw("Error"));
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
}

TEST_F(Transfer, AHungLinkDoesNotKeepTheDialogOpenAfterCancel)
{
    // Calls 1-6 are the probe's, 7 the free storage at OK, 8 the first create,
    // 9 the first write; the link hangs at the second write.
    Device("hang_after_calls = 9\n");
    Component("slow.bin", PatternBytes(10000, 4));
    StartAndAccept();
    HWND transfer = WaitForRunWindow(&run_, kTransferCaption);
    ASSERT_TRUE(transfer);
    ASSERT_TRUE(WaitUntil([&] {
        for (const Call &call : ReadCallLog(device_))
            if (call.result == "hung") return true;
        return false;
    }, 20000));
    DWORD pressed = GetTickCount();
    Press(transfer, IDCANCEL);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(transfer) || !IsWindowVisible(transfer); }, 30000));
    DWORD waited = GetTickCount() - pressed;
    EXPECT_GE(waited, 4500u);
    EXPECT_LE(waited, 15000u);
    EXPECT_EQ(WaitForExit(&run_), 0u);
    EXPECT_FALSE(Saw("Warning"));
}

TEST_F(Transfer, ALinkDroppingMidRunIsReported)
{
    Device("drop_after_calls = 12\n");
    for (const char *name : {"a.bin", "b.bin", "c.bin", "d.bin"}) Component(name, PatternBytes(3000, name[0]));
    StartAndAccept();
    MessageBoxSeen report;
    ASSERT_TRUE(WaitForMessageBox(&run_, "Error", &report, 60000));
    // Calls 8-11 copy a.bin; b.bin's create is call 12 and the link is gone at
    // its first write, so b.bin, c.bin and d.bin fail.
    EXPECT_EQ(report.text, "3 file(s) could not be copied to PsPC.");
    ASSERT_TRUE(AnswerMessageBox(report));
    ExpectFinalWarningAndExit();
    EXPECT_TRUE(SameBytes(OnDevice("\\Windows\\a.bin"), PatternBytes(3000, 'a')));
}

TEST_F(Transfer, TwoHundredFilesAllArrive)
{
    Device("store_size = 100000000\n");
    for (int i = 0; i < 200; ++i) Component("file" + std::to_string(i) + ".dat", PatternBytes(100 + i, i));
    StartAndAccept();
    ExpectFinalWarningAndExit();
    EXPECT_FALSE(Saw("Error"));
    for (int i = 0; i < 200; ++i) {
        std::string name = "\\Windows\\file" + std::to_string(i) + ".dat";
        EXPECT_TRUE(SameBytes(OnDevice(name), PatternBytes(100 + i, i))) << name;
    }
}

TEST_F(Transfer, EachLanguageInstallsItsOwnComponent)
{
    struct { const char *code; const char *folder; } languages[] = {
        {"ENG", "English"}, {"JPN", "Japanese"}, {"FRE", "French"},
        {"GER", "German"}, {"ITA", "Italian"}, {"SPA", "Spanish"},
    };
    for (const auto &l : languages) Component("lang.txt", l.folder, l.folder);
    for (const auto &l : languages) {
        SCOPED_TRACE(l.folder);
        device_ = FreshTestFolder(l.code);
        Device(std::string("asset_language = ") + l.code + "\n");
        StartAndAccept();
        ExpectFinalWarningAndExit();
        EXPECT_EQ(OnDevice("\\Windows\\lang.txt"), l.folder);
    }
}

}  // namespace
