// A device path looked at: what file it holds, read whole and told by its
// size and SHA-256 (and, for a copy, compared with the local file).
#ifndef SETUP_DEVICE_FILES_H
#define SETUP_DEVICE_FILES_H

#include <windows.h>

#include "journal_record.h"

// What a look at a device path found.
struct DeviceFileLook {
    BOOL present;        // a file opened there
    FileIdentity file;   // what it holds, read whole
    BOOL sameAsSource;   // the source's bytes, every one
    BOOL leadingPart;    // a leading part of them (shorter, 0 bytes included)
};

enum LookResult { kLooked, kLookFailed, kLookCancelled };

// Set while a cancelled run looks at the paths earlier runs left open, which
// it must tell apart (whole, or cut short) before it says anything of them:
// the looks then read on past the Cancel.
extern volatile LONG g_lookingPastCancel;

// Reads the device file whole (never past the size it gives; a read past it
// must give nothing), comparing it with `source` where one is given, which
// is then read again from its start. Cancel is looked at between reads.
LookResult LookAtDeviceFile(const WCHAR *path, HANDLE source, DeviceFileLook *look);
// TRUE when `path` holds exactly `file`.
BOOL DeviceFileIs(const WCHAR *path, const FileIdentity &file);

// What a path holds against what it should: a path is taken for empty only
// when two looks find no file there (a call the device fails once must not
// make a file vanish), and a look that fails says nothing.
enum FileMatch { kFileMatches, kFileDiffers, kFileAbsent, kFileUnknown };
FileMatch MatchDeviceFile(const WCHAR *path, const FileIdentity &file);
// The same look at a path, with nothing to match: kFileAbsent, kFileDiffers
// (a file there, `look` says what), or kFileUnknown.
FileMatch LookTwiceAtDeviceFile(const WCHAR *path, DeviceFileLook *look);
// TRUE when a file can be opened at `path`; on a lost link none can.
BOOL DeviceFileOpens(const WCHAR *path);

#endif
