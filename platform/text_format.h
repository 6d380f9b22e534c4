#ifndef SETUP_TEXT_FORMAT_H
#define SETUP_TEXT_FORMAT_H

#include <windows.h>

// Forms a text into a fixed buffer of `size` characters, terminator included,
// and never writes past it. Returns FALSE when the text had to be cut to fit.
BOOL FormatText(char *buffer, int size, const char *format, ...);

// The same for a wide text whose only fields are "%s": each is replaced by
// the next of `count` wide texts in turn, and "%%" by "%". Wide throughout, so
// a folder name outside the code page reaches the user as it is.
BOOL FormatTextW(WCHAR *buffer, int size, const WCHAR *format, const WCHAR *const *texts, int count);

#endif
