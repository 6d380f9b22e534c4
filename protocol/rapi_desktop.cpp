// The desktop's requests, byte for byte, and its readers of the replies,
// which never trust a length: every size that comes in is checked against
// what is left of the frame and what was asked.
#include "rapi_desktop.h"

#include <string.h>
#include <wchar.h>

namespace {

DWORD WireChars(const WCHAR *text)
{
    return static_cast<DWORD>(wcslen(text)) + 1;
}

void PutUnits(WireSink *sink, const WCHAR *text, DWORD units)
{
    for (DWORD i = 0; i < units; ++i) PutU16(sink, static_cast<WORD>(text[i]));
}

// [0] for no text, else [1]: whether the text's fields follow.
BOOL PutPresence(WireSink *sink, const WCHAR *text)
{
    PutU32(sink, text ? kWirePresent : kWireAbsent);
    return text != NULL;
}

// S: [1][chars with NUL][UTF-16LE with NUL], or [0] for NULL.
void PutString(WireSink *sink, const WCHAR *text)
{
    if (!PutPresence(sink, text)) return;
    DWORD units = WireChars(text);
    PutU32(sink, units);
    PutUnits(sink, text, units);
}

// OS: [1][bytes with NUL][1][UTF-16LE with NUL], or [0] for NULL.
void PutOptionalString(WireSink *sink, const WCHAR *text)
{
    if (!PutPresence(sink, text)) return;
    DWORD units = WireChars(text);
    PutU32(sink, units * 2);
    PutU32(sink, kWirePresent);
    PutUnits(sink, text, units);
}

// IN(n): [1][n][n bytes], or [0] for NULL.
void PutIn(WireSink *sink, const void *bytes, DWORD size)
{
    if (!bytes) {
        PutU32(sink, kWireAbsent);
        return;
    }
    PutU32(sink, kWirePresent);
    PutU32(sink, size);
    PutRaw(sink, bytes, size);
}

// OUT(n): [1][n][0], or [0] for NULL.
void PutOut(WireSink *sink, BOOL present, DWORD size)
{
    PutU32(sink, present ? kWirePresent : kWireAbsent);
    if (!present) return;
    PutU32(sink, size);
    PutU32(sink, 0);
}

void PutCommand(WireSink *sink, DWORD command)
{
    BeginFrame(sink);
    PutU32(sink, command);
}

// The head of an OPT in a reply to an OUT(`asked`) (or to [0] when
// `askedPresent` is FALSE): its size must be the asked size exactly. TRUE
// when its data, the `asked` bytes, follow in the source.
BOOL OptCarriesData(WireSource *source, BOOL askedPresent, DWORD asked)
{
    DWORD flag = GetU32(source);
    if (!askedPresent) {
        if (flag != kWireAbsent) FailSource(source);
        return FALSE;
    }
    if (flag != kWirePresent || GetU32(source) != asked) {
        FailSource(source);
        return FALSE;
    }
    DWORD hasData = GetU32(source);
    if (hasData != 0 && hasData != kWirePresent) FailSource(source);
    return hasData == kWirePresent;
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
    if (GetU32(source) == kWireReplyHasStatus) answer->hresult = static_cast<HRESULT>(GetU32(source));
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
    if (!SourceConsumed(source)) return kReplyBroken;
    if (answer->hresult != S_OK) return kReplyRemoteError;
    return sound ? kReplyAnswered : kReplyBroken;
}

const DWORD kMostOptFields = 4;

// [last error][BOOL][OPT of `count` u32 fields]: a success must carry the data
// its OPT was asked for; a failure may carry none, and leaves `fields` alone.
ReplyOutcome DecodeFieldsReply(const BYTE *payload, DWORD size, DWORD *fields, DWORD count,
                               WireAnswer *answer)
{
    WireSource source = SourceOver(payload, size);
    BOOL carried = FALSE;
    DWORD read[kMostOptFields] = {};
    if (OpenReply(&source, answer)) {
        carried = OptCarriesData(&source, TRUE, count * 4);
        for (DWORD i = 0; carried && i < count; ++i) read[i] = GetU32(&source);
    }
    ReplyOutcome outcome = Outcome(&source, answer, !answer->value || carried);
    if (outcome == kReplyAnswered && carried)
        for (DWORD i = 0; i < count; ++i) fields[i] = read[i];
    return outcome;
}

}  // namespace

BOOL StringFitsWire(const WCHAR *text)
{
    return !text || wcslen(text) < kWireMaxChars;
}

// ---- Requests ----

void EncodeCreateFile(WireSink *sink, const WCHAR *path, DWORD access, DWORD share,
                      DWORD disposition, DWORD attributes, DWORD templateFile)
{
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
    PutOut(sink, TRUE, count);
    PutIn(sink, NULL, 0);   // no overlapped
    EndFrame(sink);
}

void EncodeWriteFile(WireSink *sink, DWORD handle, const void *bytes, DWORD count)
{
    static const BYTE kNothing = 0;
    PutCommand(sink, kWireWriteFile);
    PutU32(sink, handle);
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
    PutOut(sink, askHigh, 4);
    EndFrame(sink);
}

void EncodeMoveFile(WireSink *sink, const WCHAR *from, const WCHAR *to)
{
    PutCommand(sink, kWireMoveFile);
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
    PutOut(sink, TRUE, 16);
    EndFrame(sink);
}

// ---- Replies ----

ReplyOutcome DecodeReadFileReply(const BYTE *payload, DWORD size, DWORD asked, void *buffer,
                                 DWORD *got, WireAnswer *answer)
{
    *got = 0;
    WireSource source = SourceOver(payload, size);
    DWORD count = 0;
    const BYTE *bytes = NULL;
    if (OpenReply(&source, answer)) {
        count = GetU32(&source);
        bytes = GetRaw(&source, count);
    }
    ReplyOutcome outcome = Outcome(&source, answer, count <= asked);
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
    DWORD count = OpenReply(&source, answer) ? GetU32(&source) : 0;
    ReplyOutcome outcome = Outcome(&source, answer, count <= asked);
    if (outcome == kReplyAnswered) *written = count;
    return outcome;
}

ReplyOutcome DecodeValueReply(const BYTE *payload, DWORD size, WireAnswer *answer)
{
    WireSource source = SourceOver(payload, size);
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
    BOOL failed = answer->value == 0xFFFFFFFF && answer->lastError != 0;
    ReplyOutcome outcome = Outcome(&source, answer, !askedHigh || failed || carried);
    if (outcome == kReplyAnswered && carried) *high = highWord;
    return outcome;
}

ReplyOutcome DecodeStoreReply(const BYTE *payload, DWORD size, STORE_INFORMATION *store,
                              WireAnswer *answer)
{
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
