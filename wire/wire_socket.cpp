// Bounded loopback sockets.
#include "wire_socket.h"

#include "rapi_wire.h"

namespace {

// Also the longest a raised abandon flag goes unnoticed during a wait, since the callers look at
// it between slices.
const DWORD kSliceMs = 100;

BOOL Abandoned(volatile LONG *abandon)
{
    return abandon && *abandon;
}

// Waits for `socket` to be readable (or writable) for at most one slice of
// what is left before `deadline`; FALSE once the deadline has passed.
BOOL WaitSlice(SOCKET socket, BOOL forWriting, DWORD start, DWORD timeoutMs)
{
    // Unsigned subtraction stays right when the tick count wraps: a start of 0xFFFFFFF0 and a
    // present tick of 0x10 give 32 ms.
    DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeoutMs) return FALSE;
    // The last slice is cut to what remains: with 250 ms allowed and 180 gone, it waits 70.
    DWORD wait = timeoutMs - elapsed < kSliceMs ? timeoutMs - elapsed : kSliceMs;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    fd_set failures;
    FD_ZERO(&failures);
    FD_SET(socket, &failures);
    timeval time = {static_cast<long>(wait / 1000), static_cast<long>((wait % 1000) * 1000)};
    // The result is not needed: whether the socket is ready, failed or the slice ran out, the
    // caller tries its send or recv again and learns the state from that.
    select(0, forWriting ? NULL : &set, forWriting ? &set : NULL, &failures, &time);
    return TRUE;
}

BOOL MakeNonBlocking(SOCKET socket)
{
    // Without this a send or recv could block inside Winsock, where neither the deadline nor the
    // abandon flag is looked at.
    u_long on = 1;
    return ioctlsocket(socket, FIONBIO, &on) == 0;
}

sockaddr_in LoopbackAddress(WORD port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

BOOL StartWinsock()
{
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

SOCKET ConnectLoopback(WORD port, DWORD timeoutMs)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    sockaddr_in address = LoopbackAddress(port);
    if (!MakeNonBlocking(s)) {
        CloseSocket(&s);
        return s;
    }
    // Turns off Nagle's delay, which could hold back a small frame while earlier data awaits its
    // acknowledgement.
    BOOL nodelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&nodelay), sizeof(nodelay));
    if (connect(s, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0) return s;
    // A non-blocking connect normally reports WSAEWOULDBLOCK while it is under way; any other
    // error is final.
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
        CloseSocket(&s);
        return s;
    }
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_SET(s, &writable);
    // Winsock reports a failed connect in the exception set, so a refusal ends the wait early
    // instead of using up the whole timeout.
    FD_ZERO(&failed);
    FD_SET(s, &failed);
    timeval time = {static_cast<long>(timeoutMs / 1000), static_cast<long>((timeoutMs % 1000) * 1000)};
    int ready = select(0, NULL, &writable, &failed, &time);
    int error = 0;
    int length = sizeof(error);
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length);
    // CloseSocket also sets s to INVALID_SOCKET, so the return below reports the failure.
    if (ready <= 0 || !FD_ISSET(s, &writable) || error != 0) CloseSocket(&s);
    return s;
}

SOCKET ListenLoopback(WORD port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    // Set before bind, this keeps another socket from binding the same port while this one holds
    // it.
    BOOL exclusive = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&exclusive),
               sizeof(exclusive));
    sockaddr_in address = LoopbackAddress(port);
    if (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        listen(s, 4) != 0 || !MakeNonBlocking(s))
        CloseSocket(&s);
    return s;
}

SOCKET AcceptWithin(SOCKET listener, DWORD timeoutMs)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener, &readable);
    timeval time = {static_cast<long>(timeoutMs / 1000), static_cast<long>((timeoutMs % 1000) * 1000)};
    // The listener is non-blocking, so accept alone would fail at once when no client is queued;
    // the wait has to happen here.
    if (select(0, &readable, NULL, NULL, &time) <= 0) return INVALID_SOCKET;
    SOCKET s = accept(listener, NULL, NULL);
    if (s == INVALID_SOCKET) return s;
    BOOL nodelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&nodelay), sizeof(nodelay));
    if (!MakeNonBlocking(s)) CloseSocket(&s);
    return s;
}

void CloseSocket(SOCKET *s)
{
    // Resetting the caller's variable makes a second call harmless and keeps a reused handle value
    // from being closed by mistake.
    if (*s != INVALID_SOCKET) closesocket(*s);
    *s = INVALID_SOCKET;
}

// Sends first and waits only when the socket's buffer is full, so the deadline is looked at only
// then. TRUE means Winsock took the bytes, not that the peer read them; after FALSE part of them
// may have gone out, leaving the stream mid-message.
BOOL SendAll(SOCKET s, const void *bytes, DWORD size, DWORD timeoutMs, volatile LONG *abandon)
{
    const char *at = static_cast<const char *>(bytes);
    DWORD start = GetTickCount();
    while (size > 0) {
        if (Abandoned(abandon)) return FALSE;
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
    char *at = static_cast<char *>(bytes);
    DWORD start = GetTickCount();
    while (size > 0) {
        if (Abandoned(abandon)) return FALSE;
        int got = recv(s, at, static_cast<int>(size), 0);
        if (got > 0) {
            at += got;
            size -= got;
            continue;
        }
        // Zero means the peer closed its side before the full size came. Bytes already taken are
        // gone from the stream, so a failed read can't simply be repeated.
        if (got == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return FALSE;
        if (!WaitSlice(s, FALSE, start, timeoutMs)) return FALSE;
    }
    return TRUE;
}

BOOL RecvFrame(SOCKET s, std::string *payload, DWORD timeoutMs, volatile LONG *abandon)
{
    DWORD start = GetTickCount();
    BYTE header[4];
    if (!RecvAll(s, header, 4, timeoutMs, abandon)) return FALSE;
    // Little-endian: 24 00 00 00 in hex is 36. The top byte is widened to unsigned before the
    // shift, so it can't run into an int's sign bit.
    DWORD length = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<DWORD>(header[3]) << 24);
    // Checked before the resize, so a peer's length field can't force a huge allocation.
    if (!FrameLengthAcceptable(length)) return FALSE;
    payload->resize(length);
    // Header and payload share one budget: if the header took 4000 of 15000 ms, the payload gets
    // 11000. On FALSE the payload string may be partly filled.
    DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeoutMs) return FALSE;
    return RecvAll(s, &(*payload)[0], length, timeoutMs - elapsed, abandon);
}

// Needs a non-blocking socket, or the peek would wait for data. Only WSAEWOULDBLOCK means open and
// empty; a waiting byte, a close and any other error all give FALSE.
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
    // Unread bytes hide a close behind them: the answer stays FALSE until they have been received.
    if (got > 0) return FALSE;
    return got == 0 || WSAGetLastError() != WSAEWOULDBLOCK;
}
