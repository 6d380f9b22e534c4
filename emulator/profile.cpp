// Reads pspc.ini: `key = value` lines, comments, quoted values, each value
// held to its key's form and range. The first problem ends the reading.
#include "profile.h"

#include "device_folder.h"

#include <stdarg.h>
#include <stdio.h>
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
    profile->passwordReplyBytes = 1;
    profile->wireCloseAtCall = kNever;
    profile->wireStallAtCall = kNever;
    profile->wireLieAtCall = kNever;
    profile->wirePingEchoes = kNever;
}

namespace {

// kWideText is a text the device on the wire announces; kOsVersion is
// "major.minor" or "major.minor.build"; kKeyByte a number from 1 to 255.
enum ValueForm { kText, kUnits, kChoice, kNumber, kCallList, kPathList, kWideText, kOsVersion, kKeyByte };

struct KeyRule {
    const char *name;
    ValueForm   form;
    DWORD       most;       // kText: characters; kNumber: the largest value
    const char *choices;    // kChoice: the values, in the order of their enum
};

const DWORD kAny32 = 0xFFFFFFFF;

const KeyRule kKeys[] = {
    {"asset_version",           kText,     kAssetVersionChars, NULL},
    {"asset_reserved",          kText,     kAssetLanguageStart - kAssetVersionChars, NULL},
    {"asset_language",          kText,     kAssetLanguageChars - 1, NULL},
    {"asset_units",             kUnits,    0, NULL},
    {"asset_file",              kChoice,   0, "write, none, keep"},
    {"asset_file_size",         kNumber,   kMaxAssetFileSize, NULL},
    {"store_size",              kNumber,   kAny32, NULL},
    {"connect",                 kChoice,   0, "ok, never, fail"},
    {"connect_delay_ms",        kNumber,   kMaxMilliseconds, NULL},
    {"tool_start",              kChoice,   0, "ok, fail"},
    {"store_query",             kChoice,   0, "ok, fail"},
    {"latency_ms",              kNumber,   kMaxMilliseconds, NULL},
    {"bandwidth",               kNumber,   kAny32, NULL},
    {"drop_after_calls",        kNumber,   kMaxCallCount, NULL},
    {"hang_after_calls",        kNumber,   kMaxCallCount, NULL},
    {"fill_after_calls",        kNumber,   kMaxCallCount, NULL},
    {"fill_bytes",              kNumber,   kAny32, NULL},
    {"fail_calls",              kCallList, kAny32, NULL},
    {"write_fail_after_bytes",  kNumber,   kAny32, NULL},
    {"short_write_after_bytes", kNumber,   kAny32, NULL},
    {"in_use",                  kPathList, 0, NULL},
    {"rom",                     kPathList, 0, NULL},
    // The device on the wire (pspc-device.exe).
    {"os_version",              kOsVersion, 0, NULL},
    {"device_name",             kWideText, kMaxAnnouncedChars - 1, NULL},
    {"device_platform",         kWideText, kMaxAnnouncedChars - 1, NULL},
    {"device_model",            kWideText, kMaxAnnouncedChars - 1, NULL},
    {"password",                kWideText, kMaxAnnouncedChars - 1, NULL},
    {"password_key",            kKeyByte,  255, NULL},
    {"password_reply_bytes",    kChoice,   0, "1, 2"},
    {"wire_close_at_call",      kNumber,   kMaxCallCount, NULL},
    {"wire_stall_at_call",      kNumber,   kMaxCallCount, NULL},
    {"wire_lie_at_call",        kNumber,   kMaxCallCount, NULL},
    {"wire_lie",                kChoice,   0,
     "none, huge_length, cut_short, more_bytes, count_above, opt_size, garbage, hresult"},
    {"wire_ping_echoes",        kNumber,   kMaxCallCount, NULL},
};
const int kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

// A stretch of the text: not NUL-terminated, as a line of the file may hold a zero byte.
struct Piece {
    const char *text;
    size_t      length;
};

// One reading of a profile. The first problem sticks: every later step sees
// `failed` and does nothing.
struct Reading {
    Profile        *profile;
    ProfileProblem *problem;
    BOOL            failed;
    BOOL            utf16;                  // the file was UTF-16, now UTF-8
    int             line;                   // 0 while the file as a whole is read
    const KeyRule  *rule;                   // the key of the line, once known
    int             firstLine[kKeyCount];   // where each key was given, 0 if not yet
    BOOL            unitsGiven;
    WORD            units[kAssetRecordUnits];
};

BOOL IsBlank(char c) { return c == ' ' || c == '\t'; }
BOOL IsDigit(char c) { return c >= '0' && c <= '9'; }

Piece Trimmed(Piece piece)
{
    while (piece.length && IsBlank(piece.text[0])) ++piece.text, --piece.length;
    while (piece.length && IsBlank(piece.text[piece.length - 1])) --piece.length;
    return piece;
}

BOOL Equals(Piece piece, const char *word)
{
    return strlen(word) == piece.length && memcmp(piece.text, word, piece.length) == 0;
}

// Text from the profile, as a message shows it: control characters escaped,
// cut after 48 bytes at a character's edge, in quotes when `quote`.
void Shown(Piece piece, BOOL quote, char *out, size_t size)
{
    const size_t kMostShown = 48;
    size_t used = 0;
    BOOL full = FALSE;
    auto put = [&](const char *part) {
        size_t n = strlen(part);
        full = full || used + n >= size;
        if (full) return;
        memcpy(out + used, part, n);
        used += n;
    };
    if (quote) put("\"");
    size_t length = piece.length;
    BOOL cut = length > kMostShown;
    if (cut) {
        length = kMostShown;
        while (length > 0 && (static_cast<BYTE>(piece.text[length]) & 0xC0) == 0x80) --length;
    }
    for (size_t i = 0; i < length; ++i) {
        char c[8];
        BYTE b = static_cast<BYTE>(piece.text[i]);
        if (b < 32 || b == 127) snprintf(c, sizeof(c), "\\x%02X", b);
        else c[0] = static_cast<char>(b), c[1] = 0;
        put(c);
    }
    if (cut) put("...");
    if (quote) put("\"");
    out[used] = 0;
}

// Records the problem, once: "pspc.ini[ line N]: [key: ]detail".
void Fail(Reading *r, const char *format, ...)
{
    if (r->failed) return;
    r->failed = TRUE;
    char detail[300];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(detail, sizeof(detail), format, arguments);
    va_end(arguments);
    ProfileProblem *p = r->problem;
    p->line = r->line;
    char where[32] = "";
    if (r->line) snprintf(where, sizeof(where), " line %d", r->line);
    char keyPart[sizeof(p->key) + 2] = "";
    if (p->key[0]) snprintf(keyPart, sizeof(keyPart), "%s: ", p->key);
    snprintf(p->message, sizeof(p->message), "pspc.ini%s: %s%s", where, keyPart, detail);
}

// ---- The text: its encoding ------------------------------------------------

BOOL IsContinuation(BYTE b) { return (b & 0xC0) == 0x80; }

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong
// form, no surrogate, nothing past U+10FFFF.
BOOL IsUtf8(Piece piece)
{
    const BYTE *p = reinterpret_cast<const BYTE *>(piece.text);
    const BYTE *end = p + piece.length;
    while (p < end) {
        BYTE b = *p++;
        if (b < 0x80) continue;
        int more;
        DWORD least;
        DWORD code;
        if (b >= 0xC2 && b <= 0xDF) more = 1, least = 0x80, code = b & 0x1F;
        else if (b >= 0xE0 && b <= 0xEF) more = 2, least = 0x800, code = b & 0x0F;
        else if (b >= 0xF0 && b <= 0xF4) more = 3, least = 0x10000, code = b & 0x07;
        else return FALSE;
        if (end - p < more) return FALSE;
        for (int i = 0; i < more; ++i) {
            if (!IsContinuation(p[i])) return FALSE;
            code = code << 6 | (p[i] & 0x3F);
        }
        p += more;
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return FALSE;
    }
    return TRUE;
}

size_t PutUtf8(DWORD code, char *out)
{
    if (code < 0x80) { out[0] = static_cast<char>(code); return 1; }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | code >> 6);
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | code >> 12);
        out[1] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | code >> 18);
    out[1] = static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out[2] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

// UTF-16 after its mark as UTF-8 (out holds 3 bytes per 2 in); a lone
// surrogate is a problem on its line.
size_t Utf16AsUtf8(Reading *r, const BYTE *bytes, size_t length, BOOL bigEndian, char *out)
{
    if (length % 2) {
        Fail(r, "UTF-16 text of an odd number of bytes");
        return 0;
    }
    size_t count = length / 2, used = 0;
    int line = 1;
    auto unitAt = [&](size_t i) {
        BYTE a = bytes[2 * i], b = bytes[2 * i + 1];
        return static_cast<WORD>(bigEndian ? a << 8 | b : b << 8 | a);
    };
    for (size_t i = 0; i < count; ++i) {
        DWORD code = unitAt(i);
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < count && unitAt(i + 1) >= 0xDC00 && unitAt(i + 1) <= 0xDFFF)
            code = 0x10000 + ((code - 0xD800) << 10) + (unitAt(++i) - 0xDC00);
        else if (code >= 0xD800 && code <= 0xDFFF) {
            r->line = line;
            Fail(r, "a lone UTF-16 surrogate");
            return 0;
        }
        if (code == '\n') ++line;
        used += PutUtf8(code, out + used);
    }
    return used;
}

// The profile's bytes as UTF-8 text without a mark, in `out` (3/2 of the bytes at most).
Piece DecodedText(Reading *r, const char *bytes, DWORD length, char *out)
{
    Piece text = {out, 0};
    if (length > kMaxProfileBytes) {
        Fail(r, "%lu bytes, more than the %lu a profile may hold", length, kMaxProfileBytes);
        return text;
    }
    const BYTE *b = reinterpret_cast<const BYTE *>(bytes);
    if (length >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        r->utf16 = TRUE;
        text.length = Utf16AsUtf8(r, b + 2, length - 2, b[0] == 0xFE, out);
        return text;
    }
    DWORD skip = length >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0;
    memcpy(out, bytes + skip, length - skip);
    text.length = length - skip;
    return text;
}

// ---- Values --------------------------------------------------------------

// A decimal number of 32 bits from `least` to `most`; `label` names the
// item of a list ("item 2: "), or is empty.
BOOL ReadDecimal(Reading *r, const char *label, Piece value, DWORD least, DWORD most, DWORD *number)
{
    char shown[256];
    BOOL digits = value.length > 0;
    for (size_t i = 0; i < value.length; ++i) digits = digits && IsDigit(value.text[i]);
    if (!digits) {
        Shown(value, TRUE, shown, sizeof(shown));
        Fail(r, "%s%s is not a decimal number", label, shown);
        return FALSE;
    }
    Shown(value, FALSE, shown, sizeof(shown));
    ULONGLONG n = 0;
    for (size_t i = 0; i < value.length; ++i) {
        n = n * 10 + (value.text[i] - '0');
        if (n > kAny32) {
            Fail(r, "%s%s does not fit in 32 bits", label, shown);
            return FALSE;
        }
    }
    if (n > most) {
        Fail(r, "%s%s is more than %lu", label, shown, most);
        return FALSE;
    }
    if (n < least) {
        Fail(r, "%s%s is less than %lu", label, shown, least);
        return FALSE;
    }
    *number = static_cast<DWORD>(n);
    return TRUE;
}

// The index of the value among the rule's choices ("ok, never, fail").
BOOL ReadChoice(Reading *r, Piece value, int *index)
{
    const char *choice = r->rule->choices;
    for (int i = 0; *choice; ++i) {
        const char *end = strchr(choice, ',');
        size_t length = end ? static_cast<size_t>(end - choice) : strlen(choice);
        if (value.length == length && memcmp(value.text, choice, length) == 0) {
            *index = i;
            return TRUE;
        }
        choice = end ? end + 2 : choice + length;
    }
    char shown[256];
    Shown(value, TRUE, shown, sizeof(shown));
    Fail(r, "%s is not one of %s", shown, r->rule->choices);
    return FALSE;
}

// The items of a list: separated by runs of `separators` (blanks and commas),
// or, when `single`, by one separator each (an empty item is then a problem).
template <typename Item>
void ForEachItem(Reading *r, Piece value, const char *separators, BOOL single, Item item)
{
    size_t at = 0;
    int number = 0;
    while (!r->failed && at < value.length) {
        if (!single) {
            while (at < value.length && strchr(separators, value.text[at])) ++at;
            if (at == value.length) return;
        }
        size_t end = at;
        while (end < value.length && !strchr(separators, value.text[end])) ++end;
        Piece piece = {value.text + at, end - at};
        item(++number, single ? Trimmed(piece) : piece);
        at = end + 1;
        if (single && end < value.length && at == value.length) item(++number, Piece{value.text + at, 0});
    }
}

void ReadUnits(Reading *r, Piece value)
{
    int count = 0;
    ForEachItem(r, value, " \t,", FALSE, [&](int number, Piece unit) {
        DWORD code = 0;
        BOOL hex = unit.length >= 1 && unit.length <= 4;
        for (size_t i = 0; hex && i < unit.length; ++i) {
            char c = unit.text[i];
            int digit = IsDigit(c) ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                      : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
            hex = digit >= 0;
            code = code << 4 | (digit & 0xF);
        }
        if (!hex) {
            char shown[256];
            Shown(unit, TRUE, shown, sizeof(shown));
            Fail(r, "unit %d: %s is not a hexadecimal number of up to 4 digits", number, shown);
            return;
        }
        if (count < kAssetRecordUnits) r->units[count] = static_cast<WORD>(code);
        ++count;
    });
    if (count != kAssetRecordUnits) Fail(r, "%d units, not %d", count, kAssetRecordUnits);
    r->unitsGiven = TRUE;
}

void ReadCallList(Reading *r, Piece value)
{
    Profile *profile = r->profile;
    profile->failCallCount = 0;
    ForEachItem(r, value, " \t,", FALSE, [&](int number, Piece item) {
        if (profile->failCallCount == kMaxListItems) {
            Fail(r, "more than %d call numbers", kMaxListItems);
            return;
        }
        char label[32];
        snprintf(label, sizeof(label), "item %d: ", number);
        DWORD call;
        if (ReadDecimal(r, label, item, 1, r->rule->most, &call)) profile->failCalls[profile->failCallCount++] = call;
    });
}

void ReadPathList(Reading *r, Piece value, WCHAR (*paths)[MAX_PATH], int *count)
{
    *count = 0;
    if (value.length == 0) return;
    ForEachItem(r, value, ";,", TRUE, [&](int number, Piece item) {
        if (item.length == 0) {
            Fail(r, "item %d is empty", number);
            return;
        }
        if (*count == kMaxListItems) {
            Fail(r, "more than %d paths", kMaxListItems);
            return;
        }
        char shown[256];
        Shown(item, TRUE, shown, sizeof(shown));
        int units = MultiByteToWideChar(CP_UTF8, 0, item.text, static_cast<int>(item.length), NULL, 0);
        if (units <= 0 || units >= MAX_PATH) {
            Fail(r, "item %d: %s is longer than %d characters", number, shown, MAX_PATH - 1);
            return;
        }
        WCHAR *path = paths[*count];
        MultiByteToWideChar(CP_UTF8, 0, item.text, static_cast<int>(item.length), path, MAX_PATH);
        path[units] = 0;
        if (!IsDevicePath(path)) {
            Fail(r, "item %d: %s is not a device path (one from the root, such as \\Windows\\x.dll)", number, shown);
            return;
        }
        ++*count;
    });
}

// Characters of the asset record from `start`, blank-padded to `count`.
void ReadRecordText(Reading *r, Piece value, int start, int count)
{
    WCHAR wide[kAssetRecordUnits + 1];
    int units = value.length ? MultiByteToWideChar(CP_UTF8, 0, value.text, static_cast<int>(value.length), NULL, 0) : 0;
    if (units > count) {
        char shown[256];
        Shown(value, TRUE, shown, sizeof(shown));
        Fail(r, "%s is longer than %d characters", shown, count);
        return;
    }
    if (units) MultiByteToWideChar(CP_UTF8, 0, value.text, static_cast<int>(value.length), wide, units);
    for (int i = 0; i < count; ++i) r->profile->recordUnits[start + i] = i < units ? wide[i] : L' ';
}

void ReadText(Reading *r, Piece value)
{
    const char *key = r->rule->name;
    if (!strcmp(key, "asset_version")) {
        ReadRecordText(r, value, 0, kAssetVersionChars);
    } else if (!strcmp(key, "asset_reserved")) {
        ReadRecordText(r, value, kAssetVersionChars, kAssetLanguageStart - kAssetVersionChars);
    } else {
        // The language code is a blank and the three letters.
        r->profile->recordUnits[kAssetLanguageStart] = L' ';
        ReadRecordText(r, value, kAssetLanguageStart + 1, kAssetLanguageChars - 1);
    }
}

void SetChoice(Profile *profile, const char *key, int index)
{
    if (!strcmp(key, "asset_file"))       profile->assetFile = static_cast<AssetFileMode>(index);
    else if (!strcmp(key, "connect"))     profile->connect = static_cast<ConnectMode>(index);
    else if (!strcmp(key, "tool_start"))  profile->toolStartFails = index == 1;
    else if (!strcmp(key, "store_query")) profile->storeQueryFails = index == 1;
    else if (!strcmp(key, "password_reply_bytes")) profile->passwordReplyBytes = static_cast<BYTE>(index + 1);
    else if (!strcmp(key, "wire_lie"))    profile->wireLie = static_cast<WireLie>(index);
}

void SetNumber(Profile *profile, const char *key, DWORD n)
{
    if (!strcmp(key, "asset_file_size"))              profile->assetFileSize = n;
    else if (!strcmp(key, "store_size"))              profile->storeSize = n;
    else if (!strcmp(key, "connect_delay_ms"))        profile->connectDelayMs = n;
    else if (!strcmp(key, "latency_ms"))              profile->latencyMs = n;
    else if (!strcmp(key, "bandwidth"))               profile->bandwidth = n;
    else if (!strcmp(key, "drop_after_calls"))        profile->dropAfterCalls = n;
    else if (!strcmp(key, "hang_after_calls"))        profile->hangAfterCalls = n;
    else if (!strcmp(key, "fill_after_calls"))        profile->fillAfterCalls = n;
    else if (!strcmp(key, "fill_bytes"))              profile->fillBytes = n;
    else if (!strcmp(key, "write_fail_after_bytes"))  profile->writeFailAfterBytes = n;
    else if (!strcmp(key, "short_write_after_bytes")) profile->shortWriteAfterBytes = n;
    else if (!strcmp(key, "password_key"))            profile->passwordKey = static_cast<BYTE>(n);
    else if (!strcmp(key, "wire_close_at_call"))      profile->wireCloseAtCall = n;
    else if (!strcmp(key, "wire_stall_at_call"))      profile->wireStallAtCall = n;
    else if (!strcmp(key, "wire_lie_at_call"))        profile->wireLieAtCall = n;
    else if (!strcmp(key, "wire_ping_echoes"))        profile->wirePingEchoes = n;
}

// A text the device announces, into its wide field.
void ReadWideText(Reading *r, Piece value)
{
    Profile *profile = r->profile;
    const char *key = r->rule->name;
    WCHAR *field = !strcmp(key, "device_name")     ? profile->deviceName
                 : !strcmp(key, "device_platform") ? profile->devicePlatform
                 : !strcmp(key, "device_model")    ? profile->deviceModel
                 : profile->password;
    int units = value.length ? MultiByteToWideChar(CP_UTF8, 0, value.text, static_cast<int>(value.length), NULL, 0) : 0;
    if (units > static_cast<int>(r->rule->most)) {
        char shown[256];
        Shown(value, TRUE, shown, sizeof(shown));
        Fail(r, "%s is longer than %lu characters", shown, r->rule->most);
        return;
    }
    if (units) MultiByteToWideChar(CP_UTF8, 0, value.text, static_cast<int>(value.length), field, units);
    field[units] = 0;
}

// "major.minor" or "major.minor.build", each part decimal: 0 to 255, 255 and 65535.
void ReadOsVersion(Reading *r, Piece value)
{
    const DWORD kMost[] = {255, 255, 65535};
    const char *kParts[] = {"major: ", "minor: ", "build: "};
    DWORD parts[3] = {0, 0, 0};
    int count = 0;
    size_t at = 0;
    while (!r->failed && at <= value.length) {
        size_t end = at;
        while (end < value.length && value.text[end] != '.') ++end;
        if (count == 3) {
            char shown[256];
            Shown(value, TRUE, shown, sizeof(shown));
            Fail(r, "%s is not major.minor or major.minor.build", shown);
            return;
        }
        ReadDecimal(r, kParts[count], Piece{value.text + at, end - at}, 0, kMost[count], &parts[count]);
        ++count;
        at = end + 1;
    }
    if (r->failed) return;
    if (count < 2) {
        char shown[256];
        Shown(value, TRUE, shown, sizeof(shown));
        Fail(r, "%s is not major.minor or major.minor.build", shown);
        return;
    }
    r->profile->osMajor = static_cast<BYTE>(parts[0]);
    r->profile->osMinor = static_cast<BYTE>(parts[1]);
    r->profile->osBuild = static_cast<WORD>(parts[2]);
}

void ReadValue(Reading *r, Piece value, BOOL quoted)
{
    const KeyRule *rule = r->rule;
    BOOL list = rule->form == kCallList || rule->form == kPathList;
    if (value.length == 0 && !quoted && !list) {
        Fail(r, "no value");
        return;
    }
    Profile *profile = r->profile;
    int index = 0;
    DWORD number = 0;
    switch (rule->form) {
    case kText:     ReadText(r, value); break;
    case kUnits:    ReadUnits(r, value); break;
    case kChoice:   if (ReadChoice(r, value, &index)) SetChoice(profile, rule->name, index); break;
    case kNumber:   if (ReadDecimal(r, "", value, 0, rule->most, &number)) SetNumber(profile, rule->name, number); break;
    case kKeyByte:  if (ReadDecimal(r, "", value, 1, rule->most, &number)) SetNumber(profile, rule->name, number); break;
    case kWideText: ReadWideText(r, value); break;
    case kOsVersion: ReadOsVersion(r, value); break;
    case kCallList: ReadCallList(r, value); break;
    case kPathList:
        if (!strcmp(rule->name, "in_use")) ReadPathList(r, value, profile->inUse, &profile->inUseCount);
        else ReadPathList(r, value, profile->rom, &profile->romCount);
        break;
    }
}

const KeyRule *FindKey(Piece key)
{
    for (const KeyRule &rule : kKeys)
        if (Equals(key, rule.name)) return &rule;
    return NULL;
}

// The value after "=": a quoted one whole, or everything up to a "#" comment.
BOOL SplitValue(Reading *r, Piece rest, Piece *value, BOOL *quoted)
{
    rest = Trimmed(rest);
    *quoted = rest.length > 0 && rest.text[0] == '"';
    if (!*quoted) {
        const char *hash = static_cast<const char *>(memchr(rest.text, '#', rest.length));
        *value = Trimmed(Piece{rest.text, hash ? static_cast<size_t>(hash - rest.text) : rest.length});
        return TRUE;
    }
    const char *close = static_cast<const char *>(memchr(rest.text + 1, '"', rest.length - 1));
    if (!close) {
        Fail(r, "no closing quote");
        return FALSE;
    }
    Piece after = Trimmed(Piece{close + 1, static_cast<size_t>(rest.text + rest.length - close - 1)});
    if (after.length && after.text[0] != '#') {
        char shown[256];
        Shown(after, TRUE, shown, sizeof(shown));
        Fail(r, "%s after the closing quote", shown);
        return FALSE;
    }
    *value = Piece{rest.text + 1, static_cast<size_t>(close - rest.text - 1)};
    return TRUE;
}

void ReadLine(Reading *r, Piece line)
{
    r->rule = NULL;
    r->problem->key[0] = 0;
    if (line.length && line.text[line.length - 1] == '\r') --line.length;
    if (memchr(line.text, 0, line.length)) {
        Fail(r, r->utf16 ? "a zero character" : "a zero byte (is it UTF-16 text without its byte-order mark?)");
        return;
    }
    if (!IsUtf8(line)) {
        Fail(r, "not UTF-8 text");
        return;
    }
    Piece content = Trimmed(line);
    if (content.length == 0 || content.text[0] == '#' || content.text[0] == ';') return;
    const char *equals = static_cast<const char *>(memchr(content.text, '=', content.length));
    char shown[256];
    if (!equals) {
        Shown(content, TRUE, shown, sizeof(shown));
        Fail(r, "%s is not a key = value line", shown);
        return;
    }
    Piece key = Trimmed(Piece{content.text, static_cast<size_t>(equals - content.text)});
    if (key.length == 0) {
        Fail(r, "no key before \"=\"");
        return;
    }
    Shown(key, FALSE, r->problem->key, sizeof(r->problem->key));
    r->rule = FindKey(key);
    if (!r->rule) {
        Fail(r, "no such key");
        return;
    }
    int *first = &r->firstLine[r->rule - kKeys];
    if (*first) {
        Fail(r, "given twice (first on line %d)", *first);
        return;
    }
    *first = r->line;
    Piece value;
    BOOL quoted;
    if (SplitValue(r, Piece{equals + 1, static_cast<size_t>(content.text + content.length - equals - 1)}, &value, &quoted))
        ReadValue(r, value, quoted);
}

}  // namespace

BOOL ParseProfile(const char *bytes, DWORD length, Profile *profile, ProfileProblem *problem)
{
    // Under the link's lock: one reading at a time.
    static char s_text[kMaxProfileBytes / 2 * 3 + 4];
    static Profile s_read;
    DefaultProfile(&s_read);
    ZeroMemory(problem, sizeof(*problem));
    Reading r = {};
    r.profile = &s_read;
    r.problem = problem;
    Piece text = DecodedText(&r, bytes, length, s_text);
    size_t at = 0;
    while (!r.failed && at < text.length) {
        const char *newline = static_cast<const char *>(memchr(text.text + at, '\n', text.length - at));
        size_t end = newline ? static_cast<size_t>(newline - text.text) : text.length;
        ++r.line;
        ReadLine(&r, Piece{text.text + at, end - at});
        at = end + 1;
    }
    if (r.failed) return FALSE;
    // The raw units stand for the whole record, wherever the other keys were given.
    if (r.unitsGiven) memcpy(s_read.recordUnits, r.units, sizeof(r.units));
    *profile = s_read;
    return TRUE;
}

namespace {

BOOL FileProblem(ProfileProblem *problem, const char *format, ...)
{
    ZeroMemory(problem, sizeof(*problem));
    char detail[128];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(detail, sizeof(detail), format, arguments);
    va_end(arguments);
    snprintf(problem->message, sizeof(problem->message), "pspc.ini: %s", detail);
    return FALSE;
}

// The file's bytes, or none when there is no file; anything else that keeps
// them from being read is a problem.
BOOL ReadProfileFile(const WCHAR *path, char *bytes, DWORD *length, BOOL *present, ProfileProblem *problem)
{
    *length = 0;
    *present = FALSE;
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return TRUE;
        return FileProblem(problem, "cannot be read (error %lu)", error);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileProblem(problem, "is a folder, not a file");
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return FileProblem(problem, "cannot be read (error %lu)", GetLastError());
    LARGE_INTEGER size = {};
    BOOL sized = GetFileSizeEx(file, &size);
    DWORD error = GetLastError();
    BOOL read = FALSE;
    if (sized && size.QuadPart <= kMaxProfileBytes) {
        read = ReadFile(file, bytes, static_cast<DWORD>(size.QuadPart), length, NULL);
        error = GetLastError();
    }
    CloseHandle(file);
    if (sized && size.QuadPart > kMaxProfileBytes)
        return FileProblem(problem, "%llu bytes, more than the %lu a profile may hold",
                           static_cast<unsigned long long>(size.QuadPart), kMaxProfileBytes);
    if (!read) return FileProblem(problem, "cannot be read (error %lu)", error);
    *present = TRUE;
    return TRUE;
}

}  // namespace

BOOL ReadProfile(const WCHAR *profilePath, Profile *profile, ProfileProblem *problem)
{
    static char s_bytes[kMaxProfileBytes];
    DWORD length;
    BOOL present;
    if (!ReadProfileFile(profilePath, s_bytes, &length, &present, problem)) return FALSE;
    if (!present) {
        DefaultProfile(profile);
        return TRUE;
    }
    return ParseProfile(s_bytes, length, profile, problem);
}

BOOL ReadStoreSize(const WCHAR *profilePath, DWORD *storeSize, ProfileProblem *problem)
{
    static Profile s_again;
    if (!ReadProfile(profilePath, &s_again, problem)) return FALSE;
    *storeSize = s_again.storeSize;
    return TRUE;
}
