// Storage accounting: the one count of what the device holds.
#include "storage.h"

#include "call_log.h"
#include "device_folder.h"
#include "profile.h"

#include <stdio.h>
#include <wchar.h>

namespace {

ULONGLONG s_filledBytes;   // storage the device's own activity took
// The free storage last measured, less what writes through the link have
// grown files by since. Deletes and truncations only add to what is free, so
// this is never more than the store really has: a write within it fits
// without walking the folder again (a walk per write grows with the files).
ULONGLONG s_surelyFree;

BOOL IsEmulatorFile(const WCHAR *name)
{
    return SamePath(name, kProfileFile + 1) || SamePath(name, kLogFile + 1);
}

ULONGLONG FolderBytes(const WCHAR *folder, BOOL isRoot)
{
    WCHAR pattern[kHostPathSize];
    int n = _snwprintf(pattern, kHostPathSize, L"%ls\\*", folder);
    if (n < 0 || n >= kHostPathSize) return 0;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) return 0;
    ULONGLONG total = 0;
    do {
        if (!wcscmp(entry.cFileName, L".") || !wcscmp(entry.cFileName, L"..")) continue;
        if (isRoot && IsEmulatorFile(entry.cFileName)) continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            WCHAR child[kHostPathSize];
            n = _snwprintf(child, kHostPathSize, L"%ls\\%ls", folder, entry.cFileName);
            if (n > 0 && n < kHostPathSize) total += FolderBytes(child, FALSE);
        } else {
            total += (static_cast<ULONGLONG>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return total;
}

}  // namespace

void ResetStorage()
{
    s_filledBytes = 0;
    s_surelyFree = 0;
}

void FillStore(ULONGLONG bytes)
{
    s_filledBytes = bytes;
    s_surelyFree = 0;
}

void DeviceWroteFiles()
{
    s_surelyFree = 0;
}

ULONGLONG FreeBytes()
{
    WCHAR root[kHostPathSize];
    ULONGLONG used = s_filledBytes + (HostPathIn(L"", root) ? FolderBytes(root, TRUE) : 0);
    s_surelyFree = used >= g_profile.storeSize ? 0 : g_profile.storeSize - used;
    return s_surelyFree;
}

BOOL TakeRoomFor(ULONGLONG growth)
{
    if (growth > s_surelyFree && growth > FreeBytes()) return FALSE;
    s_surelyFree -= growth;
    return TRUE;
}

BOOL ReadStoreSizeAgain()
{
    ProfileProblem problem;
    if (ReadStoreSize(g_profilePath, &g_profile.storeSize, &problem)) return TRUE;
    char folder[MAX_PATH * 3];
    DeviceFolderText(folder, sizeof(folder));
    ReportProblem(problem.message, folder);
    return FALSE;
}
