// The connection manager's protocol on TCP 5679, as the device speaks it and
// the desktop's link manager answers it: its fixed values, written once for
// both ends.
#ifndef WIRE_CONNECTION_MANAGER_H
#define WIRE_CONNECTION_MANAGER_H

#include <windows.h>

const WORD kConnectionManagerPort = 5679;
// The desktop's ping, which the device echoes.
const DWORD kPing = 0x12345678;
// A header of this or more is a locked device's password challenge; its low
// byte is the key.
const DWORD kFirstChallenge = 512;
// Where an information packet's strings start, and so its least size.
const DWORD kInfoStringsAt = 0x24;

#endif
