// The transfer worker: copies every file of the component folder for the
// device's language into \Windows\, one at a time, in the order the search
// returns them, and counts the files that did not arrive.
#include "transfer_dialog.h"

#include "copy_to_device.h"
#include "../app/shell.h"
#include "../device/device_probe.h"
#include "../options/options_dialog.h"
#include "../platform/text_format.h"

volatile LONG g_failedFileCount;

namespace {

// A name whose paths do not fit is a file that could not be copied.
BOOL CopyEntry(const char *folderPrefix, const char *fileName)
{
    char sourcePath[MAX_PATH];
    char devicePath[MAX_PATH];
    if (!FormatText(sourcePath, sizeof(sourcePath), "%s%s", folderPrefix, fileName) ||
        !FormatText(devicePath, sizeof(devicePath), "\\Windows\\%s", fileName))
        return FALSE;
    return CopyFileToDevice(sourcePath, devicePath, fileName) != 0;
}

// FALSE when the user's Cancel stopped the copy before the end.
BOOL CopyComponent()
{
    char pattern[MAX_PATH];
    char folderPrefix[MAX_PATH];
    if (!FormatText(pattern, sizeof(pattern), ".\\%s\\Serial\\*.*", g_szLanguageFolder) ||
        !FormatText(folderPrefix, sizeof(folderPrefix), ".\\%s\\Serial\\", g_szLanguageFolder))
        return TRUE;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) return TRUE;
    BOOL stopped = FALSE;
    do {
        if (g_cancelRequested) {
            stopped = TRUE;
            break;
        }
        // Folders, whatever their further bits, are neither copied nor counted.
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (!CopyEntry(folderPrefix, entry.cFileName) && !g_cancelRequested)
            InterlockedIncrement(&g_failedFileCount);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return !stopped && !g_cancelRequested;
}

}  // namespace

DWORD WINAPI TransferWorker(LPVOID /*unused*/)
{
    BOOL wentThrough = g_serialSelected ? CopyComponent() : TRUE;
    if (wentThrough) g_transferDone = 1;
    g_workerEnded = 1;
    SendMessageA(g_hTransferDlg, WM_CLOSE, 0, 0);
    ExitThread(0);
}
