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

#include <new>

namespace {

void CompleteConnection(EmulatorLink *link, RAPIINIT *init, ConnectMode mode)
{
    link->connected = mode == kConnectOk;
    init->hrRapiInit = link->connected ? S_OK : E_FAIL;
    SetEvent(init->heRapiInit);
}

// Which link's request a later completion is for, and which of its requests.
struct LaterConnection {
    int link;
    LONG generation;
};

// Runs on a reference of its own to the provider, which it lets go of as it
// ends: the caller may free the provider while the connection still waits.
DWORD WINAPI ConnectLater(LPVOID parameter)
{
    LaterConnection later = *static_cast<LaterConnection *>(parameter);
    delete static_cast<LaterConnection *>(parameter);
    Lock();
    DWORD delay = g_profile.connectDelayMs;
    Unlock();
    Sleep(delay);
    Lock();
    EmulatorLink *link = LinkNumbered(later.link);
    if (link && later.generation == link->generation && link->pendingInit) {
        // The log line is the link's own.
        UseLink(later.link);
        CompleteConnection(link, link->pendingInit, g_profile.connect);
        LogCall("(connected)", "", BoolText(link->connected), 0);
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
    CompleteConnection(ThisLink(), init, kConnectFail);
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
        CompleteConnection(ThisLink(), init, g_profile.connect);
        return;
    }
    HMODULE held = ProviderModule(TRUE);
    LaterConnection *which = new (std::nothrow) LaterConnection{ThisLinkNumber(), ThisLink()->generation};
    HANDLE later = which ? CreateThread(NULL, 0, ConnectLater, which, 0, NULL) : NULL;
    if (later) {
        CloseHandle(later);
        return;
    }
    delete which;
    if (held) FreeLibrary(held);
}

}  // namespace

void RequestConnection(RAPIINIT *init)
{
    DropLink();
    ResetLink();
    ResetStorage();
    EmulatorLink *link = ThisLink();
    link->pendingInit = NULL;
    if (link->requestEvent) CloseHandle(link->requestEvent);
    link->requestEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    init->heRapiInit = link->requestEvent;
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
    ThisLink()->pendingInit = init;
    CompleteAsProfiled(init);
    LogCall("CeRapiInitEx", arguments, ThisLink()->connected ? "connected" : "pending", 0);
}

void EndConnection()
{
    DropLink();
    ThisLink()->pendingInit = NULL;
    LogCall("CeRapiUninit", "", "0", 0);
}
