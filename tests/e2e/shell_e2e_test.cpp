// The run as a whole: the first window, the hidden main window, and runs
// whose dialogs cannot be created.
#include "setup_fixture.h"

#include "tests/support/dialog_template.h"

#include <vector>

namespace {

using Shell = SetupTest;

TEST_F(Shell, SetupOptionsAppearsCentredWithItsTexts)
{
    Device("connect_delay_ms = 3000\n");
    HWND dialog = StartOptions();
    ASSERT_TRUE(dialog);
    struct { int id; const char *text; } controls[] = {
        {IDOK, TextOf(IDS_OK)}, {IDCANCEL, TextOf(IDS_CANCEL)}, {IDC_SERIAL, TextOf(IDS_SERIAL)},
        {IDC_INVERT_SELECTIONS, TextOf(IDS_INVERT_SELECTIONS)},
        {IDC_COMPONENTS_GROUP, TextOf(IDS_SELECT_COMPONENTS)},
        {IDC_MEMORY_NEEDED_LABEL, TextOf(IDS_MEMORY_NEEDED)},
        {IDC_MEMORY_AVAILABLE_LABEL, TextOf(IDS_MEMORY_AVAILABLE)},
        {IDC_COMPONENT_SIZE, "0"}, {IDC_MEMORY_NEEDED, "0"}, {IDC_MEMORY_AVAILABLE, "0"},
    };
    for (const auto &c : controls) EXPECT_EQ(ControlText(dialog, c.id), c.text) << c.id;
    EXPECT_TRUE(Checked(dialog, IDC_SERIAL));
    for (int id : {IDOK, IDCANCEL, IDC_SERIAL, IDC_INVERT_SELECTIONS})
        EXPECT_FALSE(ControlEnabled(dialog, id)) << id;
    RECT rect = WindowRect(dialog);
    int width = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    EXPECT_GT(width, 300);
    EXPECT_EQ(rect.left, (1024 - width) / 2);
    EXPECT_EQ(rect.top, (768 - height) / 2);
    ASSERT_TRUE(WaitReady(dialog));
    Press(dialog, IDCANCEL);
    EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitCancelled));
}

TEST_F(Shell, TheMainWindowExistsAndIsNeverVisible)
{
    Device("");
    HWND dialog = StartReady();
    ASSERT_TRUE(dialog);
    HWND main = FindRunWindowOfClass(&run_, "SETUP");
    ASSERT_TRUE(main);
    EXPECT_EQ(WindowText(main), "SETUP");
    EXPECT_FALSE(IsWindowVisible(main));
    EXPECT_EQ(GetWindow(main, GW_OWNER), nullptr);
    Press(dialog, IDCANCEL);
    EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitCancelled));
}

// Two runs on one device would back up each other's new files over the
// device's originals: of two runs started together, one touches nothing and
// ends, the other installs and keeps every original.
TEST_F(Shell, OfTwoRunsStartedTogetherOneTouchesNothing)
{
    Device("");
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) {
        names.push_back("file" + std::to_string(i) + ".txt");
        Component(names.back(), "new " + names.back());
        WriteBytes(device_ + "\\Windows\\" + names.back(), "original " + names.back());
    }
    SetupRun other;
    ASSERT_TRUE(StartSetup(&run_, tree_, device_));
    ASSERT_TRUE(StartSetup(&other, tree_, device_));
    // Whichever run lost ends by itself; the test works the one that goes on.
    ASSERT_TRUE(WaitUntil([&] {
        return WaitForSingleObject(run_.process, 0) == WAIT_OBJECT_0 ||
               WaitForSingleObject(other.process, 0) == WAIT_OBJECT_0;
    }, kExitMs));
    if (WaitForSingleObject(run_.process, 0) == WAIT_OBJECT_0) std::swap(run_, other);
    EXPECT_EQ(WaitForExit(&other), ExitCode(kExitInstalled));
    EXPECT_TRUE(other.captionsSeen.empty());
    KillIfRunning(&other);
    HWND dialog = WaitForRunWindow(&run_, kOptionsCaption);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(WaitReady(dialog));
    Press(dialog, IDOK);
    ExpectFinalWarningAndExit();
    EXPECT_FALSE(Saw(kErrorCaption));
    EXPECT_EQ(CallsNamed(ReadCallLog(device_), "CeRapiInitEx").size(), 1u);
    for (const std::string &name : names) {
        EXPECT_EQ(OnDevice("\\Windows\\" + name), "new " + name);
        EXPECT_EQ(OnDevice("\\Temp\\" + name), "original " + name);
    }
}

// A second run started while the first shows its dialog brings that dialog to
// the front and ends, with no call to the device.
TEST_F(Shell, ASecondRunBringsTheFirstRunsDialogForward)
{
    Device("");
    HWND dialog = StartReady();
    ASSERT_TRUE(dialog);
    size_t callsBefore = ReadCallLog(device_).size();
    HWND elsewhere = CreateWindowExA(0, "STATIC", "elsewhere", WS_POPUP | WS_VISIBLE, 0, 0, 50,
                                     50, NULL, NULL, NULL, NULL);
    ASSERT_TRUE(elsewhere);
    SetForegroundWindow(elsewhere);
    ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == elsewhere; }, 5000));
    SetupRun second;
    ASSERT_TRUE(StartSetup(&second, tree_, device_));
    EXPECT_EQ(WaitForExit(&second), ExitCode(kExitInstalled));
    EXPECT_TRUE(second.captionsSeen.empty());
    EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == dialog; }, 5000));
    KillIfRunning(&second);
    DestroyWindow(elsewhere);
    EXPECT_EQ(ReadCallLog(device_).size(), callsBefore);
    Press(dialog, IDCANCEL);
    EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitCancelled));
}

LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

// A second run brings forward the window the user works with now. The probe
// shows its refusals from its own thread: a second run started then must bring
// that box forward, as it brings the dialog forward when no box is up.
TEST_F(Shell, ASecondRunBringsTheProbesMessageBoxForward)
{
    Device("asset_version = 2.00\n");
    Component("a.dll", "new");
    ASSERT_TRUE(StartOptions());
    MessageBoxSeen refusal;
    ASSERT_TRUE(WaitForMessageBox(&run_, kErrorCaption, &refusal));
    ASSERT_EQ(refusal.text, TextOf(IDS_WRONG_VERSION));
    // Some other window of the desktop is in front when the user starts setup again.
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = PlainWindowProc;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = "SetupTestOtherWindow";
    RegisterClassA(&windowClass);
    HWND other = CreateWindowA("SetupTestOtherWindow", "other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                               200, 200, NULL, NULL, windowClass.hInstance, NULL);
    SetForegroundWindow(other);
    ASSERT_EQ(GetForegroundWindow(), other);
    SetupRun second;
    ASSERT_TRUE(StartSetup(&second, tree_, device_));
    EXPECT_EQ(WaitForExit(&second), ExitCode(kExitInstalled));
    KillIfRunning(&second);
    EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == refusal.box; }, 5000))
        << "the probe's box was not brought forward";
    DestroyWindow(other);
    ASSERT_TRUE(AnswerMessageBox(refusal));
    EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitNoDevice));
}

// A dialog template that cannot be created: its one control is of a class
// nobody registered.
std::vector<WORD> UncreatableTemplate()
{
    return DialogTemplate({WS_POPUP | WS_CAPTION, L"", 100, 50, NULL, 0,
                           {{0, 1000, 1, 1, 10, 10, 0, L"", L"NoSuchControlClass"}}});
}

// A copy of setup.exe, with the provider beside it, whose template `dialogId`
// cannot be created.
std::string SetupWithBrokenDialog(const std::string &folder, int dialogId)
{
    std::string copy = folder + "\\setup.exe";
    EXPECT_TRUE(CopyFileA((ProgramFolder() + "setup.exe").c_str(), copy.c_str(), FALSE));
    std::vector<WORD> broken = UncreatableTemplate();
    HANDLE update = BeginUpdateResourceA(copy.c_str(), FALSE);
    EXPECT_TRUE(update);
    EXPECT_TRUE(UpdateResourceA(update, RT_DIALOG, MAKEINTRESOURCEA(dialogId),
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), broken.data(),
                                static_cast<DWORD>(broken.size() * sizeof(WORD))));
    EXPECT_TRUE(EndUpdateResourceA(update, FALSE));
    EXPECT_TRUE(CopyFileA((ProgramFolder() + "rapi.dll").c_str(), (folder + "\\rapi.dll").c_str(), FALSE));
    return copy;
}

TEST_F(Shell, AnOptionsDialogThatCannotBeCreatedEndsTheRun)
{
    Device("");
    std::string exe = SetupWithBrokenDialog(FreshTestFolder("exe"), IDD_OPTIONS);
    ASSERT_TRUE(StartSetup(&run_, tree_, device_, exe));
    EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitFilesFailed));
    EXPECT_TRUE(run_.captionsSeen.empty()) << *run_.captionsSeen.begin();
}

TEST_F(Shell, ATransferDialogThatCannotBeCreatedEndsTheRunWithoutTheWarning)
{
    Device("");
    Component("a.txt", "a");
    std::string exe = SetupWithBrokenDialog(FreshTestFolder("exe"), IDD_TRANSFER);
    HWND dialog = StartOptions(exe);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(WaitReady(dialog));
    Press(dialog, IDOK);
    EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitFilesFailed));
    EXPECT_FALSE(Saw(kWarningCaption));
    EXPECT_FALSE(ExistsOnDevice("\\Windows\\a.txt"));
    std::vector<Call> calls = ReadCallLog(device_);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().name, "CeRapiUninit") << "the link is closed at the end";
}

}  // namespace
