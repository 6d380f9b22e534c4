// The session's state, guarded by a lock that is never held across a wait on
// the network; the call lock orders the calls themselves.
#include "session.h"

#include "../platform/provider_module.h"
#include "../protocol/relay_file.h"
#include "../protocol/wire_socket.h"

#include <stdio.h>
#include <string.h>

namespace {

const DWORD kRelayConnectMs = 2000;
// The relay proves itself at once; it reaches the device and gives its
// password before its last answer.
const DWORD kRelayAnswerMs = 15000;

enum SessionState { kNoSession, kConnecting, kOpen, kClosed };

CRITICAL_SECTION s_stateLock;
CRITICAL_SECTION s_callLock;
// Written under s_stateLock by the request, the connector, the calls and the end.
SessionState s_state;
SOCKET s_socket = INVALID_SOCKET;
LONG s_generation;
BOOL s_callOnSocket;        // a call is using s_socket outside the lock
RAPIINIT *s_init;
// The event of the last connection request, which is the provider's: a
// caller waits on it and never closes it, so it goes when the next request
// replaces it.
HANDLE s_requestEvent;
BOOL s_winsockStarted;
// Raised to make a call waiting on the socket give up; read without the lock.
volatile LONG s_abandon;

struct ConnectorStart {
    LONG generation;
};

BOOL StillWanted(LONG generation)
{
    EnterCriticalSection(&s_stateLock);
    BOOL wanted = generation == s_generation;
    LeaveCriticalSection(&s_stateLock);
    return wanted;
}

// Under s_stateLock: the socket goes now, or with the call still using it.
void DropSocketLocked()
{
    if (s_socket == INVALID_SOCKET) return;
    InterlockedExchange(&s_abandon, 1);
    shutdown(s_socket, SD_BOTH);
    if (!s_callOnSocket) closesocket(s_socket);
    s_socket = INVALID_SOCKET;
}

// The connector's result, unless the request was given up meanwhile.
void CompleteRequest(LONG generation, SOCKET *relay, HRESULT result)
{
    EnterCriticalSection(&s_stateLock);
    if (generation == s_generation && s_init) {
        if (SUCCEEDED(result)) {
            s_socket = *relay;
            *relay = INVALID_SOCKET;
            s_state = kOpen;
        } else {
            s_state = kClosed;
        }
        s_init->hrRapiInit = result;
        SetEvent(s_init->heRapiInit);
        s_init = NULL;
    }
    LeaveCriticalSection(&s_stateLock);
    CloseSocket(relay);
}

// The relay's side of the exchange that opens a session, bounded as a whole.
// The relay proves that it knows the token before this side proves it, so a
// program that holds the file's port without the token learns nothing.
// *answer gets the relay's answer; FALSE when it did not give one.
BOOL ProveToRelay(SOCKET relay, const RelayInfo &info, DWORD *answer)
{
    volatile LONG never = 0;
    RelayChallenge mine, theirs;
    RelayProof proof, expected;
    if (!MakeRelayChallenge(mine)) return FALSE;
    WireSink hello;
    EncodeRelayHello(&hello, mine);
    BYTE header[kFrameLengthBytes], reply[kRelayProofReplyBytes];
    if (!SendAll(relay, hello.bytes.data(), static_cast<DWORD>(hello.bytes.size()), kRelayConnectMs, &never) ||
        !RecvAll(relay, header, kFrameLengthBytes, kRelayConnectMs, &never))
        return FALSE;
    DWORD length = DecodeFrameLength(header);
    if (!RelayProofLengthAcceptable(length)) return FALSE;
    DWORD refusal = 0;
    if (!RecvAll(relay, reply, length, kRelayConnectMs, &never) ||
        !DecodeRelayProof(reply, length, theirs, proof, &refusal))
        return FALSE;
    if (refusal) {
        *answer = refusal;
        return TRUE;
    }
    // A proof that cannot be checked, or made, is as good as a wrong one.
    BOOL proved = RelayProofOf(info.token, mine, theirs, expected) && SameBytes(proof, expected, kRelayProofBytes) &&
                  ClientProofOf(info.token, mine, theirs, proof);
    SecureZeroMemory(expected, sizeof(expected));
    if (!proved) {
        // Not the link manager that wrote the file: nothing more goes to it.
        *answer = kRelayBadToken;
        return TRUE;
    }
    WireSink answerFrame;
    EncodeClientProof(&answerFrame, proof);
    SecureZeroMemory(proof, sizeof(proof));
    BYTE code[kRelayAnswerBytes];
    BOOL sent = SendAll(relay, answerFrame.bytes.data(), static_cast<DWORD>(answerFrame.bytes.size()),
                        kRelayConnectMs, &never);
    // The frame held the proof too.
    SecureZeroMemory(&answerFrame.bytes[0], answerFrame.bytes.size());
    if (!sent || !RecvAll(relay, code, kRelayAnswerBytes, kRelayAnswerMs, &never)) return FALSE;
    *answer = DecodeRelayAnswer(code);
    return TRUE;
}

// One attempt through the relay the file names: TRUE when it answered (and
// the request is complete), FALSE to look again later.
BOOL TryRelay(LONG generation, const RelayInfo &info)
{
    SOCKET relay = ConnectLoopback(info.port, kRelayConnectMs);
    if (relay == INVALID_SOCKET) return FALSE;
    DWORD code = 0;
    BOOL answered = ProveToRelay(relay, info, &code);
    if (!answered || !StillWanted(generation)) {
        CloseSocket(&relay);
        return answered;
    }
    CompleteRequest(generation, &relay, code == kRelayConnected ? S_OK : RelayRefusalResult(code));
    return TRUE;
}

// Why a relay file was not used, on the standard error (the terminal that
// started the host, under Wine): the request itself can only fail.
void SayWhyNotUsed(const RelayFileDoubt &doubt)
{
    char where[MAX_PATH * 3];
    HostPathText(doubt.path, where, sizeof(where));
    char line[MAX_PATH * 6 + 400];
    const char *what = doubt.ofFolder ? "the folder of the link file" : "the link file";
    if (doubt.privacy == kNotOurs)
        snprintf(line, sizeof(line), "rapi.dll: %s %s belongs to another user of this computer, who chose what it "
                 "says; it was not used and nothing was sent to it.\n", what, where);
    else if (doubt.privacy == kOpenToOthers && doubt.ofFolder)
        snprintf(line, sizeof(line), "rapi.dll: other users of this computer may write the folder %s, and so put a "
                 "link file of their own there; the link file was not used and nothing was sent to it. Make the "
                 "folder yours alone (chmod go-w '%s').\n", where, where);
    else if (doubt.privacy == kOpenToOthers)
        snprintf(line, sizeof(line), "rapi.dll: other users of this computer may read or write the link file %s; it "
                 "was not used and nothing was sent to it. Start pspc-link with its launcher, which makes the file "
                 "yours alone.\n", where);
    else
        snprintf(line, sizeof(line), "rapi.dll: cannot tell whether %s %s is this user's alone; it was not used and "
                 "nothing was sent to it.\n", what, where);
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (error && error != INVALID_HANDLE_VALUE) WriteFile(error, line, static_cast<DWORD>(strlen(line)), &written, NULL);
    OutputDebugStringA(line);
}

// Looks for the relay file every kRelayPollMs until it names a relay that
// answers, or the request is given up (CeRapiUninit or a new request); a file
// that is not this user's alone fails the request, with nothing sent. It runs
// on a reference of its own to the provider, let go of as it ends: the host
// may free the provider while the relay has not answered yet.
DWORD WINAPI ConnectWhenDeviceKnown(LPVOID parameter)
{
    LONG generation = static_cast<LONG>(reinterpret_cast<LONG_PTR>(parameter));
    while (StillWanted(generation)) {
        RelayInfo info;
        RelayFileDoubt doubt;
        RelayFileFound found = ReadRelayFile(&info, &doubt);
        BOOL done = found == kRelayFileUsable && TryRelay(generation, info);
        SecureZeroMemory(&info, sizeof(info));
        if (found == kRelayFileUntrusted) {
            SayWhyNotUsed(doubt);
            SOCKET none = INVALID_SOCKET;
            CompleteRequest(generation, &none, UntrustedRelayFileResult(doubt));
            break;
        }
        if (done) break;
        Sleep(kRelayPollMs);
    }
    FreeLibraryAndExitThread(ProviderModule(FALSE), 0);
}

// Winsock stays in the host once started: Wine's Winsock, unloaded with a
// freed provider and loaded again with the next one, fails the sockets of a
// thread that made calls before (WSAENOTSOCK).
BOOL KeepWinsockLoaded()
{
    HMODULE winsock = NULL;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, L"ws2_32.dll", &winsock);
}

}  // namespace

void InitSession()
{
    InitializeCriticalSection(&s_stateLock);
    InitializeCriticalSection(&s_callLock);
}

void RequestSession(RAPIINIT *init)
{
    EnterCriticalSection(&s_stateLock);
    ++s_generation;
    DropSocketLocked();
    if (!s_winsockStarted) s_winsockStarted = StartWinsock() && KeepWinsockLoaded();
    if (s_requestEvent) CloseHandle(s_requestEvent);
    s_requestEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    init->heRapiInit = s_requestEvent;
    init->hrRapiInit = E_PENDING;
    s_init = init;
    s_state = kConnecting;
    LONG generation = s_generation;
    HMODULE held = ProviderModule(TRUE);
    HANDLE connector = s_winsockStarted && init->heRapiInit && held
        ? CreateThread(NULL, 0, ConnectWhenDeviceKnown,
                       reinterpret_cast<LPVOID>(static_cast<LONG_PTR>(generation)), 0, NULL)
        : NULL;
    if (connector) {
        CloseHandle(connector);
    } else {
        if (held) FreeLibrary(held);
        init->hrRapiInit = E_FAIL;
        if (init->heRapiInit) SetEvent(init->heRapiInit);
        s_init = NULL;
        s_state = kClosed;
    }
    LeaveCriticalSection(&s_stateLock);
}

void EndSession()
{
    EnterCriticalSection(&s_stateLock);
    ++s_generation;
    DropSocketLocked();
    s_init = NULL;
    s_state = kClosed;
    LeaveCriticalSection(&s_stateLock);
}

void EnterCall() { EnterCriticalSection(&s_callLock); }
void LeaveCall() { LeaveCriticalSection(&s_callLock); }

BOOL ExchangeWithDevice(const std::string &request, std::string *reply)
{
    EnterCriticalSection(&s_stateLock);
    if (s_state != kOpen || s_socket == INVALID_SOCKET) {
        LeaveCriticalSection(&s_stateLock);
        return FALSE;
    }
    SOCKET socket = s_socket;
    LONG generation = s_generation;
    InterlockedExchange(&s_abandon, 0);
    s_callOnSocket = TRUE;
    LeaveCriticalSection(&s_stateLock);

    DWORD start = GetTickCount();
    // Bytes already waiting are a reply nobody asked for: the stream is out
    // of step, and the next reply read would not be this call's.
    BOOL ok = NothingWaiting(socket);
    ok = ok && SendAll(socket, request.data(), static_cast<DWORD>(request.size()), kCallTimeoutMs, &s_abandon);
    DWORD elapsed = GetTickCount() - start;
    ok = ok && elapsed < kCallTimeoutMs && RecvFrame(socket, reply, kCallTimeoutMs - elapsed, &s_abandon);

    EnterCriticalSection(&s_stateLock);
    s_callOnSocket = FALSE;
    if (generation != s_generation || s_socket != socket) {
        // The session was ended meanwhile and left this socket to the call.
        closesocket(socket);
        ok = FALSE;
    } else if (!ok) {
        s_state = kClosed;
        DropSocketLocked();
    }
    LeaveCriticalSection(&s_stateLock);
    return ok;
}

void BreakSession()
{
    EnterCriticalSection(&s_stateLock);
    s_state = kClosed;
    DropSocketLocked();
    LeaveCriticalSection(&s_stateLock);
}
