// RAPI over TCP, the device's side: requests read and checked, which
// commands it serves, and its replies put as whole frames, with the records
// of the commands it serves for other clients. Only the emulated device on
// the network links it.
#ifndef PROTOCOL_RAPI_DEVICE_H
#define PROTOCOL_RAPI_DEVICE_H

#include <windows.h>

#include <string>

#include "../platform/rapi_abi.h"
#include "rapi_commands.h"
#include "wire_bytes.h"

// Sizes of the records the added commands carry.
const DWORD kWireFindDataBytes = 560;
const DWORD kWireSystemInfoBytes = 36;
const DWORD kWireVersionBytes = 276;
const DWORD kWirePowerBytes = 24;

// ---- Requests, as the device reads them ----

struct WireRequest {
    DWORD command;
    DWORD handle;
    DWORD value;                           // find flags, fail-if-exists, folder, refresh
    DWORD room;                            // a special folder's room in bytes
    BOOL  hasOuts[3];                      // the memory division's three OUTs
    DWORD outSizes[3];
    DWORD access, share, disposition, attributes, templateFile;
    BOOL  hasName, hasSecondName;          // NULL strings arrive as absent
    std::wstring name;                     // path, old name, application
    std::wstring secondName;               // new name, command line
    const BYTE *data;                      // a write's bytes, inside the payload
    DWORD dataSize;
    BOOL  hasOut;                          // an OUT asked for room
    DWORD outSize;
    // Nonzero when the request is well formed but the device does not take
    // its arguments (no room, room of the wrong size, a read larger than it
    // carries, an overlapped): the error of the failure it is answered with.
    DWORD refusal;
};

// FALSE for anything but one well-formed request of the served commands,
// consumed exactly. A string is bounded by its frame alone.
BOOL DecodeRequest(const BYTE *payload, DWORD size, WireRequest *request);
// Whether the device serves `command` at all: one it does not is answered
// with kWireNotServed, one it serves that does not decode ends the session.
BOOL CommandIsServed(DWORD command);
// The remote function a served command calls, as the call log names it.
const char *CommandName(DWORD command);

// ---- Replies, as the device puts them (whole frames) ----

void EncodeErrorReply(WireSink *sink, HRESULT hresult);
void EncodeValueReply(WireSink *sink, DWORD lastError, DWORD value);
void EncodeReadFileReply(WireSink *sink, DWORD lastError, BOOL done, const void *bytes, DWORD got);
void EncodeWriteFileReply(WireSink *sink, DWORD lastError, BOOL done, DWORD written);
void EncodeGetFileSizeReply(WireSink *sink, DWORD lastError, DWORD low, BOOL askedHigh, DWORD high);
void EncodeStoreReply(WireSink *sink, DWORD lastError, BOOL done, const STORE_INFORMATION *store);
void EncodeCreateProcessReply(WireSink *sink, DWORD lastError, BOOL done, const DWORD process[4]);
// The failure of a request whose arguments the device refused: its command's
// fields with `lastError`, a failed value, and each OPT as the OUT asked for
// it, without data.
void EncodeRefusedReply(WireSink *sink, const WireRequest &request, DWORD lastError);

// ---- Two shapes most replies above take, put and taken apart again ----
// The replies above are put through these; the emulated device's faults take
// a true reply apart, change one field and put it again.

// [0][last error][BOOL][count][`carried` bytes]: a read's reply (its bytes,
// as many as its count says when it tells the truth) or a write's (none).
struct WireBlockReply {
    DWORD lastError;
    DWORD done;
    DWORD count;
    const BYTE *bytes;
    DWORD carried;
};
void EncodeBlockReply(WireSink *sink, const WireBlockReply &reply);
// A whole frame as EncodeBlockReply puts it, a read's when `carriesBytes`;
// `bytes` then points into `frame`. FALSE for a frame of another shape.
BOOL DecodeBlockReply(const WireSink &frame, BOOL carriesBytes, WireBlockReply *reply);

// [0][last error][value][OPT]: the reply to a store question, a process
// start, a size and a power question, and their refusals. The OPT
// ([1][n][1][n bytes] with data, [1][n][0] present without, [0] absent),
// when present, says `size` and carries `carried` bytes of `data` (NULL: none).
struct WireOptReply {
    DWORD lastError;
    DWORD value;
    BOOL present;
    DWORD size;
    const BYTE *data;
    DWORD carried;
};
void EncodeOptReply(WireSink *sink, const WireOptReply &reply);
// A whole frame as EncodeOptReply puts it; `data` then points into `frame`.
// FALSE for a frame of another shape.
BOOL DecodeOptReply(const WireSink &frame, WireOptReply *reply);

// ---- The records of the added commands, as the device fills them ----

// A find-data record (560 bytes): attributes, creation, last access and last
// write times, size high and low, object id, the name in 260 units with its NUL.
struct WireFindData {
    DWORD attributes;
    FILETIME creation, lastAccess, lastWrite;
    DWORD sizeHigh, sizeLow, objectId;
    WCHAR name[MAX_PATH];
};
// The flags of CeFindAllFiles that choose a record's fields.
const DWORD kFindAttributes = 0x01, kFindCreation = 0x02, kFindLastAccess = 0x04,
            kFindLastWrite = 0x08, kFindSizeHigh = 0x10, kFindSizeLow = 0x20,
            kFindObjectId = 0x40, kFindName = 0x80;
// The flags that filter what is listed.
const DWORD kFindWithChildren = 0x1000, kFindNoHidden = 0x2000, kFindFoldersOnly = 0x4000,
            kFindNoRomModules = 0x8000;
// Only the fields `flags` asks for, in the record's order; the name as its
// length in units (with its NUL) and then those units.
void PutFindAllRecord(WireSink *sink, const WireFindData &data, DWORD flags);

struct WireVersion {
    DWORD major, minor, build, platform;
    WCHAR text[128];
};
struct WireSystemInfo {
    WORD architecture;
    DWORD pageSize, lowestAddress, highestAddress, processorMask, processors, processorType,
        allocationGranularity;
    WORD level, revision;
};
struct WirePowerStatus {
    BYTE acLine, batteryFlag, batteryPercent;
    DWORD lifeTime, fullLifeTime;
    BYTE backupFlag, backupPercent;
    DWORD backupLifeTime, backupFullLifeTime;
};

// [last error][find handle][u32 560][the find-data record].
void EncodeFindFirstFileReply(WireSink *sink, DWORD lastError, DWORD handle, const WireFindData &data);
// [u32 count][the records, laid out by the flags asked].
void EncodeFindAllFilesReply(WireSink *sink, DWORD count, const std::string &records);
// [last error][BOOL][OPT u32 storage pages][OPT u32 RAM pages][OPT u32 page size].
void EncodeMemoryDivisionReply(WireSink *sink, DWORD lastError, BOOL done, const BOOL asked[3],
                               const DWORD values[3]);
// [last error][OPT(36) system-info record] (no BOOL).
void EncodeSystemInfoReply(WireSink *sink, DWORD lastError, BOOL asked, const WireSystemInfo &info);
// [last error][BOOL][u32 276][the version record, raw].
void EncodeVersionReply(WireSink *sink, DWORD lastError, BOOL done, const WireVersion &version);
// [last error][BOOL][OPT(24) power record].
void EncodePowerReply(WireSink *sink, DWORD lastError, BOOL done, BOOL asked, const WirePowerStatus &power);
// [last error][u32 n][n UTF-16LE units, no NUL] (no BOOL).
void EncodeSpecialFolderReply(WireSink *sink, DWORD lastError, const WCHAR *path, DWORD units);

#endif
