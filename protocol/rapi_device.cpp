// The device's reading of requests, as strict as the desktop's reading of
// replies: every size that comes in is checked against what is left of the
// frame before anything is taken. Its replies, byte for byte.
#include "rapi_device.h"

#include <string.h>
#include <wchar.h>

namespace {

// A string of `units` code units (with its NUL) from the source: the NUL last
// and nowhere before it, so the device never sees a shorter name than was sent.
// Its length is checked against what is left of the frame before anything is
// taken; the frame's own bound is the string's. A failure leaves `out` empty.
void GetUnits(WireSource *source, DWORD units, std::wstring *out)
{
    out->clear();
    if (source->failed || units == 0 || units > SourceLeft(source) / 2) {
        FailSource(source);
        return;
    }
    out->resize(units - 1);
    for (DWORD i = 0; i < units; ++i) {
        WCHAR unit = GetU16(source);
        if ((unit == 0) != (i + 1 == units)) {
            FailSource(source);
            out->clear();
            return;
        }
        if (i + 1 < units) (*out)[i] = unit;
    }
}

// S: [1][chars][UTF-16LE] or [0].
void GetString(WireSource *source, BOOL *present, std::wstring *out)
{
    DWORD flag = GetU32(source);
    *present = flag == kWirePresent;
    out->clear();
    if (flag == kWireAbsent) return;
    if (flag != kWirePresent) {
        FailSource(source);
        return;
    }
    GetUnits(source, GetU32(source), out);
}

// OS: [1][bytes][1][UTF-16LE] or [0].
void GetOptionalString(WireSource *source, BOOL *present, std::wstring *out)
{
    DWORD flag = GetU32(source);
    *present = flag == kWirePresent;
    out->clear();
    if (flag == kWireAbsent) return;
    DWORD bytes = GetU32(source);
    if (flag != kWirePresent || GetU32(source) != kWirePresent || bytes % 2 != 0) {
        FailSource(source);
        return;
    }
    GetUnits(source, bytes / 2, out);
}

// OUT(n): [1][n][0] or [0]; n is only room asked for, so any n is well formed.
void GetOut(WireSource *source, BOOL *present, DWORD *size)
{
    DWORD flag = GetU32(source);
    *present = flag == kWirePresent;
    *size = 0;
    if (flag == kWireAbsent) return;
    *size = GetU32(source);
    if (flag != kWirePresent || GetU32(source) != 0) FailSource(source);
}

// IN(n): [1][n][n bytes] or [0]; the bytes stay inside the payload.
void GetIn(WireSource *source, BOOL *present, const BYTE **data, DWORD *size)
{
    DWORD flag = GetU32(source);
    *present = flag == kWirePresent;
    *data = NULL;
    *size = 0;
    if (flag == kWireAbsent) return;
    if (flag != kWirePresent) {
        FailSource(source);
        return;
    }
    *size = GetU32(source);
    *data = GetRaw(source, *size);
}

// An IN whose bytes the device does not use; whether one was sent.
BOOL GetIgnoredIn(WireSource *source)
{
    BOOL present = FALSE;
    const BYTE *ignored = NULL;
    DWORD size = 0;
    GetIn(source, &present, &ignored, &size);
    return present;
}

// The error for an OUT that must hold a record of `needed` bytes: none when
// it does, ERROR_INSUFFICIENT_BUFFER for too little room, and
// ERROR_INVALID_PARAMETER for no room (unless `mayBeAbsent`) or another size.
DWORD RoomRefusal(BOOL present, DWORD size, DWORD needed, BOOL mayBeAbsent)
{
    if (!present) return mayBeAbsent ? 0 : ERROR_INVALID_PARAMETER;
    if (size < needed) return ERROR_INSUFFICIENT_BUFFER;
    return size == needed ? 0 : ERROR_INVALID_PARAMETER;
}

// The first refusal of several arguments.
void Refuse(WireRequest *request, DWORD error)
{
    if (!request->refusal) request->refusal = error;
}

// The one OUT of a request, which must hold `needed` bytes.
void GetRoom(WireSource *source, WireRequest *request, DWORD needed, BOOL mayBeAbsent)
{
    GetOut(source, &request->hasOut, &request->outSize);
    Refuse(request, RoomRefusal(request->hasOut, request->outSize, needed, mayBeAbsent));
}

void GetFirstName(WireSource *source, WireRequest *request)
{
    GetOptionalString(source, &request->hasName, &request->name);
}

void GetBothNames(WireSource *source, WireRequest *request)
{
    GetOptionalString(source, &request->hasName, &request->name);
    GetOptionalString(source, &request->hasSecondName, &request->secondName);
}

// ---- Each command's arguments, after its number; Get<Name>Arguments for
// each row of the table ----

void GetCreateFileArguments(WireSource *source, WireRequest *request)
{
    request->access = GetU32(source);
    request->share = GetU32(source);
    request->disposition = GetU32(source);
    request->attributes = GetU32(source);
    request->templateFile = GetU32(source);
    GetString(source, &request->hasName, &request->name);
}

// The device reads into a buffer of kWireMaxData; it has no overlapped reads.
void GetReadFileArguments(WireSource *source, WireRequest *request)
{
    request->handle = GetU32(source);
    GetOut(source, &request->hasOut, &request->outSize);
    BOOL overlapped = GetIgnoredIn(source);
    if (!request->hasOut || request->outSize > kWireMaxData || overlapped)
        Refuse(request, ERROR_INVALID_PARAMETER);
}

void GetWriteFileArguments(WireSource *source, WireRequest *request)
{
    BOOL hasData = FALSE;
    request->handle = GetU32(source);
    GetIn(source, &hasData, &request->data, &request->dataSize);
    BOOL overlapped = GetIgnoredIn(source);
    if (!hasData || overlapped) Refuse(request, ERROR_INVALID_PARAMETER);
}

void GetCloseHandleArguments(WireSource *source, WireRequest *request)
{
    request->handle = GetU32(source);
}

void GetCreateProcessArguments(WireSource *source, WireRequest *request)
{
    GetBothNames(source, request);
    for (int i = 0; i < 7; ++i) GetU32(source);
    GetRoom(source, request, 16, FALSE);
}

void GetMoveFileArguments(WireSource *source, WireRequest *request)
{
    GetBothNames(source, request);
}

void GetDeleteFileArguments(WireSource *source, WireRequest *request)
{
    GetFirstName(source, request);
}

void GetGetFileSizeArguments(WireSource *source, WireRequest *request)
{
    request->handle = GetU32(source);
    GetRoom(source, request, 4, TRUE);
}

void GetGetStoreInformationArguments(WireSource *source, WireRequest *request)
{
    GetRoom(source, request, sizeof(STORE_INFORMATION), FALSE);
}

void GetFindFirstFileArguments(WireSource *source, WireRequest *request)
{
    GetString(source, &request->hasName, &request->name);
}

void GetFindCloseArguments(WireSource *source, WireRequest *request)
{
    request->handle = GetU32(source);
}

void GetFindAllFilesArguments(WireSource *source, WireRequest *request)
{
    GetString(source, &request->hasName, &request->name);
    request->value = GetU32(source);
}

// The device keeps no security attributes: any sent are not used.
void GetCreateDirectoryArguments(WireSource *source, WireRequest *request)
{
    GetFirstName(source, request);
    GetIgnoredIn(source);
}

void GetRemoveDirectoryArguments(WireSource *source, WireRequest *request)
{
    GetFirstName(source, request);
}

void GetCopyFileArguments(WireSource *source, WireRequest *request)
{
    GetBothNames(source, request);
    request->value = GetU32(source);
}

void GetGetSystemMemoryDivisionArguments(WireSource *source, WireRequest *request)
{
    for (int i = 0; i < 3; ++i) {
        GetOut(source, &request->hasOuts[i], &request->outSizes[i]);
        Refuse(request, RoomRefusal(request->hasOuts[i], request->outSizes[i], 4, TRUE));
    }
}

void GetGetSystemInfoArguments(WireSource *source, WireRequest *request)
{
    GetRoom(source, request, kWireSystemInfoBytes, TRUE);
}

void GetGetVersionExArguments(WireSource *, WireRequest *)
{
}

void GetGetSystemPowerStatusExArguments(WireSource *source, WireRequest *request)
{
    GetRoom(source, request, kWirePowerBytes, TRUE);
    request->value = GetU32(source);
}

void GetGetSpecialFolderPathArguments(WireSource *source, WireRequest *request)
{
    request->value = GetU32(source);
    request->room = GetU32(source);
}

// ---- Replies ----

// An OPT that says `size` and carries `carried` bytes of `bytes` (none when NULL).
void PutOptCarrying(WireSink *sink, BOOL present, DWORD size, const void *bytes, DWORD carried)
{
    PutU32(sink, present ? kWirePresent : kWireAbsent);
    if (!present) return;
    PutU32(sink, size);
    PutU32(sink, bytes ? kWirePresent : 0);
    if (bytes) PutRaw(sink, bytes, carried);
}

// OPT: [1][n][1][n bytes] with data, [1][n][0] present without, [0] absent.
void PutOpt(WireSink *sink, BOOL present, DWORD size, const void *bytes)
{
    PutOptCarrying(sink, present, size, bytes, size);
}

void PutUnits(WireSink *sink, const WCHAR *text, DWORD units)
{
    for (DWORD i = 0; i < units; ++i) PutU16(sink, static_cast<WORD>(text[i]));
}

// Replies from the device start with a first u32 of 0: the fields follow.
void PutReplyStart(WireSink *sink, DWORD lastError)
{
    BeginFrame(sink);
    PutU32(sink, 0);
    PutU32(sink, lastError);
}

// [0][last error][value][OPT of `size` bytes]: the OPT present without data
// when `fields` is NULL.
void PutOptReply(WireSink *sink, DWORD lastError, DWORD value, BOOL present, DWORD size,
                 const WireSink *fields)
{
    WireOptReply reply = {lastError, value, present, size,
                          fields ? reinterpret_cast<const BYTE *>(fields->bytes.data()) : NULL, size};
    EncodeOptReply(sink, reply);
}

void PutFileTime(WireSink *sink, const FILETIME &time)
{
    PutU32(sink, time.dwLowDateTime);
    PutU32(sink, time.dwHighDateTime);
}

DWORD UnitsWithNul(const WCHAR *text, DWORD room)
{
    DWORD n = 0;
    while (n + 1 < room && text[n]) ++n;
    return n + 1;
}

}  // namespace

// ---- Requests ----

BOOL DecodeRequest(const BYTE *payload, DWORD size, WireRequest *request)
{
    WireSource source = SourceOver(payload, size);
    *request = WireRequest();
    request->command = GetU32(&source);
    switch (request->command) {
#define RAPI_READ_ARGUMENTS(name, number, call) \
    case kWire##name: Get##name##Arguments(&source, request); break;
    RAPI_COMMANDS(RAPI_READ_ARGUMENTS)
#undef RAPI_READ_ARGUMENTS
    default:
        FailSource(&source);
    }
    return SourceConsumed(&source);
}

BOOL CommandIsServed(DWORD command)
{
    switch (command) {
#define RAPI_SERVED(name, number, call) case kWire##name:
    RAPI_COMMANDS(RAPI_SERVED)
#undef RAPI_SERVED
        return TRUE;
    }
    return FALSE;
}

const char *CommandName(DWORD command)
{
    switch (command) {
#define RAPI_NAME(name, number, call) case kWire##name: return call;
    RAPI_COMMANDS(RAPI_NAME)
#undef RAPI_NAME
    }
    return "(unknown)";
}

// ---- Replies ----

void EncodeErrorReply(WireSink *sink, HRESULT hresult)
{
    BeginFrame(sink);
    PutU32(sink, kWireReplyHasStatus);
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
    WireBlockReply reply = {lastError, static_cast<DWORD>(done), got, static_cast<const BYTE *>(bytes), got};
    EncodeBlockReply(sink, reply);
}

void EncodeWriteFileReply(WireSink *sink, DWORD lastError, BOOL done, DWORD written)
{
    WireBlockReply reply = {lastError, static_cast<DWORD>(done), written, NULL, 0};
    EncodeBlockReply(sink, reply);
}

void EncodeGetFileSizeReply(WireSink *sink, DWORD lastError, DWORD low, BOOL askedHigh, DWORD high)
{
    WireSink field;
    PutU32(&field, high);
    PutOptReply(sink, lastError, low, askedHigh, 4, &field);
}

void EncodeStoreReply(WireSink *sink, DWORD lastError, BOOL done, const STORE_INFORMATION *store)
{
    WireSink fields;
    PutU32(&fields, store->dwStoreSize);
    PutU32(&fields, store->dwFreeSize);
    PutOptReply(sink, lastError, done, TRUE, 8, done ? &fields : NULL);
}

void EncodeCreateProcessReply(WireSink *sink, DWORD lastError, BOOL done, const DWORD process[4])
{
    WireSink fields;
    for (int i = 0; i < 4; ++i) PutU32(&fields, process[i]);
    PutOptReply(sink, lastError, done, TRUE, 16, done ? &fields : NULL);
}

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
        PutOptReply(sink, lastError, FALSE, request.hasOut, request.outSize, NULL);
    }
}

void EncodeBlockReply(WireSink *sink, const WireBlockReply &reply)
{
    PutReplyStart(sink, reply.lastError);
    PutU32(sink, reply.done);
    PutU32(sink, reply.count);
    PutRaw(sink, reply.bytes, reply.carried);
    EndFrame(sink);
}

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
    return SourceConsumed(&source) && length == source.size - kFrameLengthBytes && first == 0;
}

void EncodeOptReply(WireSink *sink, const WireOptReply &reply)
{
    PutReplyStart(sink, reply.lastError);
    PutU32(sink, reply.value);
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
    reply->present = flag == kWirePresent;
    reply->size = reply->present ? GetU32(&source) : 0;
    DWORD hasData = reply->present ? GetU32(&source) : 0;
    reply->carried = hasData == kWirePresent ? reply->size : 0;
    reply->data = hasData == kWirePresent ? GetRaw(&source, reply->carried) : NULL;
    return SourceConsumed(&source) && length == source.size - kFrameLengthBytes && first == 0 &&
           (flag == kWireAbsent || flag == kWirePresent) && (hasData == 0 || hasData == kWirePresent);
}

void PutFindAllRecord(WireSink *sink, const WireFindData &data, DWORD flags)
{
    DWORD nameUnits = UnitsWithNul(data.name, MAX_PATH);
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
        PutU16(sink, 0);
    }
}

void EncodeFindFirstFileReply(WireSink *sink, DWORD lastError, DWORD handle, const WireFindData &data)
{
    PutReplyStart(sink, lastError);
    PutU32(sink, handle);
    PutU32(sink, kWireFindDataBytes);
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
    sink->bytes.resize(start + kWireFindDataBytes, '\0');
    EndFrame(sink);
}

void EncodeFindAllFilesReply(WireSink *sink, DWORD count, const std::string &records)
{
    BeginFrame(sink);
    PutU32(sink, 0);
    PutU32(sink, count);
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
        PutOpt(sink, asked[i], 4, done ? value.bytes.data() : NULL);
    }
    EndFrame(sink);
}

void EncodeSystemInfoReply(WireSink *sink, DWORD lastError, BOOL asked, const WireSystemInfo &info)
{
    WireSink record;
    PutU16(&record, info.architecture);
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
    PutOpt(sink, asked, kWireSystemInfoBytes, record.bytes.data());
    EndFrame(sink);
}

void EncodeVersionReply(WireSink *sink, DWORD lastError, BOOL done, const WireVersion &version)
{
    PutReplyStart(sink, lastError);
    PutU32(sink, done);
    PutU32(sink, kWireVersionBytes);
    PutU32(sink, kWireVersionBytes);
    PutU32(sink, version.major);
    PutU32(sink, version.minor);
    PutU32(sink, version.build);
    PutU32(sink, version.platform);
    PutUnits(sink, version.text, 128);
    EndFrame(sink);
}

void EncodePowerReply(WireSink *sink, DWORD lastError, BOOL done, BOOL asked, const WirePowerStatus &power)
{
    WireSink record;
    BYTE head[4] = {power.acLine, power.batteryFlag, power.batteryPercent, 0};
    PutRaw(&record, head, 4);
    PutU32(&record, power.lifeTime);
    PutU32(&record, power.fullLifeTime);
    BYTE backup[4] = {0, power.backupFlag, power.backupPercent, 0};
    PutRaw(&record, backup, 4);
    PutU32(&record, power.backupLifeTime);
    PutU32(&record, power.backupFullLifeTime);
    PutOptReply(sink, lastError, done, asked, kWirePowerBytes, done ? &record : NULL);
}

void EncodeSpecialFolderReply(WireSink *sink, DWORD lastError, const WCHAR *path, DWORD units)
{
    PutReplyStart(sink, lastError);
    PutU32(sink, units);
    PutUnits(sink, path, units);
    EndFrame(sink);
}
