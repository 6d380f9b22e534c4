#include "journal_record.h"

#include <string.h>

namespace {

// Little-endian fields into a bounded buffer; a field that does not fit
// fails the whole record.
struct RecordSink {
    BYTE *out;
    DWORD capacity;
    DWORD size;
    BOOL failed;
};

void PutBytes(RecordSink *sink, const void *bytes, DWORD count)
{
    if (sink->failed || count > sink->capacity - sink->size) {
        sink->failed = TRUE;
        return;
    }
    memcpy(sink->out + sink->size, bytes, count);
    sink->size += count;
}

void PutU8(RecordSink *sink, BYTE value)
{
    PutBytes(sink, &value, 1);
}

void PutU16(RecordSink *sink, WORD value)
{
    BYTE bytes[2] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8)};
    PutBytes(sink, bytes, 2);
}

void PutU32(RecordSink *sink, DWORD value)
{
    BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                     static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
    PutBytes(sink, bytes, 4);
}

// A path: its count of UTF-16 units, then the units, no terminator.
void PutPath(RecordSink *sink, const WCHAR *path)
{
    int length = lstrlenW(path);
    if (length >= MAX_PATH) {
        sink->failed = TRUE;
        return;
    }
    PutU16(sink, static_cast<WORD>(length));
    for (int i = 0; i < length; ++i) PutU16(sink, path[i]);
}

void PutIdentity(RecordSink *sink, const FileIdentity &file)
{
    PutU32(sink, file.size);
    PutBytes(sink, file.hash.bytes, kSha256Size);
}

// Reads never run past the end; a read that would fails the record, and
// the caller checks once.
struct RecordSource {
    const BYTE *bytes;
    DWORD size;
    DWORD at;
    BOOL failed;
};

void GetBytes(RecordSource *source, void *out, DWORD count)
{
    if (source->failed || count > source->size - source->at) {
        source->failed = TRUE;
        memset(out, 0, count);
        return;
    }
    memcpy(out, source->bytes + source->at, count);
    source->at += count;
}

BYTE GetU8(RecordSource *source)
{
    BYTE value;
    GetBytes(source, &value, 1);
    return value;
}

WORD GetU16(RecordSource *source)
{
    BYTE bytes[2];
    GetBytes(source, bytes, 2);
    return static_cast<WORD>(bytes[0] | bytes[1] << 8);
}

DWORD GetU32(RecordSource *source)
{
    BYTE bytes[4];
    GetBytes(source, bytes, 4);
    return static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 |
           static_cast<DWORD>(bytes[2]) << 16 | static_cast<DWORD>(bytes[3]) << 24;
}

// A path that is empty, too long or holds a NUL is no device path.
void GetPath(RecordSource *source, WCHAR (&path)[MAX_PATH])
{
    WORD length = GetU16(source);
    path[0] = L'\0';
    if (length == 0 || length >= MAX_PATH) {
        source->failed = TRUE;
        return;
    }
    for (WORD i = 0; i < length; ++i) {
        path[i] = static_cast<WCHAR>(GetU16(source));
        if (path[i] == L'\0') source->failed = TRUE;
    }
    path[source->failed ? 0 : length] = L'\0';
}

void GetIdentity(RecordSource *source, FileIdentity *file)
{
    file->size = GetU32(source);
    GetBytes(source, file->hash.bytes, kSha256Size);
}

void PutBody(RecordSink *sink, const JournalRecord &record)
{
    PutPath(sink, record.path);
    switch (record.kind) {
    case kRecordMove:
        PutPath(sink, record.from);
        PutPath(sink, record.to);
        PutIdentity(sink, record.file);
        break;
    case kRecordCopyBegins:
        if (record.writesKnown) PutIdentity(sink, record.file);
        break;
    case kRecordCopyEnds:
        PutIdentity(sink, record.file);
        break;
    case kRecordDeleted:
        PutPath(sink, record.from);
        PutIdentity(sink, record.file);
        break;
    case kRecordState:
        if (record.flags & kStateOwnKnown) PutIdentity(sink, record.file);
        if (record.keptCount < 0 || record.keptCount > kKeptFilesMax) sink->failed = TRUE;
        PutU8(sink, static_cast<BYTE>(record.keptCount));
        for (int i = 0; i < record.keptCount && !sink->failed; ++i) {
            PutU8(sink, record.kept[i].original);
            PutPath(sink, record.kept[i].home);
            PutPath(sink, record.kept[i].current);
            PutIdentity(sink, record.kept[i].file);
        }
        break;
    default:
        break;
    }
}

// FALSE for a kind or a flag this release does not write.
BOOL GetBody(RecordSource *source, JournalRecord *record)
{
    GetPath(source, record->path);
    BYTE allowed = 0;
    switch (record->kind) {
    case kRecordMove:
        allowed = kMoveOfOriginal;
        GetPath(source, record->from);
        GetPath(source, record->to);
        GetIdentity(source, &record->file);
        break;
    case kRecordCopyBegins:
        // Told by its length: an earlier release's beginning ends with the path.
        allowed = kPathWasEmpty;
        record->writesKnown = source->at < source->size;
        if (record->writesKnown) GetIdentity(source, &record->file);
        break;
    case kRecordCopyEnds:
        GetIdentity(source, &record->file);
        break;
    case kRecordCopyUndone:
    case kRecordRestoreBegins:
        break;
    case kRecordDeleted:
        GetPath(source, record->from);
        GetIdentity(source, &record->file);
        break;
    case kRecordState:
        allowed = kPathWasEmpty | kStateOwnKnown | kStateCutShort;
        if (record->flags & kStateOwnKnown) GetIdentity(source, &record->file);
        record->keptCount = GetU8(source);
        if (record->keptCount > kKeptFilesMax) return FALSE;
        for (int i = 0; i < record->keptCount && !source->failed; ++i) {
            record->kept[i].original = GetU8(source);
            if (record->kept[i].original > 1) return FALSE;
            GetPath(source, record->kept[i].home);
            GetPath(source, record->kept[i].current);
            GetIdentity(source, &record->kept[i].file);
        }
        break;
    default:
        return FALSE;
    }
    return (record->flags & ~allowed) == 0;
}

BOOL CheckOf(const BYTE previousCheck[kJournalCheckSize], const BYTE *bytes, DWORD size,
             BYTE check[kJournalCheckSize])
{
    SystemSha256 hash;
    if (!BeginSha256(&hash)) return FALSE;
    Sha256Digest digest;
    if (!AddToSha256(&hash, previousCheck, kJournalCheckSize) || !AddToSha256(&hash, bytes, size)) {
        AbandonSha256(&hash);
        return FALSE;
    }
    if (!FinishSha256(&hash, &digest)) return FALSE;
    memcpy(check, digest.bytes, kJournalCheckSize);
    return TRUE;
}

}  // namespace

DWORD EncodeJournalRecord(const JournalRecord &record, DWORD sequence,
                          const BYTE previousCheck[kJournalCheckSize], BYTE *out, DWORD capacity,
                          BYTE check[kJournalCheckSize])
{
    RecordSink sink = {out, capacity < kJournalRecordMax ? capacity : kJournalRecordMax, 0, FALSE};
    PutU8(&sink, kJournalMagic0);
    PutU8(&sink, kJournalMagic1);
    PutU16(&sink, 0);   // the length, once known
    PutU32(&sink, sequence);
    PutU8(&sink, record.kind);
    PutU8(&sink, record.flags);
    PutU16(&sink, 0);
    PutBody(&sink, record);
    if (sink.failed || sink.size + kJournalCheckSize > sink.capacity) return 0;
    DWORD length = sink.size + kJournalCheckSize;
    out[2] = static_cast<BYTE>(length);
    out[3] = static_cast<BYTE>(length >> 8);
    if (!CheckOf(previousCheck, out, sink.size, check)) return 0;
    memcpy(out + sink.size, check, kJournalCheckSize);
    return length;
}

DWORD DecodeJournalRecord(const BYTE *bytes, DWORD size, DWORD sequence,
                          const BYTE previousCheck[kJournalCheckSize], JournalRecord *record,
                          BYTE check[kJournalCheckSize])
{
    RecordSource header = {bytes, size, 0, FALSE};
    BYTE magic0 = GetU8(&header), magic1 = GetU8(&header);
    WORD length = GetU16(&header);
    DWORD number = GetU32(&header);
    if (header.failed || magic0 != kJournalMagic0 || magic1 != kJournalMagic1 || number != sequence ||
        length < kJournalHeaderSize + kJournalCheckSize || length > size)
        return 0;
    BYTE computed[kJournalCheckSize];
    if (!CheckOf(previousCheck, bytes, length - kJournalCheckSize, computed) ||
        memcmp(computed, bytes + length - kJournalCheckSize, kJournalCheckSize) != 0)
        return 0;

    RecordSource body = {bytes, length - kJournalCheckSize, 8, FALSE};
    ZeroMemory(record, sizeof(*record));
    record->kind = static_cast<JournalKind>(GetU8(&body));
    record->flags = GetU8(&body);
    WORD reserved = GetU16(&body);
    if (reserved != 0 || !GetBody(&body, record) || body.failed || body.at != body.size) return 0;
    memcpy(check, computed, kJournalCheckSize);
    return length;
}

BOOL SameIdentity(const FileIdentity &a, const FileIdentity &b)
{
    return a.size == b.size && memcmp(a.hash.bytes, b.hash.bytes, kSha256Size) == 0;
}

BOOL SameDevicePath(const WCHAR *a, const WCHAR *b)
{
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a, -1, b, -1) == CSTR_EQUAL;
}
