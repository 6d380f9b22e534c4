// The device's file operations on the files of the device folder.
#include "file_system.h"

#include "call_gate.h"
#include "device_folder.h"
#include "handle_table.h"
#include "profile.h"
#include "storage.h"

#include <wchar.h>

namespace {

// The part of the attribute and flag word the device keeps: the attributes a
// device file carries, and the flags the host file gives the same meaning.
// Anything else (overlapped or unbuffered handles, folders opened as files,
// reparse points) is not the device's and never reaches the host.
const DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL;
const DWORD kKeptFlags = FILE_FLAG_WRITE_THROUGH | FILE_FLAG_RANDOM_ACCESS | FILE_FLAG_SEQUENTIAL_SCAN |
                         FILE_FLAG_DELETE_ON_CLOSE;

BOOL Listed(const WCHAR (*paths)[MAX_PATH], int count, const WCHAR *path)
{
    for (int i = 0; i < count; ++i)
        if (SamePath(paths[i], path)) return TRUE;
    return FALSE;
}

BOOL InRom(const WCHAR *path) { return Listed(g_profile.rom, g_profile.romCount, path); }
BOOL InUse(const WCHAR *path) { return Listed(g_profile.inUse, g_profile.inUseCount, path); }

// The lie the device tells of an open file, if any: file_lie_paths lists
// the files (none listed: every file).
FileLie LieAbout(const DeviceFile *file)
{
    if (g_profile.fileLie == kFileLieNone) return kFileLieNone;
    if (g_profile.fileLiePathCount && !Listed(g_profile.fileLiePaths, g_profile.fileLiePathCount, file->path))
        return kFileLieNone;
    return g_profile.fileLie;
}

// A read that says it gave more than asked; the caller's buffer gets only what
// was really read.
const DWORD kReadLieExtraBytes = 16;

// Sets *error to why the operation is refused and returns TRUE, the answer
// "refused" of the *Refused checks below, which return it as it is.
BOOL Refuse(DWORD code, DWORD *error)
{
    *error = code;
    return TRUE;
}

// A file in ROM cannot be changed; a module in use cannot be changed, nor can
// a file another handle writes to. TRUE (with the error) when `path` may not be
// opened for writing or (`deleting`) removed.
BOOL ChangeRefused(const WCHAR *path, BOOL deleting, DWORD *error)
{
    if (InRom(path)) return Refuse(ERROR_ACCESS_DENIED, error);
    if (InUse(path)) return Refuse(ERROR_SHARING_VIOLATION, error);
    if (deleting && OpenForWriting(path)) return Refuse(ERROR_SHARING_VIOLATION, error);
    return FALSE;
}

// Delete-on-close is a delete: it passes the same rules as CeDeleteFile, at the open.
BOOL OpenRefused(const WCHAR *path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                 DWORD *error)
{
    BOOL writes = (access & GENERIC_WRITE) || disposition == CREATE_ALWAYS ||
                  disposition == TRUNCATE_EXISTING;
    if ((writes || (flags & FILE_FLAG_DELETE_ON_CLOSE)) &&
        ChangeRefused(path, (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0, error))
        return TRUE;
    if (!SharingAllows(path, access, share)) return Refuse(ERROR_SHARING_VIOLATION, error);
    return FALSE;
}

DeviceFile *OpenFileFor(HANDLE handle, DWORD access, DWORD *error)
{
    DeviceFile *file = FindOpenFile(handle);
    if (!file || (file->access & access) != access) {
        *error = ERROR_INVALID_HANDLE;
        return NULL;
    }
    return file;
}

// A module in use follows its file to the new path.
void RenameInUse(const WCHAR *from, const WCHAR *to)
{
    for (int i = 0; i < g_profile.inUseCount; ++i)
        if (SamePath(g_profile.inUse[i], from)) wcscpy(g_profile.inUse[i], to);
}

// A client's path, / taken for \, and its host path.
BOOL ClientHostPath(const WCHAR *clientPath, WCHAR (&path)[MAX_PATH], WCHAR (&host)[kHostPathSize],
                    DWORD *error)
{
    if (!BackslashesFor(clientPath, path)) {
        *error = ERROR_INVALID_NAME;
        return FALSE;
    }
    return HostPathFor(path, host, error);
}

ULONGLONG HostFileSize(const WCHAR *host)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(host, GetFileExInfoStandard, &data)) return 0;
    return static_cast<ULONGLONG>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

}  // namespace

HANDLE CreateDeviceFile(const WCHAR *path, DWORD access, DWORD share, DWORD disposition,
                        DWORD attributes, DWORD *error)
{
    WCHAR host[kHostPathSize];
    DWORD kept = attributes & (kKeptAttributes | kKeptFlags);
    if (!HostPathFor(path, host, error) || OpenRefused(path, access, share, disposition, kept, error))
        return INVALID_HANDLE_VALUE;
    DeviceFile *slot = TakeSlot();
    if (!slot) {
        *error = ERROR_TOO_MANY_OPEN_FILES;
        return INVALID_HANDLE_VALUE;
    }
    HANDLE file = CreateFileW(host, access & (GENERIC_READ | GENERIC_WRITE),
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              disposition, kept, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        ReleaseSlot(slot);
        return INVALID_HANDLE_VALUE;
    }
    LARGE_INTEGER size = {};
    GetFileSizeEx(file, &size);
    slot->host = file;
    wcscpy(slot->path, path);
    slot->access = access;
    slot->share = share;
    slot->size = size.QuadPart;
    slot->position = 0;
    return slot->value;
}

BOOL WriteDeviceFile(HANDLE handle, const void *buffer, DWORD count, DWORD *written, DWORD *error)
{
    *written = 0;
    DeviceFile *file = OpenFileFor(handle, GENERIC_WRITE, error);
    if (!file) return FALSE;
    if (count == 0) return TRUE;
    BOOL fails = FALSE;
    DWORD toWrite = BytesTheLinkWrites(count, &fails);
    ULONGLONG end = file->position + toWrite;
    ULONGLONG growth = end > file->size ? end - file->size : 0;
    if (growth && !TakeRoomFor(growth)) {
        *error = ERROR_DISK_FULL;
        return FALSE;
    }
    DWORD done = 0;
    if (toWrite && !WriteFile(file->host, buffer, toWrite, &done, NULL)) {
        *error = GetLastError();
        return FALSE;
    }
    file->position += done;
    if (file->position > file->size) file->size = file->position;
    CountWrittenBytes(done);
    *written = done;
    if (fails) {
        *error = ERROR_WRITE_FAULT;
        return FALSE;
    }
    return TRUE;
}

BOOL ReadDeviceFile(HANDLE handle, void *buffer, DWORD count, DWORD *got, DWORD *error)
{
    *got = 0;
    DeviceFile *file = OpenFileFor(handle, GENERIC_READ, error);
    if (!file) return FALSE;
    if (!ReadFile(file->host, buffer, count, got, NULL)) {
        *error = GetLastError();
        return FALSE;
    }
    file->position += *got;
    if (LieAbout(file) == kFileLieReadMore) *got += kReadLieExtraBytes;
    return TRUE;
}

BOOL DeviceFileSize(HANDLE handle, ULONGLONG *size, DWORD *error)
{
    DeviceFile *file = OpenFileFor(handle, 0, error);
    if (!file) return FALSE;
    switch (LieAbout(file)) {
    case kFileLieSizeZero:
        *size = 0;
        break;
    case kFileLieSizeOneLess:
        *size = file->size ? file->size - 1 : 0;
        break;
    case kFileLieSizeAllOnes:   // with success: the size is not known to be wrong
        *size = 0xFFFFFFFF;
        break;
    default:
        *size = file->size;
    }
    return TRUE;
}

BOOL CloseDeviceFile(HANDLE handle, DWORD *error)
{
    DeviceFile *file = OpenFileFor(handle, 0, error);
    if (!file) return FALSE;
    ReleaseSlot(file);
    return TRUE;
}

BOOL DeleteDeviceFile(const WCHAR *path, DWORD *error)
{
    WCHAR host[kHostPathSize];
    if (!HostPathFor(path, host, error) || ChangeRefused(path, TRUE, error)) return FALSE;
    if (!DeleteFileW(host)) {
        *error = GetLastError();
        return FALSE;
    }
    return TRUE;
}

BOOL MoveDeviceFile(const WCHAR *from, const WCHAR *to, DWORD *error)
{
    WCHAR hostFrom[kHostPathSize];
    WCHAR hostTo[kHostPathSize];
    if (!HostPathFor(from, hostFrom, error) || !HostPathFor(to, hostTo, error)) return FALSE;
    if (InRom(from)) {
        *error = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    if (OpenForWriting(from)) {
        *error = ERROR_SHARING_VIOLATION;
        return FALSE;
    }
    if (!MoveFileW(hostFrom, hostTo)) {
        *error = GetLastError();
        return FALSE;
    }
    RenameInUse(from, to);
    return TRUE;
}

BOOL CreateDeviceFolder(const WCHAR *clientPath, DWORD *error)
{
    WCHAR path[MAX_PATH], host[kHostPathSize];
    if (!ClientHostPath(clientPath, path, host, error)) return FALSE;
    if (!CreateDirectoryW(host, NULL)) {
        *error = GetLastError();
        return FALSE;
    }
    return TRUE;
}

// \Windows is the device's own, as in ROM; a folder must be empty to go.
BOOL RemoveDeviceFolder(const WCHAR *clientPath, DWORD *error)
{
    WCHAR path[MAX_PATH], host[kHostPathSize];
    if (!ClientHostPath(clientPath, path, host, error)) return FALSE;
    if (SamePath(path, kWindowsFolder) || InRom(path)) {
        *error = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    if (!RemoveDirectoryW(host)) {
        *error = GetLastError();
        return FALSE;
    }
    return TRUE;
}

// A copy changes its target as a write does: the target's rules, and the
// store must hold what it grows by.
BOOL CopyDeviceFile(const WCHAR *clientFrom, const WCHAR *clientTo, BOOL failIfExists, DWORD *error)
{
    WCHAR from[MAX_PATH], to[MAX_PATH], hostFrom[kHostPathSize], hostTo[kHostPathSize];
    if (!ClientHostPath(clientFrom, from, hostFrom, error) || !ClientHostPath(clientTo, to, hostTo, error))
        return FALSE;
    DWORD source = GetFileAttributesW(hostFrom);
    if (source == INVALID_FILE_ATTRIBUTES || (source & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = source == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_ACCESS_DENIED;
        return FALSE;
    }
    if (ChangeRefused(to, FALSE, error)) return FALSE;
    // As a copy opens them: the source shared for reading only, the target
    // not shared at all.
    if (!SharingAllows(from, GENERIC_READ, FILE_SHARE_READ) || !SharingAllows(to, GENERIC_WRITE, 0)) {
        *error = ERROR_SHARING_VIOLATION;
        return FALSE;
    }
    BOOL exists = GetFileAttributesW(hostTo) != INVALID_FILE_ATTRIBUTES;
    if (exists && failIfExists) {
        *error = ERROR_FILE_EXISTS;
        return FALSE;
    }
    ULONGLONG size = HostFileSize(hostFrom), old = exists ? HostFileSize(hostTo) : 0;
    if (size > old && !TakeRoomFor(size - old)) {
        *error = ERROR_DISK_FULL;
        return FALSE;
    }
    if (!CopyFileW(hostFrom, hostTo, failIfExists)) {
        *error = GetLastError();
        DeviceWroteFiles();
        return FALSE;
    }
    return TRUE;
}
