#include "link_file.h"

#include <ntsecapi.h>
#include <stdio.h>
#include <wchar.h>

BOOL MakeSessionToken(SessionToken token)
{
    BYTE random[kTokenChars / 2];
    if (!RtlGenRandom(random, sizeof(random))) return FALSE;
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < kTokenChars / 2; ++i) {
        token[2 * i] = kHex[random[i] >> 4];
        token[2 * i + 1] = kHex[random[i] & 0xF];
    }
    token[kTokenChars] = 0;
    SecureZeroMemory(random, sizeof(random));
    return TRUE;
}

BOOL TokensMatch(const char *offered, const char *expected, int length)
{
    volatile unsigned char difference = 0;
    for (int i = 0; i < length; ++i)
        difference = static_cast<unsigned char>(difference | (offered[i] ^ expected[i]));
    return difference == 0;
}

std::string PrintableName(const WCHAR *name)
{
    std::wstring safe(name);
    for (WCHAR &c : safe)
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029)
            c = L'?';
    int size = WideCharToMultiByte(CP_UTF8, 0, safe.c_str(), -1, NULL, 0, NULL, NULL);
    if (size <= 1) return std::string();
    std::string text(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, safe.c_str(), -1, &text[0], size, NULL, NULL);
    text.resize(size - 1);
    return text;
}

std::string LinkFileText(unsigned short port, const char *token, const WCHAR *deviceName)
{
    char line[64];
    snprintf(line, sizeof(line), "port=%u\r\n", port);
    return std::string(line) + "token=" + token + "\r\ndevice=" + PrintableName(deviceName) + "\r\n";
}

BOOL LinkFilePath(WCHAR (&path)[MAX_PATH])
{
    WCHAR profile[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return FALSE;
    return swprintf(path, MAX_PATH, L"%ls\\pspc-link.txt", profile) > 0;
}

BOOL WriteLinkFile(const std::string &text)
{
    WCHAR path[MAX_PATH];
    WCHAR temporary[MAX_PATH];
    if (!LinkFilePath(path) || swprintf(temporary, MAX_PATH, L"%ls.new", path) <= 0) return FALSE;
    HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    DWORD written = 0;
    BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, NULL) &&
              written == text.size();
    CloseHandle(file);
    if (ok) ok = MoveFileExW(temporary, path, MOVEFILE_REPLACE_EXISTING);
    if (!ok) DeleteFileW(temporary);
    return ok;
}

void RemoveLinkFile()
{
    WCHAR path[MAX_PATH];
    if (LinkFilePath(path)) DeleteFileW(path);
}
