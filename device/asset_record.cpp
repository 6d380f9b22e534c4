#include "asset_record.h"

#include <stdlib.h>
#include <string.h>

void DecodeAssetRecord(const BYTE *units, char record[kAssetRecordUnits + 1])
{
    for (int i = 0; i < kAssetRecordUnits; ++i) {
        BYTE low = units[2 * i];
        BYTE high = units[2 * i + 1];
        record[i] = (low == 0 && high == 0) ? '.' : static_cast<char>(low);
    }
    record[kAssetRecordUnits] = '\0';
}

namespace {

BOOL IsDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

BOOL IsWhiteSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Length of the longest leading decimal number of text[0..count): white space,
// an optional sign, digits with at most one "." (at least one digit), then an
// exponent only where digits follow its "e". 0 when there is no number.
// Hexadecimal, INF and NAN are not decimal, so they end the number early.
int DecimalNumberLength(const char *text, int count)
{
    int i = 0;
    while (i < count && IsWhiteSpace(text[i])) ++i;
    if (i < count && (text[i] == '+' || text[i] == '-')) ++i;
    int digits = 0;
    while (i < count && IsDecimalDigit(text[i])) ++i, ++digits;
    if (i < count && text[i] == '.') {
        ++i;
        while (i < count && IsDecimalDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < count && (text[i] == 'e' || text[i] == 'E')) {
        int e = i + 1;
        if (e < count && (text[e] == '+' || text[e] == '-')) ++e;
        if (e < count && IsDecimalDigit(text[e])) {
            while (e < count && IsDecimalDigit(text[e])) ++e;
            i = e;
        }
    }
    return i;
}

}  // namespace

double RecordVersion(const char *record)
{
    char version[kAssetVersionChars + 1];
    int length = DecimalNumberLength(record, kAssetVersionChars);
    memcpy(version, record, length);
    version[length] = '\0';
    // Only the decimal number reaches strtod, so its C99 forms never apply.
    // The program never sets a C locale, so strtod reads "." as the decimal
    // point whatever the desktop's regional settings are.
    return length ? strtod(version, NULL) : 0.0;
}

BOOL VersionIsAccepted(const char *record)
{
    return RecordVersion(record) < kVersionLimit;
}

const char *LanguageFolderFor(const char *record)
{
    const char *code = record + kAssetLanguageStart;
    for (const DeviceLanguage &entry : kDeviceLanguages)
        if (memcmp(code, entry.code, kAssetLanguageChars) == 0) return entry.folder;
    return NULL;
}
