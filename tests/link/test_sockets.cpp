/*
 * Opens TCP connections over IPv4 loopback and checks what arrives on them within a time limit.
 * The port from OpenLoopbackListener goes to DialLoopback, and AcceptLoopback then yields the
 * other end. Timed waits go through Readable. Winsock must already be started, and the caller
 * closes the sockets returned.
 */
#include "test_sockets.h"

SOCKET DialLoopback(unsigned short port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof(to)) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

SOCKET OpenLoopbackListener(unsigned short *port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr *>(&at), sizeof(at)) != 0 || listen(s, 4) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    // Binding to port 0 made the system pick a free port, so it has to be read back.
    int size = sizeof(at);
    getsockname(s, reinterpret_cast<sockaddr *>(&at), &size);
    *port = ntohs(at.sin_port);
    return s;
}

namespace {

bool Readable(SOCKET s, DWORD ms)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // 2500 ms becomes 2 s and 500000 us.
    timeval limit = {static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    return select(0, &set, NULL, NULL, &limit) > 0;
}

}  // namespace

SOCKET AcceptLoopback(SOCKET listener, DWORD ms)
{
    if (!Readable(listener, ms)) return INVALID_SOCKET;
    return accept(listener, NULL, NULL);
}

bool SendBytes(SOCKET s, const std::string &bytes)
{
    return send(s, bytes.data(), static_cast<int>(bytes.size()), 0) == static_cast<int>(bytes.size());
}

std::string ReceiveBytes(SOCKET s, size_t n, DWORD ms, bool *ok)
{
    std::string got;
    ULONGLONG deadline = GetTickCount64() + ms;
    *ok = false;
    while (got.size() < n) {
        ULONGLONG now = GetTickCount64();
        // One deadline covers the whole loop; testing it first keeps the unsigned subtraction from
        // wrapping.
        if (now >= deadline || !Readable(s, static_cast<DWORD>(deadline - now))) return "";
        char buffer[4096];
        // Never asks for more than is missing, so later bytes stay queued for the next call.
        int want = static_cast<int>(n - got.size() < sizeof(buffer) ? n - got.size() : sizeof(buffer));
        int r = recv(s, buffer, want, 0);
        if (r <= 0) return "";
        got.append(buffer, r);
    }
    *ok = true;
    return got;
}

// False also when the peer has closed, since that makes a socket readable.
bool NothingToRead(SOCKET s)
{
    return !Readable(s, 0);
}

bool ClosedWithin(SOCKET s, DWORD ms)
{
    ULONGLONG deadline = GetTickCount64() + ms;
    // Discards pending data until the close or an error shows up.
    for (int reads = 0; reads < 10000; ++reads) {
        ULONGLONG now = GetTickCount64();
        if (now >= deadline || !Readable(s, static_cast<DWORD>(deadline - now))) return false;
        char buffer[512];
        if (recv(s, buffer, sizeof(buffer), 0) <= 0) return true;
    }
    return false;
}

// A single byte arriving first gives false, and that byte is consumed.
bool ClosedUnanswered(SOCKET s, DWORD ms)
{
    char byte;
    return Readable(s, ms) && recv(s, &byte, 1, 0) <= 0;
}

DWORD U32Of(const std::string &bytes, size_t at)
{
    DWORD value = 0;
    // Lowest byte first: 01 02 00 00 gives 513. Needs four bytes from at.
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}
