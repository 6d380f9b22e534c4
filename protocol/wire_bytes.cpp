// The byte order and the bounds of every read, written once.
#include "wire_bytes.h"

// Puts messages together field by field in a sink and reads them back through a source that tracks
// its position. BeginFrame comes first, as it empties the sink and reserves the length field that
// EndFrame fills in. GetU16 and GetU32 read through GetRaw, whose bounds check covers them.
void BeginFrame(WireSink *sink)
{
    sink->bytes.clear();
    PutU32(sink, 0);
}

void EndFrame(WireSink *sink)
{
    // The length leaves out its own field: 12 bytes in the sink give 8.
    SetFrameLength(sink, static_cast<DWORD>(sink->bytes.size() - kFrameLengthBytes));
}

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
    return length >= 4 && length <= kWireMaxPayload;
}

void PutU16(WireSink *sink, WORD value)
{
    sink->bytes.push_back(static_cast<char>(value & 0xFF));
    sink->bytes.push_back(static_cast<char>(value >> 8));
}

void PutU32(WireSink *sink, DWORD value)
{
    // Lowest byte first: 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i) sink->bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void PutRaw(WireSink *sink, const void *bytes, DWORD size)
{
    if (size) sink->bytes.append(static_cast<const char *>(bytes), size);
}

WireSource SourceOver(const void *data, DWORD size)
{
    WireSource source = {static_cast<const BYTE *>(data), size, 0, FALSE};
    return source;
}

void FailSource(WireSource *source)
{
    source->failed = TRUE;
}

const BYTE *GetRaw(WireSource *source, DWORD size)
{
    // Compared with what is left, since position + size could wrap for a huge size.
    if (source->failed || size > SourceLeft(source)) {
        FailSource(source);
        return NULL;
    }
    const BYTE *at = source->data + source->position;
    source->position += size;
    return at;
}

WORD GetU16(WireSource *source)
{
    const BYTE *at = GetRaw(source, 2);
    return at ? static_cast<WORD>(at[0] | (at[1] << 8)) : 0;
}

DWORD GetU32(WireSource *source)
{
    const BYTE *at = GetRaw(source, 4);
    if (!at) return 0;
    // Widened before shifting, so that a top byte of 0x80 or more stays out of an int's sign bit.
    return static_cast<DWORD>(at[0]) | (static_cast<DWORD>(at[1]) << 8) |
           (static_cast<DWORD>(at[2]) << 16) | (static_cast<DWORD>(at[3]) << 24);
}

DWORD SourceLeft(const WireSource *source)
{
    // Cannot wrap while position stays within size, as GetRaw keeps it.
    return source->size - source->position;
}

BOOL SourceConsumed(const WireSource *source)
{
    return !source->failed && source->position == source->size;
}
