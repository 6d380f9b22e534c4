#ifndef SETUP_TEXTS_H
#define SETUP_TEXTS_H

#include <windows.h>

// Loads every text of the catalogue once, before any other thread runs.
void LoadTexts();

// The loaded text of a catalogue id; empty for an id that is not in it or did
// not load. Read-only after LoadTexts, from any thread.
const char *Text(UINT id);

#endif
