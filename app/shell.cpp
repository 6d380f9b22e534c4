// The sequence of a run: the hidden main window carries the Setup Options step
// inside its creation, then the Transfer step, then the final warning. Every
// run ends the same way: WM_CLOSE to the main window.
#include "shell.h"

#include "../options/options_dialog.h"
#include "../platform/rapi.h"
#include "../platform/text_format.h"
#include "../resources/resource.h"
#include "../transfer/copy_to_device.h"
#include "../transfer/journal.h"
#include "../transfer/restore.h"
#include "../transfer/transfer_dialog.h"
#include "../transfer/transfer_worker.h"
#include "../ui/texts.h"
#include "../ui/window.h"

namespace {

// Shown before the final warning when the worker could not copy every file.
void ReportFailedFiles()
{
    if (g_failedFileCount == 0) return;
    char message[100];
    FormatText(message, sizeof(message), Text(IDS_FILES_NOT_COPIED),
               static_cast<unsigned>(g_failedFileCount));
    ShowErrorText(g_hMainWnd, message);
}

// Ends a run that leaves a file incomplete on the device: the user must not
// reset the device then, but connect it and run setup again, which finishes
// the file and keeps its original in \Temp\.
void WarnOfIncompleteFile(const char *devicePath)
{
    char message[kTextSize + MAX_PATH];
    FormatText(message, sizeof(message), Text(IDS_COPY_INCOMPLETE), devicePath);
    MessageBoxA(g_hMainWnd, message, Text(IDS_WARNING), MB_OK);
}

// Two catalogue texts as one message, a line break between them.
void ShowTwoTexts(const char *first, const char *second, UINT type)
{
    char message[2 * (kTextSize + MAX_PATH)];
    FormatText(message, sizeof(message), "%s\r\n%s", first, second);
    MessageBoxA(g_hMainWnd, message, Text(IDS_WARNING), type);
}

// A Cancel after the run changed a file: some files are new, others old.
void WarnOfCancelMidway()
{
    ShowTwoTexts(Text(IDS_CANCELLED_MIDWAY), Text(IDS_CANCELLED_WHAT_TO_DO), MB_OK);
}

// A restore that left files as they are, because they changed since setup
// installed them: how many, and the first by name.
void ReportFilesLeftAsTheyAre()
{
    if (g_changedSinceCount == 0) return;
    char count[kTextSize + 16];
    char named[kTextSize + MAX_PATH];
    FormatText(count, sizeof(count), Text(IDS_FILES_LEFT), static_cast<unsigned>(g_changedSinceCount));
    FormatText(named, sizeof(named), Text(IDS_CHANGED_SINCE), g_szChangedSinceFile);
    ShowTwoTexts(count, named, MB_OK);
}

// What the exit code says of a Transfer step's ending: installed (or
// restored) only when every file is.
RunExitCode ExitCodeOf(TransferEnding ending)
{
    BOOL everyFile = g_failedFileCount == 0 && g_changedSinceCount == 0;
    switch (ending) {
    case kTransferEndsWithReset:
        return everyFile ? kExitInstalled : kExitFilesFailed;
    case kTransferEndsQuietly:
        // A restore that found nothing to move went through; a run did not.
        if (!g_transferDone) return kExitCancelled;
        return everyFile ? kExitInstalled : kExitFilesFailed;
    case kTransferEndsCancelled:
        return kExitCancelled;
    case kTransferEndsRestoreUnfinished:
        return g_cancelRequested ? kExitCancelled : kExitFilesFailed;
    default:
        return kExitFilesFailed;
    }
}

// The run's last word once the Transfer dialog has ended.
void EndTransferStep()
{
    TransferEnding ending = EndingOfTransfer();
    SetRunExitCode(ExitCodeOf(ending));
    if (ending == kTransferEndsUnreadRecord) {
        ShowError(g_hMainWnd, IDS_RECORD_UNREADABLE);
        return;
    }
    if (ending != kTransferEndsQuietly) ReportFailedFiles();
    ReportFilesLeftAsTheyAre();
    switch (ending) {
    case kTransferEndsWithReset:
        MessageBoxA(g_hMainWnd, Text(IDS_PRESS_RESET), Text(IDS_WARNING), MB_OK);
        break;
    case kTransferEndsIncomplete:
        WarnOfIncompleteFile(IncompleteDeviceFile());
        break;
    case kTransferEndsCancelled:
        WarnOfCancelMidway();
        break;
    case kTransferEndsRestoreUnfinished:
        MessageBoxA(g_hMainWnd, Text(IDS_RESTORE_UNFINISHED), Text(IDS_WARNING), MB_OK);
        break;
    default:
        break;
    }
}

// setup /restore once the device is identified: the journal, read by the
// probe, says whether there is anything to put back; the user is asked.
void RunRestore()
{
    if (g_journal.status == kJournalUnreadable) {
        SetRunExitCode(kExitFilesFailed);
        ShowError(g_hMainWnd, IDS_RECORD_UNREADABLE);
        return;
    }
    if (g_journal.status != kJournalReady || g_journal.history.count == 0) {
        // An empty journal is the program's own: it goes too.
        if (g_journal.status == kJournalReady) DeleteDeviceJournal();
        SetRunExitCode(kExitNoRoomOrComponent);
        MessageBoxA(g_hMainWnd, Text(IDS_NO_RECORD), Text(IDS_WARNING), MB_OK);
        return;
    }
    if (MessageBoxA(g_hMainWnd, Text(IDS_RESTORE_QUESTION), Text(IDS_WARNING), MB_YESNO) != IDYES) {
        SetRunExitCode(kExitCancelled);
        CloseDeviceJournal();
        return;
    }
    INT_PTR result = DialogBoxParamA(g_hInstance, MAKEINTRESOURCEA(IDD_TRANSFER), NULL,
                                     TransferDlgProc, reinterpret_cast<LPARAM>(RestoreWorker));
    if (result == 1) EndTransferStep();
}

// Runs the Setup Options step; any end but an accepted OK (Cancel, or a dialog
// that could not be created) ends the run. A probe failure has already
// destroyed the window by the time the dialog returns.
void OnCreate(HWND window)
{
    g_hMainWnd = window;
    INT_PTR result = DialogBoxParamA(g_hInstance, MAKEINTRESOURCEA(IDD_OPTIONS), NULL,
                                     OptionsDlgProc, 0);
    if (result != 0 && IsWindow(window)) SendMessageA(window, WM_CLOSE, 0, 0);
}

// The quit carries the run's exit code out of every modal loop to WinMain.
void OnDestroy()
{
    CeRapiUninit();
    PostQuitMessage(RunExitCodeNow());
}

}  // namespace

BOOL InitInstance(HINSTANCE instance, int /*showState*/)
{
    g_hInstance = instance;
    HWND window = CreateWindowExA(0, kMainWindowName, kMainWindowName, WS_OVERLAPPEDWINDOW,
                                  0, 0, 0, 0,
                                  NULL,         // no parent
                                  NULL,         // no menu
                                  g_hInstance,
                                  NULL);        // no creation data
    if (!window || !IsWindow(window)) return FALSE;

    if (g_restoreRun) {
        RunRestore();
    } else {
        INT_PTR result = DialogBoxParamA(g_hInstance, MAKEINTRESOURCEA(IDD_TRANSFER), NULL,
                                         TransferDlgProc, reinterpret_cast<LPARAM>(TransferWorker));
        if (result == 1) EndTransferStep();
    }
    SendMessageA(g_hMainWnd, WM_CLOSE, 0, 0);
    return TRUE;
}

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        OnCreate(window);
        return 0;
    case WM_DESTROY:
        OnDestroy();
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}
