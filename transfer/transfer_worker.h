#ifndef SETUP_TRANSFER_WORKER_H
#define SETUP_TRANSFER_WORKER_H

#include <windows.h>

// Set by the worker just before its closing WM_CLOSE; read by the Transfer
// dialog to tell the worker's close from the user's Cancel.
extern volatile LONG g_workerEnded;
// Counted by the worker; read by InitInstance after a run that went through.
extern volatile LONG g_failedFileCount;
// Set to 1 by the worker when it has gone through the whole component; read
// by InitInstance once the Transfer dialog has ended.
extern volatile LONG g_transferDone;

// Thread procedure, started by the Transfer dialog when it opens: reads the
// device's install journal, copies the component, sets g_transferDone once
// every entry has been handled, and closes the dialog. A journal that cannot
// be read changes nothing.
DWORD WINAPI TransferWorker(LPVOID unused);

// What the run tells the user once the Transfer dialog has ended (after the
// count of failed files, where one is shown).
enum TransferEnding {
    kTransferEndsQuietly,            // cancelled before any change, or a restore that changed nothing
    kTransferEndsWithReset,          // the RESET warning
    kTransferEndsIncomplete,         // a path holds a cut-short copy or lost its file
    kTransferEndsCancelled,          // Cancel after the run changed a file: some new, others old
    kTransferEndsUnreadRecord,       // the journal could not be read: nothing was changed
    kTransferEndsRestoreUnfinished,  // a restore cut or cancelled after it changed a file
};
// Read by InitInstance once the Transfer dialog has ended; for a restore
// when g_restoreRun is set.
TransferEnding EndingOfTransfer();

// A component file's desktop path, <folder><name>, and its device path,
// \Windows\<name>; FALSE when one does not fit.
BOOL FormComponentFilePaths(const char *folder, const char *fileName, char (&sourcePath)[MAX_PATH],
                            char (&devicePath)[MAX_PATH]);
// A worker's last step: says it has ended and closes the Transfer dialog.
void EndTransferWorker();

#endif
