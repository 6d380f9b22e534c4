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

// Ends the run from any thread: the main window's destruction closes the link
// and posts the quit that ends every modal loop.
void EndRun();

#endif
