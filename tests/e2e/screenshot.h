#ifndef TESTS_E2E_SCREENSHOT_H
#define TESTS_E2E_SCREENSHOT_H

#include <windows.h>

#include <string>

// Saves what the screen shows of a window, caption and frame included, as a
// PNG file. Returns false when nothing could be captured or written.
bool SaveWindowPng(HWND window, const std::string &path, SIZE *size);

#endif
