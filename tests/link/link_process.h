// The real pspc-link.exe started by a test with its standard input and output
// piped, and the sockets a test uses to play the device and the relay's client.
#ifndef TESTS_LINK_LINK_PROCESS_H
#define TESTS_LINK_LINK_PROCESS_H

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>
#include <vector>

struct LinkProcess {
    PROCESS_INFORMATION process;
    HANDLE input;           // the program's standard input, written by the test
    HANDLE output;          // its standard output and error, read by `reader`
    HANDLE reader;
    CRITICAL_SECTION lock;  // guards `seen`
    std::string seen;       // everything it has printed
    std::string profile;    // its USERPROFILE
    unsigned short devicePort;
    unsigned short relayPort;
};

// Starts pspc-link.exe on 127.0.0.1 with ephemeral ports (unless `args` name
// them) and `profile` as USERPROFILE; waits until it says where it listens.
bool StartLink(LinkProcess *link, const std::string &profile, const std::vector<std::string> &args);
// Waits at most `ms` for `text` to appear in what it printed (at or after `from`).
bool WaitForOutput(LinkProcess *link, const std::string &text, DWORD ms, size_t from = 0);
std::string OutputOf(LinkProcess *link);
void WriteInput(LinkProcess *link, const std::string &bytes);
// Closes its input (which ends it) and waits for it; the exit code, or -1.
int EndLink(LinkProcess *link);

std::string LinkFilePathOf(const LinkProcess *link);
bool LinkFileExists(const LinkProcess *link);
// Waits at most `ms` for the file to be there (`present`) or gone.
bool WaitForLinkFile(const LinkProcess *link, bool present, DWORD ms);
// The value of `key=` in the link file, or "".
std::string LinkFileValue(const LinkProcess *link, const std::string &key);

// Test sockets: blocking calls with a bound on every wait.
SOCKET ConnectLoopback(unsigned short port);
SOCKET ListenLoopback(unsigned short *port);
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
