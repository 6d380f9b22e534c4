#include "copy_to_device.h"

#include "transfer_dialog.h"
#include "../platform/rapi.h"
#include "../platform/text_format.h"
#include "../resources/resource.h"

BYTE g_copyBuffer[kCopyBlockSize];

namespace {

// ANSI to the device's UTF-16, terminator included; FALSE when it does not fit.
BOOL ToDeviceText(const char *text, WCHAR (&out)[MAX_PATH])
{
    return MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, -1, out, MAX_PATH) != 0;
}

HANDLE CreateNewDeviceFile(const WCHAR *path)
{
    return CeCreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, NULL);
}

BOOL DeviceFileExists(const WCHAR *path)
{
    HANDLE file = CeCreateFile(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    CeCloseHandle(file);
    return TRUE;
}

// Moves the file at the device path into the backup path and creates the
// device path afresh. When the new file cannot be created the old one goes back.
HANDLE ReplaceDeviceFile(const WCHAR *path, const WCHAR *backupPath, BOOL *movedAside)
{
    *movedAside = FALSE;
    if (!DeviceFileExists(path)) return INVALID_HANDLE_VALUE;
    CeDeleteFile(backupPath);
    if (!CeMoveFile(path, backupPath)) return INVALID_HANDLE_VALUE;
    HANDLE file = CeCreateFile(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        CeMoveFile(backupPath, path);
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

}  // namespace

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
    BOOL movedAside = FALSE;
    HANDLE destination = CreateNewDeviceFile(paths.deviceText);
    if (destination == INVALID_HANDLE_VALUE)
        destination = ReplaceDeviceFile(paths.deviceText, paths.backupText, &movedAside);
    if (destination == INVALID_HANDLE_VALUE) {
        CloseHandle(source);
        return 0;
    }

    ShowFileInTransferDialog(paths.source, paths.device);
    BOOL copied = CopyBlocks(source, destination);
    CeCloseHandle(destination);
    CloseHandle(source);
    if (!copied) {
        // Leave the device as it was: no partial file, the old one back in place.
        CeDeleteFile(paths.deviceText);
        if (movedAside) CeMoveFile(paths.backupText, paths.deviceText);
    }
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
