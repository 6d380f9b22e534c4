// The Transfer dialog: shows each file while the worker copies, and ends when
// the worker is done or, after Cancel, once the worker has undone its file.
#include "transfer_dialog.h"

#include "../app/shell.h"
#include "../app/texts.h"
#include "../resources/resource.h"

HWND g_hTransferDlg;
volatile LONG g_cancelRequested;
volatile LONG g_workerEnded;

namespace {

const UINT_PTR kStopTimer = 1;
const UINT kStopWaitMs = 5000;  // a hung link must not keep the dialog open

// Only the UI thread reads or writes this.
BOOL s_workerStarted;

void OnInitDialog(HWND dialog)
{
    SetWindowTextA(dialog, Text(IDS_TRANSFER_CAPTION));
    SetDlgItemTextA(dialog, IDC_FROM_LABEL, Text(IDS_FROM));
    SetDlgItemTextA(dialog, IDC_TO_LABEL, Text(IDS_TO));
    SetDlgItemTextA(dialog, IDCANCEL, Text(IDS_CANCEL));
    g_hTransferDlg = dialog;
    CenterWindow(dialog);
    HANDLE worker = CreateThread(NULL, 0, TransferWorker, NULL, 0, NULL);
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
    if (InterlockedExchange(&g_cancelRequested, 1) == 0)
        SetTimer(dialog, kStopTimer, kStopWaitMs, NULL);
}

void OnStopTimer(HWND dialog)
{
    KillTimer(dialog, kStopTimer);
    EndDialog(dialog, 1);
}

}  // namespace

INT_PTR CALLBACK TransferDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM /*lParam*/)
{
    switch (message) {
    case WM_INITDIALOG:
        OnInitDialog(dialog);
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
