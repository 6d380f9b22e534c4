// TCP with every wait bounded, shared by both ends of the wire and by the link
// manager: sockets are non-blocking once made or accepted, and each send or
// receive waits until its deadline passes or the caller's stop (a raised
// `abandon` flag, seen within 100 ms, or a signalled `quit` event) comes.
#ifndef PROTOCOL_WIRE_SOCKET_H
#define PROTOCOL_WIRE_SOCKET_H

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>

enum IoResult { kIoDone, kIoClosed, kIoTimedOut, kIoFailed, kIoQuit };

BOOL StartWinsock();
// A connected, non-blocking socket to address:port made within `timeoutMs`,
// or INVALID_SOCKET.
SOCKET ConnectWithin(const IN_ADDR &address, WORD port, DWORD timeoutMs);
SOCKET ConnectLoopback(WORD port, DWORD timeoutMs);
// A non-blocking socket listening on address:port (port 0: any free one), or
// INVALID_SOCKET with the Winsock error in *error.
SOCKET ListenOn(const IN_ADDR &address, WORD port, int *error);
SOCKET ListenLoopback(WORD port);
WORD LocalPort(SOCKET socket);
// A connection accepted within `timeoutMs` (non-blocking), or INVALID_SOCKET;
// *peer (when given) gets its address.
SOCKET AcceptWithin(SOCKET listener, DWORD timeoutMs, IN_ADDR *peer = NULL);
void CloseSocket(SOCKET *socket);

// All of `size` bytes, or FALSE on a timeout, an error, a close or `abandon`.
BOOL SendAll(SOCKET socket, const void *bytes, DWORD size, DWORD timeoutMs,
             volatile LONG *abandon = NULL);
BOOL RecvAll(SOCKET socket, void *bytes, DWORD size, DWORD timeoutMs,
             volatile LONG *abandon = NULL);
// Exactly `size` bytes before `timeoutMs` have passed, saying why not; ends
// early with kIoQuit when `quit` (may be NULL) is signalled.
IoResult ReceiveExactly(SOCKET socket, void *bytes, DWORD size, DWORD timeoutMs, HANDLE quit);
// What is there now, waiting at most `timeoutMs` for the first byte; sets
// *received to the count; kIoClosed when the peer has closed.
IoResult ReceiveSome(SOCKET socket, void *bytes, int capacity, DWORD timeoutMs, int *received);
// One frame's payload: its length is checked (FrameLengthAcceptable) before
// anything more is read.
BOOL RecvFrame(SOCKET socket, std::string *payload, DWORD timeoutMs,
               volatile LONG *abandon = NULL);
// Each thread's receive event goes as the thread ends; a module that is freed
// lets go of the slot that holds them, and of every thread's event in it.
void FreeSocketEventSlot();
// Whether the peer has closed (or the socket failed), without reading anything.
BOOL PeerClosed(SOCKET socket);
// Whether the peer is gone for a caller that reads nothing from it now: it
// has closed, the socket failed, or more than `mostBytes` bytes wait (a peer
// that floods is as good as gone). Waiting bytes are read and dropped, so
// that a close behind them is seen.
BOOL PeerGoneOrFlooding(SOCKET socket, DWORD mostBytes);
// TRUE when the peer is still there and has sent nothing not yet read.
BOOL NothingWaiting(SOCKET socket);

void AddressText(const IN_ADDR &address, char (&text)[16]);

#endif
