// RAPI over TCP, the desktop's side: the requests of the nine remote calls
// setup.exe makes, put as whole frames, and their replies decoded and
// checked before anything reaches the caller. Only the wire provider links it.
#ifndef PROTOCOL_RAPI_DESKTOP_H
#define PROTOCOL_RAPI_DESKTOP_H

#include <windows.h>

#include "../platform/rapi_abi.h"
#include "rapi_commands.h"
#include "wire_bytes.h"

// The longest string the desktop sends, in UTF-16 code units with its NUL.
const DWORD kWireMaxChars = 1024;
// Whether a string fits a request, its NUL not counted; NULL fits.
BOOL StringFitsWire(const WCHAR *text);

// ---- Requests (whole frames, length first) ----
// The strings travel as S ([1][chars with NUL][UTF-16LE with NUL]) or OS
// ([1][bytes with NUL][1][UTF-16LE with NUL]), [0] for NULL; a buffer to
// fill as OUT(n) ([1][n][0]), one to send as IN(n) ([1][n][n bytes]).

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

// ---- Replies (the payload, after its length) ----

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

#endif
