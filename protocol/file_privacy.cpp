// The owner and the access list of a file or a folder, read through its open
// handle (so what is checked is what is read), against this process's user.
#include "file_privacy.h"

#include <aclapi.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

namespace {

// What lets someone put a file of their own into a folder, or take ours out.
const DWORD kFolderWriteRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                 WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// This process's user, copied into `sid`.
BOOL OurUser(BYTE (&sid)[SECURITY_MAX_SID_SIZE])
{
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return FALSE;
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    BOOL ok = GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size) &&
              CopySid(SECURITY_MAX_SID_SIZE, sid, reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid);
    CloseHandle(token);
    return ok;
}

BOOL IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    BYTE known[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(known);
    return CreateWellKnownSid(type, NULL, known, &size) && EqualSid(sid, known);
}

// Whether an entry's account is this user or the system itself: anyone else
// (everyone, another user, a group) is someone else.
BOOL IsUsOrTheSystem(PSID sid, PSID us)
{
    return EqualSid(sid, us) || IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid);
}

// The owner must be us; no entry may grant someone else any of `rights`.
Privacy PrivacyOf(HANDLE object, DWORD rights)
{
    BYTE us[SECURITY_MAX_SID_SIZE];
    PSID owner = NULL;
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (!OurUser(us) ||
        GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        NULL, &dacl, NULL, &descriptor) != ERROR_SUCCESS)
        return kPrivacyUnknown;
    Privacy privacy = kPrivate;
    if (!owner || !EqualSid(owner, us)) privacy = kNotOurs;
    // No list at all grants everything to everyone.
    else if (!dacl) privacy = kOpenToOthers;
    for (DWORD i = 0; privacy == kPrivate && i < dacl->AceCount; ++i) {
        ACE_HEADER *ace = NULL;
        if (!GetAce(dacl, i, reinterpret_cast<void **>(&ace))) {
            privacy = kPrivacyUnknown;
            break;
        }
        if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE || (ace->AceFlags & INHERIT_ONLY_ACE)) continue;
        ACCESS_ALLOWED_ACE *allowed = reinterpret_cast<ACCESS_ALLOWED_ACE *>(ace);
        if ((allowed->Mask & rights) && !IsUsOrTheSystem(&allowed->SidStart, us)) privacy = kOpenToOthers;
    }
    LocalFree(descriptor);
    return privacy;
}

}  // namespace

Privacy PrivacyOfFile(HANDLE file)
{
    return PrivacyOf(file, 0xFFFFFFFF);
}

Privacy PrivacyOfFolder(const WCHAR *folder)
{
    HANDLE handle = CreateFileW(folder, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (handle == INVALID_HANDLE_VALUE) return kPrivacyUnknown;
    Privacy privacy = PrivacyOf(handle, kFolderWriteRights);
    CloseHandle(handle);
    return privacy;
}

BOOL FolderOf(const WCHAR *path, WCHAR (&folder)[MAX_PATH])
{
    const WCHAR *last = wcsrchr(path, L'\\');
    if (!last || last == path || static_cast<size_t>(last - path) >= MAX_PATH) return FALSE;
    size_t chars = static_cast<size_t>(last - path);
    wmemcpy(folder, path, chars);
    // A drive's root keeps its backslash: "C:" alone is a current folder.
    if (chars == 2 && path[1] == L':' && chars + 1 < MAX_PATH) folder[chars++] = L'\\';
    folder[chars] = 0;
    return TRUE;
}

void HostPathText(const WCHAR *path, char *text, size_t size)
{
    typedef char *(CDECL * UnixNameOf)(const WCHAR *);
    UnixNameOf unixName =
        reinterpret_cast<UnixNameOf>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    char *host = unixName ? unixName(path) : NULL;
    if (host) {
        snprintf(text, size, "%s", host);
        HeapFree(GetProcessHeap(), 0, host);
        return;
    }
    if (WideCharToMultiByte(CP_UTF8, 0, path, -1, text, static_cast<int>(size), NULL, NULL) <= 0 && size) text[0] = 0;
}
