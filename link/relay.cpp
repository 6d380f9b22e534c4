// The relay on 127.0.0.1: a client and the relay each prove that they know
// the link file's token (protocol/relay_file.h has the exchange), then the client
// gets a connection of its own to the device's RAPI port; the bytes go both
// ways unchanged until either side closes. A client that has not proved the
// token holds only a place among the handshakes, never a session's, and
// gives it up to a newer client when they are all taken.
#include "relay.h"

#include "known_device.h"
#include "main.h"
#include "secret.h"
#include "protocol/relay_file.h"
#include "protocol/wire_socket.h"

#include <string.h>

volatile LONG g_relaySessions;

namespace {

// Several sessions may be open at once (each RAPI session is a connection of
// its own); past this many a client that has proved the token is closed.
const LONG kMostRelaySessions = 8;
// Clients still proving the token: past this many the one that has been at
// it longest is closed, so that no one holds the relay by opening connections.
const int kMostHandshakes = 32;
// A whole handshake, both proofs; the provider does it in milliseconds.
const DWORD kHandshakeWaitMs = 1000;
// Threads of the relay at most, those being closed included, and the stack
// each reserves: a flood of connections must not use up the address space.
const LONG kMostRelayThreads = 128;
const SIZE_T kRelayThreadStack = 256 * 1024;
const DWORD kDeviceWaitMs = 5000;
// After the first byte of the device's password reply, how long a second one
// may take to count as part of it.
const DWORD kSecondReplyByteMs = 500;
const DWORD kSendWaitMs = 10000;

volatile LONG s_relayThreads;

// The places of clients still proving the token. A place is held by its
// ticket: a client that was closed to make room cannot free its successor's.
struct HandshakePlace {
    SOCKET socket;
    ULONGLONG since;
    LONG ticket;  // 0: free
};
CRITICAL_SECTION s_handshakeLock;
HandshakePlace s_handshakes[kMostHandshakes];
LONG s_lastTicket;

// A place for a new client; the longest-waiting one is closed when all are
// taken (its thread sees its socket fail and ends).
LONG TakeHandshakePlace(SOCKET client, int *place)
{
    EnterCriticalSection(&s_handshakeLock);
    int chosen = 0;
    for (int i = 0; i < kMostHandshakes; ++i) {
        if (s_handshakes[i].ticket == 0) {
            chosen = i;
            break;
        }
        if (s_handshakes[i].since < s_handshakes[chosen].since) chosen = i;
    }
    if (s_handshakes[chosen].ticket != 0) shutdown(s_handshakes[chosen].socket, SD_BOTH);
    s_handshakes[chosen].socket = client;
    s_handshakes[chosen].since = GetTickCount64();
    LONG ticket = ++s_lastTicket;
    if (ticket == 0) ticket = ++s_lastTicket;
    s_handshakes[chosen].ticket = ticket;
    *place = chosen;
    LeaveCriticalSection(&s_handshakeLock);
    return ticket;
}

// FALSE when the place was given to a newer client meanwhile.
BOOL LeaveHandshakePlace(int place, LONG ticket)
{
    EnterCriticalSection(&s_handshakeLock);
    BOOL held = s_handshakes[place].ticket == ticket;
    if (held) s_handshakes[place].ticket = 0;
    LeaveCriticalSection(&s_handshakeLock);
    return held;
}

void SendStatus(SOCKET client, RelayAnswer status)
{
    WireSink answer;
    EncodeRelayAnswer(&answer, status);
    SendAll(client, answer.bytes.data(), static_cast<DWORD>(answer.bytes.size()), 2000);
}

void SendFrame(SOCKET client, const WireSink &frame)
{
    SendAll(client, frame.bytes.data(), static_cast<DWORD>(frame.bytes.size()), 2000);
}

// How the device's RAPI port met a session: it took it (and, when locked,
// answered its password), or it would not take it before any byte of that
// answer came: the connection refused or unanswered, closed, or silent.
enum PortMeeting { kPortTookIt, kPortWrongPassword, kPortRefused, kPortClosed, kPortSilent };

// The device's reply to the password on its RAPI port: one byte, or two when
// the second follows soon. *replyBytes says how many were taken.
PortMeeting UnlockSession(SOCKET device, RelaySnapshot *snapshot, int *replyBytes)
{
    *replyBytes = 0;
    BOOL sent = SendAll(device, snapshot->answer, snapshot->answerBytes, kSendWaitMs);
    WipeSecret(snapshot->answer, sizeof(snapshot->answer));
    if (!sent) return kPortClosed;
    BYTE reply[2] = {0, 0};
    IoResult first = ReceiveExactly(device, reply, 1, kDeviceWaitMs, g_quit);
    if (first == kIoTimedOut) return kPortSilent;
    if (first != kIoDone) return kPortClosed;
    int more = 0;
    IoResult second = ReceiveSome(device, reply + 1, 1, kSecondReplyByteMs, &more);
    if (second == kIoFailed) return kPortClosed;
    *replyBytes = 1 + more;
    return PasswordReplyRight(reply, *replyBytes) ? kPortTookIt : kPortWrongPassword;
}

// The user's line for a session the device did not take, and the client's answer.
RelayAnswer SayHowThePortMetIt(PortMeeting meeting)
{
    unsigned port = g_options.rapiPort;
    switch (meeting) {
    case kPortTookIt:
        return kRelayConnected;
    case kPortWrongPassword:
        SayLine("Relay: the PsPC refused its password for a session.");
        return kRelayWrongPassword;
    case kPortRefused:
        SayLine("Relay: the PsPC's RAPI port %u would not take a session: it refused the connection, or did not "
                "answer it within %lu s.", port, kDeviceWaitMs / 1000);
        break;
    case kPortClosed:
        SayLine("Relay: the PsPC's RAPI port %u would not take a session: it closed the connection before "
                "answering its password.", port);
        break;
    case kPortSilent:
        SayLine("Relay: the PsPC's RAPI port %u would not take a session: it said nothing for %lu s, not even to "
                "its password (another client may hold it).", port, kDeviceWaitMs / 1000);
        break;
    }
    return kRelayDeviceUnreachable;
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

// Exactly `size` bytes of a frame whose length must be `size`, before the deadline.
BOOL ReceiveFrameOf(SOCKET client, BYTE *payload, DWORD size, ULONGLONG deadline)
{
    BYTE header[kFrameLengthBytes];
    ULONGLONG now = GetTickCount64();
    if (now >= deadline ||
        ReceiveExactly(client, header, kFrameLengthBytes, static_cast<DWORD>(deadline - now), g_quit) != kIoDone)
        return FALSE;
    if (DecodeFrameLength(header) != size) return FALSE;
    now = GetTickCount64();
    return now < deadline &&
           ReceiveExactly(client, payload, size, static_cast<DWORD>(deadline - now), g_quit) == kIoDone;
}

// The handshake, one bound for all of it, so that a client sending it slowly
// holds its place no longer than a silent one. TRUE with the snapshot filled
// when the client proved the token; FALSE when it is to be closed, answered
// or not.
BOOL ProveBothWays(SOCKET client, RelaySnapshot *snapshot)
{
    memset(snapshot, 0, sizeof(*snapshot));
    ULONGLONG deadline = GetTickCount64() + kHandshakeWaitMs;
    BYTE hello[kRelayHelloBytes];
    RelayChallenge theirs, mine;
    RelayProof proof;
    if (!ReceiveFrameOf(client, hello, sizeof(hello), deadline) || !DecodeRelayHello(hello, sizeof(hello), theirs)) {
        WireSink refusal;
        EncodeRelayRefusal(&refusal, kRelayBadToken);
        SendFrame(client, refusal);
        return FALSE;
    }
    LONG generation = 0;
    WireSink reply;
    RelayAnswer proved = MakeRelayChallenge(mine) ? ProveRelay(theirs, mine, proof, &generation) : kRelayBadToken;
    if (proved != kRelayConnected) {
        EncodeRelayRefusal(&reply, proved);
        SendFrame(client, reply);
        return FALSE;
    }
    EncodeRelayProof(&reply, mine, proof);
    SendFrame(client, reply);
    BYTE answer[kRelayProofBytes];
    if (!ReceiveFrameOf(client, answer, sizeof(answer), deadline) ||
        !DecodeClientProof(answer, sizeof(answer), proof))
        return FALSE;
    TakeSnapshot(theirs, mine, proof, generation, snapshot);
    if (!snapshot->tokenMatches) {
        SayRefusal(kRefusedRelayClient, "", "Relay: a client that did not prove the token was refused.");
        SendStatus(client, kRelayBadToken);
        return FALSE;
    }
    if (snapshot->awaitingPassword) {
        // Closed unanswered, the client asks again shortly (the provider does
        // every 250 ms): said once, not for every time it asks.
        SayRefusal(kAskedBeforeThePassword, "", "\nRelay: setup.exe (or another RAPI program) is waiting for the "
                                                "PsPC: type its password and press Enter.");
        return FALSE;
    }
    return TRUE;
}

// The session of a client that has proved the token.
void ServeSession(SOCKET client, RelaySnapshot &snapshot)
{
    SOCKET device = ConnectWithin(snapshot.address, g_options.rapiPort, kDeviceWaitMs);
    PortMeeting meeting = device == INVALID_SOCKET ? kPortRefused : kPortTookIt;
    int replyBytes = 0;
    LONG generation = snapshot.generation;
    if (meeting == kPortTookIt && snapshot.answerBytes) meeting = UnlockSession(device, &snapshot, &replyBytes);
    WipeSecret(&snapshot, sizeof(snapshot));
    RelayAnswer status = SayHowThePortMetIt(meeting);
    SendStatus(client, status);
    if (status == kRelayConnected) Pipe(client, device, generation, replyBytes == 1);
    CloseSocket(&device);
}

DWORD WINAPI RunRelayClient(LPVOID parameter)
{
    SOCKET client = static_cast<SOCKET>(reinterpret_cast<UINT_PTR>(parameter));
    int place = 0;
    LONG ticket = TakeHandshakePlace(client, &place);
    RelaySnapshot snapshot;
    BOOL proved = ProveBothWays(client, &snapshot);
    // A client closed to make room lost its place, proved or not.
    proved = LeaveHandshakePlace(place, ticket) && proved;
    if (proved && InterlockedIncrement(&g_relaySessions) <= kMostRelaySessions) {
        ServeSession(client, snapshot);
        InterlockedDecrement(&g_relaySessions);
    } else if (proved) {
        InterlockedDecrement(&g_relaySessions);
    }
    WipeSecret(&snapshot, sizeof(snapshot));
    CloseSocket(&client);
    InterlockedDecrement(&s_relayThreads);
    return 0;
}

}  // namespace

DWORD WINAPI RunRelayListener(LPVOID parameter)
{
    SOCKET listener = static_cast<SOCKET>(reinterpret_cast<UINT_PTR>(parameter));
    InitializeCriticalSection(&s_handshakeLock);
    while (WaitForSingleObject(g_quit, 0) != WAIT_OBJECT_0) {
        IN_ADDR peer;
        SOCKET client = AcceptWithin(listener, 250, &peer);
        if (client == INVALID_SOCKET) continue;
        if (InterlockedIncrement(&s_relayThreads) > kMostRelayThreads) {
            InterlockedDecrement(&s_relayThreads);
            closesocket(client);
            continue;
        }
        HANDLE thread = CreateThread(NULL, kRelayThreadStack, RunRelayClient,
                                     reinterpret_cast<LPVOID>(static_cast<UINT_PTR>(client)),
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
        if (thread) {
            CloseHandle(thread);
        } else {
            closesocket(client);
            InterlockedDecrement(&s_relayThreads);
        }
    }
    return 0;
}
