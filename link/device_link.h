// The device's side of the link manager: the listener on the port the device
// dials, and the state of the one device, which the relay's sessions read.
#ifndef LINK_DEVICE_LINK_H
#define LINK_DEVICE_LINK_H

#include <winsock2.h>
#include <windows.h>

#include "console_io.h"
#include "device_words.h"
#include "link_file.h"

// Written by the device's thread, read by relay sessions, under g_deviceLock
// (which main sets up before any thread starts).
extern CRITICAL_SECTION g_deviceLock;
extern BOOL g_deviceReady;          // the device has announced itself
extern LONG g_deviceGeneration;     // changes whenever a device comes or goes
extern IN_ADDR g_deviceAddress;     // the address it dialled in from
extern SessionToken g_sessionToken; // the relay's token for this device
extern BYTE g_passwordKey;          // 0: the device is not locked
extern PasswordText g_password;     // the unlocking password, wiped when the device goes
extern int g_passwordChars;

// The listener for devices; returns when g_quit is set.
void RunDeviceListener(SOCKET listener);
// 0 when no device thread is running.
extern volatile LONG g_deviceBusy;

#endif
