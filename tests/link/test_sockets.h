// The sockets a test uses to play the device and the relay's client against
// the link manager: blocking, with a bound on every wait. Named apart from
// the program's own bounded sockets (protocol/wire_socket.h), which are
// non-blocking.
#ifndef TESTS_LINK_TEST_SOCKETS_H
#define TESTS_LINK_TEST_SOCKETS_H

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>

// A connection to 127.0.0.1:port, or INVALID_SOCKET.
SOCKET DialLoopback(unsigned short port);
// A listener on a free port of 127.0.0.1, the port in *port.
SOCKET OpenLoopbackListener(unsigned short *port);
// A connection accepted within ms, or INVALID_SOCKET.
SOCKET AcceptLoopback(SOCKET listener, DWORD ms);
bool SendBytes(SOCKET s, const std::string &bytes);
// Exactly n bytes within ms, or "" with *ok false.
std::string ReceiveBytes(SOCKET s, size_t n, DWORD ms, bool *ok);
// True when nothing has come to be read (the peer said nothing yet).
bool NothingToRead(SOCKET s);
// True when the peer closes within ms (data that comes first is read and dropped).
bool ClosedWithin(SOCKET s, DWORD ms);
// True when the peer closes within ms without sending anything first.
bool ClosedUnanswered(SOCKET s, DWORD ms);
DWORD U32Of(const std::string &bytes, size_t at = 0);

#endif
