#ifndef SETUP_OPTIONS_DIALOG_H
#define SETUP_OPTIONS_DIALOG_H

#include <windows.h>

#include "../platform/rapi.h"

// Written when the Setup Options dialog opens, before the probe starts; read by
// the probe (owner of its messages, target of its updates) and by OK.
extern HWND g_hOptionsDlg;
// The run's one connection request, issued when the dialog opens; the probe
// waits on its completion event.
extern RAPIINIT g_rapiInit;
// Written by OK when it accepts: 1 if Serial was checked; read by the worker.
extern volatile LONG g_serialSelected;

// Posted by the probe of a restore once the device is identified: the
// dialog ends as if accepted.
const UINT kMsgDeviceReadyToRestore = WM_APP + 2;

// Probe thread, once the device is identified: opens the ways on and out (OK
// only while Serial is checked); for a restore, ends the dialog.
void EnableOptionsDialog(HWND dialog);

INT_PTR CALLBACK OptionsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#endif
