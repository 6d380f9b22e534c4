#ifndef TESTS_E2E_SCREENSHOT_H
#define TESTS_E2E_SCREENSHOT_H

#include <windows.h>

#include <string>
#include <vector>

// What the screen shows of a window, caption and frame included: top-down
// rows of red, green and blue bytes.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

// Whether the screen shows `window` itself at its corners, its centre and its
// close box, and not another window lying over it.
bool WindowOnTop(HWND window);
// Returns false when nothing could be captured.
bool CaptureWindow(HWND window, Picture *picture);
bool SavePng(const Picture &picture, const std::string &path);

// Whether the close box in the caption of `window`, as `picture` shows it, is
// drawn as Windows draws it: Marlett's cross, the same mirrored left to right
// and top to bottom. A caption drawn without the Marlett font shows the letter
// "r" there instead. `why` gets what was measured.
bool CloseBoxShowsCross(HWND window, const Picture &picture, std::string *why);

#endif
