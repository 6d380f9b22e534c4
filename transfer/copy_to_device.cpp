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
    kNoFile,         // nothing there: the file was created new
    kUnexamined,     // nothing could be opened there, or the comparison was cut off: left alone
    kOtherFile,      // the device's own file: backed up
    kSameFile,       // this file's bytes: already in place
    kCutShortCopy,   // a leading part of them, its original in \Temp\: an earlier run's copy
    kOwnLeadingPart, // a leading part, nothing seen in \Temp\: the device's own, or a cut-short new file
};

// ANSI to the device's UTF-16, terminator included; FALSE when it does not fit.
BOOL ToDeviceText(const char *text, WCHAR (&out)[MAX_PATH])
{
    return MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, -1, out, MAX_PATH) != 0;
}

// From the first call of its copy until the copy is whole, undone or known to
// have changed nothing, the device path is the file in flight: a dialog that
// ends without the worker (a hung call) leaves it as it is then, which may be
// an earlier run's cut-short copy.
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

// Whether a file can be opened at the path; on a lost link it cannot.
BOOL DeviceFileOpens(const WCHAR *path)
{
    HANDLE file = OpenDeviceFileToRead(path);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    CeCloseHandle(file);
    return TRUE;
}

HANDLE CreateDeviceFileOver(const WCHAR *path)
{
    return CeCreateFile(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, NULL);
}

// The next `count` bytes of the device file against the source's: kSameFile
// when alike, kOtherFile at a difference, kUnexamined when either read fails.
DeviceFileState CompareNextBytes(HANDLE deviceFile, HANDLE source, DWORD count)
{
    DWORD fromDevice = 0, fromSource = 0;
    if (!CeReadFile(deviceFile, g_deviceBuffer, count, &fromDevice, NULL) || fromDevice != count ||
        !ReadFile(source, g_copyBuffer, count, &fromSource, NULL) || fromSource != count)
        return kUnexamined;
    return memcmp(g_deviceBuffer, g_copyBuffer, count) == 0 ? kSameFile : kOtherFile;
}

// Reads the device file open for reading from its start, in blocks never past
// the size the device gives, and compares it with the source; stops at the
// first difference. A file of 4 GiB or more, or longer than the source, is
// not this file's copy; one whose size or bytes the device does not give may
// be anything, an earlier cut-short copy too.
DeviceFileState CompareWithSource(HANDLE deviceFile, HANDLE source)
{
    DWORD high = 0;
    DWORD size = CeGetFileSize(deviceFile, &high);
    LARGE_INTEGER sourceSize;
    if (size == 0xFFFFFFFF || !GetFileSizeEx(source, &sourceSize)) return kUnexamined;
    if (high != 0 || sourceSize.QuadPart < size) return kOtherFile;
    for (DWORD left = size; left > 0;) {
        DWORD block = left < kCopyBlockSize ? left : kCopyBlockSize;
        DeviceFileState state = CompareNextBytes(deviceFile, source, block);
        if (state != kSameFile) return state;
        left -= block;
    }
    return sourceSize.QuadPart == size ? kSameFile : kCutShortCopy;
}

// The existence test: the file at the device path, compared with the source,
// which is then read again from its start. FALSE when there is no file to open
// or the source cannot be read again.
BOOL ExamineDeviceFile(const WCHAR *path, HANDLE source, DeviceFileState *state)
{
    *state = kUnexamined;
    HANDLE file = OpenDeviceFileToRead(path);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    *state = CompareWithSource(file, source);
    CeCloseHandle(file);
    return SetFilePointer(source, 0, NULL, FILE_BEGIN) == 0;
}

// Moves the device's own file at the device path into the backup path and
// creates the device path afresh. When the new file cannot be created the old
// one goes back; when it cannot go back the path is incomplete. A move that
// fails may still have been made (its answer lost with the link): the path
// is incomplete unless its file is still there. A leading part is moved
// without deleting the backup path first: should \Temp\ hold its original
// after all (a look at it that failed), the move fails and the original stays.
HANDLE ReplaceDeviceFile(const CopyPaths &paths, DeviceFileState state, BOOL *movedAside)
{
    *movedAside = FALSE;
    if (state != kOwnLeadingPart) CeDeleteFile(paths.backupText);
    if (!CeMoveFile(paths.deviceText, paths.backupText)) {
        if (!DeviceFileOpens(paths.deviceText)) NoteIncompleteFile(paths.device);
        return INVALID_HANDLE_VALUE;
    }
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

// A leading part of this file is an earlier run's cut-short copy where that
// run left an original in \Temp\; otherwise it is backed up as the device's
// own file (an empty placeholder, an older version the new one extends), and
// named should its copy fail, since it may be a cut-short copy of a file the
// device did not have.
DeviceFileState KindOfLeadingPart(const CopyPaths &paths)
{
    return DeviceFileOpens(paths.backupText) ? kCutShortCopy : kOwnLeadingPart;
}

// The device path created for this copy: as a new file, over an earlier
// cut-short copy, or after the device's own file was moved aside. A file
// already holding these bytes needs no copy: `inPlace` says so. A file that
// could not be examined is left as it is.
HANDLE OpenDestination(HANDLE source, const CopyPaths &paths, DeviceFileState *state,
                       BOOL *movedAside, BOOL *inPlace)
{
    *state = kNoFile;
    *movedAside = FALSE;
    *inPlace = FALSE;
    HANDLE destination = CreateNewDeviceFile(paths.deviceText);
    if (destination != INVALID_HANDLE_VALUE) return destination;
    if (!ExamineDeviceFile(paths.deviceText, source, state) || *state == kUnexamined)
        return INVALID_HANDLE_VALUE;
    if (*state == kSameFile) {
        *inPlace = TRUE;
        return INVALID_HANDLE_VALUE;
    }
    if (*state == kCutShortCopy) *state = KindOfLeadingPart(paths);
    if (*state == kOtherFile || *state == kOwnLeadingPart) return ReplaceDeviceFile(paths, *state, movedAside);
    // Cancel while it was compared: the cut-short copy stays as it is.
    destination = g_cancelRequested ? INVALID_HANDLE_VALUE : CreateDeviceFileOver(paths.deviceText);
    if (destination == INVALID_HANDLE_VALUE) NoteIncompleteFile(paths.device);
    return destination;
}

// Puts the device back as it was before a failed copy: no partial file, the
// old one back in place. An earlier cut-short copy stays, since there is
// nothing better to put there; the original of it is still in \Temp\. A new
// file undone leaves its path empty, which an earlier run may have left with
// the original in \Temp\: that path is incomplete too.
void UndoFailedCopy(const CopyPaths &paths, DeviceFileState state, BOOL movedAside)
{
    BOOL undone = state != kCutShortCopy && CeDeleteFile(paths.deviceText) &&
                  (!movedAside || CeMoveFile(paths.backupText, paths.deviceText));
    if (!undone || (state == kNoFile && DeviceFileOpens(paths.backupText))) NoteIncompleteFile(paths.device);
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

// A file at the device path that could not be examined (the link lost before
// or during the comparison, or a call of it failed) may be an earlier run's
// cut-short copy: it is left as it is, the copy fails, and the user must not
// reset on it.
int SendSourceToDevice(HANDLE source, const CopyPaths &paths)
{
    BeginChangingDeviceFile(paths.device);
    DeviceFileState state;
    BOOL movedAside, inPlace;
    HANDLE destination = OpenDestination(source, paths, &state, &movedAside, &inPlace);
    if (destination == INVALID_HANDLE_VALUE) {
        if (inPlace) ShowFileInTransferDialog(paths.source, paths.device);
        if (state == kUnexamined || state == kOwnLeadingPart) NoteIncompleteFile(paths.device);
        EndChangingDeviceFile();
        CloseHandle(source);
        return inPlace ? 1 : 0;
    }

    ShowFileInTransferDialog(paths.source, paths.device);
    BOOL copied = CopyBlocks(source, destination);
    CeCloseHandle(destination);
    CloseHandle(source);
    if (!copied) UndoFailedCopy(paths, state, movedAside);
    if (!copied && state == kOwnLeadingPart) NoteIncompleteFile(paths.device);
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
