// The connection request, completed now or by a thread of its own later.
#include "connection.h"

#include "call_gate.h"
#include "call_log.h"
#include "device_folder.h"
#include "profile.h"
#include "storage.h"
#include "../platform/error_text.h"
#include "../platform/provider_module.h"

#include <stdio.h>

namespace {

RAPIINIT *s_pendingInit;
// The event of the last connection request, which is the provider's: a
// caller waits on it and never closes it, so it goes when the next request
// replaces it.
HANDLE s_requestEvent;

void CompleteConnection(RAPIINIT *init, ConnectMode mode)
{
    g_connected = mode == kConnectOk;
    init->hrRapiInit = g_connected ? S_OK : E_FAIL;
    SetEvent(init->heRapiInit);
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

// The device cannot be used: the request fails at once, as a failing
// connection does, and says why. With `logged` the reason is the first line
// the connection writes to its call log, when that can be written; without,
// no folder is the device and nothing is written anywhere, not even the
// previous connection's log.
void RefuseConnection(RAPIINIT *init, const char *reason, const char *folder, BOOL logged,
                      const char *arguments)
{
    if (!logged) CloseCallLog();
    DefaultProfile(&g_profile);
    CompleteConnection(init, kConnectFail);
    ReportProblem(reason, folder);
    LogCall("CeRapiInitEx", arguments, "refused", 0);
}

// Whether the device folder, its call log and its profile can all be used;
// the log is open for the reason even when the rest cannot.
BOOL DeviceIsUsable(char reason[kReasonSize], BOOL *aboutProfile)
{
    *aboutProfile = FALSE;
    BOOL folderUsable = PrepareDeviceFolder(reason);
    BOOL logOpen = OpenCallLog(g_logPath);
    if (!folderUsable) return FALSE;
    if (!logOpen) {
        DWORD error = GetLastError();
        char folder[MAX_PATH * 3];
        DeviceFolderText(folder, sizeof(folder));
        char words[128];
        snprintf(reason, kReasonSize, "device folder %s: calls.log cannot be written (%s)", folder,
                 ErrorText(error, words, sizeof(words)));
        return FALSE;
    }
    ProfileProblem problem;
    if (!ReadProfile(g_profilePath, &g_profile, &problem)) {
        snprintf(reason, kReasonSize, "%s", problem.message);
        *aboutProfile = TRUE;
        return FALSE;
    }
    return TRUE;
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
    if (s_requestEvent) CloseHandle(s_requestEvent);
    s_requestEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    init->heRapiInit = s_requestEvent;
    init->hrRapiInit = E_PENDING;
    char arguments[64];
    snprintf(arguments, sizeof(arguments), "cbSize=%lu", init->cbSize);
    char reason[kReasonSize];
    if (!ResolveDeviceFolder(reason)) {
        RefuseConnection(init, reason, NULL, FALSE, arguments);
        return;
    }
    BOOL aboutProfile;
    if (!DeviceIsUsable(reason, &aboutProfile)) {
        char folder[MAX_PATH * 3];
        DeviceFolderText(folder, sizeof(folder));
        RefuseConnection(init, reason, aboutProfile ? folder : NULL, TRUE, arguments);
        return;
    }
    s_pendingInit = init;
    CompleteAsProfiled(init);
    LogCall("CeRapiInitEx", arguments, g_connected ? "connected" : "pending", 0);
}

void EndConnection()
{
    DropLink();
    s_pendingInit = NULL;
    LogCall("CeRapiUninit", "", "0", 0);
}
