#ifndef SETUP_COPY_TO_DEVICE_H
#define SETUP_COPY_TO_DEVICE_H

#include <windows.h>

#include "journal_record.h"

const DWORD kCopyBlockSize = 4096;

// The one buffer every block of every copy passes through; used by the worker only.
extern BYTE g_copyBuffer[kCopyBlockSize];
// The blocks of a device file read back to compare it with the local file.
extern BYTE g_deviceBuffer[kCopyBlockSize];

// The device path of the first file this run left incomplete on the device (a
// copy whose undo could not finish, or an earlier cut-short copy still cut
// short), and of the file a copy is changing now. Written by the worker, each
// text before its flag; read by InitInstance once the Transfer dialog ended.
extern char g_szIncompleteFile[MAX_PATH];
extern volatile LONG g_incompleteFileKnown;
extern char g_szFileInFlight[MAX_PATH];
extern volatile LONG g_fileInFlight;
// Set by the worker once a device path holds a new file whole; read by
// InitInstance after a Cancel: the device then holds some new files and
// some old ones.
extern volatile LONG g_deviceChanged;

// The device file that the run leaves incomplete, or NULL: the first one a
// copy left so, else the one being changed when the dialog ended without the
// worker.
const char *IncompleteDeviceFile();

// Copies one local file to a device path, with the install journal
// (\Temp\vdxSetup.dat) written ahead of every change. The file at the path
// is read whole: the local file's bytes are left as they are; the program's
// own file (the journal's last record of what it wrote there) is replaced
// without a backup; a cut-short copy of its own is written over; any other
// file is the device's own and is moved to \Temp\<file name> (a file
// already there moving on to \Temp\<file name>.1, .2, ...). Returns 1 when
// the whole file is on the device, else 0; a failure or Cancel after anything
// was moved or created puts the path and \Temp\ back as they were, as far as
// the link still works, and what it cannot put back is noted as incomplete.
int CopyFileToDevice(const char *sourcePath, const char *devicePath, const char *fileName);

// The steps of CopyFileToDevice, which the bench's floor takes too.

// One copy's paths: the source, the device path as the To field shows it, and
// the device path and its backup in the device's UTF-16.
struct CopyPaths {
    const char *source;
    const char *device;
    WCHAR deviceText[MAX_PATH];
    WCHAR backupText[MAX_PATH];
    // What the copy writes (the source read whole), which its beginning records.
    FileIdentity writes;
};
// FALSE when a path does not fit.
BOOL FormCopyPaths(const char *sourcePath, const char *devicePath, const char *fileName,
                   CopyPaths *paths);
// The local source opened for reading, or INVALID_HANDLE_VALUE.
HANDLE OpenCopySource(const char *sourcePath);
// The remote calls of one copy from an opened source, which it closes: the
// file at the device path read and told by the journal, the journal written,
// the device file created (the device's own file backed up, the program's own
// moved aside), shown in the Transfer dialog, written block by block, and
// undone on failure. Returns 1 when the whole file is on the device, else 0.
int SendSourceToDevice(HANDLE source, const CopyPaths &paths);

// At a run's end: a path the run did not reach whose history is open (a
// copy or a restore begun and not closed, the path seen cut short) is looked
// at and settled where it can be, and noted as incomplete while it stays open.
void NoteCutShortPathsNotReached();

#endif
