// Bounded sockets. A receive is overlapped and waited for on an event of the
// receiving thread's own, with a time-out (in short slices when a flag may
// stop it); a send waits in select() only when it cannot go on at once, an
// accept always waits in select() first. Under Wine every socket call costs a round trip to wineserver,
// so a receive costs one call where select-then-recv cost two or three.
#include "wire_socket.h"

#include "wire_bytes.h"

#include <stdio.h>

namespace {

// Short slices, so that a stop is seen soon.
const DWORD kSliceMs = 100;

BOOL Stopped(HANDLE quit, volatile LONG *abandon)
{
    if (abandon && *abandon) return TRUE;
    return quit && WaitForSingleObject(quit, 0) == WAIT_OBJECT_0;
}

// Milliseconds left until `deadline` (a GetTickCount64 value), 0 when past.
DWORD RemainingUntil(ULONGLONG deadline)
{
    ULONGLONG now = GetTickCount64();
    return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

// Whether `socket` became readable (or writable), its peer closed or it
// failed within `ms`.
BOOL WaitFor(SOCKET socket, DWORD ms, BOOL forWriting)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    fd_set failures;
    FD_ZERO(&failures);
    FD_SET(socket, &failures);
    timeval time = {static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    return select(0, forWriting ? NULL : &set, forWriting ? &set : NULL, &failures, &time) > 0;
}

// Waits for `socket` for at most one slice of what is left of `timeoutMs`
// since `start`; FALSE once that has passed.
BOOL WaitSlice(SOCKET socket, BOOL forWriting, DWORD start, DWORD timeoutMs)
{
    DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeoutMs) return FALSE;
    WaitFor(socket, timeoutMs - elapsed < kSliceMs ? timeoutMs - elapsed : kSliceMs, forWriting);
    return TRUE;
}

BOOL MakeNonBlocking(SOCKET socket)
{
    u_long on = 1;
    return ioctlsocket(socket, FIONBIO, &on) == 0;
}

// Each request and reply goes on as soon as it is written: nothing is held
// back to be sent with bytes that may follow.
void SendWithoutDelay(SOCKET socket)
{
    BOOL nodelay = TRUE;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&nodelay),
               sizeof(nodelay));
}

sockaddr_in AddressOf(const IN_ADDR &address, WORD port)
{
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr = address;
    return at;
}

IN_ADDR Loopback()
{
    IN_ADDR address = {};
    address.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The thread's own event for its receives, made at its first one; a thread
// has one receive at a time, and an overlapped receive resets the event as it
// starts. The event goes when its thread ends, whoever made the thread (a
// host's short-lived threads call the provider too), and every thread's goes
// when the slot is freed with the provider.
DWORD s_eventSlot = FLS_OUT_OF_INDEXES;
INIT_ONCE s_eventSlotOnce = INIT_ONCE_STATIC_INIT;

void WINAPI CloseThreadEvent(PVOID event)
{
    if (event) CloseHandle(static_cast<HANDLE>(event));
}

BOOL CALLBACK AllocateEventSlot(PINIT_ONCE, PVOID, PVOID *)
{
    s_eventSlot = FlsAlloc(CloseThreadEvent);
    return s_eventSlot != FLS_OUT_OF_INDEXES;
}

HANDLE ThreadReceiveEvent()
{
    if (!InitOnceExecuteOnce(&s_eventSlotOnce, AllocateEventSlot, NULL, NULL)) return NULL;
    HANDLE event = static_cast<HANDLE>(FlsGetValue(s_eventSlot));
    if (!event) {
        event = CreateEventW(NULL, TRUE, FALSE, NULL);
        if (event && !FlsSetValue(s_eventSlot, event)) {
            CloseHandle(event);
            event = NULL;
        }
    }
    return event;
}

// Until `done` is signalled (kIoDone), `deadline`, `quit` or a raised `abandon`.
IoResult WaitForReceive(HANDLE done, ULONGLONG deadline, HANDLE quit, volatile LONG *abandon)
{
    HANDLE waits[2] = {done, quit};
    DWORD count = quit ? 2 : 1;
    for (;;) {
        if (abandon && *abandon) return kIoQuit;
        DWORD left = RemainingUntil(deadline);
        if (left == 0) return kIoTimedOut;
        // A flag is seen only between waits: wait in slices then.
        DWORD wait = abandon && left > kSliceMs ? kSliceMs : left;
        DWORD woke = WaitForMultipleObjects(count, waits, FALSE, wait);
        if (woke == WAIT_OBJECT_0) return kIoDone;
        if (woke == WAIT_OBJECT_0 + 1) return kIoQuit;
        if (woke != WAIT_TIMEOUT) return kIoFailed;
    }
}

// One receive of at most `size` bytes into `bytes`: kIoDone with *got > 0,
// kIoClosed when the peer has closed. A receive given up is cancelled and
// waited for before this returns, so that nothing writes into `bytes` later;
// bytes that came as it was given up are kept (kIoDone).
IoResult ReceiveOnce(SOCKET s, char *bytes, DWORD size, ULONGLONG deadline, HANDLE quit,
                     volatile LONG *abandon, DWORD *got)
{
    *got = 0;
    HANDLE done = ThreadReceiveEvent();
    if (!done) return kIoFailed;
    WSAOVERLAPPED overlapped = {};
    overlapped.hEvent = done;
    WSABUF buffer = {size, bytes};
    DWORD flags = 0;
    if (WSARecv(s, &buffer, 1, got, &flags, &overlapped, NULL) != 0) {
        if (WSAGetLastError() != WSA_IO_PENDING) return kIoFailed;
        IoResult waited = WaitForReceive(done, deadline, quit, abandon);
        if (waited != kIoDone) {
            CancelIoEx(reinterpret_cast<HANDLE>(s), &overlapped);
            BOOL came = WSAGetOverlappedResult(s, &overlapped, got, TRUE, &flags) && *got > 0;
            return came ? kIoDone : waited;
        }
        if (!WSAGetOverlappedResult(s, &overlapped, got, FALSE, &flags)) return kIoFailed;
    }
    return *got == 0 ? kIoClosed : kIoDone;
}

IoResult ReceiveUntilStopped(SOCKET s, void *bytes, DWORD size, DWORD timeoutMs, HANDLE quit,
                             volatile LONG *abandon)
{
    char *at = static_cast<char *>(bytes);
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (size > 0) {
        if (Stopped(quit, abandon)) return kIoQuit;
        DWORD got = 0;
        IoResult result = ReceiveOnce(s, at, size, deadline, quit, abandon, &got);
        if (result != kIoDone) return result;
        at += got;
        size -= got;
    }
    return kIoDone;
}

}  // namespace

BOOL StartWinsock()
{
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

SOCKET ConnectWithin(const IN_ADDR &address, WORD port, DWORD timeoutMs)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    if (!MakeNonBlocking(s)) {
        CloseSocket(&s);
        return s;
    }
    SendWithoutDelay(s);
    sockaddr_in to = AddressOf(address, port);
    if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof(to)) == 0) return s;
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
        CloseSocket(&s);
        return s;
    }
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_SET(s, &writable);
    FD_ZERO(&failed);
    FD_SET(s, &failed);
    timeval time = {static_cast<long>(timeoutMs / 1000), static_cast<long>((timeoutMs % 1000) * 1000)};
    int ready = select(0, NULL, &writable, &failed, &time);
    // Writable after a failed connect on some stacks: ask for the outcome.
    int error = 0;
    int length = sizeof(error);
    BOOL asked = getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length) == 0;
    if (ready <= 0 || !FD_ISSET(s, &writable) || !asked || error != 0) CloseSocket(&s);
    return s;
}

SOCKET ConnectLoopback(WORD port, DWORD timeoutMs)
{
    return ConnectWithin(Loopback(), port, timeoutMs);
}

SOCKET ListenOn(const IN_ADDR &address, WORD port, int *error)
{
    *error = 0;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        *error = WSAGetLastError();
        return s;
    }
    // Another program may not take over the port while this one holds it.
    BOOL exclusive = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&exclusive),
               sizeof(exclusive));
    sockaddr_in at = AddressOf(address, port);
    // Room for a burst of connections (another user's flood among them),
    // so that a client's is queued rather than dropped and tried again later.
    if (bind(s, reinterpret_cast<sockaddr *>(&at), sizeof(at)) != 0 || listen(s, SOMAXCONN) != 0 ||
        !MakeNonBlocking(s)) {
        *error = WSAGetLastError();
        CloseSocket(&s);
    }
    return s;
}

SOCKET ListenLoopback(WORD port)
{
    int error = 0;
    return ListenOn(Loopback(), port, &error);
}

WORD LocalPort(SOCKET s)
{
    sockaddr_in at = {};
    int size = sizeof(at);
    if (getsockname(s, reinterpret_cast<sockaddr *>(&at), &size) != 0) return 0;
    return ntohs(at.sin_port);
}

SOCKET AcceptWithin(SOCKET listener, DWORD timeoutMs, IN_ADDR *peer)
{
    sockaddr_in from = {};
    int size = sizeof(from);
    // A connection already waiting is taken at once: under Wine a wait does
    // not always see the next of several that wait, and the queue would fill.
    SOCKET s = accept(listener, reinterpret_cast<sockaddr *>(&from), &size);
    if (s == INVALID_SOCKET) {
        if (WSAGetLastError() != WSAEWOULDBLOCK || !WaitFor(listener, timeoutMs, FALSE)) return INVALID_SOCKET;
        size = sizeof(from);
        s = accept(listener, reinterpret_cast<sockaddr *>(&from), &size);
    }
    if (s == INVALID_SOCKET) return s;
    SendWithoutDelay(s);
    if (!MakeNonBlocking(s)) {
        CloseSocket(&s);
        return s;
    }
    if (peer) *peer = from.sin_addr;
    return s;
}

void CloseSocket(SOCKET *s)
{
    if (*s != INVALID_SOCKET) closesocket(*s);
    *s = INVALID_SOCKET;
}

BOOL SendAll(SOCKET s, const void *bytes, DWORD size, DWORD timeoutMs, volatile LONG *abandon)
{
    const char *at = static_cast<const char *>(bytes);
    DWORD start = GetTickCount();
    while (size > 0) {
        if (Stopped(NULL, abandon)) return FALSE;
        int sent = send(s, at, static_cast<int>(size), 0);
        if (sent > 0) {
            at += sent;
            size -= sent;
            continue;
        }
        if (sent == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return FALSE;
        if (!WaitSlice(s, TRUE, start, timeoutMs)) return FALSE;
    }
    return TRUE;
}

BOOL RecvAll(SOCKET s, void *bytes, DWORD size, DWORD timeoutMs, volatile LONG *abandon)
{
    return ReceiveUntilStopped(s, bytes, size, timeoutMs, NULL, abandon) == kIoDone;
}

IoResult ReceiveExactly(SOCKET s, void *bytes, DWORD size, DWORD timeoutMs, HANDLE quit)
{
    return ReceiveUntilStopped(s, bytes, size, timeoutMs, quit, NULL);
}

IoResult ReceiveSome(SOCKET s, void *bytes, int capacity, DWORD timeoutMs, int *received)
{
    *received = 0;
    if (capacity <= 0) return kIoFailed;
    DWORD got = 0;
    IoResult result = ReceiveOnce(s, static_cast<char *>(bytes), static_cast<DWORD>(capacity),
                                  GetTickCount64() + timeoutMs, NULL, NULL, &got);
    *received = static_cast<int>(got);
    return result;
}

void FreeSocketEventSlot()
{
    if (s_eventSlot != FLS_OUT_OF_INDEXES) FlsFree(s_eventSlot);
    s_eventSlot = FLS_OUT_OF_INDEXES;
}

BOOL RecvFrame(SOCKET s, std::string *payload, DWORD timeoutMs, volatile LONG *abandon)
{
    DWORD start = GetTickCount();
    BYTE header[kFrameLengthBytes];
    if (!RecvAll(s, header, kFrameLengthBytes, timeoutMs, abandon)) return FALSE;
    DWORD length = DecodeFrameLength(header);
    if (!FrameLengthAcceptable(length)) return FALSE;
    payload->resize(length);
    DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeoutMs) return FALSE;
    return RecvAll(s, &(*payload)[0], length, timeoutMs - elapsed, abandon);
}

BOOL NothingWaiting(SOCKET s)
{
    char byte;
    int got = recv(s, &byte, 1, MSG_PEEK);
    return got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK;
}

BOOL PeerClosed(SOCKET s)
{
    char byte;
    int got = recv(s, &byte, 1, MSG_PEEK);
    if (got > 0) return FALSE;
    return got == 0 || WSAGetLastError() != WSAEWOULDBLOCK;
}

BOOL PeerGoneOrFlooding(SOCKET s, DWORD mostBytes)
{
    char bytes[512];
    for (DWORD dropped = 0; dropped <= mostBytes;) {
        int got = recv(s, bytes, sizeof(bytes), 0);
        if (got == 0) return TRUE;
        if (got < 0) return WSAGetLastError() != WSAEWOULDBLOCK;
        dropped += static_cast<DWORD>(got);
    }
    return TRUE;
}

void AddressText(const IN_ADDR &address, char (&text)[16])
{
    const unsigned char *b = reinterpret_cast<const unsigned char *>(&address);
    snprintf(text, sizeof(text), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}
