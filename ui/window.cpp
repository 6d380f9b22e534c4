/*
 * Centres windows and closes the main window through a handle set elsewhere.
 */
#include "window.h"

HINSTANCE g_hInstance;
HWND g_hMainWnd;

int CenteredOrigin(int screen, int size)
{
    // 1024 and 300 give 362; a size above the screen's gives a negative origin.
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

void EndRun()
{
    // Blocks until the main window's thread has handled the close.
    if (IsWindow(g_hMainWnd)) SendMessageA(g_hMainWnd, WM_CLOSE, 0, 0);
}
