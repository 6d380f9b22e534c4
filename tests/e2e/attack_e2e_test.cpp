// Runs that a user's device or desktop can bring about: a file in ROM where
// the component goes, component names the desktop reads as its own devices,
// and a component folder that is not there.
#include "setup_fixture.h"

#include <winternl.h>

#include <string>
#include <vector>

namespace {

class Attack : public SetupTest {
protected:
    // Answers every message box until the run ends or the bound runs out; the
    // boxes' captions and texts, in order.
    std::vector<std::string> AnswerEveryBoxUntilExit(DWORD *exitCode, DWORD timeoutMs = 60000)
    {
        std::vector<std::string> boxes;
        WaitUntil([&] {
            for (const char *caption : {"Error", "Warning"}) {
                MessageBoxSeen box;
                if (WaitForMessageBox(&run_, caption, &box, 0)) {
                    boxes.push_back(std::string(caption) + ": " + box.text);
                    AnswerMessageBox(box);
                }
            }
            return WaitForSingleObject(run_.process, 0) == WAIT_OBJECT_0;
        }, timeoutMs);
        *exitCode = WaitForExit(&run_, 1000);
        return boxes;
    }
};

// Win32 will not make a file whose name is a DOS device (NUL.txt, AUX.dat),
// even by a \\?\ path; a desktop share can hold one all the same. The native
// call takes the name as it is.
void WriteComponentFileAsNamed(const std::string &tree, const std::string &name,
                               const std::string &bytes)
{
    std::string folder = tree + "\\English\\Serial";
    MakeFolder(folder);
    std::wstring full = L"\\??\\" + LongPathOf(folder).substr(4) + L"\\" +
                        std::wstring(name.begin(), name.end());
    typedef NTSTATUS(NTAPI * CreateProc)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                         PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
    CreateProc create = reinterpret_cast<CreateProc>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtCreateFile")));
    ASSERT_TRUE(create);
    UNICODE_STRING path;
    path.Buffer = &full[0];
    path.Length = static_cast<USHORT>(full.size() * sizeof(WCHAR));
    path.MaximumLength = path.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE, NULL, NULL);
    IO_STATUS_BLOCK status = {};
    HANDLE file = NULL;
    ASSERT_EQ(create(&file, GENERIC_WRITE | SYNCHRONIZE, &attributes, &status, NULL,
                     FILE_ATTRIBUTE_NORMAL, 0, FILE_CREATE, FILE_SYNCHRONOUS_IO_NONALERT, NULL, 0),
              0) << name;
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL));
    CloseHandle(file);
}

// A file in ROM cannot be moved aside, so it is not replaced; the file already
// in \Temp\ under its name (an earlier backup, or the user's own) must not be
// deleted for a move that then fails.
TEST_F(Attack, AFileInRomKeepsTheFileAlreadyInTemp)
{
    Device("rom = \\Windows\\a.dll\n");
    WriteBytes(device_ + "\\Windows\\a.dll", "in ROM");
    WriteBytes(device_ + "\\Temp\\a.dll", "earlier backup");
    Component("a.dll", "new");
    StartAndAccept();
    ExpectFailedFilesReport(1);
    ExpectFinalWarningAndExit();
    EXPECT_EQ(OnDevice("\\Windows\\a.dll"), "in ROM");
    EXPECT_TRUE(ExistsOnDevice("\\Temp\\a.dll")) << "the file in \\Temp\\ was deleted";
    EXPECT_EQ(OnDevice("\\Temp\\a.dll"), "earlier backup");
}

// A component file named like a desktop device (NUL, AUX, COM1, with any
// extension) is a file like any other: it arrives with its own bytes, or is
// reported and never reaches the device. Read as the device, NUL gives an
// empty file reported as copied; AUX and COM1 a read that never returns, which
// no Cancel ends (no device call is out).
TEST_F(Attack, NamesOfDesktopDevicesArriveWithTheirOwnBytesOrAreReported)
{
    for (const char *name : {"NUL.txt", "AUX.dat", "COM1.txt"}) {
        SCOPED_TRACE(name);
        KillIfRunning(&run_);
        tree_ = FreshTestFolder(std::string("tree.") + name);
        device_ = FreshTestFolder(std::string("device.") + name);
        Device("");
        std::string bytes = PatternBytes(5000, 7);
        WriteComponentFileAsNamed(tree_, name, bytes);
        StartAndAccept();
        WaitUntil([&] { return FindRunWindow(&run_, kTransferCaption) != NULL; }, kAppearMs);
        HWND transfer = FindRunWindow(&run_, kTransferCaption);
        // The user gives up on a copy that does not end.
        if (transfer && !WaitUntil([&] { return !IsWindow(transfer); }, 30000)) Press(transfer, IDCANCEL);
        DWORD exitCode = 0;
        std::vector<std::string> boxes = AnswerEveryBoxUntilExit(&exitCode, 30000);
        EXPECT_EQ(exitCode, 0u) << "the run did not end";
        std::string onDevice = "\\Windows\\" + std::string(name);
        bool reported = !boxes.empty() && boxes[0] == "Error: 1 file(s) could not be copied to PsPC.";
        if (reported)
            EXPECT_FALSE(ExistsOnDevice(onDevice)) << "a reported file is on the device";
        else
            EXPECT_TRUE(SameBytes(OnDevice(onDevice), bytes)) << "copied without its bytes";
    }
}

// A component with nothing to copy installs nothing: telling the user to
// reset the device, with no word that nothing arrived, reports a failed
// installation as a finished one.
TEST_F(Attack, NothingToCopyIsNotReportedAsAFinishedInstallation)
{
    struct Case {
        const char *what;
        const char *folder;
    };
    for (const Case &c : {Case{"no English folder", "French\\Serial"},
                          Case{"an empty English Serial folder", "English\\Serial"}}) {
        SCOPED_TRACE(c.what);
        KillIfRunning(&run_);
        tree_ = FreshTestFolder(std::string("tree.") + c.what);
        device_ = FreshTestFolder(std::string("device.") + c.what);
        Device("");
        MakeFolder(tree_ + "\\" + c.folder);
        if (std::string(c.folder) != "English\\Serial") WriteBytes(tree_ + "\\" + c.folder + "\\a.dll", "x");
        HWND options = StartReady();
        ASSERT_TRUE(options);
        Press(options, IDOK);
        DWORD exitCode = 0;
        std::vector<std::string> boxes = AnswerEveryBoxUntilExit(&exitCode);
        EXPECT_EQ(exitCode, 0u);
        EXPECT_TRUE(CallsNamed(ReadCallLog(device_), "CeWriteFile").empty());
        for (const std::string &box : boxes)
            EXPECT_NE(box, "Warning: Please press the RESET button of PsPC to resume operation")
                << "nothing was installed, yet the user is told to reset the device";
        EXPECT_FALSE(boxes.empty()) << "the user is never told that nothing was installed";
    }
}

LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

// A second run brings forward the window the user works with now. The probe
// shows its refusals from its own thread: a second run started then must bring
// that box forward, as it brings the dialog forward when no box is up.
TEST_F(Attack, ASecondRunBringsTheProbesMessageBoxForward)
{
    Device("asset_version = 2.00\n");
    Component("a.dll", "new");
    ASSERT_TRUE(StartOptions());
    MessageBoxSeen refusal;
    ASSERT_TRUE(WaitForMessageBox(&run_, "Error", &refusal));
    ASSERT_EQ(refusal.text, "The device version is not correct.");
    // Some other window of the desktop is in front when the user starts setup again.
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = PlainWindowProc;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = "AttackOtherWindow";
    RegisterClassA(&windowClass);
    HWND other = CreateWindowA("AttackOtherWindow", "other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                               200, 200, NULL, NULL, windowClass.hInstance, NULL);
    SetForegroundWindow(other);
    ASSERT_EQ(GetForegroundWindow(), other);
    SetupRun second;
    ASSERT_TRUE(StartSetup(&second, tree_, device_));
    EXPECT_EQ(WaitForExit(&second), 0u);
    KillIfRunning(&second);
    EXPECT_EQ(GetForegroundWindow(), refusal.box) << "the probe's box was not brought forward";
    DestroyWindow(other);
    ASSERT_TRUE(AnswerMessageBox(refusal));
    EXPECT_EQ(WaitForExit(&run_), 0u);
}

}  // namespace
