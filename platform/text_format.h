#ifndef SETUP_TEXT_FORMAT_H
#define SETUP_TEXT_FORMAT_H

#include <windows.h>

// Forms a text into a fixed buffer of `size` characters, terminator included,
// and never writes past it. Returns FALSE when the text had to be cut to fit.
BOOL FormatText(char *buffer, int size, const char *format, ...);

#endif
