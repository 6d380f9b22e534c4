// Bytes a device sends on the connection manager's port, built for tests.
#ifndef TESTS_LINK_LINK_PACKETS_H
#define TESTS_LINK_LINK_PACKETS_H

#include <windows.h>

#include <string>

inline void PutU32(std::string *bytes, DWORD value)
{
    for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline void PutU32At(std::string *bytes, size_t at, DWORD value)
{
    for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline void PutUtf16(std::string *bytes, const std::wstring &text)
{
    for (WCHAR c : text) {
        bytes->push_back(static_cast<char>(c & 0xFF));
        bytes->push_back(static_cast<char>(c >> 8));
    }
    bytes->append(2, '\0');
}

// An information packet: the fixed 0x24 bytes, then name, platform and model.
inline std::string InfoPacket(const std::wstring &name = L"Casio E-105",
                              const std::wstring &platform = L"Palm PC2",
                              const std::wstring &model = L"E-105", BYTE major = 2, BYTE minor = 11)
{
    std::string packet(0x24, '\0');
    PutU32At(&packet, 0, 0x24);
    packet[4] = static_cast<char>(major);
    packet[5] = static_cast<char>(minor);
    packet[6] = static_cast<char>(0xE8);  // build 1000
    packet[7] = 0x03;
    packet[8] = 0x11;                     // processor 2577 (SH3)
    packet[9] = 0x0A;
    PutU32At(&packet, 16, 7);
    PutU32At(&packet, 20, 8);
    PutU32At(&packet, 24, static_cast<DWORD>(packet.size()));
    PutUtf16(&packet, name);
    PutU32At(&packet, 28, static_cast<DWORD>(packet.size()));
    PutUtf16(&packet, platform);
    PutU32At(&packet, 32, static_cast<DWORD>(packet.size()));
    PutUtf16(&packet, model);
    return packet;
}

// The packet as the device sends it: the leading 0, then its length and itself.
inline std::string Announcement(const std::string &packet)
{
    std::string bytes;
    PutU32(&bytes, 0);
    PutU32(&bytes, static_cast<DWORD>(packet.size()));
    return bytes + packet;
}

#endif
