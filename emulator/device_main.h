// What pspc-device.exe's main sets before the device serves anything, read by
// both of its ports.
#ifndef EMULATOR_DEVICE_MAIN_H
#define EMULATOR_DEVICE_MAIN_H

#include <windows.h>

#include "profile.h"

// The device's life ends at this tick (GetTickCount): the dial, the wait for
// an answer to its challenge on 5679 and for pings, and the wait for a request
// on 990 stop there; a send and the wait for an answer on 990 have bounds of
// their own.
extern DWORD g_deviceEndsAt;
// The profile as the device started: what it announces on 5679.
extern Profile g_announced;

// What is left of the device's life, 0 once it has ended.
DWORD DeviceLifeLeftMs();

#endif
