// How both floors start as setup.exe does: the DLL search the platform's
// loads get, and the link opened as setup.exe leaves it for its copy.
#ifndef BENCH_FLOOR_START_H
#define BENCH_FLOOR_START_H

#include <windows.h>

// The same restriction setup.exe places on the DLLs the platform loads for it.
void RestrictDllSearchToSystemFolder();
// Connected and answered; FALSE when the link did not come up in time.
BOOL ConnectAsSetupDoes();

#endif
