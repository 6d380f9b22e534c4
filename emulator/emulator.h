// Internal declarations of the device emulator: an emulated PsPC whose file
// system is a folder on the desktop, behind the RAPI provider's exports.
#ifndef EMULATOR_EMULATOR_H
#define EMULATOR_EMULATOR_H

#include <windows.h>

const int kMaxListedPaths = 32;
const int kRecordUnits = 11;
const DWORD kNever = 0xFFFFFFFF;

enum ConnectMode { kConnectOk, kConnectNever, kConnectFail };
enum AssetFileMode { kAssetWrite, kAssetNone, kAssetKeep };

// What pspc.ini in the device folder says about the device and its faults.
struct Profile {
    WORD          recordUnits[kRecordUnits];  // the asset record the tool writes
    AssetFileMode assetFile;
    DWORD         assetFileSize;
    DWORD         storeSize;
    ConnectMode   connect;
    DWORD         connectDelayMs;
    BOOL          toolStartFails;
    BOOL          storeQueryFails;
    DWORD         latencyMs;
    DWORD         bandwidth;              // bytes per second of reads and writes; 0 = unlimited
    DWORD         dropAfterCalls;         // kNever, or the calls the link carries
    DWORD         hangAfterCalls;         // kNever, or the calls before the link hangs
    DWORD         fillAfterCalls;         // kNever, or the calls before the device fills
    DWORD         fillBytes;              // what the device's own activity then takes
    ULONGLONG     writeFailAfterBytes;    // 0 = never
    ULONGLONG     shortWriteAfterBytes;   // 0 = never
    int           failCallCount;          // these call numbers fail, the link stays up
    DWORD         failCalls[kMaxListedPaths];
    int           inUseCount;
    WCHAR         inUse[kMaxListedPaths][MAX_PATH];
    int           romCount;
    WCHAR         rom[kMaxListedPaths][MAX_PATH];
};

// Reads the profile file; a missing file or key keeps its default.
void ReadProfile(const WCHAR *profilePath, Profile *profile);
// Reads only the store size again (it may change while a run goes on).
void ReadStoreSize(const WCHAR *profilePath, DWORD *storeSize);

// The call log: one line per call, tab-separated, flushed at every call but
// the block reads and writes (those only when the buffer is full).
void OpenCallLog(const WCHAR *logPath);
void LogCall(const char *name, const char *arguments, const char *result, DWORD error);
void FlushCallLog();
void CloseCallLog();
// A device path as UTF-8 for the log, control characters escaped.
void PathForLog(const WCHAR *path, char *out, int size);

#endif
