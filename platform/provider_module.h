// A provider's own module, for a thread that must keep the provider loaded
// while it runs: the host may free the provider before the thread ends.
#ifndef PLATFORM_PROVIDER_MODULE_H
#define PLATFORM_PROVIDER_MODULE_H

#include <windows.h>

// The module this code is linked into; with `hold`, one more reference that
// keeps it loaded (let go of with FreeLibraryAndExitThread).
inline HMODULE ProviderModule(BOOL hold)
{
    DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    if (!hold) flags |= GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    HMODULE module = NULL;
    GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&ProviderModule), &module);
    return module;
}

#endif
