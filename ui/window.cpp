/*
 * Centres windows, holds the run's exit code and reads the restore switch from the command line.
 * EndRun stores its code through SetRunExitCode, then closes the main window;
 * CommandLineAsksForRestore steps over the program's name before it compares.
 */
#include "window.h"

HINSTANCE g_hInstance;
HWND g_hMainWnd;

int CenteredOrigin(int screen, int size)
{
    // Negative when the window is larger than the screen: 600 and 800 give -100, an equal overhang
    // on both sides.
    return (screen - size) / 2;
}

void CenterWindow(HWND window)
{
    int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    RECT rect;
    GetWindowRect(window, &rect);
    int width = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    MoveWindow(window, CenteredOrigin(screenWidth, width), CenteredOrigin(screenHeight, height),
               width, height, FALSE);
}

namespace {

volatile LONG s_runExitCode = kExitFilesFailed;

}  // namespace

void SetRunExitCode(RunExitCode code)
{
    InterlockedExchange(&s_runExitCode, code);
}

RunExitCode RunExitCodeNow()
{
    return static_cast<RunExitCode>(s_runExitCode);
}

void EndRun(RunExitCode code)
{
    // Stored first, because SendMessageA returns only once the window has handled WM_CLOSE.
    SetRunExitCode(code);
    if (IsWindow(g_hMainWnd)) SendMessageA(g_hMainWnd, WM_CLOSE, 0, 0);
}

BOOL g_restoreRun;

namespace {

const WCHAR *AfterProgramName(const WCHAR *commandLine)
{
    const WCHAR *at = commandLine;
    // A quoted name may hold spaces, so only its closing quote or the string's end stops the scan.
    if (*at == L'"') {
        ++at;
        while (*at && *at != L'"') ++at;
        if (*at == L'"') ++at;
    } else {
        while (*at && *at != L' ' && *at != L'\t') ++at;
    }
    return at;
}

BOOL IsBlank(WCHAR c)
{
    return c == L' ' || c == L'\t';
}

}  // namespace

BOOL CommandLineAsksForRestore(const WCHAR *commandLine)
{
    if (!commandLine) return FALSE;
    const WCHAR *at = AfterProgramName(commandLine);
    while (IsBlank(*at)) ++at;
    const WCHAR kWord[] = L"/restore";
    const int length = ARRAYSIZE(kWord) - 1;
    if (CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, at, length, kWord, length) != CSTR_EQUAL ||
        lstrlenW(at) < length)
        return FALSE;
    // Trailing blanks are allowed, but "/restored" stops at the "d" and gives FALSE.
    for (at += length; IsBlank(*at); ++at) {}
    return *at == L'\0';
}
