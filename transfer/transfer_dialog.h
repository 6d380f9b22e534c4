#ifndef SETUP_TRANSFER_DIALOG_H
#define SETUP_TRANSFER_DIALOG_H

#include <windows.h>

// Written when the Transfer dialog opens, before the worker starts; read by the
// worker and by the copy for the From and To fields.
extern HWND g_hTransferDlg;
// Set by the dialog's first Cancel while the worker copies; read by the worker
// and the copy, which stop after the block in flight.
extern volatile LONG g_cancelRequested;

// The dialog's parameter is the worker's thread procedure, started when the
// dialog opens; the worker ends with EndTransferWorker.
INT_PTR CALLBACK TransferDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#endif
