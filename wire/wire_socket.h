// Loopback TCP with every wait bounded: sockets are non-blocking, and each
// send or receive waits in select() slices until its deadline passes or the
// caller's `abandon` flag is raised (another thread closing the session).
#ifndef WIRE_WIRE_SOCKET_H
#define WIRE_WIRE_SOCKET_H

#include <winsock2.h>
#include <windows.h>

#include <string>

BOOL StartWinsock();
// A connected, non-blocking socket to 127.0.0.1:`port`, or INVALID_SOCKET.
SOCKET ConnectLoopback(WORD port, DWORD timeoutMs);
// A non-blocking socket listening on 127.0.0.1:`port`, or INVALID_SOCKET.
SOCKET ListenLoopback(WORD port);
// A connection accepted within `timeoutMs` (non-blocking), or INVALID_SOCKET.
SOCKET AcceptWithin(SOCKET listener, DWORD timeoutMs);
void CloseSocket(SOCKET *socket);

// All of `size` bytes, or FALSE on a timeout, an error, a close or `abandon`.
BOOL SendAll(SOCKET socket, const void *bytes, DWORD size, DWORD timeoutMs,
             volatile LONG *abandon = NULL);
BOOL RecvAll(SOCKET socket, void *bytes, DWORD size, DWORD timeoutMs,
             volatile LONG *abandon = NULL);
// One frame's payload: its length is checked (FrameLengthAcceptable) before
// anything more is read.
BOOL RecvFrame(SOCKET socket, std::string *payload, DWORD timeoutMs,
               volatile LONG *abandon = NULL);
// Whether the peer has closed (or the socket failed), without reading anything.
BOOL PeerClosed(SOCKET socket);
// TRUE when the peer is still there and has sent nothing not yet read.
BOOL NothingWaiting(SOCKET socket);

#endif
