#ifndef SETUP_UI_TEXTS_H
#define SETUP_UI_TEXTS_H

#include <windows.h>

#include "../resources/resource.h"

// The most characters a catalogue text holds, its terminator included.
const int kTextSize = 100;

// Loads every text of the catalogue once, before any other thread runs.
void LoadTexts();

// The loaded text of a catalogue text; empty when it did not load. Read-only
// after LoadTexts, from any thread.
const char *Text(TextId id);

// A dialog control and the catalogue text it shows.
struct ControlText {
    int control;
    TextId text;
};

// Replaces a dialog's template caption and control texts with the catalogue's.
void SetDialogTexts(HWND dialog, TextId caption, const ControlText *texts, int count);

// The program's error message: owned by `owner`, captioned "Error", with one
// OK button; returns once the user has dismissed it. ShowErrorText shows a
// text formed from a catalogue text.
void ShowError(HWND owner, TextId id);
void ShowErrorText(HWND owner, const char *text);
// The same for a wide text, such as one that names a folder.
void ShowErrorTextW(HWND owner, const WCHAR *text);
// A catalogue text in UTF-16, into `size` characters.
void WideText(TextId id, WCHAR *wide, int size);

#endif
