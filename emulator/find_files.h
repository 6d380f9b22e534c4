// Searches of the device's folders, for the clients that list and copy them:
// a folder's entries that match a name with wildcards, as the device's own
// file system shows them (the emulator's own files never among them), and
// the find handles a search hands out. Run under the link's lock after Admit.
#ifndef EMULATOR_FIND_FILES_H
#define EMULATOR_FIND_FILES_H

#include <windows.h>

#include <vector>

#include "../protocol/rapi_device.h"

// The most entries one search lists.
const size_t kMostFoundEntries = 1024;

// The first entry that matches, and a find handle for it; INVALID_HANDLE_VALUE
// (and the error) when none does.
HANDLE FindFirstDeviceFile(const WCHAR *pattern, WireFindData *found, DWORD *error);
BOOL CloseDeviceFind(HANDLE find, DWORD *error);
// Every entry that matches and passes the flags' filters.
BOOL FindAllDeviceFiles(const WCHAR *pattern, DWORD flags, std::vector<WireFindData> *found, DWORD *error);
// The link went down: every find handle it opened is dead.
void CloseFindsOf(int link);

#endif
