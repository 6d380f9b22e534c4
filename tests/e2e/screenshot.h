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
// Returns false when nothing could be captured. What the screen shows may
// still lag what the window has painted: see CapturePainted.
bool CaptureWindow(HWND window, Picture *picture);

// A visible control of a window as a picture of the window shows it.
struct ControlSeen {
    HWND window = NULL;
    int id = 0;
    std::string className;
    LONG style = 0;
    RECT area = {};   // in the picture of its window
    std::string text;
};
std::vector<ControlSeen> SeeControls(HWND window);
// Whether the window or one of its visible controls is still to be painted.
bool PaintPending(HWND window);

// Captures `window` of `process`, another program, once it and every control
// in it have painted and the screen shows it: nothing is left to paint, the
// window's thread has handled what was sent to it, the program waits for
// input (when it has handed its pixels to the display), and two captures a
// moment apart, texts included, are the same. `controls` gets the controls
// as pictured; `why` says how it went. False after `timeoutMs` without that.
bool CapturePainted(HWND window, HANDLE process, DWORD timeoutMs, Picture *picture,
                    std::vector<ControlSeen> *controls, std::string *why);

// Whether every control that holds text shows ink of its text colour in its
// own part of the picture, at least in proportion to its characters, on a
// ground mostly of another colour. `lines` gets one line a control, what was
// measured.
bool TextsDrawn(const Picture &picture, const std::vector<ControlSeen> &controls, std::vector<std::string> *lines);

bool SavePng(const Picture &picture, const std::string &path);

// Whether the close box in the caption of `window`, as `picture` shows it, is
// drawn as Windows draws it: Marlett's cross, the same mirrored left to right
// and top to bottom. A caption drawn without the Marlett font shows the letter
// "r" there instead. `why` gets what was measured.
bool CloseBoxShowsCross(HWND window, const Picture &picture, std::string *why);

#endif
