// setup /restore: the device put back as it was before the component's first
// install, from the install journal.
#ifndef SETUP_RESTORE_H
#define SETUP_RESTORE_H

#include <windows.h>

// Counted by the restore worker: files left as they are because they changed
// since setup installed them (or their original did); the first one's device
// path. Read by InitInstance once the Transfer dialog has ended.
extern volatile LONG g_changedSinceCount;
extern char g_szChangedSinceFile[MAX_PATH];

// Thread procedure of a restore, started by the Transfer dialog: every path
// of the journal put back (its original moved home, a file the component
// added deleted), each step journaled; the journal deleted last. Sets
// g_transferDone once every path is back.
DWORD WINAPI RestoreWorker(LPVOID unused);

#endif
