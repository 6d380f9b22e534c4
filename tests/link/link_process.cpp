/*
 * Runs pspc-link.exe as a child process and gives tests the loopback sockets to talk to it.
 * StartLink builds the command line, pipes and environment, then starts a reader thread that
 * gathers the child's output in `seen`. Tests look at that text through OutputOf and
 * WaitForOutput, which share the lock with the reader. EndLink closes the child's input, collects
 * the exit code and releases what StartLink made, so it comes last. The socket helpers need
 * Winsock started by the caller.
 */
#include "link_process.h"

#include "tests/support/test_support.h"

#include <stdio.h>

namespace {

// Runs until ReadFile fails or returns nothing, which happens once the last write end of the
// output pipe is closed. The lock is held just for the append, so a blocked read does not hold up
// OutputOf.
DWORD WINAPI ReadOutput(LPVOID parameter)
{
    LinkProcess *link = static_cast<LinkProcess *>(parameter);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(link->output, buffer, sizeof(buffer), &got, NULL) && got > 0) {
        EnterCriticalSection(&link->lock);
        link->seen.append(buffer, got);
        LeaveCriticalSection(&link->lock);
    }
    return 0;
}

// This program's environment with USERPROFILE replaced.
std::wstring EnvironmentWithProfile(const std::string &profile)
{
    std::wstring block;
    WCHAR *all = GetEnvironmentStringsW();
    // Entries lie end to end, each with its own NUL, and an empty one ends the list. The old
    // USERPROFILE is left out whatever its case; 12 is the length of `USERPROFILE=`.
    for (WCHAR *entry = all; *entry; entry += wcslen(entry) + 1)
        if (_wcsnicmp(entry, L"USERPROFILE=", 12) != 0) block.append(entry).push_back(L'\0');
    FreeEnvironmentStringsW(all);
    WCHAR wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, profile.c_str(), -1, wide, MAX_PATH);
    block.append(L"USERPROFILE=").append(wide).push_back(L'\0');
    // The block itself ends with a second NUL after the last entry's own.
    block.push_back(L'\0');
    return block;
}

// Reads the digits right after the first `label`, stopping at the first other character. 0 means
// that the label or the number is not there, which StartLink takes as a failed start.
unsigned short PortAfter(const std::string &seen, const std::string &label)
{
    size_t at = seen.find(label);
    if (at == std::string::npos) return 0;
    return static_cast<unsigned short>(atoi(seen.c_str() + at + label.size()));
}

bool HasOption(const std::vector<std::string> &args, const char *name)
{
    for (const std::string &a : args)
        if (a == name) return true;
    return false;
}

}  // namespace

bool StartLink(LinkProcess *link, const std::string &profile, const std::vector<std::string> &args)
{
    InitializeCriticalSection(&link->lock);
    link->profile = profile;
    link->seen.clear();
    std::string command = "\"" + ProgramFolder() + "pspc-link.exe\"";
    // A default is added only when the test does not name that option, so it is not given twice.
    if (!HasOption(args, "--listen")) command += " --listen 127.0.0.1";
    if (!HasOption(args, "--port")) command += " --port 0";
    if (!HasOption(args, "--device")) command += " --device 127.0.0.1";
    // The test plays the device on this computer.
    command += " --unsafe-local-device";
    for (const std::string &a : args) command += " " + a;

    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), NULL, TRUE};
    HANDLE childInput, childOutput;
    if (!CreatePipe(&childInput, &link->input, &inherit, 0)) return false;
    if (!CreatePipe(&link->output, &childOutput, &inherit, 0)) return false;
    // The child must not inherit the test's ends. If it held the write end of its own input,
    // closing that handle in EndLink would not bring it end of input.
    SetHandleInformation(link->input, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(link->output, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA start = {};
    start.cb = sizeof(start);
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = childInput;
    start.hStdOutput = childOutput;
    start.hStdError = childOutput;
    std::wstring environment = EnvironmentWithProfile(profile);
    // CreateProcessA takes the command line as a writable, NUL-terminated buffer, hence the copy.
    // The environment is wide even in this ANSI call, which CREATE_UNICODE_ENVIRONMENT announces.
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    BOOL started = CreateProcessA(NULL, line.data(), NULL, NULL, TRUE,
                                  CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                                  const_cast<WCHAR *>(environment.data()), NULL, &start,
                                  &link->process);
    // The child has its own copies by now. Were the output's write end kept open here, ReadOutput
    // would not see the pipe end when the child exits.
    CloseHandle(childInput);
    CloseHandle(childOutput);
    if (!started) return false;
    AssignProcessToJobObject(JobOfThisTestProgram(), link->process.hProcess);
    link->reader = CreateThread(NULL, 0, ReadOutput, link, 0, NULL);
    if (!WaitForOutput(link, "Listening for a PsPC on 127.0.0.1:", 30000)) return false;
    std::string seen = OutputOf(link);
    link->devicePort = PortAfter(seen, "Listening for a PsPC on 127.0.0.1:");
    link->relayPort = PortAfter(seen, "Relay on 127.0.0.1:");
    return link->devicePort != 0 && link->relayPort != 0;
}

std::string OutputOf(LinkProcess *link)
{
    EnterCriticalSection(&link->lock);
    std::string copy = link->seen;
    LeaveCriticalSection(&link->lock);
    return copy;
}

// Looks before it sleeps, so the text is checked at least once even with `ms` 0. The limit counts
// the 20 ms sleeps, not the clock, so the real wait can run somewhat longer.
bool WaitForOutput(LinkProcess *link, const std::string &text, DWORD ms, size_t from)
{
    for (DWORD waited = 0;; waited += 20) {
        std::string seen = OutputOf(link);
        if (seen.size() > from && seen.find(text, from) != std::string::npos) return true;
        if (waited >= ms) return false;
        Sleep(20);
    }
}

void WriteInput(LinkProcess *link, const std::string &bytes)
{
    DWORD written = 0;
    WriteFile(link->input, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL);
}

int EndLink(LinkProcess *link)
{
    if (link->input) CloseHandle(link->input);
    link->input = NULL;
    // Stays -1 when the program does not end within 15 seconds; the 99 it is then terminated with
    // is not returned.
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(link->process.hProcess, 15000) == WAIT_OBJECT_0)
        GetExitCodeProcess(link->process.hProcess, &code);
    else
        TerminateProcess(link->process.hProcess, 99);
    // The reader uses the output handle and the lock, so it is waited for before they go.
    WaitForSingleObject(link->reader, 5000);
    CloseHandle(link->reader);
    CloseHandle(link->output);
    CloseHandle(link->process.hThread);
    CloseHandle(link->process.hProcess);
    DeleteCriticalSection(&link->lock);
    return static_cast<int>(code);
}

std::string LinkFilePathOf(const LinkProcess *link)
{
    return link->profile + "\\pspc-link.txt";
}

bool LinkFileExists(const LinkProcess *link)
{
    return FileExists(LinkFilePathOf(link));
}

bool WaitForLinkFile(const LinkProcess *link, bool present, DWORD ms)
{
    for (DWORD waited = 0;; waited += 20) {
        if (LinkFileExists(link) == present) return true;
        if (waited >= ms) return false;
        Sleep(20);
    }
}

// Takes the first `key=` in the text, up to the next CR LF or the end. With `port=4021` in the
// file, the key `port` gives `4021`.
std::string LinkFileValue(const LinkProcess *link, const std::string &key)
{
    std::string text = ReadBytes(LinkFilePathOf(link));
    size_t at = text.find(key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 1;
    size_t end = text.find("\r\n", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

SOCKET ConnectLoopback(unsigned short port)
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

// Binding to port 0 lets the system pick a free port, which getsockname then reads back for the
// caller.
SOCKET ListenLoopback(unsigned short *port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr *>(&at), sizeof(at)) != 0 || listen(s, 4) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    int size = sizeof(at);
    getsockname(s, reinterpret_cast<sockaddr *>(&at), &size);
    *port = ntohs(at.sin_port);
    return s;
}

namespace {

// Also true for a listener with a connection waiting and for a link the peer has closed, so
// callers still look at what accept or recv returns. 2500 ms becomes 2 s and 500000 us.
bool Readable(SOCKET s, DWORD ms)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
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

// One deadline covers all the reads, and bytes already received are dropped on failure. No read
// asks for more than is still missing, so later bytes stay in the socket: 10000 bytes are asked
// for as at most 4096, 4096 and 1808.
std::string ReceiveBytes(SOCKET s, size_t n, DWORD ms, bool *ok)
{
    std::string got;
    ULONGLONG deadline = GetTickCount64() + ms;
    *ok = false;
    while (got.size() < n) {
        ULONGLONG now = GetTickCount64();
        if (now >= deadline || !Readable(s, static_cast<DWORD>(deadline - now))) return "";
        char buffer[4096];
        int want = static_cast<int>(n - got.size() < sizeof(buffer) ? n - got.size() : sizeof(buffer));
        int r = recv(s, buffer, want, 0);
        if (r <= 0) return "";
        got.append(buffer, r);
    }
    *ok = true;
    return got;
}

bool NothingToRead(SOCKET s)
{
    return !Readable(s, 0);
}

// A reset counts as closed too, since recv then returns a negative value. The cap on reads bounds
// the loop besides the deadline.
bool ClosedWithin(SOCKET s, DWORD ms)
{
    ULONGLONG deadline = GetTickCount64() + ms;
    for (int reads = 0; reads < 10000; ++reads) {
        ULONGLONG now = GetTickCount64();
        if (now >= deadline || !Readable(s, static_cast<DWORD>(deadline - now))) return false;
        char buffer[512];
        if (recv(s, buffer, sizeof(buffer), 0) <= 0) return true;
    }
    return false;
}

bool ClosedUnanswered(SOCKET s, DWORD ms)
{
    char byte;
    return Readable(s, ms) && recv(s, &byte, 1, 0) <= 0;
}

// Lowest byte first: 78 56 34 12 gives 0x12345678. The unsigned cast keeps a byte of 0x80 or more
// from spreading its sign over the higher bits.
DWORD U32Of(const std::string &bytes, size_t at)
{
    DWORD value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}
