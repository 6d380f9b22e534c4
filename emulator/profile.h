// The profile: what pspc.ini in the device folder says about the device and the
// faults it plays.
#ifndef EMULATOR_PROFILE_H
#define EMULATOR_PROFILE_H

#include <windows.h>

#include "../platform/device_contract.h"

const int kMaxListedPaths = 32;
const DWORD kNever = 0xFFFFFFFF;

enum ConnectMode { kConnectOk, kConnectNever, kConnectFail };
enum AssetFileMode { kAssetWrite, kAssetNone, kAssetKeep };
// A reply the device on the wire sends in place of the true one (wire_lie).
enum WireLie { kLieNone, kLieHugeLength, kLieCutShort, kLieMoreBytes, kLieCountAbove, kLieOptSize,
               kLieGarbage, kLieHresult };
const int kMaxAnnouncedChars = 64;

struct Profile {
    WORD          recordUnits[kAssetRecordUnits];  // the asset record the tool writes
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
    // The device on the wire (pspc-device.exe): what it announces, its
    // password, and the faults its wire front plays.
    BYTE          osMajor, osMinor;
    WORD          osBuild;
    WCHAR         deviceName[kMaxAnnouncedChars];
    WCHAR         devicePlatform[kMaxAnnouncedChars];
    WCHAR         deviceModel[kMaxAnnouncedChars];
    WCHAR         password[kMaxAnnouncedChars];   // empty: not locked
    BYTE          passwordKey;
    BYTE          passwordReplyBytes;     // the RAPI port's answer to it: 2, or 1
    DWORD         wireCloseAtCall;        // kNever, or the call at which it closes
    DWORD         wireStallAtCall;        // kNever, or the call at which it stops answering
    DWORD         wireLieAtCall;          // kNever, or the call answered with `wireLie`
    WireLie       wireLie;
    DWORD         wirePingEchoes;         // kNever, or the pings it echoes before it stops
};

// The profile of the current connection (guarded by the link's lock).
extern Profile g_profile;

// The device a profile without keys describes.
void DefaultProfile(Profile *profile);
// Reads the profile file; a missing file or key keeps its default.
void ReadProfile(const WCHAR *profilePath, Profile *profile);
// Reads only the store size again (it may change while a run goes on).
void ReadStoreSize(const WCHAR *profilePath, DWORD *storeSize);

#endif
