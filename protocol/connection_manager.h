// The connection manager's protocol on TCP 5679, as the device speaks it and
// the desktop's link manager answers it, and the password form a locked
// device takes there and on its RAPI port: each layout written once, its
// encoder beside its decoder, for both ends.
//
// All integers are little-endian. The device sends u32 headers: 0 (nothing),
// a password challenge (a locked device only, 512 or more, its low byte the
// key), then the length of its information packet and the packet. Once the
// whole packet is in, the desktop answers a locked device's challenge with
// [u16 length in bytes][the password as UTF-16LE with its NUL, each byte
// XORed with the key] and the device replies with a u16, nonzero when right.
// Then the desktop pings and the device echoes.
#ifndef PROTOCOL_CONNECTION_MANAGER_H
#define PROTOCOL_CONNECTION_MANAGER_H

#include <windows.h>

#include "wire_bytes.h"

const WORD kConnectionManagerPort = 5679;
// The desktop's ping, which the device echoes.
const DWORD kPing = 0x12345678;
// A header of this or more is a locked device's password challenge.
const DWORD kFirstChallenge = 512;
// Where an information packet's strings start, and so its least size.
const DWORD kInfoStringsAt = 0x24;
const DWORD kSmallestInfoPacket = kInfoStringsAt;
// A packet is shorter than a challenge header.
const DWORD kLargestInfoPacket = kFirstChallenge - 1;
// A string of the packet holds at most this many characters with its NUL.
const int kInfoTextChars = 256;

enum HeaderKind {
    kHeaderNothing,    // 0: ignored, any number may come
    kHeaderTooShort,   // 1 to 35: no packet is that short
    kHeaderPacket,     // 36 to 511: the packet's length
    kHeaderChallenge,  // 512 or more: a challenge (its key may be 0: not locked)
};

// Each header is one u32, and so are the ping and its echo.
const DWORD kHeaderBytes = 4;
const DWORD kPingBytes = 4;

HeaderKind KindOfHeader(DWORD header);
// The key of a challenge header; 0 means the device is not locked.
BYTE ChallengeKey(DWORD header);
DWORD ChallengeHeader(BYTE key);
void EncodeHeader(WireSink *sink, DWORD header);
DWORD GetHeader(WireSource *source);
void EncodePing(WireSink *sink);
// Whether the next word is the ping (the desktop's, or the device's echo).
BOOL GetPing(WireSource *source);

struct DeviceInfo {
    BYTE guid[16];     // the packet's first 16 bytes
    BYTE osMajor;
    BYTE osMinor;
    WORD build;
    WORD processor;
    DWORD partnership[2];
    WCHAR name[kInfoTextChars];
    WCHAR platform[kInfoTextChars];
    WCHAR model[kInfoTextChars];
};

// FALSE when the packet is too short, or a string's offset falls outside it,
// or a string has no NUL inside it; `info` is then all zero.
BOOL DecodeInfoPacket(const BYTE *packet, DWORD length, DeviceInfo *info);
// [u32 length][the packet]: the fixed fields, then name, platform and model
// from offset 0x24 on (the guid is not sent: it is the packet's own start).
// FALSE when the strings would make it longer than a packet may be.
BOOL EncodeInfoPacket(WireSink *sink, const DeviceInfo &info);

// Characters of a password, its NUL not counted.
const int kMostPasswordChars = 255;
const int kPasswordAnswerBytes = 2 + (kMostPasswordChars + 1) * 2;

// Bytes of the answer written to `answer`, 0 when the password is too long.
int EncodePasswordAnswer(const WCHAR *password, int chars, BYTE key,
                         BYTE (&answer)[kPasswordAnswerBytes]);
// The length field of an answer: the bytes that follow it.
DWORD PasswordAnswerLength(const BYTE length[2]);
// Whether the `size` bytes after the length field hold `password` in that
// form, with its NUL or (as older desktops sent it) without; compared whole.
BOOL PasswordMatches(const BYTE *bytes, DWORD size, const WCHAR *password, BYTE key);
// The device's reply to an answer, `size` bytes (a u16 on 5679; one byte or
// two on the RAPI port): nonzero means right.
BOOL PasswordReplyRight(const BYTE *reply, DWORD size);
// The reply the device sends, as a u16: 1 when right, 0 when wrong (its
// first byte alone where one byte is sent).
void EncodePasswordReply(BOOL right, BYTE (&reply)[2]);

#endif
