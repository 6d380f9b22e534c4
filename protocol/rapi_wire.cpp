// RAPI over TCP, byte for byte. Readers never trust a length: every size that
// comes in is checked against what is left of the frame and what was asked.
#include "rapi_wire.h"

#include <string.h>
#include <wchar.h>

namespace {

// These flag words open each optional argument. kPresent also marks, inside an OPT, that data
// follows.
const DWORD kPresent = 1;
const DWORD kAbsent = 0;
const DWORD kReplyHasStatus = 1;   // a reply's first u32: an HRESULT follows

// A failure sticks: GetRaw refuses every later read, so the decoders read all their fields in a
// row and check once at the end.
void Fail(WireSource *source)
{
    source->failed = TRUE;
}

DWORD WireChars(const WCHAR *text)
{
    return static_cast<DWORD>(wcslen(text)) + 1;
}

// A string of `units` code units (with its NUL) from the source: the NUL last
// and nowhere before it, so the device never sees a shorter name than was sent.
// Its length is checked against what is left of the frame before anything is
// taken; the frame's own bound is the string's. A failure leaves `out` empty.
void GetUnits(WireSource *source, DWORD units, std::wstring *out)
{
    out->clear();
    // Halving what is left avoids doubling `units`, which could wrap: 0x80000001 units would
    // double to just 2 bytes and pass.
    if (source->failed || units == 0 || units > SourceLeft(source) / 2) {
        Fail(source);
        return;
    }
    // Room is made only after the check, so a false count cannot ask for more characters than the
    // frame has bytes for.
    out->resize(units - 1);
    for (DWORD i = 0; i < units; ++i) {
        WCHAR unit = GetU16(source);
        // One test catches both an early NUL and a missing last one. For "ab", with 3 units, units
        // 0 and 1 must be nonzero and unit 2 zero.
        if ((unit == 0) != (i + 1 == units)) {
            Fail(source);
            out->clear();
            return;
        }
        if (i + 1 < units) (*out)[i] = unit;
    }
}

// S: [1][chars][UTF-16LE] or [0].
void GetString(WireSource *source, BOOL *present, std::wstring *out)
{
    // A source that has failed also reads as 0, so a cut frame leaves by the absent path; the
    // failure stays in the source for the final check.
    DWORD flag = GetU32(source);
    *present = flag == kPresent;
    out->clear();
    if (flag == kAbsent) return;
    if (flag != kPresent) {
        Fail(source);
        return;
    }
    GetUnits(source, GetU32(source), out);
}

// OS: [1][bytes][1][UTF-16LE] or [0].
void GetOptionalString(WireSource *source, BOOL *present, std::wstring *out)
{
    DWORD flag = GetU32(source);
    *present = flag == kPresent;
    out->clear();
    if (flag == kAbsent) return;
    // The byte count is read before the outer flag is judged, which does no harm, as a wrong flag
    // fails the source anyway. The second flag is read only when the first was right.
    DWORD bytes = GetU32(source);
    if (flag != kPresent || GetU32(source) != kPresent || bytes % 2 != 0) {
        Fail(source);
        return;
    }
    // The count here is in bytes, unlike GetString's: "ab" with its NUL says 6, which makes 3
    // units.
    GetUnits(source, bytes / 2, out);
}

// OUT(n): [1][n][0] or [0]; n is only room asked for, so any n is well formed.
void GetOut(WireSource *source, BOOL *present, DWORD *size)
{
    DWORD flag = GetU32(source);
    *present = flag == kPresent;
    *size = 0;
    if (flag == kAbsent) return;
    *size = GetU32(source);
    // The closing 0 says that no data comes with the request; an OUT with anything else there is
    // malformed.
    if (flag != kPresent || GetU32(source) != 0) Fail(source);
}

// IN(n): [1][n][n bytes] or [0]; the bytes stay inside the payload.
void GetIn(WireSource *source, BOOL *present, const BYTE **data, DWORD *size)
{
    // `data` points into the payload and is not a copy. If the size runs past the frame, `data` is
    // NULL while `size` keeps the claimed number, so the two are to be used only once the source
    // is known not to have failed.
    DWORD flag = GetU32(source);
    *present = flag == kPresent;
    *data = NULL;
    *size = 0;
    if (flag == kAbsent) return;
    if (flag != kPresent) {
        Fail(source);
        return;
    }
    *size = GetU32(source);
    *data = GetRaw(source, *size);
}

// The error for an OUT that must hold a record of `needed` bytes: none when
// it does, ERROR_INSUFFICIENT_BUFFER for too little room, and
// ERROR_INVALID_PARAMETER for no room (unless `mayBeAbsent`) or another size.
DWORD RoomRefusal(BOOL present, DWORD size, DWORD needed, BOOL mayBeAbsent)
{
    if (!present) return mayBeAbsent ? 0 : ERROR_INVALID_PARAMETER;
    // For a record of 4 bytes, room for 2 is too little and room for 8 is a wrong parameter:
    // larger room is refused too.
    if (size < needed) return ERROR_INSUFFICIENT_BUFFER;
    return size == needed ? 0 : ERROR_INVALID_PARAMETER;
}

// The first refusal of several arguments.
void Refuse(WireRequest *request, DWORD error)
{
    // An `error` of 0 changes nothing, so RoomRefusal's result can be passed in without a test.
    if (!request->refusal) request->refusal = error;
}

// The head of an OPT in a reply to an OUT(`asked`) (or to [0] when
// `askedPresent` is FALSE): its size must be the asked size exactly. TRUE
// when its data, the `asked` bytes, follow in the source.
BOOL OptCarriesData(WireSource *source, BOOL askedPresent, DWORD asked)
{
    DWORD flag = GetU32(source);
    if (!askedPresent) {
        if (flag != kAbsent) Fail(source);
        return FALSE;
    }
    // Comparing the size before any data is taken means the callers read just the number of fields
    // they have places for.
    if (flag != kPresent || GetU32(source) != asked) {
        Fail(source);
        return FALSE;
    }
    DWORD hasData = GetU32(source);
    if (hasData != 0 && hasData != kPresent) Fail(source);
    return hasData == kPresent;
}

// The reply's start: [1][HRESULT] with a nonzero HRESULT is a RAPI-level
// failure and must end there; [1][0] or any other first u32 is followed by
// the function's last error and its return value, read here into `answer`.
// Whether the function's fields follow; nothing here says whether they were
// there (the decoder checks once, at its end, with Outcome).
BOOL OpenReply(WireSource *source, WireAnswer *answer)
{
    answer->hresult = S_OK;
    answer->lastError = 0;
    answer->value = 0;
    // If the frame ends right after the 1, the HRESULT reads as 0 and the fields are tried as
    // well; the source has failed by then, and Outcome calls the reply broken.
    if (GetU32(source) == kReplyHasStatus) answer->hresult = static_cast<HRESULT>(GetU32(source));
    if (answer->hresult != S_OK) return FALSE;
    answer->lastError = GetU32(source);
    answer->value = GetU32(source);
    return TRUE;
}

// The one check of a reply read whole: every field there and nothing left
// over; then a RAPI-level failure, or the function's fields when `sound` (the
// decoder's own checks of their values) holds.
ReplyOutcome Outcome(const WireSource *source, const WireAnswer *answer, BOOL sound)
{
    // The framing is judged first, so a nonzero HRESULT with extra bytes after it is a broken
    // reply and not a remote error.
    if (!SourceConsumed(source)) return kReplyBroken;
    if (answer->hresult != S_OK) return kReplyRemoteError;
    return sound ? kReplyAnswered : kReplyBroken;
}

// An OPT that says `size` and carries `carried` bytes of `bytes` (none when NULL).
void PutOptCarrying(WireSink *sink, BOOL present, DWORD size, const void *bytes, DWORD carried)
{
    // Three forms can come out: [0], [1][size][0] and [1][size][1][bytes]. `size` may differ from
    // `carried`, so the stated and the sent length can be set apart.
    PutU32(sink, present ? kPresent : kAbsent);
    if (!present) return;
    PutU32(sink, size);
    PutU32(sink, bytes ? kPresent : 0);
    if (bytes) PutRaw(sink, bytes, carried);
}

void PutUnits(WireSink *sink, const WCHAR *text, DWORD units)
{
    // Adds no NUL and stops at none: the caller's count decides whether the NUL goes along.
    for (DWORD i = 0; i < units; ++i) PutU16(sink, static_cast<WORD>(text[i]));
}

void PutCommand(WireSink *sink, DWORD command)
{
    // Opens a frame that the caller must close with EndFrame; until then its length field reads 0.
    BeginFrame(sink);
    PutU32(sink, command);
}

// Replies from the device start with a first u32 of 0: the fields follow.
void PutReplyStart(WireSink *sink, DWORD lastError)
{
    BeginFrame(sink);
    PutU32(sink, 0);
    PutU32(sink, lastError);
}

}  // namespace

// ---- Sink and source ----

void BeginFrame(WireSink *sink)
{
    // Whatever the sink held is dropped, so a sink holds one frame at a time. The zero keeps the
    // place of the length, which is known only at the end.
    sink->bytes.clear();
    PutU32(sink, 0);
}

void EndFrame(WireSink *sink)
{
    // The length leaves out its own 4 bytes. A close request has a command and a handle, so it
    // says 8 in a frame of 12 bytes.
    SetFrameLength(sink, static_cast<DWORD>(sink->bytes.size() - kFrameLengthBytes));
}

// The sink must already start with a length field. Four bytes replace four, so nothing behind them
// moves, and going through PutU32 keeps the byte order in one place.
void SetFrameLength(WireSink *sink, DWORD length)
{
    WireSink field;
    PutU32(&field, length);
    sink->bytes.replace(0, kFrameLengthBytes, field.bytes);
}

DWORD DecodeFrameLength(const BYTE (&field)[kFrameLengthBytes])
{
    WireSource source = SourceOver(field, kFrameLengthBytes);
    return GetU32(&source);
}

BOOL FrameLengthAcceptable(DWORD length)
{
    // Every payload starts with a u32, a command or a reply's first word, so fewer than 4 bytes
    // cannot be one.
    return length >= 4 && length <= kWireMaxPayload;
}

void PutU16(WireSink *sink, WORD value)
{
    // Low byte first, whatever the order of the machine: 0x1234 goes out as 34 12.
    sink->bytes.push_back(static_cast<char>(value & 0xFF));
    sink->bytes.push_back(static_cast<char>(value >> 8));
}

void PutU32(WireSink *sink, DWORD value)
{
    for (int i = 0; i < 4; ++i) sink->bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void PutRaw(WireSink *sink, const void *bytes, DWORD size)
{
    // With a size of 0 `bytes` is not looked at and may be NULL, as in the reply to a write.
    if (size) sink->bytes.append(static_cast<const char *>(bytes), size);
}

// [0] for no text, else [1]: whether the text's fields follow.
BOOL PutPresence(WireSink *sink, const WCHAR *text)
{
    PutU32(sink, text ? kPresent : kAbsent);
    return text != NULL;
}

// The count is in units with the NUL: "ab" goes out as 1, 3, then three u16. GetString is its
// reader.
void PutString(WireSink *sink, const WCHAR *text)
{
    if (!PutPresence(sink, text)) return;
    DWORD units = WireChars(text);
    PutU32(sink, units);
    PutUnits(sink, text, units);
}

// The count is in bytes and a second flag follows it: "ab" goes out as 1, 6, 1, then three u16.
// GetOptionalString is its reader, and the two string forms cannot stand in for each other.
void PutOptionalString(WireSink *sink, const WCHAR *text)
{
    if (!PutPresence(sink, text)) return;
    DWORD units = WireChars(text);
    PutU32(sink, units * 2);
    PutU32(sink, kPresent);
    PutUnits(sink, text, units);
}

void PutIn(WireSink *sink, const void *bytes, DWORD size)
{
    // NULL means an absent argument, whatever `size` says. An empty but present one needs a
    // pointer that is not NULL, and goes out as [1][0].
    if (!bytes) {
        PutU32(sink, kAbsent);
        return;
    }
    PutU32(sink, kPresent);
    PutU32(sink, size);
    PutRaw(sink, bytes, size);
}

// Only the size of the room travels; the final 0 is the "no data" word that GetOut insists on.
void PutOut(WireSink *sink, BOOL present, DWORD size)
{
    PutU32(sink, present ? kPresent : kAbsent);
    if (!present) return;
    PutU32(sink, size);
    PutU32(sink, 0);
}

void PutOpt(WireSink *sink, BOOL present, DWORD size, const void *bytes)
{
    // With `bytes` NULL the OPT is still present and states its size, but carries no data.
    PutOptCarrying(sink, present, size, bytes, size);
}

// The source only points at `data`, so those bytes must outlive it and every pointer GetRaw gives
// out.
WireSource SourceOver(const void *data, DWORD size)
{
    WireSource source = {static_cast<const BYTE *>(data), size, 0, FALSE};
    return source;
}

const BYTE *GetRaw(WireSource *source, DWORD size)
{
    // The size is compared with what is left, since position + size could wrap. A refused read
    // does not move the position.
    if (source->failed || size > SourceLeft(source)) {
        Fail(source);
        return NULL;
    }
    const BYTE *at = source->data + source->position;
    source->position += size;
    return at;
}

WORD GetU16(WireSource *source)
{
    // A failed read gives 0, just as a real 0 does; only `failed` tells them apart.
    const BYTE *at = GetRaw(source, 2);
    return at ? static_cast<WORD>(at[0] | (at[1] << 8)) : 0;
}

DWORD GetU32(WireSource *source)
{
    const BYTE *at = GetRaw(source, 4);
    if (!at) return 0;
    return static_cast<DWORD>(at[0]) | (static_cast<DWORD>(at[1]) << 8) |
           (static_cast<DWORD>(at[2]) << 16) | (static_cast<DWORD>(at[3]) << 24);
}

DWORD SourceLeft(const WireSource *source)
{
    // Cannot wrap, because GetRaw, the one place that moves the position, never takes it past the
    // size.
    return source->size - source->position;
}

BOOL SourceConsumed(const WireSource *source)
{
    // Leftover bytes count against a message as much as missing ones, so a layout that is longer
    // than expected is also refused.
    return !source->failed && source->position == source->size;
}

BOOL StringFitsWire(const WCHAR *text)
{
    // Strictly less, to leave one unit for the NUL. NULL fits because it goes out as [0].
    return !text || wcslen(text) < kWireMaxChars;
}

// ---- Requests ----

void EncodeCreateFile(WireSink *sink, const WCHAR *path, DWORD access, DWORD share,
                      DWORD disposition, DWORD attributes, DWORD templateFile)
{
    // The order here has to match the kWireCreateFile case of DecodeRequest, with the path last
    // and in the plain string form.
    PutCommand(sink, kWireCreateFile);
    PutU32(sink, access);
    PutU32(sink, share);
    PutU32(sink, disposition);
    PutU32(sink, attributes);
    PutU32(sink, templateFile);
    PutString(sink, path);
    EndFrame(sink);
}

void EncodeReadFile(WireSink *sink, DWORD handle, DWORD count)
{
    PutCommand(sink, kWireReadFile);
    PutU32(sink, handle);
    // A read sends only the room it has. The payload is 24 bytes: command 4, handle 4, this OUT 12
    // and the absent IN 4.
    PutOut(sink, TRUE, count);
    PutIn(sink, NULL, 0);   // no overlapped
    EndFrame(sink);
}

void EncodeWriteFile(WireSink *sink, DWORD handle, const void *bytes, DWORD count)
{
    static const BYTE kNothing = 0;
    PutCommand(sink, kWireWriteFile);
    PutU32(sink, handle);
    // A write of nothing must still have its data argument present, because DecodeRequest refuses
    // an absent one. So a NULL `bytes`, which goes with a `count` of 0, is replaced by a pointer
    // to a byte that is never sent.
    PutIn(sink, bytes ? bytes : &kNothing, count);
    PutIn(sink, NULL, 0);
    EndFrame(sink);
}

void EncodeCloseHandle(WireSink *sink, DWORD handle)
{
    PutCommand(sink, kWireCloseHandle);
    PutU32(sink, handle);
    EndFrame(sink);
}

void EncodeGetFileSize(WireSink *sink, DWORD handle, BOOL askHigh)
{
    PutCommand(sink, kWireGetFileSize);
    PutU32(sink, handle);
    // The choice must be remembered and given to DecodeGetFileSizeReply as `askedHigh`, since the
    // reply's OPT is checked against it.
    PutOut(sink, askHigh, 4);
    EndFrame(sink);
}

void EncodeMoveFile(WireSink *sink, const WCHAR *from, const WCHAR *to)
{
    PutCommand(sink, kWireMoveFile);
    // The names use the optional form here and in the delete and process requests, whereas a file
    // is opened with the plain one.
    PutOptionalString(sink, from);
    PutOptionalString(sink, to);
    EndFrame(sink);
}

void EncodeDeleteFile(WireSink *sink, const WCHAR *path)
{
    PutCommand(sink, kWireDeleteFile);
    PutOptionalString(sink, path);
    EndFrame(sink);
}

void EncodeGetStoreInformation(WireSink *sink)
{
    PutCommand(sink, kWireGetStoreInformation);
    // Two u32, so 8 bytes: the same size that EncodeStoreReply states and DecodeStoreReply expects
    // back.
    PutOut(sink, TRUE, sizeof(STORE_INFORMATION));
    EndFrame(sink);
}

// The security attributes, inheritance, flags, environment, folder and
// start-up information do not travel: seven zeros stand for them.
void EncodeCreateProcess(WireSink *sink, const WCHAR *app, const WCHAR *commandLine)
{
    PutCommand(sink, kWireCreateProcess);
    PutOptionalString(sink, app);
    PutOptionalString(sink, commandLine);
    for (int i = 0; i < 7; ++i) PutU32(sink, 0);
    // Room for the four u32 of the started process, which DecodeCreateProcessReply reads into
    // `process`.
    PutOut(sink, TRUE, 16);
    EndFrame(sink);
}

// ---- Replies, read ----

ReplyOutcome DecodeReadFileReply(const BYTE *payload, DWORD size, DWORD asked, void *buffer,
                                 DWORD *got, WireAnswer *answer)
{
    *got = 0;
    WireSource source = SourceOver(payload, size);
    DWORD count = 0;
    const BYTE *bytes = NULL;
    // Only the place of the bytes is noted here. Nothing reaches the caller's buffer until the
    // whole reply has been checked.
    if (OpenReply(&source, answer)) {
        count = GetU32(&source);
        bytes = GetRaw(&source, count);
    }
    // A reply with more bytes than were asked for is broken even if they are all there, so
    // `buffer` needs room for `asked` bytes and no more.
    ReplyOutcome outcome = Outcome(&source, answer, count <= asked);
    // The function's own return value is not tested here: it is in `answer->value`, and the caller
    // has to look at it to see whether the read succeeded.
    if (outcome == kReplyAnswered && count) {
        memcpy(buffer, bytes, count);
        *got = count;
    }
    return outcome;
}

ReplyOutcome DecodeWriteFileReply(const BYTE *payload, DWORD size, DWORD asked, DWORD *written,
                                  WireAnswer *answer)
{
    *written = 0;
    WireSource source = SourceOver(payload, size);
    // On a RAPI-level failure no count follows, so none is read; reading one would fail the source
    // and turn the remote error into a broken reply.
    DWORD count = OpenReply(&source, answer) ? GetU32(&source) : 0;
    ReplyOutcome outcome = Outcome(&source, answer, count <= asked);
    if (outcome == kReplyAnswered) *written = count;
    return outcome;
}

ReplyOutcome DecodeValueReply(const BYTE *payload, DWORD size, WireAnswer *answer)
{
    WireSource source = SourceOver(payload, size);
    // Whether the fields follow does not matter here, as nothing comes after the return value. Any
    // value is accepted, so its meaning is left to the caller.
    OpenReply(&source, answer);
    return Outcome(&source, answer, TRUE);
}

// A size of 0xFFFFFFFF with an error is a failure; any other low word is an
// answer, and then the high word asked for must be there.
ReplyOutcome DecodeGetFileSizeReply(const BYTE *payload, DWORD size, BOOL askedHigh, DWORD *high,
                                    WireAnswer *answer)
{
    WireSource source = SourceOver(payload, size);
    BOOL carried = FALSE;
    DWORD highWord = 0;
    if (OpenReply(&source, answer)) {
        carried = OptCarriesData(&source, askedHigh, 4);
        if (carried) highWord = GetU32(&source);
    }
    // A low word of 0xFFFFFFFF can be real: a file of 0x1FFFFFFFF bytes has it, with a last error
    // of 0 and a high word of 1.
    BOOL failed = answer->value == 0xFFFFFFFF && answer->lastError != 0;
    // The high word may be missing in two cases: it was not asked for, or the call failed.
    // Otherwise its absence breaks the reply.
    ReplyOutcome outcome = Outcome(&source, answer, !askedHigh || failed || carried);
    // `high` is written only when the word came, so it may be NULL when it was not asked for.
    if (outcome == kReplyAnswered && carried) *high = highWord;
    return outcome;
}

namespace {

// The size of the buffer in DecodeFieldsReply, so a `count` passed there may not exceed it; the
// calls pass 2 and 4.
const DWORD kMostOptFields = 4;

// [last error][BOOL][OPT of `count` u32 fields]: a success must carry the data
// its OPT was asked for; a failure may carry none, and leaves `fields` alone.
ReplyOutcome DecodeFieldsReply(const BYTE *payload, DWORD size, DWORD *fields, DWORD count,
                               WireAnswer *answer)
{
    WireSource source = SourceOver(payload, size);
    BOOL carried = FALSE;
    // The fields are gathered here first, so a reply that breaks off halfway leaves the caller's
    // values untouched.
    DWORD read[kMostOptFields] = {};
    if (OpenReply(&source, answer)) {
        carried = OptCarriesData(&source, TRUE, count * 4);
        for (DWORD i = 0; carried && i < count; ++i) read[i] = GetU32(&source);
    }
    // After a RAPI-level failure the value is 0, so this holds and Outcome reports the remote
    // error.
    ReplyOutcome outcome = Outcome(&source, answer, !answer->value || carried);
    if (outcome == kReplyAnswered && carried)
        for (DWORD i = 0; i < count; ++i) fields[i] = read[i];
    return outcome;
}

}  // namespace

ReplyOutcome DecodeStoreReply(const BYTE *payload, DWORD size, STORE_INFORMATION *store,
                              WireAnswer *answer)
{
    // Starts from the present values because both are written back below: when the reply brings no
    // data, `store` ends as it was.
    DWORD fields[2] = {store->dwStoreSize, store->dwFreeSize};
    ReplyOutcome outcome = DecodeFieldsReply(payload, size, fields, 2, answer);
    store->dwStoreSize = fields[0];
    store->dwFreeSize = fields[1];
    return outcome;
}

ReplyOutcome DecodeCreateProcessReply(const BYTE *payload, DWORD size, DWORD process[4],
                                      WireAnswer *answer)
{
    return DecodeFieldsReply(payload, size, process, 4, answer);
}

// ---- Requests, read ----

BOOL DecodeRequest(const BYTE *payload, DWORD size, WireRequest *request)
{
    // FALSE means the payload is malformed. TRUE with a nonzero `refusal` means it was well formed
    // but its arguments cannot be served; EncodeRefusedReply shapes the answer to that. `data`
    // points into the payload, which must therefore outlive the request.
    WireSource source = SourceOver(payload, size);
    *request = WireRequest();
    // Arguments that are not used are still read into these, because an unread field would leave
    // the source unconsumed.
    BOOL overlapped = FALSE;
    const BYTE *ignored = NULL;
    DWORD ignoredSize = 0;
    request->command = GetU32(&source);
    switch (request->command) {
    case kWireCreateFile:
        request->access = GetU32(&source);
        request->share = GetU32(&source);
        request->disposition = GetU32(&source);
        request->attributes = GetU32(&source);
        request->templateFile = GetU32(&source);
        GetString(&source, &request->hasName, &request->name);
        break;
    case kWireReadFile:
        request->handle = GetU32(&source);
        GetOut(&source, &request->hasOut, &request->outSize);
        // All the arguments are read before any is judged, so a refusal is recorded without
        // disturbing the check of the framing.
        GetIn(&source, &overlapped, &ignored, &ignoredSize);
        // The device reads into a buffer of kWireMaxData; it has no overlapped reads.
        if (!request->hasOut || request->outSize > kWireMaxData || overlapped)
            Refuse(request, ERROR_INVALID_PARAMETER);
        break;
    case kWireWriteFile: {
        BOOL hasData = FALSE;
        request->handle = GetU32(&source);
        GetIn(&source, &hasData, &request->data, &request->dataSize);
        GetIn(&source, &overlapped, &ignored, &ignoredSize);
        // Data that is present with 0 bytes is accepted; only an absent argument is refused.
        if (!hasData || overlapped) Refuse(request, ERROR_INVALID_PARAMETER);
        break;
    }
    case kWireCloseHandle:
        request->handle = GetU32(&source);
        break;
    case kWireGetFileSize:
        request->handle = GetU32(&source);
        GetOut(&source, &request->hasOut, &request->outSize);
        // The high word is optional, so an absent OUT is no error here, while the store and
        // process requests insist on theirs.
        Refuse(request, RoomRefusal(request->hasOut, request->outSize, 4, TRUE));
        break;
    case kWireMoveFile:
        GetOptionalString(&source, &request->hasName, &request->name);
        GetOptionalString(&source, &request->hasSecondName, &request->secondName);
        break;
    case kWireDeleteFile:
        GetOptionalString(&source, &request->hasName, &request->name);
        break;
    case kWireGetStoreInformation:
        GetOut(&source, &request->hasOut, &request->outSize);
        Refuse(request, RoomRefusal(request->hasOut, request->outSize, sizeof(STORE_INFORMATION), FALSE));
        break;
    case kWireCreateProcess:
        GetOptionalString(&source, &request->hasName, &request->name);
        GetOptionalString(&source, &request->hasSecondName, &request->secondName);
        // Skips the seven words that EncodeCreateProcess sends as zeros. Their values are not
        // checked, only that they are there.
        for (int i = 0; i < 7; ++i) GetU32(&source);
        GetOut(&source, &request->hasOut, &request->outSize);
        Refuse(request, RoomRefusal(request->hasOut, request->outSize, 16, FALSE));
        break;
    case kWireFindFirstFile:
        GetString(&source, &request->hasName, &request->name);
        break;
    case kWireFindClose:
        request->handle = GetU32(&source);
        break;
    case kWireFindAllFiles:
        GetString(&source, &request->hasName, &request->name);
        request->value = GetU32(&source);
        break;
    case kWireCreateDirectory: {
        // The device keeps no security attributes: any sent are not used.
        BOOL attributes = FALSE;
        GetOptionalString(&source, &request->hasName, &request->name);
        GetIn(&source, &attributes, &ignored, &ignoredSize);
        break;
    }
    case kWireRemoveDirectory:
        GetOptionalString(&source, &request->hasName, &request->name);
        break;
    case kWireCopyFile:
        GetOptionalString(&source, &request->hasName, &request->name);
        GetOptionalString(&source, &request->hasSecondName, &request->secondName);
        request->value = GetU32(&source);
        break;
    case kWireGetSystemMemoryDivision:
        // Each of the three may be absent on its own. Their flags and sizes are kept one by one
        // because the reply has an OPT for each.
        for (int i = 0; i < 3; ++i) {
            GetOut(&source, &request->hasOuts[i], &request->outSizes[i]);
            Refuse(request, RoomRefusal(request->hasOuts[i], request->outSizes[i], 4, TRUE));
        }
        break;
    case kWireGetSystemInfo:
        GetOut(&source, &request->hasOut, &request->outSize);
        Refuse(request, RoomRefusal(request->hasOut, request->outSize, kWireSystemInfoBytes, TRUE));
        break;
    // The command has no arguments, so any bytes after it make the request malformed.
    case kWireGetVersionEx:
        break;
    case kWireGetSystemPowerStatusEx:
        GetOut(&source, &request->hasOut, &request->outSize);
        Refuse(request, RoomRefusal(request->hasOut, request->outSize, kWirePowerBytes, TRUE));
        request->value = GetU32(&source);
        break;
    case kWireGetSpecialFolderPath:
        request->value = GetU32(&source);
        // The room comes as a plain u32 and not as an OUT, so RoomRefusal has no part in it.
        request->room = GetU32(&source);
        break;
    default:
        // Without this an unknown command that is alone in its payload would count as consumed and
        // well formed.
        Fail(&source);
    }
    return SourceConsumed(&source);
}

// Lists the same commands as the cases of DecodeRequest, and the two must change together. It
// tells an unknown command from a malformed request, for both of which DecodeRequest returns
// FALSE.
BOOL CommandIsServed(DWORD command)
{
    switch (command) {
    case kWireCreateFile: case kWireReadFile: case kWireWriteFile: case kWireCloseHandle:
    case kWireCreateProcess: case kWireMoveFile: case kWireDeleteFile: case kWireGetFileSize:
    case kWireGetStoreInformation: case kWireFindFirstFile: case kWireFindClose:
    case kWireFindAllFiles: case kWireCreateDirectory: case kWireRemoveDirectory:
    case kWireCopyFile: case kWireGetSystemMemoryDivision: case kWireGetSystemInfo:
    case kWireGetVersionEx: case kWireGetSystemPowerStatusEx: case kWireGetSpecialFolderPath:
        return TRUE;
    }
    return FALSE;
}

// ---- Replies, put ----

void EncodeErrorReply(WireSink *sink, HRESULT hresult)
{
    // `hresult` must not be S_OK: OpenReply would take that as a sign that the last error and
    // value follow, and find the frame at its end.
    BeginFrame(sink);
    PutU32(sink, kReplyHasStatus);
    PutU32(sink, static_cast<DWORD>(hresult));
    EndFrame(sink);
}

void EncodeValueReply(WireSink *sink, DWORD lastError, DWORD value)
{
    PutReplyStart(sink, lastError);
    PutU32(sink, value);
    EndFrame(sink);
}

void EncodeReadFileReply(WireSink *sink, DWORD lastError, BOOL done, const void *bytes, DWORD got)
{
    // The count stated and the bytes carried are the same here, so `bytes` must hold `got` bytes.
    WireBlockReply reply = {lastError, static_cast<DWORD>(done), got, static_cast<const BYTE *>(bytes), got};
    EncodeBlockReply(sink, reply);
}

void EncodeWriteFileReply(WireSink *sink, DWORD lastError, BOOL done, DWORD written)
{
    // The count is stated but no bytes follow it. The frame itself does not show this, which is
    // why DecodeBlockReply has to be told.
    WireBlockReply reply = {lastError, static_cast<DWORD>(done), written, NULL, 0};
    EncodeBlockReply(sink, reply);
}

namespace {

// [0][last error][value][OPT of `size` bytes]: the OPT present without data
// when `fields` is NULL.
void PutOptReply(WireSink *sink, DWORD lastError, DWORD value, BOOL present, DWORD size,
                 const WireSink *fields)
{
    // `size` serves both as the stated size and as the number of bytes taken from `fields`, so the
    // sink passed in must hold at least that many.
    WireOptReply reply = {lastError, value, present, size,
                          fields ? reinterpret_cast<const BYTE *>(fields->bytes.data()) : NULL, size};
    EncodeOptReply(sink, reply);
}

}  // namespace

void EncodeGetFileSizeReply(WireSink *sink, DWORD lastError, DWORD low, BOOL askedHigh, DWORD high)
{
    WireSink field;
    PutU32(&field, high);
    // The high word goes along whenever it was asked for, even if the call failed;
    // DecodeGetFileSizeReply accepts it in both cases.
    PutOptReply(sink, lastError, low, askedHigh, 4, &field);
}

void EncodeStoreReply(WireSink *sink, DWORD lastError, BOOL done, const STORE_INFORMATION *store)
{
    WireSink fields;
    PutU32(&fields, store->dwStoreSize);
    PutU32(&fields, store->dwFreeSize);
    // After a failure the OPT still states its 8 bytes but carries none, which DecodeFieldsReply
    // allows when the value is 0.
    PutOptReply(sink, lastError, done, TRUE, 8, done ? &fields : NULL);
}

void EncodeCreateProcessReply(WireSink *sink, DWORD lastError, BOOL done, const DWORD process[4])
{
    WireSink fields;
    for (int i = 0; i < 4; ++i) PutU32(&fields, process[i]);
    PutOptReply(sink, lastError, done, TRUE, 16, done ? &fields : NULL);
}

// A refusal keeps the shape of the command's normal reply, only without data, so that the same
// decoder can read it. The sizes repeat what was asked, because OptCarriesData accepts no other.
void EncodeRefusedReply(WireSink *sink, const WireRequest &request, DWORD lastError)
{
    switch (request.command) {
    case kWireReadFile:
    case kWireWriteFile: {
        WireBlockReply nothing = {lastError, FALSE, 0, NULL, 0};
        EncodeBlockReply(sink, nothing);
        return;
    }
    case kWireGetFileSize:
        // 0xFFFFFFFF reads as a failure only together with a nonzero last error; with 0 it would
        // be taken for a size.
        PutOptReply(sink, lastError, 0xFFFFFFFF, request.hasOut, request.outSize, NULL);
        return;
    case kWireGetSystemMemoryDivision:
        PutReplyStart(sink, lastError);
        PutU32(sink, FALSE);
        for (int i = 0; i < 3; ++i) PutOpt(sink, request.hasOuts[i], request.outSizes[i], NULL);
        EndFrame(sink);
        return;
    case kWireGetSystemInfo:   // no BOOL in its reply
        PutReplyStart(sink, lastError);
        PutOpt(sink, request.hasOut, request.outSize, NULL);
        EndFrame(sink);
        return;
    default:                   // the store, a process start, the power
        // For a store request with room for 4 bytes, refused with ERROR_INSUFFICIENT_BUFFER (122),
        // the words are 0, 122, 0, then the OPT 1, 4, 0.
        PutOptReply(sink, lastError, FALSE, request.hasOut, request.outSize, NULL);
    }
}

void EncodeBlockReply(WireSink *sink, const WireBlockReply &reply)
{
    PutReplyStart(sink, reply.lastError);
    PutU32(sink, reply.done);
    PutU32(sink, reply.count);
    // `carried` decides what is sent, not `count`, so a reply can state a count without bytes.
    PutRaw(sink, reply.bytes, reply.carried);
    EndFrame(sink);
}

// Takes the whole frame with its length field, while the reply decoders further up take the
// payload alone. `bytes` points into `frame`, so it holds only until that sink changes.
BOOL DecodeBlockReply(const WireSink &frame, BOOL carriesBytes, WireBlockReply *reply)
{
    WireSource source = SourceOver(frame.bytes.data(), static_cast<DWORD>(frame.bytes.size()));
    DWORD length = GetU32(&source);
    DWORD first = GetU32(&source);
    reply->lastError = GetU32(&source);
    reply->done = GetU32(&source);
    reply->count = GetU32(&source);
    reply->carried = carriesBytes ? reply->count : 0;
    reply->bytes = GetRaw(&source, reply->carried);
    // Consumption is tested first: a frame shorter than its length field fails there, before the
    // subtraction could wrap. A first word of 1, which announces an HRESULT, is not accepted.
    return SourceConsumed(&source) && length == source.size - kFrameLengthBytes && first == 0;
}

void EncodeOptReply(WireSink *sink, const WireOptReply &reply)
{
    PutReplyStart(sink, reply.lastError);
    PutU32(sink, reply.value);
    // `size` and `carried` go in separately, and with `data` NULL neither the bytes nor their
    // number matter.
    PutOptCarrying(sink, reply.present, reply.size, reply.data, reply.carried);
    EndFrame(sink);
}

BOOL DecodeOptReply(const WireSink &frame, WireOptReply *reply)
{
    WireSource source = SourceOver(frame.bytes.data(), static_cast<DWORD>(frame.bytes.size()));
    DWORD length = GetU32(&source);
    DWORD first = GetU32(&source);
    reply->lastError = GetU32(&source);
    reply->value = GetU32(&source);
    DWORD flag = GetU32(&source);
    reply->present = flag == kPresent;
    // An absent OPT ends after its flag, so the size and the data word are read only for a present
    // one.
    reply->size = reply->present ? GetU32(&source) : 0;
    DWORD hasData = reply->present ? GetU32(&source) : 0;
    // The wire has no separate length for the data: it is taken to be as long as the OPT's stated
    // size, and GetRaw fails if the frame holds less.
    reply->carried = hasData == kPresent ? reply->size : 0;
    reply->data = hasData == kPresent ? GetRaw(&source, reply->carried) : NULL;
    // Other flag values read as absent above and are turned down only here, so the fields count
    // only when this returns TRUE.
    return SourceConsumed(&source) && length == source.size - kFrameLengthBytes && first == 0 &&
           (flag == kAbsent || flag == kPresent) && (hasData == 0 || hasData == kPresent);
}

namespace {

void PutFileTime(WireSink *sink, const FILETIME &time)
{
    // Two u32 with the low one first, so the time reads as one little-endian 64-bit number.
    PutU32(sink, time.dwLowDateTime);
    PutU32(sink, time.dwHighDateTime);
}

// The text need not end within `room`. "ab" gives 3; a name that fills all 260 places gives 260,
// which means 259 characters and a NUL in place of the last.
DWORD UnitsWithNul(const WCHAR *text, DWORD room)
{
    DWORD n = 0;
    while (n + 1 < room && text[n]) ++n;
    return n + 1;
}

}  // namespace

// Appends one record without a frame, so records can pile up in one sink. The flags alone decide
// which fields are there and nothing in the record names them, so a reader needs the same flags.
void PutFindAllRecord(WireSink *sink, const WireFindData &data, DWORD flags)
{
    DWORD nameUnits = UnitsWithNul(data.name, MAX_PATH);
    // The length of the name leads the record, though the name itself comes last, behind the fixed
    // fields.
    if (flags & kFindName) PutU32(sink, nameUnits);
    if (flags & kFindAttributes) PutU32(sink, data.attributes);
    if (flags & kFindCreation) PutFileTime(sink, data.creation);
    if (flags & kFindLastAccess) PutFileTime(sink, data.lastAccess);
    if (flags & kFindLastWrite) PutFileTime(sink, data.lastWrite);
    if (flags & kFindSizeHigh) PutU32(sink, data.sizeHigh);
    if (flags & kFindSizeLow) PutU32(sink, data.sizeLow);
    if (flags & kFindObjectId) PutU32(sink, data.objectId);
    if (flags & kFindName) {
        PutUnits(sink, data.name, nameUnits - 1);
        // The NUL is put by hand because a name that was cut has none at this place in
        // `data.name`.
        PutU16(sink, 0);
    }
}

void EncodeFindFirstFileReply(WireSink *sink, DWORD lastError, DWORD handle, const WireFindData &data)
{
    PutReplyStart(sink, lastError);
    PutU32(sink, handle);
    PutU32(sink, kWireFindDataBytes);
    // Marks where the record begins, so that the padding below is measured from here and not from
    // the start of the frame.
    size_t start = sink->bytes.size();
    PutU32(sink, data.attributes);
    PutFileTime(sink, data.creation);
    PutFileTime(sink, data.lastAccess);
    PutFileTime(sink, data.lastWrite);
    PutU32(sink, data.sizeHigh);
    PutU32(sink, data.sizeLow);
    PutU32(sink, data.objectId);
    DWORD units = UnitsWithNul(data.name, MAX_PATH);
    PutUnits(sink, data.name, units - 1);
    // Fills the record with zeros up to its fixed size. The name went in without its NUL, and this
    // padding supplies it.
    sink->bytes.resize(start + kWireFindDataBytes, '\0');
    EndFrame(sink);
}

void EncodeFindAllFilesReply(WireSink *sink, DWORD count, const std::string &records)
{
    BeginFrame(sink);
    // This reply has no last error, only the first word and the count, so PutReplyStart would put
    // one word too many.
    PutU32(sink, 0);
    PutU32(sink, count);
    // `records` is what PutFindAllRecord made, and `count` must be the number of records in it:
    // nothing here compares the two.
    PutRaw(sink, records.data(), static_cast<DWORD>(records.size()));
    EndFrame(sink);
}

void EncodeMemoryDivisionReply(WireSink *sink, DWORD lastError, BOOL done, const BOOL asked[3],
                               const DWORD values[3])
{
    PutReplyStart(sink, lastError);
    PutU32(sink, done);
    for (int i = 0; i < 3; ++i) {
        WireSink value;
        PutU32(&value, values[i]);
        // Each value has its own OPT: [0] when it was not asked for, [1][4][0] when the call
        // failed, and [1][4][1][value] otherwise.
        PutOpt(sink, asked[i], 4, done ? value.bytes.data() : NULL);
    }
    EndFrame(sink);
}

void EncodeSystemInfoReply(WireSink *sink, DWORD lastError, BOOL asked, const WireSystemInfo &info)
{
    WireSink record;
    PutU16(&record, info.architecture);
    // Fills the 16-bit gap after the architecture, so the u32 fields that follow start at offset 4
    // of the record.
    PutU16(&record, 0);
    PutU32(&record, info.pageSize);
    PutU32(&record, info.lowestAddress);
    PutU32(&record, info.highestAddress);
    PutU32(&record, info.processorMask);
    PutU32(&record, info.processors);
    PutU32(&record, info.processorType);
    PutU32(&record, info.allocationGranularity);
    PutU16(&record, info.level);
    PutU16(&record, info.revision);
    PutReplyStart(sink, lastError);
    // The fields above make 36 bytes, and this takes kWireSystemInfoBytes of them, so a change to
    // the one needs a change to the other. No BOOL goes before the OPT.
    PutOpt(sink, asked, kWireSystemInfoBytes, record.bytes.data());
    EndFrame(sink);
}

void EncodeVersionReply(WireSink *sink, DWORD lastError, BOOL done, const WireVersion &version)
{
    PutReplyStart(sink, lastError);
    PutU32(sink, done);
    PutU32(sink, kWireVersionBytes);
    // The size goes out a second time as the first field of the record. From here on the record
    // has five u32 and 128 units, 20 + 256 = 276 bytes.
    PutU32(sink, kWireVersionBytes);
    PutU32(sink, version.major);
    PutU32(sink, version.minor);
    PutU32(sink, version.build);
    PutU32(sink, version.platform);
    // All 128 units are sent whatever the text's length, so whatever stands behind its NUL travels
    // too.
    PutUnits(sink, version.text, 128);
    EndFrame(sink);
}

void EncodePowerReply(WireSink *sink, DWORD lastError, BOOL done, BOOL asked, const WirePowerStatus &power)
{
    WireSink record;
    // The zero bytes here and in `backup` round each group up to 4 bytes, so the u32 fields stay
    // at multiples of 4. The whole record is 24 bytes.
    BYTE head[4] = {power.acLine, power.batteryFlag, power.batteryPercent, 0};
    PutRaw(&record, head, 4);
    PutU32(&record, power.lifeTime);
    PutU32(&record, power.fullLifeTime);
    BYTE backup[4] = {0, power.backupFlag, power.backupPercent, 0};
    PutRaw(&record, backup, 4);
    PutU32(&record, power.backupLifeTime);
    PutU32(&record, power.backupFullLifeTime);
    // A failed call sends the OPT without the record, and a caller that did not ask gets [0]
    // either way.
    PutOptReply(sink, lastError, done, asked, kWirePowerBytes, done ? &record : NULL);
}

void EncodeSpecialFolderReply(WireSink *sink, DWORD lastError, const WCHAR *path, DWORD units)
{
    PutReplyStart(sink, lastError);
    // The count is sent as given, so the caller decides whether the NUL is in it. With 0 units
    // only this word follows the last error, and `path` is not read.
    PutU32(sink, units);
    PutUnits(sink, path, units);
    EndFrame(sink);
}
