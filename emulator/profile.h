// The profile: what pspc.ini in the device folder says about the device and the
// faults it plays. It is read exactly or not at all: anything the reader does
// not take as written is a problem with its line and key, and refuses the device.
#ifndef EMULATOR_PROFILE_H
#define EMULATOR_PROFILE_H

#include <windows.h>

#include "../platform/device_contract.h"

// The most items a list key holds: call numbers (fail_calls) or paths (in_use, rom).
const int kMaxListItems = 32;
const DWORD kNever = 0xFFFFFFFF;

// The limits a profile keeps.
const DWORD kMaxProfileBytes = 65536;        // the file, as stored (any encoding)
const DWORD kMaxMilliseconds = 600000;       // latency_ms and connect_delay_ms: 10 minutes
const DWORD kMaxAssetFileSize = 65536;       // asset_file_size
const DWORD kMaxCallCount = kNever - 1;      // the *_after_calls keys (kNever is no count)

enum ConnectMode { kConnectOk, kConnectNever, kConnectFail };
enum AssetFileMode { kAssetWrite, kAssetNone, kAssetKeep };
// A reply the device on the wire sends in place of the true one (wire_lie).
enum WireLie { kLieNone, kLieHugeLength, kLieCutShort, kLieMoreBytes, kLieCountAbove, kLieOptSize,
               kLieGarbage, kLieHresult };
// What the device says of the files it was asked to lie about (file_lie).
enum FileLie { kFileLieNone, kFileLieSizeZero, kFileLieSizeOneLess, kFileLieSizeAllOnes, kFileLieReadMore };
const int kMaxAnnouncedChars = 64;
const DWORD kDefaultPauseMs = 10000;          // pause_ms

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
    DWORD         failCalls[kMaxListItems];
    int           inUseCount;
    WCHAR         inUse[kMaxListItems][MAX_PATH];
    int           romCount;
    WCHAR         rom[kMaxListItems][MAX_PATH];
    // A tester's own moment in a run: at this call the device lets the tester
    // know and waits for its answer (kNever: no pause), at most pauseMs.
    DWORD         pauseAtCall;
    DWORD         pauseMs;
    // A device that lies about some of its files: their sizes, or what a read of them gave.
    FileLie       fileLie;
    int           fileLiePathCount;       // 0: every file
    WCHAR         fileLiePaths[kMaxListItems][MAX_PATH];
    // The device on the wire (pspc-device.exe): what it announces, its
    // password, and the faults its wire front plays.
    BYTE          osMajor, osMinor;
    WORD          osBuild;
    WCHAR         deviceName[kMaxAnnouncedChars];
    WCHAR         devicePlatform[kMaxAnnouncedChars];
    WCHAR         deviceModel[kMaxAnnouncedChars];
    WCHAR         password[kMaxAnnouncedChars];   // empty: not locked
    BYTE          passwordKey;
    BYTE          passwordReplyBytes;     // the RAPI port's answer to it: 1 byte, or 2
    DWORD         wireCloseAtCall;        // kNever, or the call at which it closes
    DWORD         wireStallAtCall;        // kNever, or the call at which it stops answering
    DWORD         wireLieAtCall;          // kNever, or the call answered with `wireLie`
    WireLie       wireLie;
    DWORD         wirePingEchoes;         // kNever, or the pings it echoes before it stops
};

// Why a profile was not taken: the line (0 for the file as a whole), the key
// (empty when the line has none) and the whole message, such as
// "pspc.ini line 3: store_size: 5000000000 does not fit in 32 bits".
struct ProfileProblem {
    int  line;
    char key[32];
    char message[400];
};

// The profile of the current connection (guarded by the link's lock).
extern Profile g_profile;

// The device a profile without keys describes.
void DefaultProfile(Profile *profile);
// Reads the bytes of a profile file: UTF-8 with or without its byte-order
// mark, or UTF-16 (either order) with its mark. A key not given keeps its
// default; on a problem *profile is left as it was.
BOOL ParseProfile(const char *bytes, DWORD length, Profile *profile, ProfileProblem *problem);
// Reads the profile file; a missing file is a profile without keys.
BOOL ReadProfile(const WCHAR *profilePath, Profile *profile, ProfileProblem *problem);
// Reads the profile again for its store size (it may change while a run goes on).
BOOL ReadStoreSize(const WCHAR *profilePath, DWORD *storeSize, ProfileProblem *problem);

#endif
