// The Transfer dialog: shows each file while the worker copies, and ends when
// the worker is done or, after Cancel, once the worker has undone its file.
#include "transfer_dialog.h"

#include "transfer_worker.h"

#include "../platform/rapi.h"
#include "../resources/resource.h"
#include "../ui/texts.h"
#include "../ui/window.h"

HWND g_hTransferDlg;
volatile LONG g_cancelRequested;

namespace {

// After Cancel the dialog waits for the worker to undo its file. Only a link
// that has left a call unanswered this long, counted from Cancel at the
// earliest, ends the dialog without the worker: a slow link always finishes.
const UINT_PTR kStopTimer = 1;
const DWORD kHungCallMs = 5000;

// Only the UI thread reads or writes these.
BOOL s_workerStarted;
DWORD s_cancelledAt;

const ControlText kTransferTexts[] = {
    {IDC_FROM_LABEL, IDS_FROM},
    {IDC_TO_LABEL, IDS_TO},
    {IDCANCEL, IDS_CANCEL},
};

void OnInitDialog(HWND dialog, LPTHREAD_START_ROUTINE workerProc)
{
    SetDialogTexts(dialog, IDS_TRANSFER_CAPTION, kTransferTexts, ARRAYSIZE(kTransferTexts));
    g_hTransferDlg = dialog;
    CenterWindow(dialog);
    HANDLE worker = CreateThread(NULL, 0, workerProc, NULL, 0, NULL);
    if (worker) {
        s_workerStarted = TRUE;
        CloseHandle(worker);
    }
}

// Command 2 is both the user's Cancel and the worker's closing WM_CLOSE.
void OnCancel(HWND dialog)
{
    if (g_workerEnded || !s_workerStarted) {
        EndDialog(dialog, 1);
        return;
    }
    if (InterlockedExchange(&g_cancelRequested, 1) == 0) {
        s_cancelledAt = GetTickCount();
        SetTimer(dialog, kStopTimer, kLinkWatchPeriodMs, NULL);
    }
}

void OnStopTimer(HWND dialog)
{
    BOOL waitedLongEnough = GetTickCount() - s_cancelledAt >= kHungCallMs;
    if (!waitedLongEnough || DeviceCallUnansweredMs() < kHungCallMs) return;
    KillTimer(dialog, kStopTimer);
    EndDialog(dialog, 1);
}

}  // namespace

INT_PTR CALLBACK TransferDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        OnInitDialog(dialog, reinterpret_cast<LPTHREAD_START_ROUTINE>(lParam));
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL) OnCancel(dialog);
        return TRUE;
    case WM_TIMER:
        if (wParam != kStopTimer) return FALSE;
        OnStopTimer(dialog);
        return TRUE;
    default:
        return FALSE;
    }
}
