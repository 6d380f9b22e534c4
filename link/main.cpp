// pspc-link: the desktop's end of a palm-size PC's link. It holds the port the
// device dials when its link comes up, and relays RAPI sessions to the device
// for programs on this computer that hold the token of its link file.
#include "main.h"

#include "device_link.h"
#include "known_device.h"
#include "relay.h"
#include "secret.h"

#include "platform/error_text.h"
#include "protocol/wire_socket.h"

#include <stdio.h>
#include <wchar.h>

LinkOptions g_options;
HANDLE g_quit;
unsigned short g_relayPort;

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

// The exit status when an internal fault ended the program.
const int kExitInternalFault = 3;

// An internal fault ends the program at once, rather than leaving it to a
// debugger that waits for a person with both ports and the profile's lock
// held: its relay file goes first (its handle closed), and the process's end
// frees the ports and the lock.
LONG WINAPI OnInternalFault(EXCEPTION_POINTERS *fault)
{
    // A fault while this runs (the state it reads may be what broke) ends
    // the program at once; the file has gone by then.
    static volatile LONG s_faulted;
    if (InterlockedExchange(&s_faulted, 1)) TerminateProcess(GetCurrentProcess(), kExitInternalFault);
    RemoveRelayFile();
    WipeKnownDeviceInHaste();
    const EXCEPTION_RECORD *record = fault ? fault->ExceptionRecord : NULL;
    SayLine("pspc-link: an internal fault (exception %08lx at %p) ended it; its relay file is gone.",
            record ? static_cast<unsigned long>(record->ExceptionCode) : 0UL,
            record ? record->ExceptionAddress : NULL);
    FlushConsoleOut(1000);
    TerminateProcess(GetCurrentProcess(), kExitInternalFault);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The device's listener. On a serial PPP link the desktop's address exists only
// while the link is up: wait for it rather than fail.
SOCKET OpenDeviceListener()
{
    char text[16];
    AddressText(g_options.listenAddress, text);
    BOOL told = FALSE, held = FALSE;
    for (;;) {
        int error = 0;
        SOCKET listener = ListenOn(g_options.listenAddress, g_options.listenPort, &error);
        if (listener != INVALID_SOCKET) {
            SayLine("Listening for a PsPC on %s:%u", text, LocalPort(listener));
            return listener;
        }
        if (error == WSAEADDRINUSE && g_options.listenPort != 0) {
            // Another program, perhaps another user's, holds the port the
            // device dials: a device would reach it, not us. Say so, and take
            // the port as soon as it is free.
            if (!held)
                SayLine("Port %u on %s is held by another program, perhaps another user's: a PsPC "
                        "would dial it instead of this link manager. Do not connect the PsPC until "
                        "this link manager says it listens; waiting for the port to come free.",
                        g_options.listenPort, text);
            held = TRUE;
            if (WaitForSingleObject(g_quit, 500) == WAIT_OBJECT_0) return INVALID_SOCKET;
            continue;
        }
        if (error != WSAEADDRNOTAVAIL) {
            char words[160];
            SayLine("pspc-link: cannot listen on %s:%u (%s).", text, g_options.listenPort,
                    ErrorText(static_cast<DWORD>(error), words, sizeof(words)));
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
    if (listener == INVALID_SOCKET && error == WSAEADDRINUSE) {
        SayLine("pspc-link: port %u on 127.0.0.1 is held by another program, perhaps another "
                "user's, so the relay cannot open there; leave --relay-port at 0 (any free port).",
                g_options.relayPort);
        return listener;
    }
    if (listener == INVALID_SOCKET) {
        char words[160];
        SayLine("pspc-link: cannot open the relay on 127.0.0.1:%u (%s).", g_options.relayPort,
                ErrorText(static_cast<DWORD>(error), words, sizeof(words)));
        return listener;
    }
    g_relayPort = LocalPort(listener);
    SayLine("Relay on 127.0.0.1:%u", g_relayPort);
    return listener;
}

// One link manager for each link file: a second one would take the first
// one's file, and its relay. The mutex goes with the process, however it ends.
BOOL TakeOurPlace()
{
    WCHAR path[MAX_PATH];
    WCHAR name[MAX_PATH + 32] = L"Local\\pspc-link";
    if (RelayFilePath(path)) {
        for (WCHAR *c = path; *c; ++c)
            if (*c == L'\\') *c = L'/';
        wcscat(name, L" ");
        wcscat(name, path);
    }
    HANDLE mutex = CreateMutexW(NULL, TRUE, name);
    if (mutex && GetLastError() != ERROR_ALREADY_EXISTS) return TRUE;
    if (mutex) CloseHandle(mutex);
    return FALSE;
}

// What grants the device must be this user's alone, and a Win32 program
// cannot make it so: the way it is started must.
BOOL FilesWillBePrivate()
{
    DWORD umask = 0;
    if (NewFilesArePrivate(&umask)) return TRUE;
    if (umask == 0xFFFFFFFF)
        SayLine("pspc-link: cannot tell whether the files it makes would be readable by other "
                "users of this computer (it reads the umask from /proc through Wine), so it does "
                "not start.");
    else
        SayLine("pspc-link: the relay's file would be readable by other users of this computer "
                "(the Wine server of this prefix has the umask %04lo), so it does not start.", umask);
    SayLine("Start it with the pspc-link launcher beside pspc-link.exe, which sets the umask "
            "077; if other Wine programs of this prefix are running, end them first "
            "(wineserver -k), since the Wine server keeps the umask it started with.");
    return FALSE;
}

// Whoever else may write the profile folder could put a relay file of their
// own in place of ours, naming their port and their token.
BOOL FolderIsPrivate()
{
    WCHAR folder[MAX_PATH];
    Privacy privacy = PrivacyOfRelayFolder(folder);
    if (privacy == kPrivate) return TRUE;
    char where[MAX_PATH * 3];
    HostPathText(folder, where, sizeof(where));
    if (!folder[0])
        SayLine("pspc-link: there is no user profile for the relay's file (is USERPROFILE set?), so it does not start.");
    else if (privacy == kNotOurs)
        SayLine("pspc-link: the folder %s, where the relay's file goes, belongs to another user of this computer, "
                "so it does not start. Run it as the user whose Wine prefix it is.", where);
    else if (privacy == kOpenToOthers)
        SayLine("pspc-link: other users of this computer may write the folder %s, where the relay's file goes, and "
                "so put a file of their own in its place; it does not start. Make the folder yours alone: "
                "chmod go-w '%s'", where, where);
    else
        SayLine("pspc-link: cannot tell whether the folder %s, where the relay's file goes, is this user's alone, "
                "so it does not start.", where);
    return FALSE;
}

// Bounded: a thread that does not end in time is left to the process's end.
void WaitForThreadsToEnd(HANDLE relay)
{
    if (relay) WaitForSingleObject(relay, 2000);
    for (int i = 0; i < 40 && (g_deviceBusy != 0 || g_relaySessions != 0); ++i) Sleep(50);
}

}  // namespace

namespace {

int Run(int argc, char **argv)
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
    StartKnownDevice();
    StartConsoleIo(g_quit);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(OnInternalFault);
    if (!StartWinsock()) {
        SayLine("pspc-link: Winsock did not start.");
        return 1;
    }
    if (!DeviceAddressAllowed(g_options, error, sizeof(error))) {
        SayLine("pspc-link: %s", error);
        return 2;
    }
    if (!TakeOurPlace()) {
        SayLine("pspc-link: another pspc-link is running for this user's profile; it keeps its "
                "link and its relay file, and this one ends.");
        return 1;
    }
    if (!FilesWillBePrivate() || !FolderIsPrivate()) return 1;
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
    RemoveRelayFile();
    ForgetKnownDevice();
    SumUpRefusalsNow();
    SayLine("pspc-link ended.");
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    int status = Run(argc, argv);
    // Its last lines are written before it ends, unless the terminal does not read them.
    FlushConsoleOut(2000);
    if (s_ended) SetEvent(s_ended);
    return status;
}
