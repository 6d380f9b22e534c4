// The device probe through the emulator: each way it refuses a device or
// loses the link ends the run, with no Transfer dialog and the exit code of a
// device that cannot be used.
#include "setup_fixture.h"

#include "platform/device_contract.h"

namespace {

using Probe = SetupTest;

TEST_F(Probe, NoLinkWithinItsWaitTellsTheUserAfterAboutTenAndAHalfSeconds)
{
    Device("connect = never\n");
    HWND dialog = StartOptions();
    ASSERT_TRUE(dialog);
    DWORD opened = GetTickCount();
    MessageBoxSeen error;
    ASSERT_TRUE(WaitForMessageBox(&run_, kErrorCaption, &error, 40000));
    DWORD waited = GetTickCount() - opened;
    EXPECT_EQ(error.text, TextOf(IDS_CANNOT_CONNECT));
    EXPECT_EQ(error.owner, dialog);
    RECT text = WindowRect(GetDlgItem(error.box, 0xFFFF));
    HDC dc = GetDC(NULL);
    TEXTMETRICA metrics;
    GetTextMetricsA(dc, &metrics);
    ReleaseDC(NULL, dc);
    EXPECT_GE(text.bottom - text.top, metrics.tmHeight * 3 / 2) << "two lines";
    EXPECT_GE(waited, 9500u);
    EXPECT_LE(waited, 25000u);
    ASSERT_TRUE(AnswerMessageBox(error));
    EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitNoDevice));
    EXPECT_FALSE(Saw(kTransferCaption));
}

// With no provider at all (no device connection software: none in the
// system folder, none beside setup.exe) the user is told what to install, at
// once: not sent to check the link after the wait a device that does not
// answer is given. Both are measured in this one test.
TEST_F(Probe, WithoutDeviceConnectionSoftwareTheUserIsToldWhatToInstallAtOnce)
{
    std::string alone = FreshTestFolder("alone") + "\\setup.exe";
    ASSERT_TRUE(CopyFileA((ProgramFolder() + "setup.exe").c_str(), alone.c_str(), FALSE));
    Device("connect = never\n");
    auto untilTheMessage = [&](const std::string &exe, MessageBoxSeen *error) -> DWORD {
        HWND dialog = StartOptions(exe);
        if (!dialog) return 0;
        DWORD opened = GetTickCount();
        EXPECT_TRUE(WaitForMessageBox(&run_, kErrorCaption, error, 40000));
        DWORD waited = GetTickCount() - opened;
        EXPECT_EQ(error->owner, dialog);
        EXPECT_TRUE(AnswerMessageBox(*error));
        EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitNoDevice));
        EXPECT_FALSE(Saw(kTransferCaption));
        return waited;
    };
    MessageBoxSeen error;
    DWORD withoutProvider = untilTheMessage(alone, &error);
    EXPECT_EQ(error.text, TextOf(IDS_NO_LINK_SOFTWARE));
    EXPECT_FALSE(FileExists(device_ + Narrow(kLogFile))) << "a provider ran";
    DWORD withoutLink = untilTheMessage("", &error);
    EXPECT_EQ(error.text, TextOf(IDS_CANNOT_CONNECT));
    EXPECT_LT(withoutProvider * 4, withoutLink)
        << "told after " << withoutProvider << " ms without a provider, " << withoutLink << " ms without a link";
}

// Once the link is up, a call the device never answers is a lost link: the
// user is told about ten seconds after the last answer and the run ends by
// itself, the thread still in the call left behind.
TEST_F(Probe, ADeviceThatStopsAnsweringIsALostLinkAfterAboutTenSeconds)
{
    struct { const char *what; int answered; bool pressOk; } cases[] = {
        {"the probe's first call", 0, false},
        {"the free-storage question at OK", kStoreCallAtOk - 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        device_ = FreshTestFolder(std::to_string(&c - cases));
        Device("hang_after_calls = " + std::to_string(c.answered) + "\n");
        Component("a.txt", "a");
        HWND dialog = c.pressOk ? StartReady() : StartOptions();
        ASSERT_TRUE(dialog);
        if (c.pressOk) Press(dialog, IDOK);
        ASSERT_TRUE(WaitUntil([&] { return SawHungCall(device_); }, 20000));
        DWORD hung = GetTickCount();
        MessageBoxSeen error;
        ASSERT_TRUE(WaitForMessageBox(&run_, kErrorCaption, &error, 30000));
        DWORD waited = GetTickCount() - hung;
        EXPECT_EQ(error.text, TextOf(IDS_CANNOT_CONNECT));
        EXPECT_EQ(error.owner, dialog);
        EXPECT_GE(waited, 9000u);
        EXPECT_LE(waited, 16000u);
        ASSERT_TRUE(AnswerMessageBox(error));
        EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitNoDevice));
        EXPECT_FALSE(Saw(kTransferCaption));
        EXPECT_FALSE(FileExists(device_ + "\\Windows\\a.txt"));
    }
}

// A slow link is not a lost one, however long the probe takes in all.
TEST_F(Probe, ASlowLinkThatAnswersGetsThroughTheProbeAndOk)
{
    Device("latency_ms = 1500\n");
    Component("a.txt", "slow but sure");
    ExpectWholeRun();
    EXPECT_FALSE(Saw(kErrorCaption));
    EXPECT_EQ(OnDevice("\\Windows\\a.txt"), "slow but sure");
}

// Each failure and what the user is told: a message, or nothing.
TEST_F(Probe, EveryFailureEndsTheRun)
{
    struct { const char *what; const char *profile; const char *message; } cases[] = {
        {"connection completes with a failure", "connect = fail\n",
         TextOf(IDS_CANNOT_CONNECT)},
        {"a profile the emulator refuses", "conect = never\n",
         TextOf(IDS_CANNOT_CONNECT)},
        {"tool does not start", "tool_start = fail\n", nullptr},
        {"no asset file", "asset_file = none\n", nullptr},
        {"asset file shorter than the record", "asset_file_size = 2577\n", nullptr},
        {"version 1.36", "asset_version = 1.36\n", TextOf(IDS_WRONG_VERSION)},
        {"version 2.00", "asset_version = 2.00\n", TextOf(IDS_WRONG_VERSION)},
        {"language outside the table", "asset_language = DEU\n", TextOf(IDS_WRONG_LANGUAGE)},
        {"all-zero record", "asset_units = 0 0 0 0 0 0 0 0 0 0 0\n", TextOf(IDS_WRONG_LANGUAGE)},
        {"lower-case language", "asset_language = eng\n", TextOf(IDS_WRONG_LANGUAGE)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        device_ = FreshTestFolder(std::to_string(&c - cases));
        Device(c.profile);
        HWND dialog = StartOptions();
        ASSERT_TRUE(dialog);
        if (c.message) {
            MessageBoxSeen error;
            ASSERT_TRUE(WaitForMessageBox(&run_, kErrorCaption, &error));
            EXPECT_EQ(error.text, c.message);
            EXPECT_EQ(error.owner, dialog);
            ASSERT_TRUE(AnswerMessageBox(error));
        }
        EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitNoDevice));
        if (!c.message) {
            EXPECT_FALSE(Saw(kErrorCaption));
        }
        EXPECT_FALSE(Saw(kTransferCaption));
        std::vector<Call> calls = ReadCallLog(device_);
        EXPECT_FALSE(CallsNamed(calls, "CeRapiUninit").empty()) << "the link is closed";
        // The asset data file, once open, is closed on every path.
        std::vector<Call> opens = CallsNamed(calls, "CeCreateFile");
        if (!opens.empty() && opens[0].result != "0xFFFFFFFF") {
            std::vector<Call> closes = CallsNamed(calls, "CeCloseHandle");
            ASSERT_EQ(closes.size(), 1u);
            EXPECT_EQ(closes[0].args["handle"], opens[0].result);
        }
        KillIfRunning(&run_);
    }
}

// Hexadecimal, INF and NAN are no decimal numbers: such a version reads 0, is
// below 1.36, and an English device goes on to the ready dialog.
TEST_F(Probe, AVersionThatIsNoDecimalNumberReadsZeroAndIsAccepted)
{
    Component("c.bin", "c");
    for (const char *version : {"0x2", "INF", "nan"}) {
        SCOPED_TRACE(version);
        device_ = FreshTestFolder(version);
        Device(std::string("asset_version = ") + version + "\nasset_language = ENG\n");
        HWND dialog = StartOptions();
        ASSERT_TRUE(dialog);
        MessageBoxSeen error;
        bool refused = false;
        bool decided = WaitUntil([&] {
            refused = WaitForMessageBox(&run_, kErrorCaption, &error, 0);
            return refused || ControlEnabled(dialog, IDC_SERIAL);
        }, 20000);
        ASSERT_TRUE(decided) << "neither refused nor ready";
        if (refused) {
            ADD_FAILURE() << "refused: " << error.text;
            AnswerMessageBox(error);
        } else {
            for (int id : {IDOK, IDCANCEL, IDC_SERIAL, IDC_INVERT_SELECTIONS})
                EXPECT_TRUE(ControlEnabled(dialog, id)) << id;
            Press(dialog, IDCANCEL);
        }
        EXPECT_EQ(WaitForExit(&run_), ExitCode(refused ? kExitNoDevice : kExitCancelled));
        EXPECT_FALSE(Saw(kTransferCaption));
    }
}

TEST_F(Probe, ASuccessfulProbeFillsTheFiguresAndEnablesTheDialog)
{
    Device("store_size = 1052672\n");      // 1028 KB; the asset file takes 4 KB of it
    Component("a.bin", std::string(3000, 'a'));
    Component("b.bin", std::string(2000, 'b'));
    HWND dialog = StartReady();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(ControlText(dialog, IDC_COMPONENT_SIZE), "4");
    EXPECT_EQ(ControlText(dialog, IDC_MEMORY_NEEDED), "4");
    EXPECT_EQ(ControlText(dialog, IDC_MEMORY_AVAILABLE), "1024");
    for (int id : {IDOK, IDCANCEL, IDC_SERIAL, IDC_INVERT_SELECTIONS})
        EXPECT_TRUE(ControlEnabled(dialog, id)) << id;
    std::vector<Call> calls = ReadCallLog(device_);
    std::vector<Call> creates = CallsNamed(calls, "CeCreateFile");
    std::vector<Call> tools = CallsNamed(calls, "CeCreateProcess");
    std::vector<Call> reads = CallsNamed(calls, "CeReadFile");
    ASSERT_EQ(creates.size(), 1u);
    ASSERT_EQ(tools.size(), 1u);
    ASSERT_EQ(reads.size(), 1u);
    std::vector<std::string> expected = {
        "CeRapiInitEx => connected",
        "CeCreateProcess => 1",
        "CeCreateFile " + Narrow(kAssetFile) + " disposition=3 => " + creates[0].result,
        "CeGetFileSize => 4096",
        "CeReadFile count=2600 => 1",
        "CeGetStoreInformation => 1",
        "CeCloseHandle => 1",
    };
    EXPECT_EQ(CallSequence(calls), expected);
    Call tool = tools[0];
    EXPECT_EQ(tool.args["app"], Narrow(kAssetTool));
    EXPECT_EQ(tool.args["cmdline"], "");
    EXPECT_EQ(tool.args["cb"], "68");
    EXPECT_EQ(tool.args["siflags"], "0x1");
    EXPECT_EQ(tool.args["show"], "5");
    EXPECT_EQ(reads[0].args["count"], "2600");
    Press(dialog, IDCANCEL);
    EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitCancelled));
}

TEST_F(Probe, EachLanguageSizesItsOwnFolder)
{
    // Each language's component a size of its own: 1 KB, 2 KB, ...
    auto kb = [](const DeviceLanguage &l) { return static_cast<size_t>(&l - kDeviceLanguages) + 1; };
    for (const DeviceLanguage &l : kDeviceLanguages) Component("c.bin", std::string(kb(l) * 1024, 'c'), l.folder);
    for (const DeviceLanguage &l : kDeviceLanguages) {
        SCOPED_TRACE(l.folder);
        LanguageDevice(l);
        HWND dialog = StartReady();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(ControlText(dialog, IDC_COMPONENT_SIZE), std::to_string(kb(l)));
        EXPECT_EQ(ControlText(dialog, IDC_MEMORY_NEEDED), std::to_string(kb(l)));
        Press(dialog, IDCANCEL);
        EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitCancelled));
    }
}

}  // namespace
