// The device folder and the mapping of device paths into it.
#include "device_folder.h"

#include "../platform/error_text.h"

#include <stdarg.h>
#include <stdio.h>
#include <wchar.h>

WCHAR g_deviceDir[MAX_PATH];
WCHAR g_profilePath[kHostPathSize];
WCHAR g_logPath[kHostPathSize];

namespace {

const WCHAR kDefaultFolderName[] = L"device";

BOOL IsForbiddenChar(WCHAR c)
{
    return c < 32 || wcschr(L"/:*?\"<>|", c) != NULL;
}

// Only an absolute device path below the root passes: no drive, no second
// root, no "." or ".." steps, nothing the desktop would reinterpret.
BOOL DevicePathIsWellFormed(const WCHAR *path)
{
    if (!path || path[0] != L'\\' || path[1] == L'\\' || path[1] == 0) return FALSE;
    size_t length = wcslen(path);
    if (length >= MAX_PATH) return FALSE;
    const WCHAR *component = path + 1;
    for (;;) {
        const WCHAR *end = component;
        while (*end && *end != L'\\') {
            if (IsForbiddenChar(*end)) return FALSE;
            ++end;
        }
        size_t size = end - component;
        if (size == 0) return FALSE;
        if (component[size - 1] == L'.' || component[size - 1] == L' ') return FALSE;
        if (!*end) break;
        component = end + 1;
    }
    return TRUE;
}

// The emulator's own files are not part of the device.
BOOL DevicePathIsSafe(const WCHAR *path)
{
    return DevicePathIsWellFormed(path) && !SamePath(path, kProfileFile) && !SamePath(path, kLogFile);
}

void SetReason(char reason[kReasonSize], const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(reason, kReasonSize, format, arguments);
    va_end(arguments);
}

// The folder named for the device, not yet resolved: PSPC_DEVICE_DIR, or
// "device" beside this DLL. FALSE when the name does not fit whole.
BOOL NamedDeviceFolder(WCHAR named[MAX_PATH], char reason[kReasonSize])
{
    DWORD length = GetEnvironmentVariableW(kDeviceFolderVariable, named, MAX_PATH);
    if (length >= MAX_PATH) {
        SetReason(reason, "device folder: PSPC_DEVICE_DIR is %d characters or more", MAX_PATH);
        return FALSE;
    }
    if (length > 0) return TRUE;
    HMODULE self = NULL;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&NamedDeviceFolder), &self);
    length = GetModuleFileNameW(self, named, MAX_PATH);
    WCHAR *slash = wcsrchr(named, L'\\');
    if (length == 0 || length >= MAX_PATH || !slash ||
        MAX_PATH - (slash + 1 - named) <= static_cast<ptrdiff_t>(wcslen(kDefaultFolderName))) {
        SetReason(reason, "device folder: the path of \"device\" beside rapi.dll is %d characters or more", MAX_PATH);
        return FALSE;
    }
    wcscpy(slash + 1, kDefaultFolderName);
    return TRUE;
}

// The named folder's full path in g_deviceDir; a full form that does not fit
// (GetFullPathNameW then returns the size it needs) is no folder.
BOOL ResolveFullPath(const WCHAR *named, char reason[kReasonSize])
{
    DWORD length = GetFullPathNameW(named, MAX_PATH, g_deviceDir, NULL);
    if (length == 0 || length >= MAX_PATH) {
        SetReason(reason, "device folder: the full path of PSPC_DEVICE_DIR is %d characters or more", MAX_PATH);
        return FALSE;
    }
    while (length > 3 && g_deviceDir[length - 1] == L'\\') g_deviceDir[--length] = 0;
    return TRUE;
}

// 0 when a file can be made in the folder and take a byte, else the error
// making or writing it gave: a file system with no room left still makes an
// empty file. The file is the emulator's own and gone again when closed.
DWORD WriteCheckError(const WCHAR *folder)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        WCHAR probe[kHostPathSize];
        int n = _snwprintf(probe, kHostPathSize, L"%ls\\~pspc-write-check-%lu-%d.tmp", folder,
                           GetCurrentProcessId(), attempt);
        if (n < 0 || n >= kHostPathSize) return ERROR_FILENAME_EXCED_RANGE;
        HANDLE file = CreateFileW(probe, GENERIC_WRITE, 0, NULL, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            BOOL wrote = WriteFile(file, "x", 1, &written, NULL) && written == 1;
            DWORD error = wrote ? 0 : GetLastError();
            CloseHandle(file);
            return wrote ? 0 : (error ? error : ERROR_DISK_FULL);
        }
        DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS) return error;
    }
    return ERROR_FILE_EXISTS;
}

// "device folder <path>: [\Windows ]<what>".
void SetFolderReason(char reason[kReasonSize], const WCHAR *tail, const char *what, DWORD error)
{
    char folder[MAX_PATH * 3];
    DeviceFolderText(folder, sizeof(folder));
    char tailText[16] = "";
    if (*tail) WideCharToMultiByte(CP_UTF8, 0, tail, -1, tailText, sizeof(tailText), NULL, NULL);
    char errorText[128] = "";
    char words[120];
    if (error) snprintf(errorText, sizeof(errorText), " (%s)", ErrorText(error, words, sizeof(words)));
    SetReason(reason, "device folder %s: %s%s%s%s", folder, tailText, *tail ? " " : "", what, errorText);
}

}  // namespace

BOOL ResolveDeviceFolder(char reason[kReasonSize])
{
    WCHAR named[MAX_PATH];
    if (!NamedDeviceFolder(named, reason) || !ResolveFullPath(named, reason)) {
        g_deviceDir[0] = 0;
        return FALSE;
    }
    if (!HostPathIn(kProfileFile, g_profilePath) || !HostPathIn(kLogFile, g_logPath)) {
        SetReason(reason, "device folder: the path of its call log does not fit");
        g_deviceDir[0] = 0;
        return FALSE;
    }
    return TRUE;
}

BOOL PrepareDeviceFolder(char reason[kReasonSize])
{
    const WCHAR *tails[] = {L"", kWindowsFolder, kTempFolder};
    for (const WCHAR *tail : tails) {
        WCHAR folder[kHostPathSize];
        if (!HostPathIn(tail, folder)) {
            SetFolderReason(reason, tail, "does not fit in a path", 0);
            return FALSE;
        }
        DWORD attributes = GetFileAttributesW(folder);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (!CreateDirectoryW(folder, NULL)) {
                SetFolderReason(reason, tail, "cannot be made", GetLastError());
                return FALSE;
            }
        } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            SetFolderReason(reason, tail, "is a file, not a folder", 0);
            return FALSE;
        }
        DWORD error = WriteCheckError(folder);
        if (error) {
            SetFolderReason(reason, tail, "cannot be written", error);
            return FALSE;
        }
    }
    return TRUE;
}

void DeviceFolderText(char *out, int size)
{
    if (!WideCharToMultiByte(CP_UTF8, 0, g_deviceDir, -1, out, size, NULL, NULL)) out[0] = 0;
}

BOOL IsDevicePath(const WCHAR *path)
{
    return DevicePathIsSafe(path);
}

BOOL SamePath(const WCHAR *a, const WCHAR *b)
{
    return _wcsicmp(a, b) == 0;
}

BOOL HostPathIn(const WCHAR *tail, WCHAR host[kHostPathSize])
{
    if (!g_deviceDir[0]) return FALSE;
    // A drive path takes the long form, so the host's MAX_PATH does not cut a
    // device path that fits the device's.
    BOOL driveForm = g_deviceDir[1] == L':';
    int n = _snwprintf(host, kHostPathSize, L"%ls%ls%ls", driveForm ? L"\\\\?\\" : L"", g_deviceDir, tail);
    if (n < 0 || n >= kHostPathSize) {
        host[0] = 0;
        return FALSE;
    }
    return TRUE;
}

BOOL HostPathFor(const WCHAR *devicePath, WCHAR host[kHostPathSize], DWORD *error)
{
    if (!DevicePathIsSafe(devicePath)) {
        *error = ERROR_INVALID_NAME;
        return FALSE;
    }
    if (!HostPathIn(devicePath, host)) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return FALSE;
    }
    return TRUE;
}

namespace {

// A search's last name: wildcards allowed, nothing else DevicePathIsSafe refuses.
BOOL PatternIsSafe(const WCHAR *pattern)
{
    if (!*pattern || !wcscmp(pattern, L".") || !wcscmp(pattern, L"..")) return FALSE;
    for (const WCHAR *c = pattern; *c; ++c)
        if (*c != L'*' && *c != L'?' && IsForbiddenChar(*c)) return FALSE;
    return TRUE;
}

}  // namespace

BOOL HostPatternFor(const WCHAR *devicePattern, WCHAR host[kHostPathSize], BOOL *atRoot, DWORD *error)
{
    if (!devicePattern || devicePattern[0] != L'\\' || wcslen(devicePattern) >= MAX_PATH) {
        *error = ERROR_INVALID_NAME;
        return FALSE;
    }
    const WCHAR *last = wcsrchr(devicePattern, L'\\') + 1;
    WCHAR folder[MAX_PATH];
    size_t folderLength = static_cast<size_t>(last - 1 - devicePattern);
    wmemcpy(folder, devicePattern, folderLength);
    folder[folderLength] = 0;
    *atRoot = folderLength == 0;
    // A last name without wildcards names one entry: the path rules hold for
    // it whole (the emulator's own files are then only not found).
    BOOL named = !wcschr(last, L'*') && !wcschr(last, L'?');
    if (!PatternIsSafe(last) || (named && !DevicePathIsWellFormed(devicePattern)) ||
        (!*atRoot && !DevicePathIsSafe(folder))) {
        *error = ERROR_INVALID_NAME;
        return FALSE;
    }
    if (!HostPathIn(devicePattern, host)) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return FALSE;
    }
    return TRUE;
}

BOOL BackslashesFor(const WCHAR *path, WCHAR out[MAX_PATH])
{
    out[0] = 0;
    if (!path || wcslen(path) >= MAX_PATH) return FALSE;
    size_t i = 0;
    for (; path[i]; ++i) out[i] = path[i] == L'/' ? L'\\' : path[i];
    out[i] = 0;
    return TRUE;
}
