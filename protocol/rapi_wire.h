// The device's remote calls as bytes: RAPI over TCP as a Windows CE 2.x or 3.x
// device speaks it on port 990. Plain functions, no sockets: a sink that a
// message is put into field by field, a source over received bytes whose reads
// never run past its end (a read that would sets a sticky failure and yields
// zero), the requests of the nine remote functions, and their replies decoded
// and checked. Both ends use it: the wire provider puts requests and reads
// replies, the emulated device reads requests and puts replies.
//
// Every message, both ways, is [u32 length of what follows][payload], all
// integers little-endian. A frame longer than kWireMaxPayload is refused
// before anything is read of it.
#ifndef PROTOCOL_RAPI_WIRE_H
#define PROTOCOL_RAPI_WIRE_H

#include <windows.h>

#include <string>

#include "../platform/rapi_abi.h"

// The largest read or write one call carries: the clients of these devices
// used 4 to 64 KiB, setup.exe 4096 bytes.
const DWORD kWireMaxData = 65536;
// The largest payload accepted either way: the largest data and its fields.
const DWORD kWireMaxPayload = kWireMaxData + 64;
// The longest string the desktop sends, in UTF-16 code units with its NUL.
// The device takes any string its frame holds.
const DWORD kWireMaxChars = 1024;

enum WireCommand {
    kWireCreateFile = 0x05,
    kWireReadFile = 0x06,
    kWireWriteFile = 0x07,
    kWireCloseHandle = 0x08,
    kWireCreateProcess = 0x19,
    kWireMoveFile = 0x1A,
    kWireDeleteFile = 0x1C,
    kWireGetFileSize = 0x1D,
    kWireGetStoreInformation = 0x29,
    // Served by the device for other clients (listers, copiers, status tools).
    kWireFindFirstFile = 0x00,
    kWireFindClose = 0x02,
    kWireFindAllFiles = 0x09,
    kWireCreateDirectory = 0x17,
    kWireRemoveDirectory = 0x18,
    kWireCopyFile = 0x1B,
    kWireGetSystemMemoryDivision = 0x28,
    kWireGetSystemInfo = 0x2F,
    kWireGetVersionEx = 0x3B,
    kWireGetSystemPowerStatusEx = 0x41,
    kWireGetSpecialFolderPath = 0x44,
};

// The RAPI-level failure a device sends for a command it does not serve.
const HRESULT kWireNotServed = static_cast<HRESULT>(0x80004001);  // E_NOTIMPL
// Sizes of the records the added commands carry.
const DWORD kWireFindDataBytes = 560;
const DWORD kWireSystemInfoBytes = 36;
const DWORD kWireVersionBytes = 276;
const DWORD kWirePowerBytes = 24;

// Bytes being put together; `bytes` holds the frame, its length first.
struct WireSink {
    std::string bytes;
};

// Bytes received; `failed` sticks once a read would have run past the end or
// a field was malformed.
struct WireSource {
    const BYTE *data;
    DWORD size;
    DWORD position;
    BOOL failed;
};

// Framing: a frame's length field is filled in at its end.
const DWORD kFrameLengthBytes = 4;
void BeginFrame(WireSink *sink);
void EndFrame(WireSink *sink);
// The length field says `length`, whatever follows it: EndFrame's, or a lie.
void SetFrameLength(WireSink *sink, DWORD length);
// The length field of a frame, received whole before its payload.
DWORD DecodeFrameLength(const BYTE (&field)[kFrameLengthBytes]);
BOOL FrameLengthAcceptable(DWORD length);

void PutU16(WireSink *sink, WORD value);
void PutU32(WireSink *sink, DWORD value);
void PutRaw(WireSink *sink, const void *bytes, DWORD size);
// S: [1][chars with NUL][UTF-16LE with NUL], or [0] for NULL.
void PutString(WireSink *sink, const WCHAR *text);
// OS: [1][bytes with NUL][1][UTF-16LE with NUL], or [0] for NULL.
void PutOptionalString(WireSink *sink, const WCHAR *text);
// IN(n): [1][n][n bytes], or [0] for NULL.
void PutIn(WireSink *sink, const void *bytes, DWORD size);
// OUT(n): [1][n][0], or [0] for NULL.
void PutOut(WireSink *sink, BOOL present, DWORD size);
// OPT: [1][n][1][n bytes] with data, [1][n][0] present without, [0] absent.
void PutOpt(WireSink *sink, BOOL present, DWORD size, const void *bytes);

WireSource SourceOver(const void *data, DWORD size);
WORD GetU16(WireSource *source);
DWORD GetU32(WireSource *source);
// A pointer to `size` bytes inside the source, or NULL (and failed).
const BYTE *GetRaw(WireSource *source, DWORD size);
// The bytes not read yet.
DWORD SourceLeft(const WireSource *source);
// Whether every field read was there and nothing is left over.
BOOL SourceConsumed(const WireSource *source);

// The longest string a request may carry, without its NUL; NULL counts 0.
BOOL StringFitsWire(const WCHAR *text);

// ---- Requests, as the desktop puts them (whole frames, length first) ----

void EncodeCreateFile(WireSink *sink, const WCHAR *path, DWORD access, DWORD share,
                      DWORD disposition, DWORD attributes, DWORD templateFile);
void EncodeReadFile(WireSink *sink, DWORD handle, DWORD count);
void EncodeWriteFile(WireSink *sink, DWORD handle, const void *bytes, DWORD count);
void EncodeCloseHandle(WireSink *sink, DWORD handle);
void EncodeGetFileSize(WireSink *sink, DWORD handle, BOOL askHigh);
void EncodeMoveFile(WireSink *sink, const WCHAR *from, const WCHAR *to);
void EncodeDeleteFile(WireSink *sink, const WCHAR *path);
void EncodeGetStoreInformation(WireSink *sink);
void EncodeCreateProcess(WireSink *sink, const WCHAR *app, const WCHAR *commandLine);

// ---- Replies, as the desktop reads them (the payload, after its length) ----

enum ReplyOutcome {
    kReplyAnswered,     // the function's fields, checked: `value` and `lastError` hold
    kReplyRemoteError,  // a well-formed RAPI-level failure: `hresult` holds
    kReplyBroken,       // anything else: the session cannot be trusted any more
};

struct WireAnswer {
    DWORD lastError;
    DWORD value;        // handle, BOOL or low size word
    HRESULT hresult;
};

// The bytes land in `buffer` (room for `asked`) only once the whole reply checks.
ReplyOutcome DecodeReadFileReply(const BYTE *payload, DWORD size, DWORD asked, void *buffer,
                                 DWORD *got, WireAnswer *answer);
ReplyOutcome DecodeWriteFileReply(const BYTE *payload, DWORD size, DWORD asked, DWORD *written,
                                  WireAnswer *answer);
// CeCreateFile (the handle), CeCloseHandle, CeMoveFile, CeDeleteFile (a BOOL):
// the last error and one value.
ReplyOutcome DecodeValueReply(const BYTE *payload, DWORD size, WireAnswer *answer);
ReplyOutcome DecodeGetFileSizeReply(const BYTE *payload, DWORD size, BOOL askedHigh, DWORD *high,
                                    WireAnswer *answer);
ReplyOutcome DecodeStoreReply(const BYTE *payload, DWORD size, STORE_INFORMATION *store,
                              WireAnswer *answer);
// `process` gets process, thread, process id, thread id.
ReplyOutcome DecodeCreateProcessReply(const BYTE *payload, DWORD size, DWORD process[4],
                                      WireAnswer *answer);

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

// FALSE for anything but one well-formed request of the commands above,
// consumed exactly.
BOOL DecodeRequest(const BYTE *payload, DWORD size, WireRequest *request);
// Whether the device serves `command` at all: one it does not is answered
// with kWireNotServed, one it serves that does not decode ends the session.
BOOL CommandIsServed(DWORD command);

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
// start, a size and a power question, and their refusals. The OPT, when
// present, says `size` and carries `carried` bytes of `data` (NULL: none).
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
