// Reads pspc.ini: every key in one table (kKeys) with its form, range and
// field, and the file's `key = value` lines read in order against it. The
// first problem ends the reading.
#include "profile.h"

#include "profile_text.h"

#include <string.h>
#include <wchar.h>

#include <type_traits>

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
    profile->pauseAtCall = kNever;
    profile->pauseMs = kDefaultPauseMs;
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

struct KeyRule;

// One reading of a profile: the text's state with its first problem, and what
// the lines gave so far.
struct Reading {
    TextReading    text;
    Profile       *profile;
    const KeyRule *rule;        // the key of the line, once known
    BOOL           quoted;      // the line's value stood in quotes
    int           *firstLine;   // each key of the table: the line it was given on, 0 if not yet
    BOOL           unitsGiven;
    WORD           units[kAssetRecordUnits];
};

// A form made for one field: checks the value against the line's rule and,
// when it passes, puts it in the profile.
typedef void (*ReadForm)(Reading *r, Piece value);

// A key's rule. The range is a number's, or each call number's, from least
// to most; a text's most characters; for a choice, least is what its first
// word stands for, the next word least + 1 and so on.
struct KeyRule {
    const char *name;
    ReadForm    read;       // the form and the field it fills
    DWORD       least;
    DWORD       most;
    const char *choices;    // a choice's words, as the message lists them
};

const DWORD kAny32 = 0xFFFFFFFF;
const DWORD kReservedChars = kAssetLanguageStart - kAssetVersionChars;
const DWORD kLanguageLetters = kAssetLanguageChars - 1;
const DWORD kAnnouncedChars = kMaxAnnouncedChars - 1;   // and the NUL

// Every form but a list needs a value: nothing after "=", or a comment alone, is none.
BOOL Given(Reading *r, Piece value)
{
    if (value.length || r->quoted) return TRUE;
    Fail(&r->text, "no value");
    return FALSE;
}

// ---- The forms as the table names them, each made for its field ----------

// A number or a choice into its field, whatever the field's type.
template <auto Field> void Store(Profile *profile, DWORD value)
{
    profile->*Field = static_cast<std::remove_reference_t<decltype(profile->*Field)>>(value);
}

template <auto Field> void Number(Reading *r, Piece value)
{
    DWORD n;
    if (Given(r, value) && ReadDecimal(&r->text, "", value, r->rule->least, r->rule->most, &n))
        Store<Field>(r->profile, n);
}

template <auto Field> void Choice(Reading *r, Piece value)
{
    DWORD index;
    if (Given(r, value) && ReadChoice(&r->text, value, r->rule->choices, &index))
        Store<Field>(r->profile, r->rule->least + index);
}

// A text the device on the wire announces, NUL-terminated in its field.
template <auto Field> void Text(Reading *r, Piece value)
{
    WCHAR *field = r->profile->*Field;
    int units = Given(r, value) ? ReadWideText(&r->text, value, r->rule->most, field) : -1;
    if (units >= 0) field[units] = 0;
}

// Characters of the asset record from `Start`, blank-padded to the rule's most.
template <int Start> void RecordText(Reading *r, Piece value)
{
    WCHAR wide[kAssetRecordUnits];
    int units = Given(r, value) ? ReadWideText(&r->text, value, r->rule->most, wide) : -1;
    for (int i = 0; units >= 0 && i < static_cast<int>(r->rule->most); ++i)
        r->profile->recordUnits[Start + i] = i < units ? wide[i] : L' ';
}

// The raw units of the record: ParseProfile puts them over the whole record
// at the end, wherever the other record keys were given.
void RecordUnits(Reading *r, Piece value)
{
    if (Given(r, value) && ReadUnits(&r->text, value, r->units)) r->unitsGiven = TRUE;
}

template <auto Calls, auto Count> void CallList(Reading *r, Piece value)
{
    ReadCallList(&r->text, value, r->rule->least, r->rule->most, r->profile->*Calls, &(r->profile->*Count));
}

template <auto Paths, auto Count> void PathList(Reading *r, Piece value)
{
    ReadPathList(&r->text, value, r->profile->*Paths, &(r->profile->*Count));
}

template <auto Major, auto Minor, auto Build> void OsVersion(Reading *r, Piece value)
{
    DWORD parts[3];
    if (!Given(r, value) || !ReadOsVersion(&r->text, value, parts)) return;
    Store<Major>(r->profile, parts[0]);
    Store<Minor>(r->profile, parts[1]);
    Store<Build>(r->profile, parts[2]);
}

// ---- The keys ------------------------------------------------------------

// Every key, once: its name, its form and field, its range and a choice's
// words. Adding a key is a row here, its field in Profile and its default in
// DefaultProfile.
const KeyRule kKeys[] = {
    {"asset_version",           RecordText<0>,                           0,           kAssetVersionChars, NULL},
    {"asset_reserved",          RecordText<kAssetVersionChars>,          0,           kReservedChars, NULL},
    // The language code is a blank (the default record's: no key but asset_units
    // changes it) and the three letters.
    {"asset_language",          RecordText<kAssetLanguageStart + 1>,     0,           kLanguageLetters, NULL},
    {"asset_units",             RecordUnits,                             0,           0, NULL},
    {"asset_file",              Choice<&Profile::assetFile>,             kAssetWrite, 0, "write, none, keep"},
    {"asset_file_size",         Number<&Profile::assetFileSize>,         0,           kMaxAssetFileSize, NULL},
    {"store_size",              Number<&Profile::storeSize>,             0,           kAny32, NULL},
    {"connect",                 Choice<&Profile::connect>,               kConnectOk,  0, "ok, never, fail"},
    {"connect_delay_ms",        Number<&Profile::connectDelayMs>,        0,           kMaxMilliseconds, NULL},
    {"tool_start",              Choice<&Profile::toolStartFails>,        FALSE,       0, "ok, fail"},
    {"store_query",             Choice<&Profile::storeQueryFails>,       FALSE,       0, "ok, fail"},
    {"latency_ms",              Number<&Profile::latencyMs>,             0,           kMaxMilliseconds, NULL},
    {"bandwidth",               Number<&Profile::bandwidth>,             0,           kAny32, NULL},
    {"drop_after_calls",        Number<&Profile::dropAfterCalls>,        0,           kMaxCallCount, NULL},
    {"hang_after_calls",        Number<&Profile::hangAfterCalls>,        0,           kMaxCallCount, NULL},
    {"fill_after_calls",        Number<&Profile::fillAfterCalls>,        0,           kMaxCallCount, NULL},
    {"fill_bytes",              Number<&Profile::fillBytes>,             0,           kAny32, NULL},
    {"fail_calls",              CallList<&Profile::failCalls, &Profile::failCallCount>, 1, kAny32, NULL},
    {"write_fail_after_bytes",  Number<&Profile::writeFailAfterBytes>,   0,           kAny32, NULL},
    {"short_write_after_bytes", Number<&Profile::shortWriteAfterBytes>,  0,           kAny32, NULL},
    {"in_use",                  PathList<&Profile::inUse, &Profile::inUseCount>, 0, 0, NULL},
    {"rom",                     PathList<&Profile::rom, &Profile::romCount>, 0, 0, NULL},
    {"pause_at_call",           Number<&Profile::pauseAtCall>,           1,           kMaxCallCount, NULL},
    {"pause_ms",                Number<&Profile::pauseMs>,               0,           kMaxMilliseconds, NULL},
    {"file_lie",                Choice<&Profile::fileLie>,               kFileLieNone, 0,
     "none, size_zero, size_one_less, size_all_ones, read_more"},
    {"file_lie_paths",          PathList<&Profile::fileLiePaths, &Profile::fileLiePathCount>, 0, 0, NULL},
    // The device on the wire (pspc-device.exe).
    {"os_version",              OsVersion<&Profile::osMajor, &Profile::osMinor, &Profile::osBuild>, 0, 0, NULL},
    {"device_name",             Text<&Profile::deviceName>,              0,           kAnnouncedChars, NULL},
    {"device_platform",         Text<&Profile::devicePlatform>,          0,           kAnnouncedChars, NULL},
    {"device_model",            Text<&Profile::deviceModel>,             0,           kAnnouncedChars, NULL},
    {"password",                Text<&Profile::password>,                0,           kAnnouncedChars, NULL},
    {"password_key",            Number<&Profile::passwordKey>,           1,           255, NULL},
    {"password_reply_bytes",    Choice<&Profile::passwordReplyBytes>,    1,           0, "1, 2"},
    {"wire_close_at_call",      Number<&Profile::wireCloseAtCall>,       0,           kMaxCallCount, NULL},
    {"wire_stall_at_call",      Number<&Profile::wireStallAtCall>,       0,           kMaxCallCount, NULL},
    {"wire_lie_at_call",        Number<&Profile::wireLieAtCall>,         0,           kMaxCallCount, NULL},
    {"wire_lie",                Choice<&Profile::wireLie>,               kLieNone,    0,
     "none, huge_length, cut_short, more_bytes, count_above, opt_size, garbage, hresult"},
    {"wire_ping_echoes",        Number<&Profile::wirePingEchoes>,        0,           kMaxCallCount, NULL},
};
const int kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

const KeyRule *FindKey(Piece key)
{
    for (const KeyRule &rule : kKeys)
        if (strlen(rule.name) == key.length && memcmp(key.text, rule.name, key.length) == 0) return &rule;
    return NULL;
}

void ReadLine(Reading *r, Piece line)
{
    r->rule = NULL;
    ProfileProblem *problem = r->text.problem;
    problem->key[0] = 0;
    Piece key, rest;
    if (!SplitLine(&r->text, line, &key, &rest) || key.length == 0) return;
    Shown(key, FALSE, problem->key, sizeof(problem->key));
    r->rule = FindKey(key);
    if (!r->rule) {
        Fail(&r->text, "no such key");
        return;
    }
    int *first = &r->firstLine[r->rule - kKeys];
    if (*first) {
        Fail(&r->text, "given twice (first on line %d)", *first);
        return;
    }
    *first = r->text.line;
    Piece value;
    if (SplitValue(&r->text, rest, &value, &r->quoted)) r->rule->read(r, value);
}

}  // namespace

BOOL ParseProfile(const char *bytes, DWORD length, Profile *profile, ProfileProblem *problem)
{
    // Under the link's lock: one reading at a time.
    static char s_text[kMaxProfileBytes / 2 * 3 + 4];
    static Profile s_read;
    DefaultProfile(&s_read);
    ZeroMemory(problem, sizeof(*problem));
    int firstLine[kKeyCount] = {};
    Reading r = {};
    r.text.problem = problem;
    r.profile = &s_read;
    r.firstLine = firstLine;
    Piece text = DecodedText(&r.text, bytes, length, s_text);
    size_t at = 0;
    while (!r.text.failed && at < text.length) {
        const char *newline = static_cast<const char *>(memchr(text.text + at, '\n', text.length - at));
        size_t end = newline ? static_cast<size_t>(newline - text.text) : text.length;
        ++r.text.line;
        ReadLine(&r, Piece{text.text + at, end - at});
        at = end + 1;
    }
    if (r.text.failed) return FALSE;
    // The raw units stand for the whole record, wherever the other keys were given.
    if (r.unitsGiven) memcpy(s_read.recordUnits, r.units, sizeof(r.units));
    *profile = s_read;
    return TRUE;
}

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
