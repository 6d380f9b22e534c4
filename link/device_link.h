// The device's side of the link manager: the listener on the port the device
// dials; what it knows of the device is known_device.h's.
#ifndef LINK_DEVICE_LINK_H
#define LINK_DEVICE_LINK_H

#include <winsock2.h>
#include <windows.h>

#include "console_io.h"
#include "device_words.h"
#include "link_file.h"

// The listener for devices; returns when g_quit is set.
void RunDeviceListener(SOCKET listener);
// 0 when no device thread is running.
extern volatile LONG g_deviceBusy;

#endif
