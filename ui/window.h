// The run's windows as every dialog sees them: the program's instance, the
// hidden main window that owns the run, centring, and the end of the run.
#ifndef SETUP_UI_WINDOW_H
#define SETUP_UI_WINDOW_H

#include <windows.h>

// Written by InitInstance; read when the main window and both dialogs are created.
extern HINSTANCE g_hInstance;
// Written by MainWndProc at WM_CREATE; read by the probe to end the run and as
// owner of the closing messages.
extern HWND g_hMainWnd;

// Written by WinMain from the command line (setup /restore), before any
// window; read by the probe, the Setup Options dialog and InitInstance.
extern BOOL g_restoreRun;

// TRUE when the command line asks for a restore: "/restore" alone after the
// program's name, in any case.
BOOL CommandLineAsksForRestore(const WCHAR *commandLine);

// Moves a window to the centre of the primary screen, keeping its size.
void CenterWindow(HWND window);
// Where a window of `size` pixels starts when centred on `screen` pixels.
int CenteredOrigin(int screen, int size);

// What the run's exit code tells a script or a deployment tool. Installers
// answer 1602 for a cancel and 1603 for a failure; the other two are the
// system's own codes for what stopped the run. Under Wine a Unix shell sees
// the low byte (0, 20, 112, 66, 67): distinct, and none a signal's.
enum RunExitCode : int {
    kExitInstalled = 0,              // installed, or restored; a second start while one runs
    kExitNoDevice = 20,              // cannot connect, no device connection software, a wrong device
    kExitNoRoomOrComponent = 112,    // too little storage on PsPC, no component, nothing to restore
    kExitCancelled = 1602,           // cancelled by the user
    kExitFilesFailed = 1603,         // files failed or incomplete, a restore not finished
};

// The code the run will end with, from any thread; the quit carries it out of
// WinMain. Until an ending decides, a run ends as failed.
void SetRunExitCode(RunExitCode code);
RunExitCode RunExitCodeNow();

// Ends the run from any thread with `code`: the main window's destruction
// closes the link and posts the quit that ends every modal loop.
void EndRun(RunExitCode code);

#endif
