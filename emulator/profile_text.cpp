// pspc.ini as text: the file, its encodings, its lines and the forms of its
// values. Which key a value is for, and where it goes, is the profile
// reader's (profile.cpp).
#include "profile_text.h"

#include "device_folder.h"
#include "../platform/error_text.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

// A carriage return is not a blank here; SplitLine takes it off the line's end itself.
BOOL IsBlank(char c) { return c == ' ' || c == '\t'; }
BOOL IsDigit(char c) { return c >= '0' && c <= '9'; }
BOOL IsContinuation(BYTE b) { return (b & 0xC0) == 0x80; }

// Narrows the view without copying, so the result still points into the caller's text.
Piece Trimmed(Piece piece)
{
    while (piece.length && IsBlank(piece.text[0])) ++piece.text, --piece.length;
    while (piece.length && IsBlank(piece.text[piece.length - 1])) --piece.length;
    return piece;
}

// The items of a list: separated by runs of `separators` (blanks and commas),
// or, when `single`, by one separator each (an empty item is then a problem
// of the caller's). `item(number, piece)` sees each, numbered from 1.
template <typename Item>
void ForEachItem(TextReading *t, Piece value, const char *separators, BOOL single, Item item)
{
    size_t at = 0;
    int number = 0;
    // An item that calls Fail ends the walk, so callbacks just return after a problem. The
    // separators are searched with strchr, which would also match a zero byte, but SplitLine has
    // refused those before a value gets here.
    while (!t->failed && at < value.length) {
        if (!single) {
            while (at < value.length && strchr(separators, value.text[at])) ++at;
            // Separators at the end of the value close the list without making an empty item.
            if (at == value.length) return;
        }
        size_t end = at;
        while (end < value.length && !strchr(separators, value.text[end])) ++end;
        Piece piece = {value.text + at, end - at};
        item(++number, single ? Trimmed(piece) : piece);
        at = end + 1;
        // A separator at the very end would end the loop unseen, so the empty item after it is
        // reported here: "a;" gives item 1 "a" and item 2 empty.
        if (single && end < value.length && at == value.length) item(++number, Piece{value.text + at, 0});
    }
}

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
        // Lead bytes 0xC0 and 0xC1 could only begin overlong forms, and those above 0xF4 only
        // codes past U+10FFFF, so both ranges fall through to the refusal. `least` is the smallest
        // code that needs this many bytes.
        if (b >= 0xC2 && b <= 0xDF) more = 1, least = 0x80, code = b & 0x1F;
        else if (b >= 0xE0 && b <= 0xEF) more = 2, least = 0x800, code = b & 0x0F;
        else if (b >= 0xF0 && b <= 0xF4) more = 3, least = 0x10000, code = b & 0x07;
        else return FALSE;
        // A sequence cut off by the end of the piece is refused before its missing bytes are read.
        if (end - p < more) return FALSE;
        for (int i = 0; i < more; ++i) {
            if (!IsContinuation(p[i])) return FALSE;
            code = code << 6 | (p[i] & 0x3F);
        }
        p += more;
        // Catches what the lead byte alone can't show: E0 80 80 decodes to 0, below 0x800, so it
        // is overlong. C3 A9 gives 0xE9, above 0x80, and passes.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return FALSE;
    }
    return TRUE;
}

// Writes 1 to 4 bytes with no NUL and returns how many. The code must already be valid, as nothing
// is checked here. U+20AC becomes E2 82 AC.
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
size_t Utf16AsUtf8(TextReading *t, const BYTE *bytes, size_t length, BOOL bigEndian, char *out)
{
    if (length % 2) {
        Fail(t, "UTF-16 text of an odd number of bytes");
        return 0;
    }
    size_t count = length / 2, used = 0;
    int line = 1;
    // Builds each unit from two bytes, so the buffer's alignment and the machine's byte order
    // don't matter.
    auto unitAt = [&](size_t i) {
        BYTE a = bytes[2 * i], b = bytes[2 * i + 1];
        return static_cast<WORD>(bigEndian ? a << 8 | b : b << 8 | a);
    };
    for (size_t i = 0; i < count; ++i) {
        DWORD code = unitAt(i);
        // A high surrogate followed by a low one makes one code, and the ++i consumes the second
        // unit. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < count && unitAt(i + 1) >= 0xDC00 && unitAt(i + 1) <= 0xDFFF)
            code = 0x10000 + ((code - 0xD800) << 10) + (unitAt(++i) - 0xDC00);
        else if (code >= 0xD800 && code <= 0xDFFF) {
            // Decoding runs before ParseProfile counts lines, so the line is counted here and
            // handed to Fail.
            t->line = line;
            Fail(t, "a lone UTF-16 surrogate");
            return 0;
        }
        if (code == '\n') ++line;
        // One unit gives at most 3 bytes and a pair gives 4 for its 4, which keeps the output
        // within 3 bytes per 2 read.
        used += PutUtf8(code, out + used);
    }
    return used;
}

}  // namespace

// Records the first problem only; later calls change nothing, so callers may go on to another
// check without losing the original cause. The key in the message is the one ReadLine has put in
// the problem.
void Fail(TextReading *t, const char *format, ...)
{
    if (t->failed) return;
    t->failed = TRUE;
    char detail[300];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(detail, sizeof(detail), format, arguments);
    va_end(arguments);
    ProfileProblem *p = t->problem;
    p->line = t->line;
    char where[32] = "";
    if (t->line) snprintf(where, sizeof(where), " line %d", t->line);
    // Room for the longest key, 31 characters, with the colon, the blank and the NUL.
    char keyPart[sizeof(p->key) + 2] = "";
    if (p->key[0]) snprintf(keyPart, sizeof(keyPart), "%s: ", p->key);
    snprintf(p->message, sizeof(p->message), "pspc.ini%s: %s%s", where, keyPart, detail);
}

// Makes a piece fit for a message: cut when long, control bytes written as \x09 and the like.
// Returns `out`, so it can stand as an argument of Fail.
const char *Shown(Piece piece, BOOL quote, char *out, size_t size)
{
    const size_t kMostShown = 48;
    size_t used = 0;
    BOOL full = FALSE;
    auto put = [&](const char *part) {
        size_t n = strlen(part);
        // Once a part does not fit, everything after it is dropped too, so the text is cut at one
        // place and never has a gap. The >= keeps a byte for the NUL.
        full = full || used + n >= size;
        if (full) return;
        memcpy(out + used, part, n);
        used += n;
    };
    if (quote) put("\"");
    size_t length = piece.length;
    BOOL cut = length > kMostShown;
    if (cut) {
        // Moves the cut back to the start of a character. With a two-byte character at offsets 47
        // and 48, text[48] is a continuation byte, so 47 bytes are kept.
        length = kMostShown;
        while (length > 0 && IsContinuation(static_cast<BYTE>(piece.text[length]))) --length;
    }
    for (size_t i = 0; i < length; ++i) {
        char c[8];
        // As a signed char, a byte of 0x80 or more would be negative and pass for a control byte.
        BYTE b = static_cast<BYTE>(piece.text[i]);
        if (b < 32 || b == 127) snprintf(c, sizeof(c), "\\x%02X", b);
        else c[0] = static_cast<char>(b), c[1] = 0;
        put(c);
    }
    if (cut) put("...");
    if (quote) put("\"");
    out[used] = 0;
    return out;
}

BOOL ReadProfileFile(const WCHAR *path, char *bytes, DWORD *length, BOOL *present, ProfileProblem *problem)
{
    *length = 0;
    *present = FALSE;
    ZeroMemory(problem, sizeof(*problem));
    TextReading t = {problem, FALSE, FALSE, 0};
    char words[128];
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return TRUE;
        Fail(&t, "cannot be read (%s)", ErrorText(error, words, sizeof(words)));
        return FALSE;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        Fail(&t, "is a folder, not a file");
        return FALSE;
    }
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        Fail(&t, "cannot be read (%s)", ErrorText(GetLastError(), words, sizeof(words)));
        return FALSE;
    }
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
        Fail(&t, "%llu bytes, more than the %lu a profile may hold", static_cast<unsigned long long>(size.QuadPart),
             kMaxProfileBytes);
    else if (!read)
        Fail(&t, "cannot be read (%s)", ErrorText(error, words, sizeof(words)));
    *present = !t.failed;
    return !t.failed;
}

// Turns the file into UTF-8 in `out`, which must hold 3 bytes for every 2 of a UTF-16 file. On a
// problem the piece is empty and t->failed is set.
Piece DecodedText(TextReading *t, const char *bytes, DWORD length, char *out)
{
    Piece text = {out, 0};
    if (length > kMaxProfileBytes) {
        Fail(t, "%lu bytes, more than the %lu a profile may hold", length, kMaxProfileBytes);
        return text;
    }
    const BYTE *b = reinterpret_cast<const BYTE *>(bytes);
    if (length >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        // SplitLine words its zero character message by this.
        t->utf16 = TRUE;
        text.length = Utf16AsUtf8(t, b + 2, length - 2, b[0] == 0xFE, out);
        return text;
    }
    // The mark is skipped so it does not become part of the first key. The rest is copied
    // unchecked; SplitLine tests each line, so bad UTF-8 is reported with its line number.
    DWORD skip = length >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0;
    memcpy(out, bytes + skip, length - skip);
    text.length = length - skip;
    return text;
}

// Returns TRUE with an empty key for a blank or comment line, which ReadLine passes over. FALSE
// means a problem was recorded.
BOOL SplitLine(TextReading *t, Piece line, Piece *key, Piece *rest)
{
    *key = *rest = Piece{line.text, 0};
    if (line.length && line.text[line.length - 1] == '\r') --line.length;
    // Has to be tested separately, because a zero byte is valid UTF-8 and IsUtf8 would let it
    // through.
    if (memchr(line.text, 0, line.length)) {
        Fail(t, t->utf16 ? "a zero character" : "a zero byte (is it UTF-16 text without its byte-order mark?)");
        return FALSE;
    }
    // The whole line is tested, so a comment in another encoding also refuses the profile.
    if (!IsUtf8(line)) {
        Fail(t, "not UTF-8 text");
        return FALSE;
    }
    Piece content = Trimmed(line);
    if (content.length == 0 || content.text[0] == '#' || content.text[0] == ';') return TRUE;
    // The first equals sign divides the line, and any later one belongs to the value: "a = b=c"
    // has the key "a" and the value "b=c".
    const char *equals = static_cast<const char *>(memchr(content.text, '=', content.length));
    char shown[256];
    if (!equals) {
        Fail(t, "%s is not a key = value line", Shown(content, TRUE, shown, sizeof(shown)));
        return FALSE;
    }
    *key = Trimmed(Piece{content.text, static_cast<size_t>(equals - content.text)});
    if (key->length == 0) {
        Fail(t, "no key before \"=\"");
        return FALSE;
    }
    *rest = Piece{equals + 1, static_cast<size_t>(content.text + content.length - equals - 1)};
    return TRUE;
}

// Without quotes, a # anywhere starts a comment and outer blanks go. Within quotes, both are kept,
// and the next quote ends the value, as there is no escape. *quoted lets Given tell "" from no
// value at all.
BOOL SplitValue(TextReading *t, Piece rest, Piece *value, BOOL *quoted)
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
        Fail(t, "no closing quote");
        return FALSE;
    }
    Piece after = Trimmed(Piece{close + 1, static_cast<size_t>(rest.text + rest.length - close - 1)});
    // Only blanks or a # comment may follow the closing quote.
    if (after.length && after.text[0] != '#') {
        char shown[256];
        Fail(t, "%s after the closing quote", Shown(after, TRUE, shown, sizeof(shown)));
        return FALSE;
    }
    *value = Piece{rest.text + 1, static_cast<size_t>(close - rest.text - 1)};
    return TRUE;
}

// ---- Values --------------------------------------------------------------

BOOL ReadDecimal(TextReading *t, const char *label, Piece value, DWORD least, DWORD most, DWORD *number)
{
    char shown[256];
    BOOL digits = value.length > 0;
    // Signs, inner blanks and hexadecimal are refused along with an empty value; leading zeros
    // pass.
    for (size_t i = 0; i < value.length; ++i) digits = digits && IsDigit(value.text[i]);
    if (!digits) {
        Fail(t, "%s%s is not a decimal number", label, Shown(value, TRUE, shown, sizeof(shown)));
        return FALSE;
    }
    Shown(value, FALSE, shown, sizeof(shown));
    ULONGLONG n = 0;
    for (size_t i = 0; i < value.length; ++i) {
        n = n * 10 + (value.text[i] - '0');
        // Tested at every digit, so n is at most 32 bits before the next multiplication and no
        // length of input can overflow it. 5000000000 is refused at its tenth digit, when
        // 500000000 becomes ten times as much.
        if (n > 0xFFFFFFFF) {
            Fail(t, "%s%s does not fit in 32 bits", label, shown);
            return FALSE;
        }
    }
    if (n > most) {
        Fail(t, "%s%s is more than %lu", label, shown, most);
        return FALSE;
    }
    if (n < least) {
        Fail(t, "%s%s is less than %lu", label, shown, least);
        return FALSE;
    }
    *number = static_cast<DWORD>(n);
    return TRUE;
}

BOOL ReadChoice(TextReading *t, Piece value, const char *choices, DWORD *index)
{
    BOOL found = FALSE;
    ForEachItem(t, Piece{choices, strlen(choices)}, ",", TRUE, [&](int number, Piece choice) {
        if (!found && choice.length == value.length && memcmp(choice.text, value.text, value.length) == 0) {
            *index = static_cast<DWORD>(number - 1);
            found = TRUE;
        }
    });
    if (found) return TRUE;
    char shown[256];
    Fail(t, "%s is not one of %s", Shown(value, TRUE, shown, sizeof(shown)), choices);
    return FALSE;
}

// Returns the UTF-16 units written, 0 for an empty text and -1 for one too long. No NUL is added:
// `most` does not count it, and a caller that needs one writes it.
int ReadWideText(TextReading *t, Piece value, DWORD most, WCHAR *wide)
{
    // The first call only counts. An empty value skips it, since MultiByteToWideChar treats a
    // length of 0 as an error. A character past U+FFFF counts as two units.
    int units = value.length ? MultiByteToWideChar(CP_UTF8, 0, value.text, static_cast<int>(value.length), NULL, 0) : 0;
    if (units > static_cast<int>(most)) {
        char shown[256];
        Fail(t, "%s is longer than %lu characters", Shown(value, TRUE, shown, sizeof(shown)), most);
        return -1;
    }
    if (units) MultiByteToWideChar(CP_UTF8, 0, value.text, static_cast<int>(value.length), wide, units);
    return units;
}

BOOL ReadUnits(TextReading *t, Piece value, WORD units[kAssetRecordUnits])
{
    int count = 0;
    ForEachItem(t, value, " \t,", FALSE, [&](int number, Piece unit) {
        DWORD code = 0;
        BOOL hex = unit.length >= 1 && unit.length <= 4;
        for (size_t i = 0; hex && i < unit.length; ++i) {
            char c = unit.text[i];
            int digit = IsDigit(c) ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                      : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
            hex = digit >= 0;
            // The mask keeps a bad digit's -1 from filling the code with ones; the loop then stops
            // because `hex` is false. "1F" goes from 1 to 0x1F.
            code = code << 4 | (digit & 0xF);
        }
        if (!hex) {
            char shown[256];
            Fail(t, "unit %d: %s is not a hexadecimal number of up to 4 digits", number,
                 Shown(unit, TRUE, shown, sizeof(shown)));
            return;
        }
        // Units past the end are counted but not stored, so the message below can give the true
        // number.
        if (count < kAssetRecordUnits) units[count] = static_cast<WORD>(code);
        ++count;
    });
    // After a bad unit this call has no effect, as Fail keeps the first problem.
    if (count != kAssetRecordUnits) Fail(t, "%d units, not %d", count, kAssetRecordUnits);
    return !t->failed;
}

BOOL ReadCallList(TextReading *t, Piece value, DWORD least, DWORD most, DWORD *calls, int *count)
{
    *count = 0;
    ForEachItem(t, value, " \t,", FALSE, [&](int number, Piece item) {
        // Tested before the item is read, so a full list is never written past its end.
        if (*count == kMaxListItems) {
            Fail(t, "more than %d call numbers", kMaxListItems);
            return;
        }
        char label[32];
        // The label goes in front of ReadDecimal's message, to show which number of the list was
        // wrong.
        snprintf(label, sizeof(label), "item %d: ", number);
        DWORD call;
        if (ReadDecimal(t, label, item, least, most, &call)) calls[(*count)++] = call;
    });
    return !t->failed;
}

BOOL ReadPathList(TextReading *t, Piece value, WCHAR (*paths)[MAX_PATH], int *count)
{
    *count = 0;
    if (value.length == 0) return TRUE;
    // Blanks do not separate here, so a path may contain them; "a;;b" has an empty item 2, which
    // is refused.
    ForEachItem(t, value, ";,", TRUE, [&](int number, Piece item) {
        if (item.length == 0) {
            Fail(t, "item %d is empty", number);
            return;
        }
        if (*count == kMaxListItems) {
            Fail(t, "more than %d paths", kMaxListItems);
            return;
        }
        char shown[256];
        Shown(item, TRUE, shown, sizeof(shown));
        int units = MultiByteToWideChar(CP_UTF8, 0, item.text, static_cast<int>(item.length), NULL, 0);
        // Leaves room for the NUL: at most MAX_PATH - 1 units.
        if (units <= 0 || units >= MAX_PATH) {
            Fail(t, "item %d: %s is longer than %d characters", number, shown, MAX_PATH - 1);
            return;
        }
        WCHAR *path = paths[*count];
        MultiByteToWideChar(CP_UTF8, 0, item.text, static_cast<int>(item.length), path, MAX_PATH);
        // With an explicit length, MultiByteToWideChar writes no NUL, and the path needs one
        // before it is checked.
        path[units] = 0;
        if (!IsDevicePath(path)) {
            Fail(t, "item %d: %s is not a device path (one from the root, such as \\Windows\\x.dll)", number, shown);
            return;
        }
        // Counted only after every check, so a refused path stays outside the list.
        ++*count;
    });
    return !t->failed;
}

BOOL ReadOsVersion(TextReading *t, Piece value, DWORD parts[3])
{
    // The largest values that the BYTE, BYTE and WORD fields of the profile can hold.
    const DWORD kMost[] = {255, 255, 65535};
    const char *kParts[] = {"major: ", "minor: ", "build: "};
    // The build may be left out and is then 0: "2.11" gives 2, 11 and 0.
    parts[2] = 0;
    int count = 0;
    size_t at = 0;
    // Using <= lets the empty part after a final dot be read and refused: in "2.", `at` is 2,
    // equal to the length. After a true last part, `at` is one past the length and the loop ends.
    for (; at <= value.length && count < 3; ++count) {
        size_t end = at;
        while (end < value.length && value.text[end] != '.') ++end;
        if (!ReadDecimal(t, kParts[count], Piece{value.text + at, end - at}, 0, kMost[count], &parts[count]))
            return FALSE;
        at = end + 1;
    }
    if (count < 2 || at <= value.length) {
        char shown[256];
        Fail(t, "%s is not major.minor or major.minor.build", Shown(value, TRUE, shown, sizeof(shown)));
        return FALSE;
    }
    return TRUE;
}
