// The device folder and the mapping of device paths into it.
#include "device_folder.h"

#include <stdio.h>
#include <wchar.h>

const WCHAR kProfileFile[] = L"\\pspc.ini";
const WCHAR kLogFile[] = L"\\calls.log";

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
BOOL DevicePathIsSafe(const WCHAR *path)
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
    // The emulator's own files are not part of the device.
    return !SamePath(path, kProfileFile) && !SamePath(path, kLogFile);
}

// The folder named for the device, not yet resolved: PSPC_DEVICE_DIR, or
// "device" beside this DLL. FALSE when the name does not fit whole.
BOOL NamedDeviceFolder(WCHAR named[MAX_PATH])
{
    DWORD length = GetEnvironmentVariableW(L"PSPC_DEVICE_DIR", named, MAX_PATH);
    if (length >= MAX_PATH) return FALSE;
    if (length > 0) return TRUE;
    HMODULE self = NULL;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&NamedDeviceFolder), &self);
    length = GetModuleFileNameW(self, named, MAX_PATH);
    WCHAR *slash = wcsrchr(named, L'\\');
    if (length == 0 || length >= MAX_PATH || !slash) return FALSE;
    if (MAX_PATH - (slash + 1 - named) <= static_cast<ptrdiff_t>(wcslen(kDefaultFolderName))) return FALSE;
    wcscpy(slash + 1, kDefaultFolderName);
    return TRUE;
}

// The named folder's full path in g_deviceDir; a full form that does not fit
// (GetFullPathNameW then returns the size it needs) is no folder.
BOOL ResolveFullPath(const WCHAR *named)
{
    DWORD length = GetFullPathNameW(named, MAX_PATH, g_deviceDir, NULL);
    if (length == 0 || length >= MAX_PATH) return FALSE;
    while (length > 3 && g_deviceDir[length - 1] == L'\\') g_deviceDir[--length] = 0;
    return TRUE;
}

void MakeDeviceFolder()
{
    WCHAR folder[kHostPathSize];
    if (HostPathIn(L"", folder) && GetFileAttributesW(folder) != INVALID_FILE_ATTRIBUTES) return;
    const WCHAR *tails[] = {L"", L"\\Windows", L"\\Temp"};
    for (const WCHAR *tail : tails)
        if (HostPathIn(tail, folder)) CreateDirectoryW(folder, NULL);
}

}  // namespace

BOOL ResolveDeviceFolder()
{
    WCHAR named[MAX_PATH];
    if (!NamedDeviceFolder(named) || !ResolveFullPath(named) ||
        !HostPathIn(kProfileFile, g_profilePath) || !HostPathIn(kLogFile, g_logPath)) {
        g_deviceDir[0] = 0;
        return FALSE;
    }
    MakeDeviceFolder();
    return TRUE;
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
