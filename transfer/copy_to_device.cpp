#include "copy_to_device.h"

#include "transfer_dialog.h"
#include "../platform/rapi.h"
#include "../platform/text_format.h"
#include "../resources/resource.h"

#include <string.h>

BYTE g_copyBuffer[kCopyBlockSize];
BYTE g_deviceBuffer[kCopyBlockSize];
char g_szIncompleteFile[MAX_PATH];
volatile LONG g_incompleteFileKnown;
char g_szFileInFlight[MAX_PATH];
volatile LONG g_fileInFlight;

namespace {

// What the existence test finds at the device path, compared with the source.
enum DeviceFileState {
    kOtherFile,      // the device's own file, or one that cannot be read: backed up
    kSameFile,       // this file's bytes: already in place
    kCutShortCopy,   // a leading part of them: a copy an earlier run could not finish
};

// ANSI to the device's UTF-16, terminator included; FALSE when it does not fit.
BOOL ToDeviceText(const char *text, WCHAR (&out)[MAX_PATH])
{
    return MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, -1, out, MAX_PATH) != 0;
}

// From just before a call that may change the device path until the copy is
// whole or undone, the path is the file in flight: a dialog that ends without
// the worker (a hung call) leaves it as it is then.
void BeginChangingDeviceFile(const char *devicePath)
{
    lstrcpynA(g_szFileInFlight, devicePath, MAX_PATH);
    InterlockedExchange(&g_fileInFlight, 1);
}

void EndChangingDeviceFile()
{
    InterlockedExchange(&g_fileInFlight, 0);
}

// The first file left incomplete is the one the user is told of.
void NoteIncompleteFile(const char *devicePath)
{
    if (g_incompleteFileKnown) return;
    lstrcpynA(g_szIncompleteFile, devicePath, MAX_PATH);
    InterlockedExchange(&g_incompleteFileKnown, 1);
}

HANDLE CreateNewDeviceFile(const WCHAR *path)
{
    return CeCreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, NULL);
}

HANDLE OpenDeviceFileToRead(const WCHAR *path)
{
    return CeCreateFile(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, NULL);
}

HANDLE CreateDeviceFileOver(const WCHAR *path)
{
    return CeCreateFile(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, NULL);
}

// The next `count` bytes of the device file and of the source, alike.
BOOL SameNextBytes(HANDLE deviceFile, HANDLE source, DWORD count)
{
    DWORD fromDevice = 0, fromSource = 0;
    return CeReadFile(deviceFile, g_deviceBuffer, count, &fromDevice, NULL) && fromDevice == count &&
           ReadFile(source, g_copyBuffer, count, &fromSource, NULL) && fromSource == count &&
           memcmp(g_deviceBuffer, g_copyBuffer, count) == 0;
}

// Reads the device file open for reading from its start, in blocks never past
// the size the device gives, and compares it with the source; stops at the
// first difference. A file of 4 GiB or more, or whose size or bytes the device
// does not give, is not this file's copy.
DeviceFileState CompareWithSource(HANDLE deviceFile, HANDLE source)
{
    DWORD high = 0;
    DWORD size = CeGetFileSize(deviceFile, &high);
    LARGE_INTEGER sourceSize;
    if (size == 0xFFFFFFFF || high != 0 || !GetFileSizeEx(source, &sourceSize) ||
        sourceSize.QuadPart < size)
        return kOtherFile;
    for (DWORD left = size; left > 0;) {
        DWORD block = left < kCopyBlockSize ? left : kCopyBlockSize;
        if (!SameNextBytes(deviceFile, source, block)) return kOtherFile;
        left -= block;
    }
    return sourceSize.QuadPart == size ? kSameFile : kCutShortCopy;
}

// The existence test: the file at the device path, compared with the source,
// which is then read again from its start. FALSE when there is no file to open
// or the source cannot be read again.
BOOL ExamineDeviceFile(const WCHAR *path, HANDLE source, DeviceFileState *state)
{
    HANDLE file = OpenDeviceFileToRead(path);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    *state = CompareWithSource(file, source);
    CeCloseHandle(file);
    return SetFilePointer(source, 0, NULL, FILE_BEGIN) == 0;
}

// Moves the device's own file at the device path into the backup path and
// creates the device path afresh. When the new file cannot be created the old
// one goes back; when it cannot go back the path is incomplete.
HANDLE ReplaceDeviceFile(const CopyPaths &paths, BOOL *movedAside)
{
    *movedAside = FALSE;
    CeDeleteFile(paths.backupText);
    BeginChangingDeviceFile(paths.device);
    if (!CeMoveFile(paths.deviceText, paths.backupText)) return INVALID_HANDLE_VALUE;
    HANDLE file = CreateDeviceFileOver(paths.deviceText);
    if (file == INVALID_HANDLE_VALUE) {
        if (!CeMoveFile(paths.backupText, paths.deviceText)) NoteIncompleteFile(paths.device);
        return INVALID_HANDLE_VALUE;
    }
    *movedAside = TRUE;
    return file;
}

void ShowFileInTransferDialog(const char *sourcePath, const char *devicePath)
{
    char toText[MAX_PATH];
    FormatText(toText, sizeof(toText), "WCE:\\%s", devicePath);  // cut to fit
    SetDlgItemTextA(g_hTransferDlg, IDC_FROM_FIELD, sourcePath);
    SetDlgItemTextA(g_hTransferDlg, IDC_TO_FIELD, toText);
}

// Strictly alternating reads and writes of one block; the final empty read is
// passed on as an empty write. A write the device reports short has failed, and
// so has a copy the user cancelled after its block in flight.
BOOL CopyBlocks(HANDLE source, HANDLE destination)
{
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(source, g_copyBuffer, kCopyBlockSize, &got, NULL)) return FALSE;
        DWORD written = 0;
        if (!CeWriteFile(destination, g_copyBuffer, got, &written, NULL) || written != got)
            return FALSE;
        if (got == 0) return TRUE;
        if (g_cancelRequested) return FALSE;
    }
}

// The device path created for this copy: as a new file, over an earlier
// cut-short copy, or after the device's own file was moved aside. A file
// already holding these bytes needs no copy: `inPlace` says so.
HANDLE OpenDestination(HANDLE source, const CopyPaths &paths, DeviceFileState *state,
                       BOOL *movedAside, BOOL *inPlace)
{
    *state = kOtherFile;
    *movedAside = FALSE;
    *inPlace = FALSE;
    BeginChangingDeviceFile(paths.device);
    HANDLE destination = CreateNewDeviceFile(paths.deviceText);
    if (destination != INVALID_HANDLE_VALUE) return destination;
    EndChangingDeviceFile();
    if (!ExamineDeviceFile(paths.deviceText, source, state)) return INVALID_HANDLE_VALUE;
    if (*state == kSameFile) {
        *inPlace = TRUE;
        return INVALID_HANDLE_VALUE;
    }
    if (*state == kOtherFile) return ReplaceDeviceFile(paths, movedAside);
    BeginChangingDeviceFile(paths.device);
    destination = CreateDeviceFileOver(paths.deviceText);
    if (destination == INVALID_HANDLE_VALUE) NoteIncompleteFile(paths.device);
    return destination;
}

// Puts the device back as it was before a failed copy: no partial file, the
// old one back in place. An earlier cut-short copy stays, since there is
// nothing better to put there; the original of it is still in \Temp\.
void UndoFailedCopy(const CopyPaths &paths, DeviceFileState state, BOOL movedAside)
{
    BOOL undone = state != kCutShortCopy && CeDeleteFile(paths.deviceText) &&
                  (!movedAside || CeMoveFile(paths.backupText, paths.deviceText));
    if (!undone) NoteIncompleteFile(paths.device);
}

}  // namespace

const char *IncompleteDeviceFile()
{
    if (g_incompleteFileKnown) return g_szIncompleteFile;
    if (g_fileInFlight) return g_szFileInFlight;
    return NULL;
}

BOOL FormCopyPaths(const char *sourcePath, const char *devicePath, const char *fileName,
                   CopyPaths *paths)
{
    char backupPath[MAX_PATH];
    paths->source = sourcePath;
    paths->device = devicePath;
    return lstrlenA(sourcePath) < MAX_PATH &&
           FormatText(backupPath, sizeof(backupPath), "\\Temp\\%s", fileName) &&
           ToDeviceText(devicePath, paths->deviceText) && ToDeviceText(backupPath, paths->backupText);
}

HANDLE OpenCopySource(const char *sourcePath)
{
    return CreateFileA(sourcePath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, NULL);
}

int SendSourceToDevice(HANDLE source, const CopyPaths &paths)
{
    DeviceFileState state;
    BOOL movedAside, inPlace;
    HANDLE destination = OpenDestination(source, paths, &state, &movedAside, &inPlace);
    if (destination == INVALID_HANDLE_VALUE) {
        EndChangingDeviceFile();
        if (inPlace) ShowFileInTransferDialog(paths.source, paths.device);
        CloseHandle(source);
        return inPlace ? 1 : 0;
    }

    ShowFileInTransferDialog(paths.source, paths.device);
    BOOL copied = CopyBlocks(source, destination);
    CeCloseHandle(destination);
    CloseHandle(source);
    if (!copied) UndoFailedCopy(paths, state, movedAside);
    EndChangingDeviceFile();
    return copied ? 1 : 0;
}

int CopyFileToDevice(const char *sourcePath, const char *devicePath, const char *fileName)
{
    CopyPaths paths;
    if (!FormCopyPaths(sourcePath, devicePath, fileName, &paths)) return 0;
    HANDLE source = OpenCopySource(sourcePath);
    if (source == INVALID_HANDLE_VALUE) return 0;
    // A file named like a desktop device (NUL.txt, COM1.txt) opens that device,
    // whose read gives nothing or never ends: only a file on disk is copied.
    if (GetFileType(source) != FILE_TYPE_DISK) {
        CloseHandle(source);
        return 0;
    }
    return SendSourceToDevice(source, paths);
}
