// Decoding of the information packet. Reads go through a bounded reader: a
// field past the packet's end is an error, never a read past the buffer.
#include "info_packet.h"

#include <string.h>

namespace {

struct PacketReader {
    const BYTE *bytes;
    DWORD length;
    BOOL failed;  // sticky: set by the first read that would pass the end
};

BYTE ReadByteAt(PacketReader *r, DWORD offset)
{
    if (offset >= r->length) {
        r->failed = TRUE;
        return 0;
    }
    return r->bytes[offset];
}

WORD ReadWordAt(PacketReader *r, DWORD offset)
{
    return static_cast<WORD>(ReadByteAt(r, offset) | ReadByteAt(r, offset + 1) << 8);
}

DWORD ReadDwordAt(PacketReader *r, DWORD offset)
{
    return ReadWordAt(r, offset) | static_cast<DWORD>(ReadWordAt(r, offset + 2)) << 16;
}

// The NUL-terminated UTF-16LE string at `offset`; the NUL must lie inside the
// packet and the string must fit `text`.
void ReadStringAt(PacketReader *r, DWORD offset, WCHAR (&text)[kInfoTextChars])
{
    text[0] = 0;
    if (r->failed) return;
    for (int i = 0; i < kInfoTextChars; ++i) {
        if (offset > r->length || r->length - offset < 2) break;
        WCHAR c = ReadWordAt(r, offset);
        text[i] = c;
        if (c == 0) return;
        offset += 2;
    }
    text[0] = 0;
    r->failed = TRUE;
}

}  // namespace

BOOL DecodeInfoPacket(const BYTE *packet, DWORD length, DeviceInfo *info)
{
    memset(info, 0, sizeof(*info));
    if (length < kSmallestInfoPacket) return FALSE;
    PacketReader r = {packet, length, FALSE};
    memcpy(info->guid, packet, sizeof(info->guid));
    info->osMajor = ReadByteAt(&r, 4);
    info->osMinor = ReadByteAt(&r, 5);
    info->build = ReadWordAt(&r, 6);
    info->processor = ReadWordAt(&r, 8);
    info->partnership[0] = ReadDwordAt(&r, 16);
    info->partnership[1] = ReadDwordAt(&r, 20);
    ReadStringAt(&r, ReadDwordAt(&r, 24), info->name);
    ReadStringAt(&r, ReadDwordAt(&r, 28), info->platform);
    ReadStringAt(&r, ReadDwordAt(&r, 32), info->model);
    if (r.failed) memset(info, 0, sizeof(*info));
    return !r.failed;
}
