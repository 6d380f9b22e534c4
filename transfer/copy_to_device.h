#ifndef SETUP_COPY_TO_DEVICE_H
#define SETUP_COPY_TO_DEVICE_H

#include <windows.h>

const DWORD kCopyBlockSize = 4096;

// The one buffer every block of every copy passes through; used by the worker only.
extern BYTE g_copyBuffer[kCopyBlockSize];

// Copies one local file to a device path, moving a file already there into
// \Temp\<file name> first. Returns 1 when the whole file arrived, else 0; a
// failure after anything was moved or created puts the device back as it was,
// as far as the link still works.
int CopyFileToDevice(const char *sourcePath, const char *devicePath, const char *fileName);

#endif
