// The floor of the wire: what Wine itself costs for a run's calls through
// three processes on 127.0.0.1, with nothing of ours but the emulator's pace.
//
//   wirefloor.exe device PORT LATENCY_MS BANDWIDTH
//       takes one connection on PORT; for each frame [u32 reply bytes][u32
//       paced bytes][...] it waits as the emulator's link does (its latency,
//       and the bandwidth for the paced bytes), then answers with a frame of
//       that many reply bytes.
//   wirefloor.exe relay PORT DEVICE_PORT
//       takes one connection on PORT and passes bytes both ways to DEVICE_PORT,
//       a thread a direction.
//
// The bench plays the provider: each call a frame out and its reply back.
#include "emulator/call_gate.h"
#include "emulator/profile.h"
#include "protocol/wire_bytes.h"
#include "protocol/wire_socket.h"

#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

const DWORD kAcceptMs = 30000;
const DWORD kCallMs = 15000;

struct Direction {
    SOCKET from, to;
};

DWORD WINAPI PassBytes(LPVOID parameter)
{
    Direction *d = static_cast<Direction *>(parameter);
    char buffer[16384];
    int got = 0;
    while (ReceiveSome(d->from, buffer, sizeof(buffer), kCallMs, &got) == kIoDone &&
           SendAll(d->to, buffer, got, kCallMs)) {
    }
    // One side is gone: so is the other direction.
    shutdown(d->to, SD_BOTH);
    shutdown(d->from, SD_BOTH);
    return 0;
}

int Relay(WORD port, WORD devicePort)
{
    SOCKET listener = ListenLoopback(port);
    SOCKET client = AcceptWithin(listener, kAcceptMs);
    if (client == INVALID_SOCKET) return 3;
    // The device was started first, but may not listen yet.
    SOCKET device = INVALID_SOCKET;
    for (ULONGLONG until = GetTickCount64() + kAcceptMs; device == INVALID_SOCKET && GetTickCount64() < until;) {
        device = ConnectLoopback(devicePort, 1000);
        if (device == INVALID_SOCKET) Sleep(50);
    }
    if (device == INVALID_SOCKET) return 3;
    Direction out = {client, device}, back = {device, client};
    HANDLE threads[2] = {CreateThread(NULL, 0, PassBytes, &out, 0, NULL),
                         CreateThread(NULL, 0, PassBytes, &back, 0, NULL)};
    if (!threads[0] || !threads[1]) return 3;
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    return 0;
}

int Device(WORD port, DWORD latencyMs, DWORD bandwidth)
{
    g_profile.latencyMs = latencyMs;
    g_profile.bandwidth = bandwidth;
    InitCallGate();
    SOCKET listener = ListenLoopback(port);
    SOCKET desktop = AcceptWithin(listener, kAcceptMs);
    if (desktop == INVALID_SOCKET) return 3;
    std::string request;
    WireSink reply;
    while (RecvFrame(desktop, &request, kCallMs) && request.size() >= 8) {
        WireSource fields = SourceOver(request.data(), static_cast<DWORD>(request.size()));
        DWORD replyBytes = GetU32(&fields);
        DWORD pacedBytes = GetU32(&fields);
        if (replyBytes > kWireMaxPayload) return 4;
        Pace(pacedBytes);
        BeginFrame(&reply);
        reply.bytes.append(replyBytes, '\0');
        EndFrame(&reply);
        if (!SendAll(desktop, reply.bytes.data(), static_cast<DWORD>(reply.bytes.size()), kCallMs)) break;
    }
    return 0;
}

WORD PortOf(const char *text) { return static_cast<WORD>(strtoul(text, NULL, 10)); }

}  // namespace

int main(int argc, char **argv)
{
    if (!StartWinsock()) return 2;
    if (argc == 5 && !strcmp(argv[1], "device"))
        return Device(PortOf(argv[2]), strtoul(argv[3], NULL, 10), strtoul(argv[4], NULL, 10));
    if (argc == 4 && !strcmp(argv[1], "relay")) return Relay(PortOf(argv[2]), PortOf(argv[3]));
    return 2;
}
