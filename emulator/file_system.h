// The device's file system, as Windows CE keeps it: create and open, read,
// write, size, close, delete, move, with its rules for files open for writing,
// modules in use and files in ROM. Run under the link's lock after Admit.
#ifndef EMULATOR_FILE_SYSTEM_H
#define EMULATOR_FILE_SYSTEM_H

#include <windows.h>

HANDLE CreateDeviceFile(const WCHAR *path, DWORD access, DWORD share, DWORD disposition,
                        DWORD attributes, DWORD *error);
BOOL ReadDeviceFile(HANDLE handle, void *buffer, DWORD count, DWORD *got, DWORD *error);
BOOL WriteDeviceFile(HANDLE handle, const void *buffer, DWORD count, DWORD *written, DWORD *error);
BOOL DeviceFileSize(HANDLE handle, ULONGLONG *size, DWORD *error);
BOOL CloseDeviceFile(HANDLE handle, DWORD *error);
BOOL DeleteDeviceFile(const WCHAR *path, DWORD *error);
BOOL MoveDeviceFile(const WCHAR *from, const WCHAR *to, DWORD *error);
// For the clients that make folders and copy on the device; their paths may
// hold / for \.
BOOL CreateDeviceFolder(const WCHAR *path, DWORD *error);
BOOL RemoveDeviceFolder(const WCHAR *path, DWORD *error);
BOOL CopyDeviceFile(const WCHAR *from, const WCHAR *to, BOOL failIfExists, DWORD *error);

#endif
