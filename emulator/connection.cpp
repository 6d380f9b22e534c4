// The connection request, completed now or by a thread of its own later.
#include "connection.h"

#include "call_log.h"
#include "device_folder.h"
#include "link.h"
#include "profile.h"
#include "storage.h"

#include <stdio.h>

namespace {

RAPIINIT *s_pendingInit;

void CompleteConnection(RAPIINIT *init, ConnectMode mode)
{
    g_connected = mode == kConnectOk;
    init->hrRapiInit = g_connected ? S_OK : E_FAIL;
    SetEvent(init->heRapiInit);
}

// This provider's module; with `hold`, one more reference that keeps it loaded.
HMODULE ProviderModule(BOOL hold)
{
    DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    if (!hold) flags |= GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    HMODULE module = NULL;
    GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&ProviderModule), &module);
    return module;
}

// Runs on a reference of its own to the provider, which it lets go of as it
// ends: the caller may free the provider while the connection still waits.
DWORD WINAPI ConnectLater(LPVOID parameter)
{
    LONG generation = static_cast<LONG>(reinterpret_cast<LONG_PTR>(parameter));
    Lock();
    DWORD delay = g_profile.connectDelayMs;
    Unlock();
    Sleep(delay);
    Lock();
    if (generation == g_generation && s_pendingInit) {
        CompleteConnection(s_pendingInit, g_profile.connect);
        LogCall("(connected)", "", BoolText(g_connected), 0);
    }
    Unlock();
    FreeLibraryAndExitThread(ProviderModule(FALSE), 0);
}

// No folder is the device: the request fails at once, and neither a log nor
// any other file is written, not even the previous connection's log.
void RefuseConnection(RAPIINIT *init)
{
    CloseCallLog();
    DefaultProfile(&g_profile);
    CompleteConnection(init, kConnectFail);
}

void CompleteAsProfiled(RAPIINIT *init)
{
    if (g_profile.connect == kConnectNever) return;
    if (g_profile.connectDelayMs == 0) {
        CompleteConnection(init, g_profile.connect);
        return;
    }
    HMODULE held = ProviderModule(TRUE);
    HANDLE later = CreateThread(NULL, 0, ConnectLater,
                                reinterpret_cast<LPVOID>(static_cast<LONG_PTR>(g_generation)), 0, NULL);
    if (later) {
        CloseHandle(later);
    } else if (held) {
        FreeLibrary(held);
    }
}

}  // namespace

void RequestConnection(RAPIINIT *init)
{
    DropLink();
    ResetLink();
    ResetStorage();
    s_pendingInit = NULL;
    init->heRapiInit = CreateEventW(NULL, TRUE, FALSE, NULL);
    init->hrRapiInit = E_PENDING;
    if (!ResolveDeviceFolder()) {
        RefuseConnection(init);
        return;
    }
    ReadProfile(g_profilePath, &g_profile);
    OpenCallLog(g_logPath);
    s_pendingInit = init;
    CompleteAsProfiled(init);
    char arguments[64];
    snprintf(arguments, sizeof(arguments), "cbSize=%lu", init->cbSize);
    LogCall("CeRapiInitEx", arguments, g_connected ? "connected" : "pending", 0);
}

void EndConnection()
{
    DropLink();
    s_pendingInit = NULL;
    LogCall("CeRapiUninit", "", "0", 0);
}
