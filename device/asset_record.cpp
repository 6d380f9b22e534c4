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

double RecordVersion(const char *record)
{
    char version[kAssetVersionChars + 1];
    memcpy(version, record, kAssetVersionChars);
    version[kAssetVersionChars] = '\0';
    // The program never sets a C locale, so strtod reads "." as the decimal
    // point whatever the desktop's regional settings are.
    return strtod(version, NULL);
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
