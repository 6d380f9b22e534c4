// rapi.dll's entry point: the emulator's lock before any call, its call log
// written out when the process ends.
#include "call_log.h"
#include "link.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/)
{
    if (reason == DLL_PROCESS_ATTACH) {
        InitLinkLock();
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        FlushCallLog();
    }
    return TRUE;
}
