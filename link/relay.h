// The relay on 127.0.0.1: RAPI sessions to the device for programs on this
// computer that prove they hold the link file's token.
#ifndef LINK_RELAY_H
#define LINK_RELAY_H

#include <windows.h>

// The relay's listener thread (its parameter the listening SOCKET) and its sessions.
DWORD WINAPI RunRelayListener(LPVOID listener);
extern volatile LONG g_relaySessions;  // sessions open now

#endif
