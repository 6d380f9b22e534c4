// Finding the relay: its file, read whole and bounded, every field checked.
#include "relay_file.h"

#include <string.h>
#include <wchar.h>

namespace {

BOOL IsLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Decimal digits only, no sign, 1 to 65535.
BOOL ParsePort(const char *value, size_t length, WORD *port)
{
    // Five digits at most keep the sum at 99999 or less, so it can't overflow before the range
    // check; leading zeros pass within that limit, as in 00990 for 990.
    if (length == 0 || length > 5) return FALSE;
    DWORD number = 0;
    for (size_t i = 0; i < length; ++i) {
        if (value[i] < '0' || value[i] > '9') return FALSE;
        number = number * 10 + (value[i] - '0');
    }
    if (number == 0 || number > 65535) return FALSE;
    *port = static_cast<WORD>(number);
    return TRUE;
}

// The token is copied only after every character has passed, so a refused value leaves what was
// there before.
BOOL ParseToken(const char *value, size_t length, char token[kRelayTokenChars + 1])
{
    if (length != kRelayTokenChars) return FALSE;
    for (size_t i = 0; i < length; ++i)
        if (!IsLowerHex(value[i])) return FALSE;
    memcpy(token, value, length);
    token[length] = 0;
    return TRUE;
}

// A name that does not fit leaves the field as it was and reports nothing, because the port and
// token suffice without it. The unsigned cast lets bytes from 128 up through, where a signed char
// would compare below 32.
void ParseDevice(const char *value, size_t length, char device[kRelayDeviceNameMax + 1])
{
    if (length > kRelayDeviceNameMax) return;
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(value[i]) < 32) return;
    memcpy(device, value, length);
    device[length] = 0;
}

}  // namespace

BOOL ParseRelayFile(const char *text, DWORD size, RelayInfo *info)
{
    // Zeroed first, so a file without a usable device line yields an empty, terminated name.
    ZeroMemory(info, sizeof(*info));
    BOOL havePort = FALSE, haveToken = FALSE, badField = FALSE;
    DWORD at = 0;
    while (at < size) {
        DWORD end = at;
        while (end < size && text[end] != '\n') ++end;
        DWORD lineEnd = end;
        // The test against the line's start keeps an empty line from looking at the byte before
        // it.
        if (lineEnd > at && text[lineEnd - 1] == '\r') --lineEnd;
        const char *line = text + at;
        size_t length = lineEnd - at;
        // The first equals sign splits the line, so device=A=B gives the name A=B; a line without
        // one is skipped.
        const char *equals = static_cast<const char *>(memchr(line, '=', length));
        if (equals) {
            size_t keyLength = equals - line;
            const char *value = equals + 1;
            size_t valueLength = length - keyLength - 1;
            if (keyLength == 4 && !memcmp(line, "port", 4)) {
                havePort = ParsePort(value, valueLength, &info->port);
                // A bad value sticks: a valid port line after a malformed one still fails the
                // file. Among valid repeats the last one wins.
                badField |= !havePort;
            } else if (keyLength == 5 && !memcmp(line, "token", 5)) {
                haveToken = ParseToken(value, valueLength, info->token);
                badField |= !haveToken;
            } else if (keyLength == 6 && !memcmp(line, "device", 6)) {
                ParseDevice(value, valueLength, info->device);
            }
        }
        at = end + 1;
    }
    return havePort && haveToken && !badField;
}

BOOL RelayFilePath(WCHAR path[MAX_PATH])
{
    DWORD length = GetEnvironmentVariableW(L"PSPC_LINK_FILE", path, MAX_PATH);
    // When the buffer is too small the call returns the size needed, NUL included, so MAX_PATH or
    // more means the path was not stored. Zero falls through to the profile folder.
    if (length >= MAX_PATH) return FALSE;
    if (length > 0) return TRUE;
    static const WCHAR kName[] = L"\\pspc-link.txt";
    length = GetEnvironmentVariableW(L"USERPROFILE", path, MAX_PATH);
    // The length leaves out the NUL. With the 14 characters of the name, a profile path of 245
    // gives 259 and just fits with its NUL in 260; 246 is refused.
    if (length == 0 || length + wcslen(kName) >= MAX_PATH) return FALSE;
    wcscpy(path + length, kName);
    return TRUE;
}

BOOL ReadRelayFile(RelayInfo *info)
{
    WCHAR path[MAX_PATH];
    if (!RelayFilePath(path)) return FALSE;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    // The extra byte reveals an oversized file: reading 4097 bytes proves it exceeds the limit,
    // without asking for its size.
    char text[kRelayFileMaxBytes + 1];
    DWORD got = 0;
    BOOL read = ReadFile(file, text, sizeof(text), &got, NULL);
    CloseHandle(file);
    // A file larger than any the link manager writes is not its file.
    if (!read || got > kRelayFileMaxBytes) return FALSE;
    return ParseRelayFile(text, got, info);
}

void EncodeRelayHello(WireSink *sink, const char *token)
{
    BeginFrame(sink);
    // Exactly 32 characters go out, without a NUL, so the frame is 36 bytes with its length; the
    // caller's buffer must hold at least that many.
    PutRaw(sink, token, kRelayTokenChars);
    EndFrame(sink);
}

HRESULT RelayRefusalResult(DWORD answer)
{
    // Callers test for kRelayConnected first, since that value would also come out here as E_FAIL.
    return answer == kRelayWrongPassword ? HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) : E_FAIL;
}
