// pspc-link: the desktop's end of a palm-size PC's link. It holds the port the
// device dials when its link comes up, and relays RAPI sessions to the device
// for programs on this computer that hold the token of its link file.
#include "link_state.h"

#include "wire/wire_socket.h"

#include <stdio.h>

namespace {

HANDLE s_ended;  // set once the link file is gone and the program may end

BOOL WINAPI OnConsoleControl(DWORD event)
{
    SetEvent(g_quit);
    // A closing console ends the process when this returns: clean up first.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(s_ended, 5000);
    return TRUE;
}

// The device's listener. On a serial PPP link the desktop's address exists only
// while the link is up: wait for it rather than fail.
SOCKET OpenDeviceListener()
{
    char text[16];
    AddressText(g_options.listenAddress, text);
    BOOL told = FALSE;
    for (;;) {
        int error = 0;
        SOCKET listener = ListenOn(g_options.listenAddress, g_options.listenPort, &error);
        if (listener != INVALID_SOCKET) {
            SayLine("Listening for a PsPC on %s:%u", text, LocalPort(listener));
            return listener;
        }
        if (error != WSAEADDRNOTAVAIL) {
            SayLine("pspc-link: cannot listen on %s:%u (Winsock error %d).", text,
                    g_options.listenPort, error);
            return INVALID_SOCKET;
        }
        if (!told) SayLine("Waiting for %s to appear (is the PPP link up?)", text);
        told = TRUE;
        if (WaitForSingleObject(g_quit, 200) == WAIT_OBJECT_0) return INVALID_SOCKET;
    }
}

SOCKET OpenRelayListener()
{
    IN_ADDR loopback;
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    int error = 0;
    SOCKET listener = ListenOn(loopback, g_options.relayPort, &error);
    if (listener == INVALID_SOCKET) {
        SayLine("pspc-link: cannot open the relay on 127.0.0.1:%u (Winsock error %d).",
                g_options.relayPort, error);
        return listener;
    }
    g_relayPort = LocalPort(listener);
    SayLine("Relay on 127.0.0.1:%u", g_relayPort);
    return listener;
}

// Bounded: a thread that does not end in time is left to the process's end.
void WaitForThreadsToEnd(HANDLE relay)
{
    if (relay) WaitForSingleObject(relay, 2000);
    for (int i = 0; i < 40 && (g_deviceBusy != 0 || g_relaySessions != 0); ++i) Sleep(50);
}

}  // namespace

int main(int argc, char **argv)
{
    char error[160];
    if (!ParseLinkOptions(argc, argv, &g_options, error, sizeof(error))) {
        fprintf(stderr, "pspc-link: %s\n", error);
        return 2;
    }
    if (g_options.showHelp) {
        fputs(kLinkUsage, stdout);
        return 0;
    }
    g_quit = CreateEventW(NULL, TRUE, FALSE, NULL);
    s_ended = CreateEventW(NULL, TRUE, FALSE, NULL);
    InitializeCriticalSection(&g_deviceLock);
    StartConsoleIo(g_quit);
    if (!StartWinsock()) {
        SayLine("pspc-link: Winsock did not start.");
        return 1;
    }
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    SOCKET relayListener = OpenRelayListener();
    if (relayListener == INVALID_SOCKET) return 1;
    HANDLE relay = CreateThread(NULL, 0, RunRelayListener,
                                reinterpret_cast<LPVOID>(static_cast<UINT_PTR>(relayListener)), 0, NULL);
    SOCKET deviceListener = OpenDeviceListener();
    int status = deviceListener == INVALID_SOCKET && WaitForSingleObject(g_quit, 0) != WAIT_OBJECT_0;
    if (deviceListener != INVALID_SOCKET) RunDeviceListener(deviceListener);
    SetEvent(g_quit);
    WaitForThreadsToEnd(relay);
    // The device's thread removes the file as it ends; a late thread must not
    // leave it behind, nor the password in memory.
    RemoveLinkFile();
    EnterCriticalSection(&g_deviceLock);
    SecureZeroMemory(g_password, sizeof(g_password));
    SecureZeroMemory(g_sessionToken, sizeof(g_sessionToken));
    g_deviceReady = FALSE;
    LeaveCriticalSection(&g_deviceLock);
    RestoreConsole();
    SayLine("pspc-link ended.");
    SetEvent(s_ended);
    return status;
}
