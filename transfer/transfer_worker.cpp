// The transfer worker: copies every file of the component folder for the
// device's language into \Windows\, one at a time, in the order the search
// returns them, and counts the files that did not arrive.
#include "transfer_worker.h"

#include "copy_to_device.h"
#include "journal.h"
#include "transfer_dialog.h"
#include "../options/memory_figures.h"
#include "../options/options_dialog.h"
#include "../platform/text_format.h"
#include "../ui/window.h"

#include <wchar.h>

volatile LONG g_workerEnded;
volatile LONG g_failedFileCount;
volatile LONG g_transferDone;

namespace {

// The file's name in the desktop's code page, exactly: a name the code page
// cannot hold is never best-fitted to another file's name (which would copy
// the wrong file and overwrite a backup). FALSE when it does not convert or fit.
BOOL ExactCodePageName(const WCHAR *wideName, char (&name)[MAX_PATH])
{
    // The UTF-8 code page takes neither the flag nor the question; it holds every name.
    BOOL utf8 = GetACP() == CP_UTF8;
    BOOL usedDefault = FALSE;
    if (!WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wideName, -1, name,
                             MAX_PATH, NULL, utf8 ? NULL : &usedDefault) ||
        usedDefault)
        return FALSE;
    // The device gets the name converted back; it must be the name itself.
    WCHAR back[MAX_PATH];
    return MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, name, -1, back, MAX_PATH) != 0 &&
           lstrcmpW(back, wideName) == 0;
}

// The names this run has sent to the device. The device's names ignore case,
// while a desktop folder may hold names that differ only in case: the second
// of two such names would back up the first one's new file over the device's
// own file in \Temp\. Kept in capitals, so that comparing them is cheap; only
// the worker's thread uses these.
typedef WCHAR DeviceName[MAX_PATH];
DeviceName *s_sentNames;
int s_sentCount;
int s_sentCapacity;

void NameInCapitals(const WCHAR *name, DeviceName capitals)
{
    lstrcpynW(capitals, name, MAX_PATH);
    CharUpperBuffW(capitals, lstrlenW(capitals));
}

BOOL NameAlreadySent(const WCHAR *name)
{
    DeviceName capitals;
    NameInCapitals(name, capitals);
    for (int i = 0; i < s_sentCount; ++i)
        if (wcscmp(s_sentNames[i], capitals) == 0) return TRUE;
    return FALSE;
}

// FALSE when there is no room to remember the name: then it is not sent.
BOOL RememberSentName(const WCHAR *name)
{
    if (s_sentCount == s_sentCapacity) {
        int capacity = s_sentCapacity ? 2 * s_sentCapacity : 64;
        SIZE_T bytes = static_cast<SIZE_T>(capacity) * sizeof(DeviceName);
        void *grown = s_sentNames ? HeapReAlloc(GetProcessHeap(), 0, s_sentNames, bytes)
                                  : HeapAlloc(GetProcessHeap(), 0, bytes);
        if (!grown) return FALSE;
        s_sentNames = static_cast<DeviceName *>(grown);
        s_sentCapacity = capacity;
    }
    NameInCapitals(name, s_sentNames[s_sentCount++]);
    return TRUE;
}

// A name that does not convert exactly, that the device cannot tell from one
// already sent, or whose paths do not fit, is a file that could not be copied.
BOOL CopyEntry(const char *folder, const WCHAR *wideName)
{
    char fileName[MAX_PATH];
    char sourcePath[MAX_PATH];
    char devicePath[MAX_PATH];
    if (!ExactCodePageName(wideName, fileName) || NameAlreadySent(wideName) ||
        !RememberSentName(wideName) ||
        !FormComponentFilePaths(folder, fileName, sourcePath, devicePath))
        return FALSE;
    return CopyFileToDevice(sourcePath, devicePath, fileName) != 0;
}

// Copies one file of the component, or counts it as failed. Cancel before this
// file, or a copy that Cancel cut short and undid, leaves the file unhandled:
// the run stops here.
BOOL CopyComponentFile(const char *folder, const WCHAR *name, void *stopped)
{
    BOOL copied = !g_cancelRequested && CopyEntry(folder, name);
    if (!copied && g_cancelRequested) {
        *static_cast<BOOL *>(stopped) = TRUE;
        return FALSE;
    }
    if (!copied) InterlockedIncrement(&g_failedFileCount);
    return TRUE;
}

// FALSE when the user's Cancel stopped the copy before every file was handled
// (copied, or counted as failed); folders are neither copied nor counted. A
// Cancel after the last file changes nothing: the device holds the new files
// and must be reset.
BOOL CopyComponent()
{
    BOOL stopped = FALSE;
    VisitComponentFiles(kComponentName, CopyComponentFile, &stopped);
    return !stopped;
}

}  // namespace

BOOL FormComponentFilePaths(const char *folder, const char *fileName, char (&sourcePath)[MAX_PATH],
                            char (&devicePath)[MAX_PATH])
{
    return FormatText(sourcePath, sizeof(sourcePath), "%s%s", folder, fileName) &&
           FormatText(devicePath, sizeof(devicePath), "\\Windows\\%s", fileName);
}

void EndTransferWorker()
{
    g_workerEnded = 1;
    SendMessageA(g_hTransferDlg, WM_CLOSE, 0, 0);
}

DWORD WINAPI TransferWorker(LPVOID /*unused*/)
{
    BOOL handledEveryEntry = TRUE;
    if (g_serialSelected) {
        ReadDeviceJournal(TRUE);
        handledEveryEntry = g_journal.status != kJournalUnreadable && g_journal.status != kJournalCancelled &&
                            CopyComponent();
        NoteCutShortPathsNotReached();
        CloseDeviceJournal();
    }
    if (handledEveryEntry) g_transferDone = 1;
    EndTransferWorker();
    ExitThread(0);
}

TransferEnding EndingOfTransfer()
{
    if (g_journal.status == kJournalUnreadable) return kTransferEndsUnreadRecord;
    if (g_restoreRun) {
        if (g_transferDone) return g_deviceChanged ? kTransferEndsWithReset : kTransferEndsQuietly;
        return g_deviceChanged || !g_cancelRequested ? kTransferEndsRestoreUnfinished : kTransferEndsQuietly;
    }
    if (IncompleteDeviceFile()) return kTransferEndsIncomplete;
    if (g_transferDone) return kTransferEndsWithReset;
    return g_deviceChanged ? kTransferEndsCancelled : kTransferEndsQuietly;
}
