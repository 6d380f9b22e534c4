#include "link_file.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace {

// The open file, renamed into place; closing it removes the file.
HANDLE volatile s_linkFile = INVALID_HANDLE_VALUE;

BOOL RenameOver(HANDLE file, const WCHAR *path)
{
    size_t chars = wcslen(path);
    size_t size = sizeof(FILE_RENAME_INFO) + chars * sizeof(WCHAR);
    FILE_RENAME_INFO *rename = static_cast<FILE_RENAME_INFO *>(calloc(1, size));
    if (!rename) return FALSE;
    rename->ReplaceIfExists = TRUE;
    rename->FileNameLength = static_cast<DWORD>(chars * sizeof(WCHAR));
    memcpy(rename->FileName, path, chars * sizeof(WCHAR));
    BOOL ok = SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(size));
    free(rename);
    return ok;
}

}  // namespace

BOOL MakeSessionToken(SessionToken token)
{
    return MakeRelayToken(token);
}

namespace {

// Characters that change how a terminal shows what follows them, or that show
// nothing: control characters and line separators, the bidirectional
// controls (marks, embeddings, overrides, isolates) and the zero-width ones.
BOOL HidesOrReorders(WCHAR c)
{
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x061C || c == 0x180E ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) ||
           c == 0xFEFF;
}

BOOL IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
BOOL IsLowSurrogate(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string PrintableName(const WCHAR *name)
{
    std::wstring safe(name);
    for (size_t i = 0; i < safe.size(); ++i) {
        WCHAR &c = safe[i];
        if (IsHighSurrogate(c) && i + 1 < safe.size() && IsLowSurrogate(safe[i + 1])) {
            ++i;  // a pair is one character, kept
            continue;
        }
        // A lone half of a pair is no character at all.
        if (HidesOrReorders(c) || IsHighSurrogate(c) || IsLowSurrogate(c)) c = L'?';
    }
    int size = WideCharToMultiByte(CP_UTF8, 0, safe.c_str(), -1, NULL, 0, NULL, NULL);
    if (size <= 1) return std::string();
    std::string text(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, safe.c_str(), -1, &text[0], size, NULL, NULL);
    text.resize(size - 1);
    return text;
}

std::string LinkFileText(unsigned short port, const char *token, const WCHAR *deviceName)
{
    return FormatRelayFile(port, token, PrintableName(deviceName));
}

BOOL LinkFilePath(WCHAR (&path)[MAX_PATH])
{
    WCHAR profile[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return FALSE;
    return swprintf(path, MAX_PATH, L"%ls\\pspc-link.txt", profile) > 0;
}

BOOL NewFilesArePrivate(DWORD *umask)
{
    *umask = 0xFFFFFFFF;
    // Wine opens a file in the process that will make our files too, so
    // "self" here is that process, whichever it is.
    HANDLE status = CreateFileW(L"\\\\?\\unix\\proc\\self\\status", GENERIC_READ, FILE_SHARE_READ, NULL,
                                OPEN_EXISTING, 0, NULL);
    if (status == INVALID_HANDLE_VALUE) return FALSE;
    char text[8192];
    DWORD got = 0;
    BOOL read = ReadFile(status, text, sizeof(text) - 1, &got, NULL);
    CloseHandle(status);
    if (!read) return FALSE;
    text[got] = 0;
    const char *line = strstr(text, "\nUmask:");
    if (!line) return FALSE;
    char *end = NULL;
    unsigned long mask = strtoul(line + 7, &end, 8);
    if (end == line + 7 || mask > 0777) return FALSE;
    *umask = mask;
    return (mask & 077) == 077;
}

Privacy PrivacyOfLinkFolder(WCHAR (&folder)[MAX_PATH])
{
    WCHAR path[MAX_PATH];
    if (!LinkFilePath(path) || !FolderOf(path, folder)) {
        folder[0] = 0;
        return kPrivacyUnknown;
    }
    return PrivacyOfFolder(folder);
}

BOOL WriteLinkFile(const std::string &text)
{
    RemoveLinkFile();
    WCHAR path[MAX_PATH];
    WCHAR temporary[MAX_PATH];
    if (!LinkFilePath(path) || swprintf(temporary, MAX_PATH, L"%ls.new", path) <= 0) return FALSE;
    // A file left under that name may have other modes: it is never reused.
    DeleteFileW(temporary);
    HANDLE file = CreateFileW(temporary, GENERIC_WRITE | DELETE | READ_CONTROL,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, NULL);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    DWORD written = 0;
    BOOL ok = PrivacyOfFile(file) == kPrivate &&
              WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, NULL) &&
              written == text.size() && FlushFileBuffers(file) && RenameOver(file, path);
    if (!ok) {
        CloseHandle(file);
        return FALSE;
    }
    s_linkFile = file;
    return TRUE;
}

void RemoveLinkFile()
{
    HANDLE file = InterlockedExchangePointer(const_cast<HANDLE *>(&s_linkFile), INVALID_HANDLE_VALUE);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}
