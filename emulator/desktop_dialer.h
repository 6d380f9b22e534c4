// The emulated device's dial to the desktop's connection manager (TCP 5679),
// as a cradled device makes it when its link comes up.
#ifndef EMULATOR_DESKTOP_DIALER_H
#define EMULATOR_DESKTOP_DIALER_H

#include <windows.h>

// Dials the connection manager on 127.0.0.1:`port` (bounded retries), announces
// the device, answers its password and echoes its pings; returns when that
// connection ends.
BOOL HoldDeviceLink(WORD port, DWORD dialMs);

#endif
