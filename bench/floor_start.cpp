/*
 * Narrows the process's DLL search, then opens the device link with a bounded wait; WinMain calls
 * them in that order.
 */
#include "floor_start.h"

#include "platform/rapi.h"

namespace {

const DWORD kConnectMs = 10000;

}  // namespace

void RestrictDllSearchToSystemFolder()
{
    typedef BOOL (WINAPI *SetDefaultDllDirectoriesProc)(DWORD);
    SetDefaultDllDirectoriesProc setDirectories = reinterpret_cast<SetDefaultDllDirectoriesProc>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                                "SetDefaultDllDirectories")));
    // Looked up at run time: where kernel32 lacks the export, the search stays unchanged.
    if (setDirectories) setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

BOOL ConnectAsSetupDoes()
{
    RAPIINIT init = {};
    init.cbSize = sizeof(init);
    if (FAILED(CeRapiInitEx(&init))) return FALSE;
    // The event only signals that connecting ended; hrRapiInit, valid after it, tells success.
    return WaitForSingleObject(init.heRapiInit, kConnectMs) == WAIT_OBJECT_0 &&
           SUCCEEDED(init.hrRapiInit);
}
