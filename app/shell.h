#ifndef SETUP_SHELL_H
#define SETUP_SHELL_H

#include <windows.h>

// Written by InitInstance; read when the main window and both dialogs are created.
extern HINSTANCE g_hInstance;
// Written by MainWndProc at WM_CREATE; read by the probe to end the run and as
// owner of the closing messages.
extern HWND g_hMainWnd;
// Set to 1 by the transfer worker when it has gone through the whole component;
// read by InitInstance once the Transfer dialog has ended.
extern volatile LONG g_transferDone;

// The class and the title of the hidden main window: a second run finds the
// first one's window by them.
const char kMainWindowName[] = "SETUP";

// Sets the sequence of a run going; 0 when the main window did not survive.
BOOL InitInstance(HINSTANCE instance, int showState);
LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Moves a window to the centre of the primary screen, keeping its size.
void CenterWindow(HWND window);
// Where a window of `size` pixels starts when centred on `screen` pixels.
int CenteredOrigin(int screen, int size);

// Ends the run from any thread: the main window's destruction closes the link
// and posts the quit that ends every modal loop.
void EndRun();

#endif
