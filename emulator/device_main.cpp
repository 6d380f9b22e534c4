// pspc-device.exe: the emulated device on the network. It serves the device
// folder's RAPI sessions on 127.0.0.1:990 (or --port) with the emulator's own
// code, rules, faults and call log, and dials the desktop's connection manager
// on 127.0.0.1:5679 (or --link-port; 0: no dial) as a cradled device does. It
// ends when that link ends, or after --life seconds (600 unless told).
//   pspc-device.exe [--device DIR] [--port N] [--link-port N] [--life S]
#include "device_main.h"

#include "call_gate.h"
#include "call_log.h"
#include "desktop_dialer.h"
#include "device_folder.h"
#include "profile.h"
#include "wire_front.h"

#include "../protocol/connection_manager.h"
#include "../protocol/wire_socket.h"

#include <shellapi.h>
#include <stdio.h>
#include <wchar.h>

DWORD g_deviceEndsAt;
Profile g_announced;

DWORD DeviceLifeLeftMs()
{
    LONG left = static_cast<LONG>(g_deviceEndsAt - GetTickCount());
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

namespace {

const DWORD kDialMs = 60000;

struct DeviceOptions {
    WORD port = 990;
    WORD linkPort = kConnectionManagerPort;
    DWORD lifeSeconds = 600;
};

SOCKET s_listener = INVALID_SOCKET;

BOOL ReadPort(const WCHAR *text, WORD *port, BOOL zeroAllowed)
{
    WCHAR *end;
    unsigned long value = wcstoul(text, &end, 10);
    if (*end || end == text || value > 65535 || (value == 0 && !zeroAllowed)) return FALSE;
    *port = static_cast<WORD>(value);
    return TRUE;
}

BOOL ReadOptions(DeviceOptions *options)
{
    int count = 0;
    WCHAR **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments) return FALSE;
    BOOL ok = TRUE;
    for (int i = 1; i < count && ok; ++i) {
        const WCHAR *value = i + 1 < count ? arguments[i + 1] : NULL;
        if (!value) ok = FALSE;
        else if (!wcscmp(arguments[i], L"--device")) ok = SetEnvironmentVariableW(L"PSPC_DEVICE_DIR", value);
        else if (!wcscmp(arguments[i], L"--port")) ok = ReadPort(value, &options->port, FALSE);
        else if (!wcscmp(arguments[i], L"--link-port")) ok = ReadPort(value, &options->linkPort, TRUE);
        else if (!wcscmp(arguments[i], L"--life")) {
            WCHAR *end;
            options->lifeSeconds = wcstoul(value, &end, 10);
            ok = !*end && options->lifeSeconds > 0 && options->lifeSeconds <= 86400;
        } else ok = FALSE;
        ++i;
    }
    LocalFree(arguments);
    return ok;
}

// The RAPI sessions, as long as the device lives.
DWORD WINAPI ServeSessions(LPVOID)
{
    ServeRapiPort(s_listener);
    return 0;
}

void EndDevice(UINT code)
{
    Lock();
    FlushCallLog();
    ExitProcess(code);
}

}  // namespace

int main()
{
    DeviceOptions options;
    if (!ReadOptions(&options)) {
        fprintf(stderr, "usage: pspc-device.exe [--device DIR] [--port N] [--link-port N] [--life S]\n");
        return 2;
    }
    g_deviceEndsAt = GetTickCount() + options.lifeSeconds * 1000;
    InitCallGate();
    char reason[kReasonSize];
    if (!StartWinsock() || !ResolveDeviceFolder(reason)) {
        fprintf(stderr, "pspc-device: no device folder: %s\n", reason);
        return 2;
    }
    // What it announces comes from the profile as each session's device does:
    // a profile that is not read exactly announces nothing.
    ProfileProblem problem;
    if (!ReadProfile(g_profilePath, &g_announced, &problem)) {
        fprintf(stderr, "pspc-device: %s\n", problem.message);
        return 2;
    }
    s_listener = ListenLoopback(options.port);
    if (s_listener == INVALID_SOCKET) {
        fprintf(stderr, "pspc-device: cannot listen on 127.0.0.1:%u\n", options.port);
        return 2;
    }
    printf("pspc-device: serving on 127.0.0.1:%u\n", options.port);
    fflush(stdout);
    HANDLE server = CreateThread(NULL, 0, ServeSessions, NULL, 0, NULL);
    if (!server) return 2;
    if (options.linkPort == 0) {
        WaitForSingleObject(server, DeviceLifeLeftMs());
        EndDevice(0);
    }
    BOOL held = HoldDeviceLink(options.linkPort, kDialMs);
    printf("pspc-device: link %s\n", held ? "ended" : "not made");
    fflush(stdout);
    EndDevice(held ? 0 : 3);
    return 0;
}
