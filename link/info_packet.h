// The device's information packet on the connection manager's port: decoded
// from a buffer whose every offset is checked against the packet's length.
#ifndef LINK_INFO_PACKET_H
#define LINK_INFO_PACKET_H

#include <windows.h>

#include "../wire/connection_manager.h"

// An information packet holds at least the offsets before its strings.
const DWORD kSmallestInfoPacket = kInfoStringsAt;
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
