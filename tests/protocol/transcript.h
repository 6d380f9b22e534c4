// A locked device's exchange with its desktop, byte by byte, written out by
// hand from the protocol's layouts: the connection manager's port (key 0x37,
// password "abc") and the password on the device's RAPI port. Tests of either
// end play the other end from these bytes, never from that end's code.
#ifndef TESTS_PROTOCOL_TRANSCRIPT_H
#define TESTS_PROTOCOL_TRANSCRIPT_H

#include <windows.h>

#include <string>

// Bytes from hex digits; blanks separate fields for the reader only.
inline std::string Hex(const char *text)
{
    std::string bytes;
    int high = -1;
    for (const char *p = text; *p; ++p) {
        int digit = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10 : -1;
        if (digit < 0) continue;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<char>(high * 16 + digit));
            high = -1;
        }
    }
    return bytes;
}

inline std::string Shown(const std::string &bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
        text += ' ';
    }
    return text;
}

// Rows 1 to 4, from the device: header 0, the challenge with key 0x37, the
// packet's length (76) and the packet (CE 2.11, processor 4000, name "PsPC",
// platform "Palm PC2", model "Model", partnership ids 0; strings at 0x24,
// 0x2E and 0x40).
const char kRowZero[] = "00000000";
const char kRowChallenge[] = "37020000";
const char kRowLength[] = "4c000000";
const char kRowPacket[] =
    "24000000 020b0000 a00f0000 00000000 00000000 00000000 24000000 2e000000"
    "40000000 50007300 50004300 0000 5000 6100 6c00 6d00 2000 5000 4300 3200 0000"
    "4d00 6f00 6400 6500 6c00 0000";
// Row 5, from the desktop: "abc" and its NUL (61 00 62 00 63 00 00 00), each
// byte XORed with 0x37, after its length.
const char kRowAnswer[] = "0800 5637 5537 5437 3737";
// The same password as older desktops sent it, without its NUL (2n bytes).
const char kRowAnswerWithoutNul[] = "0600 5637 5537 5437";
// A wrong one, "abd": 61 00 62 00 64 00 00 00 XORed with 0x37.
const char kRowWrongAnswer[] = "0800 5637 5537 5337 3737";
// Row 6, from the device: right, or wrong.
const char kRowRight[] = "0100";
const char kRowWrong[] = "0000";
// Rows 7 and 8: the ping and its echo.
const char kRowPing[] = "78563412";

// The device's announcement: rows 1 to 4, or without the lock rows 1, 3, 4.
inline std::string LockedAnnouncement()
{
    return Hex(kRowZero) + Hex(kRowChallenge) + Hex(kRowLength) + Hex(kRowPacket);
}
inline std::string UnlockedAnnouncement()
{
    return Hex(kRowZero) + Hex(kRowLength) + Hex(kRowPacket);
}

// The password on the RAPI port, key 0x37, "abc": the desktop sends row 5's
// bytes; the device replies one byte (or, as some describe it, two).
const char kRapiRightOneByte[] = "01";
const char kRapiRightTwoBytes[] = "0100";

#endif
