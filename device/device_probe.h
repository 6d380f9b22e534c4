#ifndef SETUP_DEVICE_PROBE_H
#define SETUP_DEVICE_PROBE_H

#include <windows.h>

// Written by the probe after a language match; read by ComputeComponentSize
// and by the transfer worker.
extern char g_szLanguageFolder[32];

// Thread procedure: waits for the link, identifies the device, fills the
// memory figures and enables the Setup Options dialog, or ends the run.
DWORD WINAPI DeviceProbe(LPVOID unused);

#endif
