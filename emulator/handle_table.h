// The files the device has open: the handles it gave out, each with its host
// file, its device path, the access and sharing asked for, its size and position.
#ifndef EMULATOR_HANDLE_TABLE_H
#define EMULATOR_HANDLE_TABLE_H

#include <windows.h>

struct DeviceFile {
    HANDLE    value;      // what the caller holds; 0 for a free slot
    int       link;       // the link whose call opened it: only its calls use it
    HANDLE    host;
    WCHAR     path[MAX_PATH];
    DWORD     access;
    DWORD     share;
    ULONGLONG size;
    ULONGLONG position;
};

// The open file behind a handle of this thread's link, or NULL for a handle
// that is not (or no longer) open, or another link's.
DeviceFile *FindOpenFile(HANDLE value);
// A free slot for this thread's link, with a handle value never given out
// before in this process, or NULL.
DeviceFile *TakeSlot();
// Closes the host file and frees the slot; its handle is dead from now on.
void ReleaseSlot(DeviceFile *file);
// Closes every file a link opened.
void CloseFilesOf(int link);

// Whether any link has the path open for writing.
BOOL OpenForWriting(const WCHAR *path);
// Share modes as the device honours them, between the handles it has given
// out on every link.
BOOL SharingAllows(const WCHAR *path, DWORD access, DWORD share);

#endif
