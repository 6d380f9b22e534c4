// Where the device is and how its paths map into it: device path \Windows\x is
// the file <device folder>\Windows\x. The profile and the call log lie in the
// device folder too but are not the device's: no device path reaches them.
#ifndef EMULATOR_DEVICE_FOLDER_H
#define EMULATOR_DEVICE_FOLDER_H

#include <windows.h>

#include "../platform/device_contract.h"   // the emulator's names and its own files

const int kHostPathSize = 1024;

// The device folder's full path, no trailing backslash; empty while there is none.
extern WCHAR g_deviceDir[MAX_PATH];
extern WCHAR g_profilePath[kHostPathSize];
extern WCHAR g_logPath[kHostPathSize];

// Why a device folder cannot be used, as the call log and the standard error say it.
const int kReasonSize = 400;

// Finds the device folder (PSPC_DEVICE_DIR, or "device" beside this DLL),
// writing nothing. FALSE, with the reason, when it cannot be resolved whole:
// then there is no device folder.
BOOL ResolveDeviceFolder(char reason[kReasonSize]);
// Makes the device folder usable: the folder made when it does not exist,
// \Windows and \Temp made in it when missing, and each of the three written
// to. FALSE, with the reason, when one is a file or cannot be made or written.
BOOL PrepareDeviceFolder(char reason[kReasonSize]);
// The device folder's path as UTF-8, for messages.
void DeviceFolderText(char *out, int size);
// Whether a device path is an absolute one below the root that the device can hold.
BOOL IsDevicePath(const WCHAR *path);

BOOL SamePath(const WCHAR *a, const WCHAR *b);
// The host path of `tail` ("" or "\\..." ) inside the device folder, unchecked.
BOOL HostPathIn(const WCHAR *tail, WCHAR host[kHostPathSize]);
// The host path of a device path; fails with ERROR_INVALID_NAME for any path
// that is not an absolute device path below the root.
BOOL HostPathFor(const WCHAR *devicePath, WCHAR host[kHostPathSize], DWORD *error);

// The host path of a search: a folder's device path (or the root, "\\")
// and a last name that may hold the wildcards * and ?. *atRoot says whether
// the search is in the root (where the emulator's own files must not show).
// Fails with ERROR_INVALID_NAME as HostPathFor does.
BOOL HostPatternFor(const WCHAR *devicePattern, WCHAR host[kHostPathSize], BOOL *atRoot, DWORD *error);
// A client's path with / for \ (the added commands take either); FALSE for
// no path or one of MAX_PATH characters or more.
BOOL BackslashesFor(const WCHAR *path, WCHAR out[MAX_PATH]);

#endif
