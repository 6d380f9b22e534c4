// Reads pspc.ini: `key = value` lines, comments, quoted values.
#include "profile.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

Profile g_profile;

void DefaultProfile(Profile *profile)
{
    ZeroMemory(profile, sizeof(*profile));
    const char defaultRecord[] = "1.20000 ENG";
    for (int i = 0; i < kAssetRecordUnits; ++i) profile->recordUnits[i] = static_cast<BYTE>(defaultRecord[i]);
    profile->assetFile = kAssetWrite;
    profile->assetFileSize = 4096;
    profile->storeSize = 16 * 1024 * 1024;
    profile->connect = kConnectOk;
    profile->dropAfterCalls = kNever;
    profile->hangAfterCalls = kNever;
    profile->fillAfterCalls = kNever;
    profile->osMajor = 2;
    profile->osMinor = 11;
    wcscpy(profile->deviceName, L"PsPC");
    wcscpy(profile->devicePlatform, L"Palm PC2");
    wcscpy(profile->deviceModel, L"Vardex PsPC");
    profile->passwordKey = 0x5A;
    profile->passwordReplyBytes = 2;
    profile->wireCloseAtCall = kNever;
    profile->wireStallAtCall = kNever;
    profile->wireLieAtCall = kNever;
    profile->wirePingEchoes = kNever;
}

namespace {

char *Trim(char *text)
{
    while (*text == ' ' || *text == '\t') ++text;
    char *end = text + strlen(text);
    while (end > text && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r')) --end;
    *end = '\0';
    // A quoted value keeps its blanks.
    size_t length = strlen(text);
    if (length >= 2 && text[0] == '"' && text[length - 1] == '"') {
        text[length - 1] = '\0';
        ++text;
    }
    return text;
}

ULONGLONG Number(const char *value)
{
    return strtoull(value, NULL, 0);
}

// Puts `count` characters of `text` into the record from `start`, blank-padded.
void SetRecordChars(Profile *profile, int start, int count, const char *text)
{
    size_t length = strlen(text);
    for (int i = 0; i < count; ++i)
        profile->recordUnits[start + i] = i < static_cast<int>(length) ? static_cast<BYTE>(text[i]) : ' ';
}

void SetRecordUnits(Profile *profile, const char *value)
{
    const char *p = value;
    for (int i = 0; i < kAssetRecordUnits; ++i) {
        while (*p == ' ' || *p == ',') ++p;
        char *end;
        unsigned long unit = strtoul(p, &end, 16);
        profile->recordUnits[i] = end == p ? 0 : static_cast<WORD>(unit);
        p = end;
    }
}

int ReadNumberList(const char *value, DWORD *numbers)
{
    int count = 0;
    const char *p = value;
    while (*p && count < kMaxListedPaths) {
        char *end;
        unsigned long number = strtoul(p, &end, 10);
        if (end == p) { ++p; continue; }
        numbers[count++] = number;
        p = end;
    }
    return count;
}

int ReadPathList(const char *value, WCHAR (*paths)[MAX_PATH])
{
    int count = 0;
    char item[MAX_PATH];
    const char *p = value;
    while (*p && count < kMaxListedPaths) {
        const char *end = p;
        while (*end && *end != ';' && *end != ',') ++end;
        int length = static_cast<int>(end - p);
        if (length > 0 && length < MAX_PATH) {
            memcpy(item, p, length);
            item[length] = '\0';
            char *trimmed = Trim(item);
            if (*trimmed && MultiByteToWideChar(CP_UTF8, 0, trimmed, -1, paths[count], MAX_PATH))
                ++count;
        }
        p = *end ? end + 1 : end;
    }
    return count;
}

// A UTF-8 text into a wide field; one that does not fit leaves the field as it was.
void SetWideText(WCHAR *field, const char *value)
{
    WCHAR text[kMaxAnnouncedChars];
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, value, -1, text, kMaxAnnouncedChars))
        wcscpy(field, text);
}

// "major.minor" or "major.minor.build".
void SetOsVersion(Profile *profile, const char *value)
{
    unsigned major = 0, minor = 0, build = 0;
    if (sscanf(value, "%u.%u.%u", &major, &minor, &build) < 2 || major > 255 || minor > 255 || build > 65535)
        return;
    profile->osMajor = static_cast<BYTE>(major);
    profile->osMinor = static_cast<BYTE>(minor);
    profile->osBuild = static_cast<WORD>(build);
}

WireLie LieNamed(const char *value)
{
    static const struct { const char *name; WireLie lie; } kLies[] = {
        {"huge_length", kLieHugeLength}, {"cut_short", kLieCutShort}, {"more_bytes", kLieMoreBytes},
        {"count_above", kLieCountAbove}, {"opt_size", kLieOptSize}, {"garbage", kLieGarbage},
        {"hresult", kLieHresult},
    };
    for (const auto &entry : kLies)
        if (!strcmp(value, entry.name)) return entry.lie;
    return kLieNone;
}

void ApplyKey(Profile *profile, const char *key, const char *value)
{
    if (!strcmp(key, "asset_version"))              SetRecordChars(profile, 0, kAssetVersionChars, value);
    else if (!strcmp(key, "asset_reserved"))
        SetRecordChars(profile, kAssetVersionChars, kAssetLanguageStart - kAssetVersionChars, value);
    else if (!strcmp(key, "asset_language")) {
        SetRecordChars(profile, kAssetLanguageStart, 1, " ");
        SetRecordChars(profile, kAssetLanguageStart + 1, kAssetLanguageChars - 1, value);
    }
    else if (!strcmp(key, "asset_units"))           SetRecordUnits(profile, value);
    else if (!strcmp(key, "asset_file"))
        profile->assetFile = !strcmp(value, "none") ? kAssetNone
                           : !strcmp(value, "keep") ? kAssetKeep : kAssetWrite;
    else if (!strcmp(key, "asset_file_size"))       profile->assetFileSize = static_cast<DWORD>(Number(value));
    else if (!strcmp(key, "store_size"))            profile->storeSize = static_cast<DWORD>(Number(value));
    else if (!strcmp(key, "connect"))
        profile->connect = !strcmp(value, "never") ? kConnectNever
                         : !strcmp(value, "fail") ? kConnectFail : kConnectOk;
    else if (!strcmp(key, "connect_delay_ms"))      profile->connectDelayMs = static_cast<DWORD>(Number(value));
    else if (!strcmp(key, "tool_start"))            profile->toolStartFails = !strcmp(value, "fail");
    else if (!strcmp(key, "store_query"))           profile->storeQueryFails = !strcmp(value, "fail");
    else if (!strcmp(key, "latency_ms"))            profile->latencyMs = static_cast<DWORD>(Number(value));
    else if (!strcmp(key, "bandwidth"))             profile->bandwidth = static_cast<DWORD>(Number(value));
    else if (!strcmp(key, "drop_after_calls"))      profile->dropAfterCalls = static_cast<DWORD>(Number(value));
    else if (!strcmp(key, "hang_after_calls"))      profile->hangAfterCalls = static_cast<DWORD>(Number(value));
    else if (!strcmp(key, "fill_after_calls"))      profile->fillAfterCalls = static_cast<DWORD>(Number(value));
    else if (!strcmp(key, "fill_bytes"))            profile->fillBytes = static_cast<DWORD>(Number(value));
    else if (!strcmp(key, "write_fail_after_bytes")) profile->writeFailAfterBytes = Number(value);
    else if (!strcmp(key, "short_write_after_bytes")) profile->shortWriteAfterBytes = Number(value);
    else if (!strcmp(key, "fail_calls"))            profile->failCallCount = ReadNumberList(value, profile->failCalls);
    else if (!strcmp(key, "in_use"))                profile->inUseCount = ReadPathList(value, profile->inUse);
    else if (!strcmp(key, "rom"))                   profile->romCount = ReadPathList(value, profile->rom);
    else if (!strcmp(key, "os_version"))            SetOsVersion(profile, value);
    else if (!strcmp(key, "device_name"))           SetWideText(profile->deviceName, value);
    else if (!strcmp(key, "device_platform"))       SetWideText(profile->devicePlatform, value);
    else if (!strcmp(key, "device_model"))          SetWideText(profile->deviceModel, value);
    else if (!strcmp(key, "password"))              SetWideText(profile->password, value);
    else if (!strcmp(key, "password_key")) {
        ULONGLONG key = Number(value);
        if (key >= 1 && key <= 255) profile->passwordKey = static_cast<BYTE>(key);
    }
    else if (!strcmp(key, "password_reply_bytes"))  profile->passwordReplyBytes = Number(value) == 1 ? 1 : 2;
    else if (!strcmp(key, "wire_close_at_call"))    profile->wireCloseAtCall = static_cast<DWORD>(Number(value));
    else if (!strcmp(key, "wire_stall_at_call"))    profile->wireStallAtCall = static_cast<DWORD>(Number(value));
    else if (!strcmp(key, "wire_lie_at_call"))      profile->wireLieAtCall = static_cast<DWORD>(Number(value));
    else if (!strcmp(key, "wire_lie"))              profile->wireLie = LieNamed(value);
    else if (!strcmp(key, "wire_ping_echoes"))      profile->wirePingEchoes = static_cast<DWORD>(Number(value));
}

// Calls `apply` for each `key = value` line of the file.
template <typename Apply>
void ForEachSetting(const WCHAR *profilePath, Apply apply)
{
    HANDLE file = CreateFileW(profilePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    static char text[65536];
    DWORD got = 0;
    ReadFile(file, text, sizeof(text) - 1, &got, NULL);
    CloseHandle(file);
    text[got] = '\0';
    char *line = text;
    while (*line) {
        char *next = strchr(line, '\n');
        if (next) *next++ = '\0'; else next = line + strlen(line);
        char *equals = strchr(line, '=');
        char *start = Trim(line);
        if (equals && *start != '#' && *start != ';') {
            *equals = '\0';
            apply(Trim(line), Trim(equals + 1));
        }
        line = next;
    }
}

}  // namespace

void ReadProfile(const WCHAR *profilePath, Profile *profile)
{
    DefaultProfile(profile);
    ForEachSetting(profilePath, [profile](const char *key, const char *value) {
        ApplyKey(profile, key, value);
    });
}

void ReadStoreSize(const WCHAR *profilePath, DWORD *storeSize)
{
    Profile defaults;
    DefaultProfile(&defaults);
    *storeSize = defaults.storeSize;
    ForEachSetting(profilePath, [storeSize](const char *key, const char *value) {
        if (!strcmp(key, "store_size")) *storeSize = static_cast<DWORD>(Number(value));
    });
}
