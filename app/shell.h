#ifndef SETUP_SHELL_H
#define SETUP_SHELL_H

#include <windows.h>

// The class and the title of the hidden main window: a second run finds the
// first one's window by them.
const char kMainWindowName[] = "SETUP";

// Sets the sequence of a run going; 0 when the main window did not survive.
BOOL InitInstance(HINSTANCE instance, int showState);
LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

#endif
