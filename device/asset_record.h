// The asset record the device tool writes, where platform/device_contract.h
// says. Characters 0-3 are the version, 7-10 the language code (a blank and
// three capitals).
#ifndef SETUP_ASSET_RECORD_H
#define SETUP_ASSET_RECORD_H

#include <windows.h>

#include "../platform/device_contract.h"

const DWORD kAssetReadSize = 2600;    // the one read of the asset data file
const DWORD kAssetRecordEnd = kAssetRecordOffset + 2 * kAssetRecordUnits;  // 2578
const double kVersionLimit = 1.36;    // devices from this version on are refused

// Maps the record's code units to 11 characters and a NUL: a zero unit becomes
// '.', any other unit its low byte (so a unit with a zero low byte gives a NUL).
void DecodeAssetRecord(const BYTE *units, char record[kAssetRecordUnits + 1]);

// Characters 0-3 read as a decimal number ("." is the decimal point, leading
// blanks skipped, no number gives 0).
double RecordVersion(const char *record);
BOOL VersionIsAccepted(const char *record);

// The language folder for characters 7-10 of the record, or NULL when the code
// is not one of the six.
const char *LanguageFolderFor(const char *record);

#endif
