#include <windows.h>

#include "shell.h"
#include "../ui/texts.h"
#include "../ui/window.h"

static_assert(sizeof(WNDCLASSEXA) == 48, "the class record of 32-bit Windows");

namespace {

// DLLs the platform loads for us come from the system folder only, never from
// the folder of a downloaded or shared setup. Older systems lack the call.
void RestrictDllSearchToSystemFolder()
{
    typedef BOOL (WINAPI *SetDefaultDllDirectoriesProc)(DWORD);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    SetDefaultDllDirectoriesProc setDirectories = reinterpret_cast<SetDefaultDllDirectoriesProc>(
        reinterpret_cast<void *>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (setDirectories) setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// One run at a time: two runs on one device would back up each other's new
// files over the device's originals. The name lives in the session's namespace.
const WCHAR kOneRunMutex[] = L"Local\\VardexSetupForPsPC.OneRun";

// The window of the running setup the user works with now: the topmost of
// its visible, enabled windows (a message box, from whichever of its threads,
// over the disabled dialog it belongs to; else the dialog).
struct RunningSetup {
    DWORD processId;
    HWND active;
};

BOOL CALLBACK FindActiveRunWindow(HWND window, LPARAM parameter)
{
    RunningSetup *running = reinterpret_cast<RunningSetup *>(parameter);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId != running->processId || !IsWindowVisible(window) || !IsWindowEnabled(window))
        return TRUE;
    running->active = window;
    return FALSE;
}

// Brings the running setup's window to the front; its hidden main window
// tells which process it is.
void BringRunningSetupForward()
{
    HWND mainWindow = FindWindowA(kMainWindowName, kMainWindowName);
    if (!mainWindow) return;
    RunningSetup running = {0, NULL};
    GetWindowThreadProcessId(mainWindow, &running.processId);
    EnumWindows(FindActiveRunWindow, reinterpret_cast<LPARAM>(&running));
    if (running.active) SetForegroundWindow(running.active);
}

// TRUE when this is the only run; the mutex is held until the process ends.
BOOL ClaimTheOneRun()
{
    HANDLE mutex = CreateMutexW(NULL, FALSE, kOneRunMutex);
    if (!mutex) return GetLastError() != ERROR_ACCESS_DENIED;  // another's run holds it
    return GetLastError() != ERROR_ALREADY_EXISTS;
}

// A run that ended inside the main window's creation (Cancel, or the probe)
// left its quit queued: the modal loop it ended passes it on. A main window
// that could not be created at all posted none.
int ExitCodeOfARunEndedEarly()
{
    MSG quit;
    if (PeekMessageA(&quit, NULL, WM_QUIT, WM_QUIT, PM_REMOVE)) return static_cast<int>(quit.wParam);
    return RunExitCodeNow();
}

void RegisterMainClass(HINSTANCE instance)
{
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = MainWndProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorA(NULL, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kMainWindowName;
    RegisterClassExA(&windowClass);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int showState)
{
    RestrictDllSearchToSystemFolder();
    if (!ClaimTheOneRun()) {
        BringRunningSetupForward();
        return kExitInstalled;  // the run that goes on tells how it ends
    }
    g_restoreRun = CommandLineAsksForRestore(GetCommandLineW());
    RegisterMainClass(instance);
    LoadTexts();
    if (!InitInstance(instance, showState)) return ExitCodeOfARunEndedEarly();

    MSG message = {};
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return static_cast<int>(message.wParam);
}
