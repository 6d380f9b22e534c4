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

// The steps of CopyFileToDevice, which the bench's floor takes too.

// One copy's paths: the source, the device path as the To field shows it, and
// the device path and its backup in the device's UTF-16.
struct CopyPaths {
    const char *source;
    const char *device;
    WCHAR deviceText[MAX_PATH];
    WCHAR backupText[MAX_PATH];
};
// FALSE when a path does not fit.
BOOL FormCopyPaths(const char *sourcePath, const char *devicePath, const char *fileName,
                   CopyPaths *paths);
// The local source opened for reading, or INVALID_HANDLE_VALUE.
HANDLE OpenCopySource(const char *sourcePath);
// The remote calls of one copy from an opened source, which it closes: the
// device file created (a file already there moved aside first), shown in the
// Transfer dialog, written block by block, and undone on failure. Returns 1
// when the whole file arrived, else 0.
int SendSourceToDevice(HANDLE source, const CopyPaths &paths);

#endif
