// The relay on 127.0.0.1: a client and the relay each prove that they know
// the link file's token (protocol/relay_file.h has the exchange), then the client
// gets a connection of its own to the device's RAPI port; the bytes go both
// ways unchanged until either side closes. The listener's one thread takes
// every connection from the port's queue as it comes and holds the clients
// still proving the token itself, polled, a bounded pool with no thread of
// their own; only a client that has proved it gets a thread, its session's.
// Connections that never prove it thus cost a place in the pool and a few
// calls each, not a thread, and a client finds the port's queue short.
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
// Clients still proving the token, held by the listener's one thread without
// a thread of their own: past this many, the one there longest gives way to a
// newcomer once it has had its grace.
const int kMostHandshakes = 4096;
// A whole handshake, both proofs; the provider does it in milliseconds.
const DWORD kHandshakeWaitMs = 1000;
// How long a client is sure of its place among the handshakes however many
// come after it, against a pool that turns over at most kMostHandshakes per
// grace: the provider's round trip takes milliseconds.
const ULONGLONG kHandshakeGraceMs = 200;
// The listener takes at most this many connections from the port's queue
// before it reads what its pool has been sent: all it has room for.
const int kMostAcceptsAtOnce = kMostHandshakes;
// While clients are held, the longest the listener waits before it looks at
// the port's queue again, and while many are, the shortest of its rounds.
const ULONGLONG kQueueLookMs = 10;
const int kCrowdedPool = kMostHandshakes / 16;
// Each session's thread reserves this much stack.
const SIZE_T kRelayThreadStack = 256 * 1024;
const DWORD kDeviceWaitMs = 5000;
// After the first byte of the device's password reply, how long a second one
// may take to count as part of it.
const DWORD kSecondReplyByteMs = 500;
const DWORD kSendWaitMs = 10000;

void SendStatus(SOCKET client, RelayAnswer status)
{
    WireSink answer;
    EncodeRelayAnswer(&answer, status);
    SendAll(client, answer.bytes.data(), static_cast<DWORD>(answer.bytes.size()), 2000);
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

// A session's requests and replies go on as soon as they are written.
void StartSessionSocket(SOCKET client)
{
    BOOL nodelay = TRUE;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&nodelay), sizeof(nodelay));
}

// A client that has proved the token, handed to a thread of its own.
struct ProvedClient {
    SOCKET socket;
    RelaySnapshot snapshot;
};

DWORD WINAPI RunRelaySession(LPVOID parameter)
{
    ProvedClient *proved = static_cast<ProvedClient *>(parameter);
    ServeSession(proved->socket, proved->snapshot);
    WipeSecret(&proved->snapshot, sizeof(proved->snapshot));
    CloseSocket(&proved->socket);
    HeapFree(GetProcessHeap(), 0, proved);
    InterlockedDecrement(&g_relaySessions);
    return 0;
}

// What a client still proving the token has sent and been sent. Its frames
// are read to their last byte and no further: what follows is its session's.
struct Handshake {
    SOCKET socket;  // INVALID_SOCKET: a free place
    ULONGLONG since;
    BOOL proofSent;  // the relay's proof is out; the client's is awaited
    DWORD have;      // bytes of the frame being read
    BYTE frame[kFrameLengthBytes + kRelayHelloBytes];
    RelayChallenge theirs, mine;
    LONG generation;
};

// The listener's state: its socket and the clients it holds.
struct RelayPool {
    SOCKET listener;
    int used;
    Handshake places[kMostHandshakes];
    WSAPOLLFD polled[kMostHandshakes + 1];
    int placeOf[kMostHandshakes + 1];
};

void EndHandshake(RelayPool *pool, Handshake *place)
{
    CloseSocket(&place->socket);
    ZeroMemory(place->theirs, sizeof(place->theirs));
    --pool->used;
}

// The few bytes of a handshake go out at once on a connection that has sent
// only its own: a client that does not read them is not kept.
BOOL SendNow(SOCKET client, const WireSink &frame)
{
    int size = static_cast<int>(frame.bytes.size());
    return send(client, reinterpret_cast<const char *>(frame.bytes.data()), size, 0) == size;
}

void Refuse(RelayPool *pool, Handshake *place, RelayAnswer answer)
{
    WireSink refusal;
    EncodeRelayRefusal(&refusal, answer);
    SendNow(place->socket, refusal);
    EndHandshake(pool, place);
}

// The client's hello has come: the relay's proof goes back, or a refusal.
void AnswerHello(RelayPool *pool, Handshake *place)
{
    if (!DecodeRelayHello(place->frame + kFrameLengthBytes, kRelayHelloBytes, place->theirs)) {
        Refuse(pool, place, kRelayBadToken);
        return;
    }
    RelayProof proof;
    RelayAnswer proved = MakeRelayChallenge(place->mine)
                             ? ProveRelay(place->theirs, place->mine, proof, &place->generation)
                             : kRelayBadToken;
    if (proved != kRelayConnected) {
        Refuse(pool, place, proved);
        return;
    }
    WireSink reply;
    EncodeRelayProof(&reply, place->mine, proof);
    if (!SendNow(place->socket, reply)) {
        EndHandshake(pool, place);
        return;
    }
    place->proofSent = TRUE;
    place->have = 0;
}

// The client's proof has come: a session of its own when it is right and
// there is room for one.
void TakeClientProof(RelayPool *pool, Handshake *place)
{
    RelayProof offered;
    if (!DecodeClientProof(place->frame + kFrameLengthBytes, kRelayProofBytes, offered)) {
        EndHandshake(pool, place);
        return;
    }
    ProvedClient *proved =
        static_cast<ProvedClient *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ProvedClient)));
    if (!proved) {
        EndHandshake(pool, place);
        return;
    }
    TakeSnapshot(place->theirs, place->mine, offered, place->generation, &proved->snapshot);
    BOOL served = FALSE;
    if (!proved->snapshot.tokenMatches) {
        SayRefusal(kRefusedRelayClient, "", "Relay: a client that did not prove the token was refused.");
        WireSink status;
        EncodeRelayAnswer(&status, kRelayBadToken);
        SendNow(place->socket, status);
    } else if (proved->snapshot.awaitingPassword) {
        // Closed unanswered, the client asks again shortly (the provider does
        // every 250 ms): said once, not for every time it asks.
        SayRefusal(kAskedBeforeThePassword, "", "\nRelay: setup.exe (or another RAPI program) is waiting for the "
                                                "PsPC: type its password and press Enter.");
    } else if (InterlockedIncrement(&g_relaySessions) > kMostRelaySessions) {
        InterlockedDecrement(&g_relaySessions);
    } else {
        proved->socket = place->socket;
        StartSessionSocket(proved->socket);
        HANDLE thread = CreateThread(NULL, kRelayThreadStack, RunRelaySession, proved,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
        served = thread != NULL;
        if (thread) {
            CloseHandle(thread);
            place->socket = INVALID_SOCKET;  // the session's now
        } else {
            InterlockedDecrement(&g_relaySessions);
        }
    }
    if (!served) {
        WipeSecret(proved, sizeof(*proved));
        HeapFree(GetProcessHeap(), 0, proved);
    }
    EndHandshake(pool, place);
}

// Reads what the client has sent of its frame, and acts on a whole one. A
// hello of the wrong length is refused as the relay refuses a wrong hello; a
// proof of the wrong length is closed unanswered.
void ReadHandshake(RelayPool *pool, Handshake *place)
{
    DWORD payload = place->proofSent ? kRelayProofBytes : kRelayHelloBytes;
    DWORD whole = kFrameLengthBytes + payload;
    while (place->have < whole) {
        DWORD wanted = place->have < kFrameLengthBytes ? kFrameLengthBytes - place->have : whole - place->have;
        char *at = reinterpret_cast<char *>(place->frame + place->have);
        int got = recv(place->socket, at, static_cast<int>(wanted), 0);
        if (got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return;
        if (got <= 0) {
            EndHandshake(pool, place);
            return;
        }
        place->have += static_cast<DWORD>(got);
        BYTE length[kFrameLengthBytes];
        memcpy(length, place->frame, sizeof(length));
        if (place->have == kFrameLengthBytes && DecodeFrameLength(length) != payload) {
            if (place->proofSent) EndHandshake(pool, place);
            else Refuse(pool, place, kRelayBadToken);
            return;
        }
    }
    if (place->proofSent) TakeClientProof(pool, place);
    else AnswerHello(pool, place);
}

// A handshake past its bound: one that never said its hello is refused as a
// wrong hello is; one that had the relay's proof is closed unanswered.
void EndOverdueHandshakes(RelayPool *pool, ULONGLONG now)
{
    for (Handshake &place : pool->places) {
        if (place.socket == INVALID_SOCKET || now - place.since < kHandshakeWaitMs) continue;
        if (place.proofSent) EndHandshake(pool, &place);
        else Refuse(pool, &place, kRelayBadToken);
    }
}

// The client held longest, or NULL when the pool holds none.
Handshake *OldestHandshake(RelayPool *pool)
{
    Handshake *oldest = NULL;
    for (Handshake &place : pool->places)
        if (place.socket != INVALID_SOCKET && (!oldest || place.since < oldest->since)) oldest = &place;
    return oldest;
}

// Whether a newcomer has a place: a free one, or the oldest client's once it
// is past its grace.
BOOL RoomForNewcomer(RelayPool *pool, ULONGLONG now)
{
    return pool->used < kMostHandshakes || now - OldestHandshake(pool)->since >= kHandshakeGraceMs;
}

// The place of a newcomer there is room for: a free one, else the oldest
// client's, closed for it.
Handshake *PlaceForNewcomer(RelayPool *pool)
{
    for (Handshake &place : pool->places)
        if (place.socket == INVALID_SOCKET) return &place;
    Handshake *oldest = OldestHandshake(pool);
    EndHandshake(pool, oldest);
    return oldest;
}

// Every connection waiting in the port's queue, up to a bound, each read at
// once: a client's hello is usually there as it is taken. A client gives way
// only to a newcomer that is there.
void TakeNewcomers(RelayPool *pool)
{
    for (int taken = 0; taken < kMostAcceptsAtOnce; ++taken) {
        ULONGLONG now = GetTickCount64();
        if (!RoomForNewcomer(pool, now)) return;
        // Taken as it is: like the listener, it does not block.
        SOCKET client = accept(pool->listener, NULL, NULL);
        if (client == INVALID_SOCKET) return;
        Handshake *place = PlaceForNewcomer(pool);
        ZeroMemory(place, sizeof(*place));
        place->socket = client;
        place->since = now;
        ++pool->used;
        ReadHandshake(pool, place);
    }
}

// How long the listener may wait for its sockets: until the next handshake's
// bound, or until the pool's oldest client is past its grace when the pool is
// full; *listen says whether newcomers are taken meanwhile. Under Wine a poll
// does not always see a connection that waits behind others taken, so while
// clients are held the port's queue is looked at every few milliseconds.
DWORD PollWait(const RelayPool *pool, ULONGLONG now, BOOL *listen)
{
    ULONGLONG wait = pool->used ? kQueueLookMs : 250, oldest = now;
    for (const Handshake &place : pool->places) {
        if (place.socket == INVALID_SOCKET) continue;
        ULONGLONG bound = place.since + kHandshakeWaitMs;
        wait = bound <= now ? 0 : (bound - now < wait ? bound - now : wait);
        if (place.since < oldest) oldest = place.since;
    }
    *listen = pool->used < kMostHandshakes || now - oldest >= kHandshakeGraceMs;
    if (!*listen && oldest + kHandshakeGraceMs - now < wait) wait = oldest + kHandshakeGraceMs - now;
    return static_cast<DWORD>(wait);
}

// One round: waits for the sockets, then reads every client that has sent
// something and takes every newcomer there is room for.
void ServeHandshakes(RelayPool *pool)
{
    ULONGLONG began = GetTickCount64();
    BOOL listen = TRUE;
    DWORD wait = PollWait(pool, began, &listen);
    ULONG count = 0;
    if (listen) {
        pool->polled[count].fd = pool->listener;
        pool->polled[count].events = POLLRDNORM;
        pool->placeOf[count++] = -1;
    }
    for (int i = 0; i < kMostHandshakes; ++i) {
        if (pool->places[i].socket == INVALID_SOCKET) continue;
        pool->polled[count].fd = pool->places[i].socket;
        pool->polled[count].events = POLLRDNORM;
        pool->placeOf[count++] = i;
    }
    if (count == 0) {
        Sleep(wait);
    } else if (WSAPoll(pool->polled, count, static_cast<INT>(wait)) == SOCKET_ERROR) {
        Sleep(10);
        return;
    }
    for (ULONG i = 0; i < count; ++i) {
        int at = pool->placeOf[i];
        if (at < 0 || pool->polled[i].revents == 0) continue;
        Handshake *place = &pool->places[at];
        if (place->socket == pool->polled[i].fd) ReadHandshake(pool, place);
    }
    // Newcomers there is room for, whatever the poll saw of the port.
    TakeNewcomers(pool);
    ULONGLONG now = GetTickCount64();
    EndOverdueHandshakes(pool, now);
    // A poll costs the Wine server as much as the clients it is given: while
    // many are held, rounds are spaced so that each finds many to read.
    if (pool->used > kCrowdedPool && now - began < kQueueLookMs)
        Sleep(static_cast<DWORD>(kQueueLookMs - (now - began)));
}

}  // namespace

DWORD WINAPI RunRelayListener(LPVOID parameter)
{
    RelayPool *pool = static_cast<RelayPool *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(RelayPool)));
    if (!pool) return 1;
    pool->listener = static_cast<SOCKET>(reinterpret_cast<UINT_PTR>(parameter));
    for (Handshake &place : pool->places) place.socket = INVALID_SOCKET;
    while (WaitForSingleObject(g_quit, 0) != WAIT_OBJECT_0) ServeHandshakes(pool);
    for (Handshake &place : pool->places)
        if (place.socket != INVALID_SOCKET) EndHandshake(pool, &place);
    HeapFree(GetProcessHeap(), 0, pool);
    return 0;
}
