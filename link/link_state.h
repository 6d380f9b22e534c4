// What the device's thread and the relay's sessions share.
#ifndef LINK_LINK_STATE_H
#define LINK_LINK_STATE_H

#include <winsock2.h>
#include <windows.h>

#include "console_io.h"
#include "link_file.h"
#include "link_options.h"

extern LinkOptions g_options;       // set by main before any thread starts
extern HANDLE g_quit;               // manual-reset: set by Ctrl+C or the end of input
extern unsigned short g_relayPort;  // set by main once the relay listens

// Written by the device's thread, read by relay sessions, under g_deviceLock.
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

// The relay's listener thread and its sessions.
DWORD WINAPI RunRelayListener(LPVOID listener);
extern volatile LONG g_relaySessions;  // sessions open now

#endif
