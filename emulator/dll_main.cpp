// rapi.dll's entry point: the emulator's lock before any call. Freed by its
// caller, the provider closes its log and its lock. When the process ends,
// its other threads are gone, maybe inside the lock: the log's last lines are
// written and nothing else is touched.
#include "call_gate.h"
#include "call_log.h"

#include "../platform/provider_exports.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        InitCallGate();
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH && reserved) {
        FlushCallLog();
    } else if (reason == DLL_PROCESS_DETACH) {
        CloseCallLog();
        DeleteCallGate();
    }
    return TRUE;
}
