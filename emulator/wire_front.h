// The emulated device's RAPI port (990): each connection is one RAPI session
// served by the emulator's own functions, several at once.
#ifndef EMULATOR_WIRE_FRONT_H
#define EMULATOR_WIRE_FRONT_H

#include <winsock2.h>
#include <windows.h>

#include "profile.h"

// Serves the RAPI port for as long as the device lives: each connection from
// its first byte to its close (the password of a locked device, then requests
// until the desktop closes, the device's life ends or a wire fault of the
// profile ends it), up to 16 at once, each on a thread of its own.
void ServeRapiPort(SOCKET listener);

// A locked device's password check, on 990 and on 5679 alike: reads one
// answer, [u16 length][the password XORed with the key] (with its NUL or
// without), within `waitMs`, and replies in `replyBytes` (a u16, or one
// byte), nonzero when right. FALSE when no answer came whole or the reply
// could not go; else *right says whether it was right.
BOOL CheckPassword(SOCKET connection, const Profile &device, DWORD replyBytes, DWORD waitMs, BOOL *right);

#endif
