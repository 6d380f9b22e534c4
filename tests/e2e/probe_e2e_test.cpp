// The device probe through the emulator: each way it refuses a device or
// loses the link ends the run with exit code 0 and no Transfer dialog.
#include "setup_fixture.h"

namespace {

using Probe = SetupTest;

TEST_F(Probe, NoLinkWithinItsWaitTellsTheUserAfterAboutTenAndAHalfSeconds)
{
    Device("connect = never\n");
    HWND dialog = StartOptions();
    ASSERT_TRUE(dialog);
    DWORD opened = GetTickCount();
    MessageBoxSeen error;
    ASSERT_TRUE(WaitForMessageBox(&run_, "Error", &error, 40000));
    DWORD waited = GetTickCount() - opened;
    EXPECT_EQ(error.text, "Cannot connect to PsPC.\r\nPlease check your mobile device link.");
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
    EXPECT_EQ(WaitForExit(&run_), 0u);
    EXPECT_FALSE(Saw(kTransferCaption));
}

// Each failure and what the user is told: a message, or nothing.
TEST_F(Probe, EveryFailureEndsTheRun)
{
    struct { const char *what; const char *profile; const char *message; } cases[] = {
        {"connection completes with a failure", "connect = fail\n",
         "Cannot connect to PsPC.\r\nPlease check your mobile device link."},
        {"tool does not start", "tool_start = fail\n", nullptr},
        {"no asset file", "asset_file = none\n", nullptr},
        {"asset file shorter than the record", "asset_file_size = 2577\n", nullptr},
        {"version 1.36", "asset_version = 1.36\n", "The device version is not correct."},
        {"version 2.00", "asset_version = 2.00\n", "The device version is not correct."},
        {"language outside the table", "asset_language = DEU\n", "The device language is not correct."},
        {"all-zero record", "asset_units = 0 0 0 0 0 0 0 0 0 0 0\n", "The device language is not correct."},
        {"lower-case language", "asset_language = eng\n", "The device language is not correct."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        device_ = FreshTestFolder(std::to_string(&c - cases));
        Device(c.profile);
        HWND dialog = StartOptions();
        ASSERT_TRUE(dialog);
        if (c.message) {
            MessageBoxSeen error;
            ASSERT_TRUE(WaitForMessageBox(&run_, "Error", &error));
            EXPECT_EQ(error.text, c.message);
            EXPECT_EQ(error.owner, dialog);
            ASSERT_TRUE(AnswerMessageBox(error));
        }
        EXPECT_EQ(WaitForExit(&run_), 0u);
        if (!c.message) {
            EXPECT_FALSE(Saw("Error"));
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
        "CeCreateFile \\Windows\\vdxAssetData.dat disposition=3 => " + creates[0].result,
        "CeGetFileSize => 4096",
        "CeReadFile => 1",
        "CeGetStoreInformation => 1",
        "CeCloseHandle => 1",
    };
    EXPECT_EQ(CallSequence(calls), expected);
    Call tool = tools[0];
    EXPECT_EQ(tool.args["app"], "\\Windows\\CreateAssetFile.exe");
    EXPECT_EQ(tool.args["cmdline"], "");
    EXPECT_EQ(tool.args["cb"], "68");
    EXPECT_EQ(tool.args["siflags"], "0x1");
    EXPECT_EQ(tool.args["show"], "5");
    EXPECT_EQ(reads[0].args["count"], "2600");
    Press(dialog, IDCANCEL);
    EXPECT_EQ(WaitForExit(&run_), 0u);
}

TEST_F(Probe, EachLanguageSizesItsOwnFolder)
{
    struct { const char *code; const char *folder; size_t kb; } languages[] = {
        {"ENG", "English", 1}, {"JPN", "Japanese", 2}, {"FRE", "French", 3},
        {"GER", "German", 4}, {"ITA", "Italian", 5}, {"SPA", "Spanish", 6},
    };
    for (const auto &l : languages) Component("c.bin", std::string(l.kb * 1024, 'c'), l.folder);
    for (const auto &l : languages) {
        SCOPED_TRACE(l.folder);
        device_ = FreshTestFolder(l.code);
        Device(std::string("asset_language = ") + l.code + "\n");
        HWND dialog = StartReady();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(ControlText(dialog, IDC_COMPONENT_SIZE), std::to_string(l.kb));
        EXPECT_EQ(ControlText(dialog, IDC_MEMORY_NEEDED), std::to_string(l.kb));
        Press(dialog, IDCANCEL);
        EXPECT_EQ(WaitForExit(&run_), 0u);
    }
}

}  // namespace
