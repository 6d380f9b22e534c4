// Bounded socket waits: select with a time-out before every receive and send.
#include "socket_io.h"

#include <stdio.h>

namespace {

// Milliseconds left until `deadline` (a GetTickCount64 value), 0 when past.
DWORD RemainingUntil(ULONGLONG deadline)
{
    ULONGLONG now = GetTickCount64();
    // The comparison comes first because the subtraction is unsigned: a deadline 5 ms past would
    // wrap to a huge wait instead of giving 0.
    return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

// TRUE means the socket has something to report, which may be a failure, so callers learn the
// outcome from their next socket call. A time-out and an error of select itself both give FALSE.
BOOL WaitFor(SOCKET s, DWORD ms, BOOL forWriting)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // Winsock reports a failed connect in the exception set, not the write set; without it, a
    // refused connection would use up the whole wait.
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(s, &failed);
    timeval limit;
    // select takes seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    limit.tv_sec = static_cast<long>(ms / 1000);
    limit.tv_usec = static_cast<long>((ms % 1000) * 1000);
    int ready = select(0, forWriting ? NULL : &set, forWriting ? &set : NULL, &failed, &limit);
    return ready > 0;
}

}  // namespace

// Must succeed before any other function here is used, since Winsock calls fail until WSAStartup
// has run.
BOOL StartSockets()
{
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void MakeNonBlocking(SOCKET s)
{
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}

// Takes a pointer so that the caller's variable is reset too; a second call on it then does
// nothing.
void CloseSocket(SOCKET *s)
{
    if (*s == INVALID_SOCKET) return;
    closesocket(*s);
    *s = INVALID_SOCKET;
}

BOOL WaitReadable(SOCKET s, DWORD ms)
{
    return WaitFor(s, ms, FALSE);
}

// On any result but kIoDone, part of the data may already be taken from the stream, and the count
// is not reported.
IoResult ReceiveExactly(SOCKET s, void *buffer, int length, DWORD ms, HANDLE quit)
{
    char *at = static_cast<char *>(buffer);
    ULONGLONG deadline = GetTickCount64() + ms;
    while (length > 0) {
        // Looked at before the time, so quit wins when both apply. With `ms` 500 and no data, the
        // waits are 200, 200 and about 100.
        if (quit && WaitForSingleObject(quit, 0) == WAIT_OBJECT_0) return kIoQuit;
        DWORD left = RemainingUntil(deadline);
        if (left == 0) return kIoTimedOut;
        // Short slices, so that the quit event is seen soon.
        if (!WaitReadable(s, left < 200 ? left : 200)) continue;
        int n = recv(s, at, length, 0);
        if (n == 0) return kIoClosed;
        if (n == SOCKET_ERROR) {
            if (WSAGetLastError() == WSAEWOULDBLOCK) continue;
            return kIoFailed;
        }
        at += n;
        length -= n;
    }
    return kIoDone;
}

// `capacity` must be above 0: recv returns 0 for an empty buffer, which would read as a closed
// peer.
IoResult ReceiveSome(SOCKET s, void *buffer, int capacity, DWORD ms, int *received)
{
    *received = 0;
    if (!WaitReadable(s, ms)) return kIoTimedOut;
    int n = recv(s, static_cast<char *>(buffer), capacity, 0);
    if (n == 0) return kIoClosed;
    if (n == SOCKET_ERROR)
        return WSAGetLastError() == WSAEWOULDBLOCK ? kIoTimedOut : kIoFailed;
    *received = n;
    return kIoDone;
}

IoResult SendAll(SOCKET s, const void *buffer, int length, DWORD ms)
{
    const char *at = static_cast<const char *>(buffer);
    ULONGLONG deadline = GetTickCount64() + ms;
    while (length > 0) {
        // Sends first and waits only when the stack's buffer is full, so the deadline counts only
        // then. kIoDone means the stack took the bytes, not that the peer received them.
        int n = send(s, at, length, 0);
        if (n == SOCKET_ERROR) {
            if (WSAGetLastError() != WSAEWOULDBLOCK) return kIoFailed;
            DWORD left = RemainingUntil(deadline);
            if (left == 0) return kIoTimedOut;
            WaitFor(s, left, TRUE);
            continue;
        }
        at += n;
        length -= n;
    }
    return kIoDone;
}

namespace {

// A relay passes each request and reply on as soon as it has it: nothing is
// held back to be sent with bytes that may follow.
void SendWithoutDelay(SOCKET s)
{
    BOOL noDelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&noDelay), sizeof(noDelay));
}

}  // namespace

SOCKET ConnectWithin(const IN_ADDR &address, unsigned short port, DWORD ms)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    // Must precede connect, which then returns at once and leaves the waiting to WaitFor and its
    // bound.
    MakeNonBlocking(s);
    SendWithoutDelay(s);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr = address;
    to.sin_port = htons(port);
    if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof(to)) == 0) return s;
    if (WSAGetLastError() != WSAEWOULDBLOCK || !WaitFor(s, ms, TRUE)) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    // Writable after a failed connect on some stacks: ask for the outcome.
    int error = 0;
    int size = sizeof(error);
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size) != 0 ||
        error != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

SOCKET ListenOn(const IN_ADDR &address, unsigned short port, int *error)
{
    *error = 0;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        *error = WSAGetLastError();
        return s;
    }
    // Another program may not take over the port while this one holds it.
    BOOL exclusive = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char *>(&exclusive),
               sizeof(exclusive));
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr = address;
    at.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr *>(&at), sizeof(at)) != 0 || listen(s, 4) != 0) {
        *error = WSAGetLastError();
        // The error code is stored before this call, which may replace it.
        closesocket(s);
        return INVALID_SOCKET;
    }
    // If a waiting connection vanishes before accept, accept then returns instead of blocking.
    MakeNonBlocking(s);
    return s;
}

// Tells which port was given after ListenOn with port 0; 0 when it cannot be read.
unsigned short LocalPort(SOCKET s)
{
    sockaddr_in at = {};
    int size = sizeof(at);
    if (getsockname(s, reinterpret_cast<sockaddr *>(&at), &size) != 0) return 0;
    return ntohs(at.sin_port);
}

// A time-out and a failed accept both give INVALID_SOCKET, with *peer left as it was.
SOCKET AcceptWithin(SOCKET listener, DWORD ms, IN_ADDR *peer)
{
    if (!WaitReadable(listener, ms)) return INVALID_SOCKET;
    sockaddr_in from = {};
    int size = sizeof(from);
    SOCKET s = accept(listener, reinterpret_cast<sockaddr *>(&from), &size);
    if (s == INVALID_SOCKET) return s;
    MakeNonBlocking(s);
    SendWithoutDelay(s);
    *peer = from.sin_addr;
    return s;
}

BOOL PeerHasClosed(SOCKET s)
{
    if (!WaitReadable(s, 0)) return FALSE;
    char byte;
    // Peeking leaves the byte for the next receive. Unread data hides a close: the peek returns 1,
    // and the answer is FALSE until that data is taken.
    int n = recv(s, &byte, 1, MSG_PEEK);
    return n == 0 || (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK);
}

void AddressText(const IN_ADDR &address, char (&text)[16])
{
    const unsigned char *b = reinterpret_cast<const unsigned char *>(&address);
    snprintf(text, sizeof(text), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}
