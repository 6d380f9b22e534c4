// The device's information packet on the connection manager's port: decoded
// from a buffer whose every offset is checked against the packet's length.
#ifndef LINK_INFO_PACKET_H
#define LINK_INFO_PACKET_H

#include <windows.h>

// Headers the device sends: below this, the length of an information packet;
// from it on, a password challenge whose low byte is the key.
const DWORD kFirstChallenge = 512;
const DWORD kSmallestInfoPacket = 0x24;
// A string of the packet holds at most this many characters with its NUL
// (the packet itself is shorter than 512 bytes).
const int kInfoTextChars = 256;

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
// or a string has no NUL inside it.
BOOL DecodeInfoPacket(const BYTE *packet, DWORD length, DeviceInfo *info);

#endif
