// The relay on 127.0.0.1: a client proves it read the link file by sending
// the token, then gets a connection of its own to the device's RAPI port.
//
//   client -> relay   [u32 LE 32][32 ASCII token characters]
//   relay -> client   [u32 LE status]: 0 connected, 1 bad token,
//                     2 device unreachable, 3 wrong password
//
// After 0 the bytes go both ways unchanged until either side closes.
#include "link_state.h"

#include "password_answer.h"
#include "wire/relay_file.h"
#include "wire/wire_socket.h"

#include <string.h>

volatile LONG g_relaySessions;

namespace {

// Several sessions may be open at once (each RAPI session is a connection of
// its own); past this many a new client is closed at once.
const LONG kMostRelaySessions = 8;
const DWORD kHelloWaitMs = 5000;
const DWORD kDeviceWaitMs = 5000;
// After the first byte of the device's password reply, how long a second one
// may take to count as part of it.
const DWORD kSecondReplyByteMs = 500;
const DWORD kSendWaitMs = 10000;

void SendStatus(SOCKET client, RelayAnswer status)
{
    BYTE bytes[4] = {static_cast<BYTE>(status), 0, 0, 0};
    SendAll(client, bytes, 4, 2000);
}

struct RelaySnapshot {
    BOOL tokenMatches;
    LONG generation;
    IN_ADDR address;
    int answerBytes;  // 0: the device is not locked
    BYTE answer[kPasswordAnswerBytes];
};

// The device's state as this session's client may use it; the password's
// answer is formed here so that the password itself never leaves the lock.
void TakeSnapshot(const char *offered, RelaySnapshot *snapshot)
{
    memset(snapshot, 0, sizeof(*snapshot));
    EnterCriticalSection(&g_deviceLock);
    snapshot->tokenMatches = g_deviceReady && TokensMatch(offered, g_sessionToken, kTokenChars);
    if (snapshot->tokenMatches) {
        snapshot->generation = g_deviceGeneration;
        snapshot->address = g_deviceAddress;
        if (g_passwordKey != 0)
            snapshot->answerBytes =
                EncodePasswordAnswer(g_password, g_passwordChars, g_passwordKey, snapshot->answer);
    }
    LeaveCriticalSection(&g_deviceLock);
}

BOOL DeviceStillThere(LONG generation)
{
    EnterCriticalSection(&g_deviceLock);
    BOOL same = g_deviceReady && g_deviceGeneration == generation;
    LeaveCriticalSection(&g_deviceLock);
    return same;
}

// The device's reply to the password on its RAPI port: one byte, or two when
// the second follows soon. *replyBytes says how many were taken.
RelayAnswer UnlockSession(SOCKET device, RelaySnapshot *snapshot, int *replyBytes)
{
    *replyBytes = 0;
    BOOL sent = SendAll(device, snapshot->answer, snapshot->answerBytes, kSendWaitMs);
    WipeSecret(snapshot->answer, sizeof(snapshot->answer));
    if (!sent) return kRelayDeviceUnreachable;
    BYTE reply[2] = {0, 0};
    if (ReceiveExactly(device, reply, 1, kDeviceWaitMs, g_quit) != kIoDone) return kRelayDeviceUnreachable;
    int more = 0;
    IoResult second = ReceiveSome(device, reply + 1, 1, kSecondReplyByteMs, &more);
    if (second == kIoFailed) return kRelayDeviceUnreachable;
    *replyBytes = 1 + more;
    return reply[0] != 0 || reply[1] != 0 ? kRelayConnected : kRelayWrongPassword;
}

// One side of the pipe, with a receive kept going on it.
struct PipeSide {
    SOCKET socket;
    HANDLE done;               // signalled as its receive completes, at once or later
    WSAOVERLAPPED overlapped;
    BOOL pending;
    char buffer[16384];
};

BOOL StartReceive(PipeSide *side)
{
    ZeroMemory(&side->overlapped, sizeof(side->overlapped));
    side->overlapped.hEvent = side->done;
    WSABUF buffer = {sizeof(side->buffer), side->buffer};
    DWORD flags = 0, got = 0;
    if (WSARecv(side->socket, &buffer, 1, &got, &flags, &side->overlapped, NULL) != 0 &&
        WSAGetLastError() != WSA_IO_PENDING)
        return FALSE;
    side->pending = TRUE;
    return TRUE;
}

// The bytes of the side's completed receive; 0 when it closed or failed.
DWORD TakeReceived(PipeSide *side)
{
    DWORD got = 0, flags = 0;
    side->pending = FALSE;
    return WSAGetOverlappedResult(side->socket, &side->overlapped, &got, FALSE, &flags) ? got : 0;
}

// A receive still going is cancelled and waited for: its buffer is about to go.
void StopReceive(PipeSide *side)
{
    if (!side->pending) return;
    CancelIoEx(reinterpret_cast<HANDLE>(side->socket), &side->overlapped);
    DWORD got = 0, flags = 0;
    WSAGetOverlappedResult(side->socket, &side->overlapped, &got, TRUE, &flags);
    side->pending = FALSE;
}

// Bytes both ways until a side closes, the device goes or the program ends.
// When the device's reply was one byte, a lone byte that comes from the device
// before the client has sent anything is the late half of a two-byte reply:
// the device says nothing of its own before it is asked.
void PipeBetween(PipeSide *device, PipeSide *client, LONG generation, BOOL dropLateReplyByte)
{
    BOOL clientHasSent = FALSE;
    if (!StartReceive(device) || !StartReceive(client)) return;
    // The device's side first: when both have bytes, a late reply byte that
    // came before the client's first request is then seen as such. After that
    // the side just served waits behind the other, so that a side that always
    // has bytes cannot hold up the other one.
    PipeSide *first = device, *second = client;
    for (;;) {
        if (!DeviceStillThere(generation)) return;
        HANDLE waits[3] = {first->done, second->done, g_quit};
        DWORD woke = WaitForMultipleObjects(3, waits, FALSE, 250);
        if (woke == WAIT_TIMEOUT) continue;
        if (woke != WAIT_OBJECT_0 && woke != WAIT_OBJECT_0 + 1) return;
        PipeSide *from = woke == WAIT_OBJECT_0 ? first : second;
        DWORD n = TakeReceived(from);
        if (n == 0) return;
        if (from == device) {
            DWORD skip = dropLateReplyByte && !clientHasSent ? 1 : 0;
            dropLateReplyByte = FALSE;
            if (n > skip && !SendAll(client->socket, device->buffer + skip, n - skip, kSendWaitMs)) return;
        } else {
            if (!SendAll(device->socket, client->buffer, n, kSendWaitMs)) return;
            clientHasSent = TRUE;
        }
        if (!StartReceive(from)) return;
        second = from;
        first = from == device ? client : device;
    }
}

void Pipe(SOCKET client, SOCKET device, LONG generation, BOOL dropLateReplyByte)
{
    PipeSide sides[2] = {};
    sides[0].socket = device;
    sides[1].socket = client;
    sides[0].done = CreateEventW(NULL, TRUE, FALSE, NULL);
    sides[1].done = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (sides[0].done && sides[1].done) PipeBetween(&sides[0], &sides[1], generation, dropLateReplyByte);
    for (PipeSide &side : sides) {
        StopReceive(&side);
        if (side.done) CloseHandle(side.done);
    }
}

void ServeClient(SOCKET client)
{
    BYTE hello[4 + kTokenChars];
    DWORD start = GetTickCount();
    if (ReceiveExactly(client, hello, 4, kHelloWaitMs, g_quit) != kIoDone) return;
    DWORD length = hello[0] | hello[1] << 8 | hello[2] << 16 | static_cast<DWORD>(hello[3]) << 24;
    if (length != kTokenChars) {
        SendStatus(client, kRelayBadToken);
        return;
    }
    // One bound for the whole hello, so that a client sending it slowly holds
    // its place no longer than a silent one.
    DWORD spent = GetTickCount() - start;
    if (spent >= kHelloWaitMs) return;
    if (ReceiveExactly(client, hello + 4, kTokenChars, kHelloWaitMs - spent, g_quit) != kIoDone) return;
    RelaySnapshot snapshot;
    TakeSnapshot(reinterpret_cast<const char *>(hello + 4), &snapshot);
    SecureZeroMemory(hello, sizeof(hello));
    if (!snapshot.tokenMatches) {
        SayLine("Relay: a client with a wrong token was refused.");
        SendStatus(client, kRelayBadToken);
        return;
    }
    SOCKET device = ConnectWithin(snapshot.address, g_options.rapiPort, kDeviceWaitMs);
    if (device == INVALID_SOCKET) {
        SayLine("Relay: the PsPC's RAPI port %u did not answer.", g_options.rapiPort);
        SendStatus(client, kRelayDeviceUnreachable);
        return;
    }
    RelayAnswer status = kRelayConnected;
    int replyBytes = 0;
    LONG generation = snapshot.generation;
    if (snapshot.answerBytes) status = UnlockSession(device, &snapshot, &replyBytes);
    WipeSecret(&snapshot, sizeof(snapshot));
    if (status == kRelayWrongPassword) SayLine("Relay: the PsPC refused its password for a session.");
    if (status == kRelayDeviceUnreachable) SayLine("Relay: the PsPC did not answer its password for a session.");
    SendStatus(client, status);
    if (status == kRelayConnected) Pipe(client, device, generation, replyBytes == 1);
    CloseSocket(&device);
}

DWORD WINAPI RunRelaySession(LPVOID parameter)
{
    SOCKET client = static_cast<SOCKET>(reinterpret_cast<UINT_PTR>(parameter));
    ServeClient(client);
    CloseSocket(&client);
    InterlockedDecrement(&g_relaySessions);
    return 0;
}

}  // namespace

DWORD WINAPI RunRelayListener(LPVOID parameter)
{
    SOCKET listener = static_cast<SOCKET>(reinterpret_cast<UINT_PTR>(parameter));
    while (WaitForSingleObject(g_quit, 0) != WAIT_OBJECT_0) {
        IN_ADDR peer;
        SOCKET client = AcceptWithin(listener, 250, &peer);
        if (client == INVALID_SOCKET) continue;
        if (InterlockedIncrement(&g_relaySessions) > kMostRelaySessions) {
            InterlockedDecrement(&g_relaySessions);
            closesocket(client);
            continue;
        }
        HANDLE thread = CreateThread(NULL, 0, RunRelaySession,
                                     reinterpret_cast<LPVOID>(static_cast<UINT_PTR>(client)), 0, NULL);
        if (thread) {
            CloseHandle(thread);
        } else {
            closesocket(client);
            InterlockedDecrement(&g_relaySessions);
        }
    }
    return 0;
}
