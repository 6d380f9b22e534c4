// Socket helpers whose every wait has a bound: the link manager never blocks on
// a peer that stalls. Sockets are non-blocking once made or accepted.
#ifndef LINK_SOCKET_IO_H
#define LINK_SOCKET_IO_H

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

enum IoResult { kIoDone, kIoClosed, kIoTimedOut, kIoFailed, kIoQuit };

BOOL StartSockets();
void MakeNonBlocking(SOCKET s);
void CloseSocket(SOCKET *s);

// Waits until `s` has data (or its peer closed), at most `ms`.
BOOL WaitReadable(SOCKET s, DWORD ms);
// Receives exactly `length` bytes before `ms` have passed; ends early when
// `quit` (may be NULL) is signalled.
IoResult ReceiveExactly(SOCKET s, void *buffer, int length, DWORD ms, HANDLE quit);
// Receives what is there now, waiting at most `ms` for the first byte.
// Sets *received to the count; kIoClosed when the peer has closed.
IoResult ReceiveSome(SOCKET s, void *buffer, int capacity, DWORD ms, int *received);
IoResult SendAll(SOCKET s, const void *buffer, int length, DWORD ms);
// A connection to address:port made within `ms`, or INVALID_SOCKET.
SOCKET ConnectWithin(const IN_ADDR &address, unsigned short port, DWORD ms);
// A listening socket on address:port (port 0: any free one); *error gets the
// Winsock error when it fails.
SOCKET ListenOn(const IN_ADDR &address, unsigned short port, int *error);
unsigned short LocalPort(SOCKET s);
// Accepts a waiting connection, at most `ms` of waiting; *peer gets its address.
SOCKET AcceptWithin(SOCKET listener, DWORD ms, IN_ADDR *peer);
// TRUE when the peer has closed or the connection failed (no data is taken).
BOOL PeerHasClosed(SOCKET s);
void AddressText(const IN_ADDR &address, char (&text)[16]);

#endif
