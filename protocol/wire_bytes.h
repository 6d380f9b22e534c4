// Bytes on the wire, for every protocol here: a sink that a message is put
// into field by field, a source over received bytes whose reads never run
// past its end (a read that would sets a sticky failure and yields zero, so
// a decoder reads every field and checks once, at its end), and the frame
// that carries most messages: [u32 length of what follows][payload]. All
// integers are little-endian, and this is the one place that says so.
#ifndef PROTOCOL_WIRE_BYTES_H
#define PROTOCOL_WIRE_BYTES_H

#include <windows.h>

#include <string>

// The largest read or write one RAPI call carries: the clients of these
// devices used 4 to 64 KiB, setup.exe 4096 bytes.
const DWORD kWireMaxData = 65536;
// The largest payload a frame may say it has, either way: the largest data
// and its fields. A longer one is refused before anything is read of it.
const DWORD kWireMaxPayload = kWireMaxData + 64;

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

WireSource SourceOver(const void *data, DWORD size);
WORD GetU16(WireSource *source);
DWORD GetU32(WireSource *source);
// A pointer to `size` bytes inside the source, or NULL (and failed).
const BYTE *GetRaw(WireSource *source, DWORD size);
// A field read whole whose value is not one the layout allows.
void FailSource(WireSource *source);
// The bytes not read yet.
DWORD SourceLeft(const WireSource *source);
// Whether every field read was there and nothing is left over.
BOOL SourceConsumed(const WireSource *source);

#endif
