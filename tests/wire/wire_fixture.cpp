#include "wire_fixture.h"

#include <map>

#include "protocol/wire_bytes.h"
#include "protocol/relay_file.h"
#include "protocol/wire_socket.h"

namespace {

const DWORD kRelayLifeMs = 120000;
const DWORD kDeviceDialMs = 10000;

template <typename Proc>
bool Find(HMODULE module, const char *name, Proc *proc)
{
    *proc = reinterpret_cast<Proc>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    return *proc != NULL;
}

DWORD U32(const BYTE *bytes)
{
    // Little-endian: 24 00 00 00 in hex gives 36. The top byte is widened to DWORD first, since
    // shifting 0x80 or more by 24 would overflow a signed int.
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<DWORD>(bytes[3]) << 24);
}

bool SendAnswer(SOCKET desktop, DWORD answer)
{
    // Only the low byte of the answer is sent, as a little-endian u32, so answers must stay below
    // 256.
    BYTE bytes[4] = {static_cast<BYTE>(answer), 0, 0, 0};
    return SendAll(desktop, bytes, 4, 5000) != FALSE;
}

// Bytes both ways until either side closes or the relay stops.
void Pump(TestRelay *relay, SOCKET a, SOCKET b)
{
    static char buffer[65536];
    DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick count wraps. The limit is counted from the
    // start of this call, not from the start of the thread.
    while (!relay->stop && GetTickCount() - start < kRelayLifeMs) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(a, &readable);
        FD_SET(b, &readable);
        // Waking every 100 ms lets a quiet session notice `stop`.
        timeval time = {0, 100000};
        if (select(0, &readable, NULL, NULL, &time) <= 0) continue;
        for (SOCKET from : {a, b}) {
            if (!FD_ISSET(from, &readable)) continue;
            SOCKET to = from == a ? b : a;
            int got = recv(from, buffer, sizeof(buffer), 0);
            if (got == 0 || (got < 0 && WSAGetLastError() != WSAEWOULDBLOCK)) return;
            if (got > 0 && !SendAll(to, buffer, got, 15000)) return;
            // Counted once forwarded, and only from `a`, which RelayOne passes as the desktop. The
            // password form goes out before Pump and is not included.
            if (got > 0 && from == a) InterlockedExchangeAdd(&relay->bytesToDevice, got);
        }
    }
}

void RelayOne(TestRelay *relay, SOCKET desktop)
{
    // No answer is sent here: the handshake itself sends the refusal for a bad token.
    if (!PlayRelayHandshake(desktop, relay->token)) return;
    SOCKET device = ConnectToDevice(relay->devicePort);
    if (device == INVALID_SOCKET) {
        SendAnswer(desktop, kRelayDeviceUnreachable);
        return;
    }
    if (!relay->passwordForm.empty()) {
        const std::string &form = relay->passwordForm;
        BYTE answer[2] = {};
        // The desktop hears nothing until the device has replied. `answer` starts zeroed and holds
        // two bytes, so replyBytes may be 1 or 2; a reply counts as refusal when all its bytes are
        // zero. With two, 01 00 is accepted and 00 00 is not.
        if (!SendAll(device, form.data(), static_cast<DWORD>(form.size()), 5000) ||
            !RecvAll(device, answer, relay->replyBytes, 5000) || (answer[0] == 0 && answer[1] == 0)) {
            SendAnswer(desktop, kRelayWrongPassword);
            CloseSocket(&device);
            return;
        }
    }
    if (SendAnswer(desktop, kRelayConnected)) Pump(relay, desktop, device);
    CloseSocket(&device);
}

DWORD WINAPI RelaySessions(LPVOID parameter)
{
    TestRelay *relay = static_cast<TestRelay *>(parameter);
    DWORD start = GetTickCount();
    while (!relay->stop && GetTickCount() - start < kRelayLifeMs) {
        SOCKET desktop = AcceptWithin(relay->listener, 100);
        if (desktop == INVALID_SOCKET) continue;
        // Counts accepted connections, including those that then fail the handshake or never reach
        // the device.
        InterlockedIncrement(&relay->sessions);
        RelayOne(relay, desktop);
        CloseSocket(&desktop);
    }
    return 0;
}

}  // namespace

bool PlayRelayHandshake(SOCKET desktop, const std::string &token)
{
    BYTE hello[40];
    // The length word leaves itself out: 40 bytes read, 4 for the length, 36 for the second word
    // and the 32-byte challenge.
    if (!RecvAll(desktop, hello, sizeof(hello), 5000) || U32(hello) != 36 || U32(hello + 4) != 2) return false;
    std::string client(reinterpret_cast<char *>(hello + 8), 32);
    std::string ours;
    // A fixed challenge, bytes A0 to BF, keeps the relay's side the same in each run.
    for (int i = 0; i < 32; ++i) ours.push_back(static_cast<char>(0xA0 + i));
    // The explicit length 4 keeps the zero bytes that a plain C string would drop. Hex 40 is 64:
    // 32 bytes of challenge and 32 of proof. The leading "R" or "C" makes the two proofs differ
    // over the same challenges, so echoing the relay's proof does not pass.
    std::string reply = std::string("\x40\0\0\0", 4) + ours + Mac(token, "R" + client + ours);
    BYTE proof[36];
    if (!SendAll(desktop, reply.data(), static_cast<DWORD>(reply.size()), 5000) ||
        !RecvAll(desktop, proof, sizeof(proof), 5000) || U32(proof) != 32)
        return false;
    if (std::string(reinterpret_cast<char *>(proof + 4), 32) != Mac(token, "C" + client + ours)) {
        SendAnswer(desktop, kRelayBadToken);
        return false;
    }
    return true;
}

bool LoadRapi(Rapi *rapi, const std::string &path)
{
    // With a full path, this flag makes the loader look for the module's own dependencies in its
    // folder instead of the test program's.
    HMODULE module = LoadLibraryExA(path.c_str(), NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return false;
    rapi->module = module;
    // The lookups stop at the first missing export, leaving later pointers as they were, so the
    // table is usable only after true.
    return Find(module, "CeRapiInitEx", &rapi->initEx) && Find(module, "CeRapiUninit", &rapi->uninit) &&
           Find(module, "CeCreateProcess", &rapi->createProcess) &&
           Find(module, "CeCreateFile", &rapi->createFile) &&
           Find(module, "CeGetFileSize", &rapi->getFileSize) && Find(module, "CeReadFile", &rapi->readFile) &&
           Find(module, "CeWriteFile", &rapi->writeFile) && Find(module, "CeCloseHandle", &rapi->closeHandle) &&
           Find(module, "CeDeleteFile", &rapi->deleteFile) && Find(module, "CeMoveFile", &rapi->moveFile) &&
           Find(module, "CeGetStoreInformation", &rapi->getStoreInformation);
}

std::string WireProviderPath() { return ProgramFolder() + "wire\\rapi.dll"; }
std::string EmulatorPath() { return ProgramFolder() + "rapi.dll"; }

bool StartRelay(TestRelay *relay)
{
    StartWinsock();
    relay->listener = ListenLoopback(relay->port);
    if (relay->listener == INVALID_SOCKET) return false;
    relay->thread = CreateThread(NULL, 0, RelaySessions, relay, 0, NULL);
    return relay->thread != NULL;
}

void StopRelay(TestRelay *relay)
{
    relay->stop = 1;
    if (relay->thread) {
        // The thread uses the listener, so it is waited for before the socket is closed.
        WaitForSingleObject(relay->thread, 20000);
        CloseHandle(relay->thread);
        relay->thread = NULL;
    }
    CloseSocket(&relay->listener);
}

namespace {

// Claims are files in one folder of the machine, made only when new (so two
// programs never hold one block) and removed when their program ends; one
// older than any test may live was left by a program that was killed.
const char kClaimFolder[] = "Z:\\tmp\\setup-test-ports";
const WORD kFirstBlock = 10000;     // below the system's ephemeral ports
const WORD kBlocks = 1700;
const WORD kBlockPorts = 10;
const ULONGLONG kStaleClaim = 20ull * 60 * 10000000;   // 20 minutes, in FILETIME units

bool ClaimIsStale(const std::string &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER made = {{data.ftLastWriteTime.dwLowDateTime, data.ftLastWriteTime.dwHighDateTime}};
    ULARGE_INTEGER at = {{now.dwLowDateTime, now.dwHighDateTime}};
    return at.QuadPart > made.QuadPart + kStaleClaim;
}

HANDLE Claim(WORD first)
{
    std::string path = std::string(kClaimFolder) + "\\block-" + std::to_string(first);
    for (int attempt = 0; attempt < 2; ++attempt) {
        HANDLE claim = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL,
                                   CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, NULL);
        if (claim != INVALID_HANDLE_VALUE) return claim;
        if (!ClaimIsStale(path) || !DeleteFileA(path.c_str())) break;
    }
    return INVALID_HANDLE_VALUE;
}

bool EveryPortListens(WORD first)
{
    for (WORD port = first; port < first + kBlockPorts; ++port) {
        SOCKET s = ListenLoopback(port);
        if (s == INVALID_SOCKET) return false;
        CloseSocket(&s);
    }
    return true;
}

WORD ClaimFreeBlock()
{
    static bool ready = false;
    if (!ready) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        CreateDirectoryA(kClaimFolder, NULL);
        ready = true;
    }
    // Test programs that start together begin their search apart.
    DWORD start = (GetCurrentProcessId() * 2654435761u + GetTickCount()) % kBlocks;
    for (DWORD i = 0; i < kBlocks; ++i) {
        WORD first = static_cast<WORD>(kFirstBlock + ((start + i) % kBlocks) * kBlockPorts);
        HANDLE claim = Claim(first);
        if (claim == INVALID_HANDLE_VALUE) continue;
        if (EveryPortListens(first)) return first;     // held until the program ends
        CloseHandle(claim);
    }
    return 0;
}

}  // namespace

WORD FreePortsFor(WORD named)
{
    static std::map<WORD, WORD> claimed;
    WORD block = named - named % kBlockPorts;
    auto found = claimed.find(block);
    if (found == claimed.end()) {
        WORD first = ClaimFreeBlock();
        EXPECT_NE(first, 0) << "no block of " << kBlockPorts << " free loopback ports to claim";
        found = claimed.emplace(block, first).first;
    }
    return static_cast<WORD>(found->second + named % kBlockPorts);
}

void WriteRelayFile(const std::string &path, WORD port, const std::string &token)
{
    WriteBytes(path, "port=" + std::to_string(port) + "\r\ntoken=" + token + "\r\ndevice=PsPC\r\n");
}

SOCKET ConnectToDevice(WORD port)
{
    SOCKET device = INVALID_SOCKET;
    // Each failed try leaves INVALID_SOCKET in `device`, so running out of time returns that.
    WaitUntil([&] { return (device = ConnectLoopback(port, 1000)) != INVALID_SOCKET; }, kDeviceDialMs);
    return device;
}

bool StartDevice(DeviceProcess *device, const std::string &folder, WORD port, WORD linkPort)
{
    device->process = StartProgramBeside("pspc-device.exe", "--device \"" + folder + "\" --port " +
                                         std::to_string(port) + " --link-port " +
                                         std::to_string(linkPort) + " --life 240");
    return device->process != NULL;
}

void StopDevice(DeviceProcess *device)
{
    if (!device->process) return;
    TerminateProcess(device->process, 0);
    // Termination only begins with the call above; the wait lets the process really end before a
    // test reuses its port or folder.
    WaitForSingleObject(device->process, 10000);
    CloseHandle(device->process);
    device->process = NULL;
}

DWORD WaitForDeviceExit(DeviceProcess *device, DWORD timeoutMs)
{
    if (WaitForSingleObject(device->process, timeoutMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(device->process, &code);
    return code;
}

bool WaitForSessionEnd(const std::string &device, size_t sessions, DWORD timeoutMs)
{
    // Counts the CeRapiUninit calls in the whole log, so `sessions` is a total: waiting for the
    // second session on one log takes 2, not 1.
    return WaitUntil([&] { return CallsNamed(ReadCallLog(device), "CeRapiUninit").size() >= sessions; }, timeoutMs);
}
