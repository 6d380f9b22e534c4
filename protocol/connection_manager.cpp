// The connection manager's layouts and the password form, both ways. Reads go
// through a source whose reads never run past what was received, writes
// through a sink: no integer is put together here byte by byte.
#include "connection_manager.h"

#include <string.h>
#include <wchar.h>

namespace {

// The NUL-terminated UTF-16LE string at `offset`; the NUL must lie inside the
// packet and the string must fit `text`.
void ReadStringAt(const BYTE *packet, DWORD length, DWORD offset, WCHAR (&text)[kInfoTextChars],
                  BOOL *failed)
{
    text[0] = 0;
    if (*failed || offset > length) {
        *failed = TRUE;
        return;
    }
    WireSource source = SourceOver(packet + offset, length - offset);
    for (int i = 0; i < kInfoTextChars; ++i) {
        WCHAR c = GetU16(&source);
        if (source.failed) break;
        text[i] = c;
        if (c == 0) return;
    }
    text[0] = 0;
    *failed = TRUE;
}

DWORD WideBytes(const WCHAR *text)
{
    return static_cast<DWORD>((wcslen(text) + 1) * 2);
}

// The password form XORs each byte of a UTF-16 unit with the key.
WORD KeyOfBothBytes(BYTE key)
{
    return static_cast<WORD>(key * 0x0101);
}

void PutWide(WireSink *sink, const WCHAR *text)
{
    for (const WCHAR *p = text;; ++p) {
        PutU16(sink, static_cast<WORD>(*p));
        if (!*p) break;
    }
}

}  // namespace

HeaderKind KindOfHeader(DWORD header)
{
    if (header == 0) return kHeaderNothing;
    if (header < kSmallestInfoPacket) return kHeaderTooShort;
    if (header < kFirstChallenge) return kHeaderPacket;
    return kHeaderChallenge;
}

BYTE ChallengeKey(DWORD header)
{
    return static_cast<BYTE>(header & 0xFF);
}

DWORD ChallengeHeader(BYTE key)
{
    return kFirstChallenge + key;
}

void EncodeHeader(WireSink *sink, DWORD header)
{
    PutU32(sink, header);
}

DWORD GetHeader(WireSource *source)
{
    return GetU32(source);
}

void EncodePing(WireSink *sink)
{
    PutU32(sink, kPing);
}

BOOL GetPing(WireSource *source)
{
    return GetU32(source) == kPing;
}

BOOL DecodeInfoPacket(const BYTE *packet, DWORD length, DeviceInfo *info)
{
    memset(info, 0, sizeof(*info));
    if (length < kSmallestInfoPacket) return FALSE;
    // The guid is the packet's first bytes, which the fixed fields read again.
    WireSource start = SourceOver(packet, length);
    memcpy(info->guid, GetRaw(&start, sizeof(info->guid)), sizeof(info->guid));
    WireSource fields = SourceOver(packet, length);
    GetU32(&fields);  // the strings' start, which the offsets below say again
    const BYTE *version = GetRaw(&fields, 2);
    info->osMajor = version ? version[0] : 0;
    info->osMinor = version ? version[1] : 0;
    info->build = GetU16(&fields);
    info->processor = GetU16(&fields);
    GetRaw(&fields, 6);
    info->partnership[0] = GetU32(&fields);
    info->partnership[1] = GetU32(&fields);
    DWORD nameAt = GetU32(&fields), platformAt = GetU32(&fields), modelAt = GetU32(&fields);
    BOOL failed = fields.failed;
    ReadStringAt(packet, length, nameAt, info->name, &failed);
    ReadStringAt(packet, length, platformAt, info->platform, &failed);
    ReadStringAt(packet, length, modelAt, info->model, &failed);
    if (failed) memset(info, 0, sizeof(*info));
    return !failed;
}

BOOL EncodeInfoPacket(WireSink *sink, const DeviceInfo &info)
{
    DWORD nameAt = kInfoStringsAt;
    DWORD platformAt = nameAt + WideBytes(info.name);
    DWORD modelAt = platformAt + WideBytes(info.platform);
    if (modelAt + WideBytes(info.model) > kLargestInfoPacket) return FALSE;
    BeginFrame(sink);
    PutU32(sink, kInfoStringsAt);
    PutRaw(sink, &info.osMajor, 1);
    PutRaw(sink, &info.osMinor, 1);
    PutU16(sink, info.build);
    PutU16(sink, info.processor);
    PutU16(sink, 0);
    PutU32(sink, 0);
    PutU32(sink, info.partnership[0]);
    PutU32(sink, info.partnership[1]);
    PutU32(sink, nameAt);
    PutU32(sink, platformAt);
    PutU32(sink, modelAt);
    PutWide(sink, info.name);
    PutWide(sink, info.platform);
    PutWide(sink, info.model);
    EndFrame(sink);
    return TRUE;
}

int EncodePasswordAnswer(const WCHAR *password, int chars, BYTE key,
                         BYTE (&answer)[kPasswordAnswerBytes])
{
    if (chars < 0 || chars > kMostPasswordChars) return 0;
    // Room for the longest answer from the start, so that the sink never
    // moves its bytes: its one copy of the password is wiped below.
    WireSink sink;
    sink.bytes.reserve(kPasswordAnswerBytes);
    PutU16(&sink, static_cast<WORD>((chars + 1) * 2));
    for (int i = 0; i <= chars; ++i)
        PutU16(&sink, static_cast<WORD>((i < chars ? password[i] : 0) ^ KeyOfBothBytes(key)));
    int size = static_cast<int>(sink.bytes.size());
    memcpy(answer, sink.bytes.data(), size);
    SecureZeroMemory(&sink.bytes[0], size);
    return size;
}

DWORD PasswordAnswerLength(const BYTE length[2])
{
    WireSource source = SourceOver(length, 2);
    return GetU16(&source);
}

BOOL PasswordMatches(const BYTE *bytes, DWORD size, const WCHAR *password, BYTE key)
{
    DWORD chars = static_cast<DWORD>(wcslen(password));
    // 2n + 2 with its NUL; 2n without it.
    if (size != chars * 2 + 2 && size != chars * 2) return FALSE;
    WireSource source = SourceOver(bytes, size);
    WORD difference = 0;
    for (DWORD i = 0; i * 2 < size; ++i) {
        WCHAR c = i < chars ? password[i] : 0;
        difference |= static_cast<WORD>(GetU16(&source) ^ KeyOfBothBytes(key) ^ c);
    }
    return difference == 0 && SourceConsumed(&source);
}

BOOL PasswordReplyRight(const BYTE *reply, DWORD size)
{
    BYTE any = 0;
    for (DWORD i = 0; i < size; ++i) any |= reply[i];
    return any != 0;
}

void EncodePasswordReply(BOOL right, BYTE (&reply)[2])
{
    WireSink sink;
    PutU16(&sink, right ? 1 : 0);
    memcpy(reply, sink.bytes.data(), sizeof(reply));
}
