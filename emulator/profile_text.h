// pspc.ini as text, knowing no key: the file read whole, its encodings made
// one UTF-8 text, each line split into its key and its value, each form of
// value read as written, and text from the file as a problem's message shows
// it. The first problem of a reading sticks.
#ifndef EMULATOR_PROFILE_TEXT_H
#define EMULATOR_PROFILE_TEXT_H

#include <windows.h>

#include "profile.h"

// A stretch of the text: not NUL-terminated, as a line of the file may hold a zero byte.
struct Piece {
    const char *text;
    size_t      length;
};

// Where a reading of the text stands. Once `failed`, every later step does nothing.
struct TextReading {
    ProfileProblem *problem;   // the first problem; its key is the line's, set once known
    BOOL            failed;
    BOOL            utf16;     // the file was UTF-16, now UTF-8
    int             line;      // 0 while the file as a whole is read
};

// Records the problem, once: "pspc.ini[ line N]: [key: ]detail".
void Fail(TextReading *t, const char *format, ...);
// Text from the profile as a message shows it, in `out`, which it returns:
// control characters escaped, cut after 48 bytes at a character's edge, in
// quotes when `quote`.
const char *Shown(Piece piece, BOOL quote, char *out, size_t size);

// The file's bytes (kMaxProfileBytes of room), or none when there is no
// file; anything else that keeps them from being read is a problem.
BOOL ReadProfileFile(const WCHAR *path, char *bytes, DWORD *length, BOOL *present, ProfileProblem *problem);
// The profile's bytes as UTF-8 text without a mark, in `out` (3/2 of the bytes at most).
Piece DecodedText(TextReading *t, const char *bytes, DWORD length, char *out);
// A line's key, trimmed, and all after its "="; an empty key for a blank
// line or a comment. FALSE on a problem: a line that is not UTF-8 text, or
// not `key = value`.
BOOL SplitLine(TextReading *t, Piece line, Piece *key, Piece *rest);
// The value after "=": a quoted one whole, or everything up to a "#" comment.
BOOL SplitValue(TextReading *t, Piece rest, Piece *value, BOOL *quoted);

// ---- Values: each form as written. Which key takes which form is the
// table's (profile.cpp); the caller has seen that a value is given.

// A decimal number of 32 bits from `least` to `most`; `label` names the item
// of a list ("item 2: "), or is empty.
BOOL ReadDecimal(TextReading *t, const char *label, Piece value, DWORD least, DWORD most, DWORD *number);
// Where the value stands among `choices` ("ok, never, fail"), from 0.
BOOL ReadChoice(TextReading *t, Piece value, const char *choices, DWORD *index);
// A text of up to `most` characters, as UTF-16 in `wide` (room for them all,
// no NUL): its length, or -1 on a problem.
int ReadWideText(TextReading *t, Piece value, DWORD most, WCHAR *wide);
// The asset record's units: kAssetRecordUnits hexadecimal numbers of 1 to 4
// digits, separated by blanks or commas.
BOOL ReadUnits(TextReading *t, Piece value, WORD units[kAssetRecordUnits]);
// Up to kMaxListItems call numbers from `least` to `most`, separated by
// blanks or commas; an empty value is none.
BOOL ReadCallList(TextReading *t, Piece value, DWORD least, DWORD most, DWORD *calls, int *count);
// Up to kMaxListItems device paths, separated by ";" or ","; an empty value is none.
BOOL ReadPathList(TextReading *t, Piece value, WCHAR (*paths)[MAX_PATH], int *count);
// "major.minor" or "major.minor.build": 0 to 255, 255 and 65535; a build
// not given is 0.
BOOL ReadOsVersion(TextReading *t, Piece value, DWORD parts[3]);

#endif
