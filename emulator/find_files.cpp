// The device's searches on the device folder's files.
#include "find_files.h"

#include "call_gate.h"
#include "device_folder.h"
#include "profile.h"

#include <wchar.h>

namespace {

// No more than 16, because a handle keeps its slot number in its low four bits.
const int kMostOpenFinds = 16;
// Find handles live in a range of their own, apart from files and programs.
const DWORD kFirstFindHandle = 0x50000000;

HANDLE s_finds[kMostOpenFinds];
int s_findLinks[kMostOpenFinds];  // the link each open find is its own
DWORD s_findSerial;

// The attributes a device entry shows.
const DWORD kShownAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL;
// A folder with something in it, as a search with kFindWithChildren marks it.
const DWORD kHasChildren = 0x10000;

// Compares bare names, so the constants' first character is skipped. Only the root hides these
// files; a file of the same name in a subfolder is listed.
BOOL IsEmulatorsOwn(const WCHAR *name, BOOL atRoot)
{
    return atRoot && (SamePath(name, kProfileFile + 1) || SamePath(name, kLogFile + 1));
}

void ToDeviceEntry(const WIN32_FIND_DATAW &host, WireFindData *entry)
{
    ZeroMemory(entry, sizeof(*entry));
    // Host-only bits are dropped. A file whose only attribute is FILE_ATTRIBUTE_COMPRESSED (0x800)
    // is left with 0 and so shown as FILE_ATTRIBUTE_NORMAL (0x80).
    entry->attributes = host.dwFileAttributes & kShownAttributes;
    if (!entry->attributes) entry->attributes = FILE_ATTRIBUTE_NORMAL;
    entry->creation = host.ftCreationTime;
    entry->lastAccess = host.ftLastAccessTime;
    entry->lastWrite = host.ftLastWriteTime;
    entry->sizeHigh = host.nFileSizeHigh;
    entry->sizeLow = host.nFileSizeLow;
    wcscpy(entry->name, host.cFileName);
}

// The device path of an entry found in the search `pattern`.
BOOL EntryPath(const WCHAR *pattern, const WCHAR *name, WCHAR (&path)[MAX_PATH])
{
    // What stands before the last backslash is the folder, so `pattern` must contain one.
    // \Windows\*.exe with a.exe gives \Windows\a.exe; in the root, \* gives a folder of length 0
    // and the path \a.exe.
    size_t folder = static_cast<size_t>(wcsrchr(pattern, L'\\') - pattern);
    int n = _snwprintf(path, MAX_PATH, L"%.*ls\\%ls", static_cast<int>(folder), pattern, name);
    // _snwprintf returns a negative number when the text is cut, and exactly MAX_PATH when it fits
    // without its NUL; neither is a usable path.
    return n > 0 && n < MAX_PATH;
}

BOOL InRom(const WCHAR *path)
{
    for (int i = 0; i < g_profile.romCount; ++i)
        if (SamePath(g_profile.rom[i], path)) return TRUE;
    return FALSE;
}

// A folder whose path is too long or that cannot be searched counts as empty.
BOOL FolderHasChildren(const WCHAR *pattern, const WCHAR *name)
{
    WCHAR path[MAX_PATH], inside[MAX_PATH + 4], host[kHostPathSize];
    if (!EntryPath(pattern, name, path) || _snwprintf(inside, MAX_PATH + 4, L"%ls\\*", path) < 0 ||
        !HostPathIn(inside, host))
        return FALSE;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(host, &data);
    if (search == INVALID_HANDLE_VALUE) return FALSE;
    BOOL any = FALSE;
    // An empty folder still lists . and .., so the loop passes over these and stops at the first
    // real entry.
    do any = wcscmp(data.cFileName, L".") && wcscmp(data.cFileName, L"..");
    while (!any && FindNextFileW(search, &data));
    FindClose(search);
    return any;
}

// Not a pure test: it may also mark the entry, so it must run before the entry is copied to the
// caller's list.
BOOL PassesFilters(const WCHAR *pattern, WireFindData *entry, DWORD flags)
{
    BOOL folder = (entry->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((flags & kFindNoHidden) && (entry->attributes & FILE_ATTRIBUTE_HIDDEN)) return FALSE;
    if ((flags & kFindFoldersOnly) && !folder) return FALSE;
    WCHAR path[MAX_PATH];
    // An entry whose full path does not fit cannot be looked up in the ROM list and is kept.
    if ((flags & kFindNoRomModules) && EntryPath(pattern, entry->name, path) && InRom(path)) return FALSE;
    if ((flags & kFindWithChildren) && folder) {
        // Drops empty folders only; files pass this filter unmarked.
        if (!FolderHasChildren(pattern, entry->name)) return FALSE;
        entry->attributes |= kHasChildren;
    }
    return TRUE;
}

// Every device entry that matches `pattern` (at most `most`), through `take`.
template <typename Take>
BOOL Search(const WCHAR *pattern, size_t most, DWORD *error, Take take)
{
    WCHAR devicePattern[MAX_PATH];
    WCHAR host[kHostPathSize];
    BOOL atRoot = FALSE;
    if (!BackslashesFor(pattern, devicePattern)) {
        *error = ERROR_INVALID_NAME;
        return FALSE;
    }
    if (!HostPatternFor(devicePattern, host, &atRoot, error)) return FALSE;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(host, &data);
    if (search == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return FALSE;
    }
    size_t taken = 0;
    do {
        // `continue` jumps to the loop's condition, which fetches the next entry, so skipped names
        // neither count towards `most` nor stall the loop.
        if (!wcscmp(data.cFileName, L".") || !wcscmp(data.cFileName, L"..") ||
            IsEmulatorsOwn(data.cFileName, atRoot))
            continue;
        WireFindData entry;
        ToDeviceEntry(data, &entry);
        // `most` limits the entries `take` accepts, not those looked at: one filtered out leaves
        // room for a later match.
        if (take(devicePattern, &entry)) ++taken;
    } while (taken < most && FindNextFileW(search, &data));
    FindClose(search);
    // Matches that were all skipped or filtered out give the same error as no match.
    if (taken == 0) *error = ERROR_FILE_NOT_FOUND;
    return taken > 0;
}

}  // namespace

HANDLE FindFirstDeviceFile(const WCHAR *pattern, WireFindData *found, DWORD *error)
{
    ZeroMemory(found, sizeof(*found));
    int slot = 0;
    while (slot < kMostOpenFinds && s_finds[slot]) ++slot;
    if (slot == kMostOpenFinds) {
        *error = ERROR_TOO_MANY_OPEN_FILES;
        return INVALID_HANDLE_VALUE;
    }
    BOOL any = Search(pattern, 1, error, [&](const WCHAR *, WireFindData *entry) {
        *found = *entry;
        return TRUE;
    });
    if (!any) return INVALID_HANDLE_VALUE;
    s_findSerial = (s_findSerial + 1) & 0xFFFFF;
    s_finds[slot] = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(kFirstFindHandle | s_findSerial << 4 | slot));
    s_findLinks[slot] = ThisLinkNumber();
    return s_finds[slot];
}

BOOL CloseDeviceFind(HANDLE find, DWORD *error)
{
    for (int slot = 0; slot < kMostOpenFinds; ++slot)
        if (s_finds[slot] && s_finds[slot] == find && s_findLinks[slot] == ThisLinkNumber()) {
            s_finds[slot] = NULL;
            return TRUE;
        }
    *error = ERROR_INVALID_HANDLE;
    return FALSE;
}

BOOL FindAllDeviceFiles(const WCHAR *pattern, DWORD flags, std::vector<WireFindData> *found, DWORD *error)
{
    found->clear();
    BOOL any = Search(pattern, kMostFoundEntries, error, [&](const WCHAR *devicePattern, WireFindData *entry) {
        if (!PassesFilters(devicePattern, entry, flags)) return FALSE;
        found->push_back(*entry);
        return TRUE;
    });
    // Nothing that matches is an empty list, not a failure.
    if (!any && (*error == ERROR_FILE_NOT_FOUND || *error == ERROR_NO_MORE_FILES)) {
        *error = 0;
        return TRUE;
    }
    // Other errors, such as a folder that does not exist, remain failures.
    return any;
}

void CloseFindsOf(int link)
{
    for (int slot = 0; slot < kMostOpenFinds; ++slot)
        if (s_findLinks[slot] == link) s_finds[slot] = NULL;
}
