// The emulated device on the network (pspc-device.exe): its port 990, where
// each connection is one RAPI session served by the emulator's own eleven
// functions, and its dial to the desktop's connection manager on 5679.
#ifndef EMULATOR_WIRE_FRONT_H
#define EMULATOR_WIRE_FRONT_H

#include <winsock2.h>
#include <windows.h>

#include "profile.h"

// The device's life ends at this tick (GetTickCount); every wait stops there.
extern DWORD g_deviceEndsAt;
// The profile as the device started: what it announces on 5679.
extern Profile g_announced;

DWORD DeviceLifeLeftMs();

// Serves one connection on port 990 from its first byte to its close: the
// password of a locked device, then requests until the desktop closes, the
// device's life ends or a wire fault of the profile ends it.
void ServeRapiConnection(SOCKET connection);

// A locked device's password check, on 990 and on 5679 alike: reads one
// answer, [u16 length][the password XORed with the key] (with its NUL or
// without), within `waitMs`, and replies in `replyBytes` (a u16, or one
// byte), nonzero when right. FALSE when no answer came whole or the reply
// could not go; else *right says whether it was right.
BOOL CheckPassword(SOCKET connection, const Profile &device, DWORD replyBytes, DWORD waitMs, BOOL *right);

// Dials the connection manager on 127.0.0.1:`port` (bounded retries), announces
// the device, answers its password and echoes its pings; returns when that
// connection ends.
BOOL HoldDeviceLink(WORD port, DWORD dialMs);

#endif
