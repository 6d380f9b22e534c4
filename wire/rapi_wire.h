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
#ifndef WIRE_RAPI_WIRE_H
#define WIRE_RAPI_WIRE_H

#include <windows.h>

#include <string>

#include "../platform/rapi_abi.h"

// The largest read or write one call carries: the clients of these devices
// used 4 to 64 KiB, setup.exe 4096 bytes.
const DWORD kWireMaxData = 65536;
// The largest payload accepted either way: the largest data and its fields.
const DWORD kWireMaxPayload = kWireMaxData + 64;
// The longest string carried, in UTF-16 code units with its NUL.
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
};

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
void BeginFrame(WireSink *sink);
void EndFrame(WireSink *sink);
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
    DWORD access, share, disposition, attributes, templateFile;
    BOOL  hasName, hasSecondName;          // NULL strings arrive as absent
    WCHAR name[kWireMaxChars];             // path, old name, application
    WCHAR secondName[kWireMaxChars];       // new name, command line
    const BYTE *data;                      // a write's bytes, inside the payload
    DWORD dataSize;
    BOOL  hasOut;                          // an OUT asked for room
    DWORD outSize;
};

// FALSE for anything but one well-formed request of the nine, consumed exactly.
BOOL DecodeRequest(const BYTE *payload, DWORD size, WireRequest *request);

// ---- Replies, as the device puts them (whole frames) ----

void EncodeErrorReply(WireSink *sink, HRESULT hresult);
void EncodeValueReply(WireSink *sink, DWORD lastError, DWORD value);
void EncodeReadFileReply(WireSink *sink, DWORD lastError, BOOL done, const void *bytes, DWORD got);
void EncodeWriteFileReply(WireSink *sink, DWORD lastError, BOOL done, DWORD written);
void EncodeGetFileSizeReply(WireSink *sink, DWORD lastError, DWORD low, BOOL askedHigh, DWORD high);
void EncodeStoreReply(WireSink *sink, DWORD lastError, BOOL done, const STORE_INFORMATION *store);
void EncodeCreateProcessReply(WireSink *sink, DWORD lastError, BOOL done, const DWORD process[4]);

// ---- A locked device's password (its port 990 and the connection manager's) ----

// The password's form on the wire: [u16 length in bytes][UTF-16LE with its
// NUL, every byte XORed with the device's key].
void EncodePassword(WireSink *sink, const WCHAR *password, BYTE key);
// Whether the `size` bytes after the length field hold `password` in that form.
BOOL PasswordMatches(const BYTE *bytes, DWORD size, const WCHAR *password, BYTE key);

#endif
