// The wire provider against the emulated device on the network, through a
// relay the test plays: every call carried, the connection made when the link
// manager knows a device, refusals, lies, stalls and drops, and the same calls
// logged as in process.
#include <gtest/gtest.h>

#include "wire_fixture.h"

#include "tests/protocol/transcript.h"

#include "platform/device_contract.h"
#include "protocol/rapi_desktop.h"
#include "protocol/wire_socket.h"

#include <aclapi.h>
#include <stdio.h>
#include <tlhelp32.h>

#include <set>
#include <vector>

namespace {

const DWORD kConnectMs = 20000;

class WireLink : public testing::Test {
protected:
    // The test's ports: the relay on `base`, the device's 990 on base + 1.
    void Start(WORD base, const std::string &profile = "", bool relayFileNow = true)
    {
        base = FreePortsFor(base);
        folder_ = MakeDevice(FreshTestFolder("device"), profile);
        linkFile_ = FreshTestFolder("profile") + "\\pspc-link.txt";
        SetEnvironmentVariableA("PSPC_LINK_FILE", linkFile_.c_str());
        relay_.port = base;
        relay_.devicePort = base + 1;
        ASSERT_TRUE(StartRelay(&relay_)) << "relay port " << base;
        ASSERT_TRUE(StartDevice(&device_, folder_, base + 1));
        if (relayFileNow) WriteRelayFile(linkFile_, base, relay_.token);
        ASSERT_TRUE(LoadRapi(&wire_, WireProviderPath()));
    }
    void TearDown() override
    {
        if (wire_.uninit) wire_.uninit();
        StopRelay(&relay_);
        StopDevice(&device_);
    }
    // The connection request and its completion; the result it completed with.
    HRESULT Connect()
    {
        init_ = {};
        init_.cbSize = sizeof(init_);
        if (wire_.initEx(&init_) != S_OK) return E_UNEXPECTED;
        if (WaitForSingleObject(init_.heRapiInit, kConnectMs) != WAIT_OBJECT_0) return E_PENDING;
        return init_.hrRapiInit;
    }
    void Reconnect(const std::string &profile)
    {
        wire_.uninit();
        ASSERT_TRUE(WaitForSessionEnd(folder_, ++sessions_));
        WriteProfile(folder_, profile);
        ASSERT_EQ(Connect(), S_OK);
    }
    void EndSessionAndWait()
    {
        wire_.uninit();
        ASSERT_TRUE(WaitForSessionEnd(folder_, ++sessions_));
    }
    HANDLE Open(const WCHAR *path, DWORD access, DWORD disposition)
    {
        return wire_.createFile(path, access, 0, NULL, disposition, FILE_ATTRIBUTE_NORMAL, NULL);
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (const Call &call : ReadCallLog(folder_)) names.push_back(call.name);
        return names;
    }

    std::string folder_;
    std::string linkFile_;
    TestRelay relay_;
    DeviceProcess device_;
    Rapi wire_;
    RAPIINIT init_ = {};
    size_t sessions_ = 0;
};

TEST_F(WireLink, EveryCallReachesTheDeviceAndComesBackChecked)
{
    ASSERT_NO_FATAL_FAILURE(Start(27100));
    ASSERT_EQ(Connect(), S_OK);
    std::string bytes = PatternBytes(10000, 7);
    HANDLE file = Open(L"\\Windows\\a.txt", GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    for (size_t at = 0; at < bytes.size(); at += 4096) {
        DWORD count = static_cast<DWORD>(std::min<size_t>(4096, bytes.size() - at));
        DWORD written = 0;
        ASSERT_TRUE(wire_.writeFile(file, bytes.data() + at, count, &written, NULL));
        EXPECT_EQ(written, count);
    }
    EXPECT_TRUE(wire_.closeHandle(file));
    EXPECT_TRUE(SameBytes(ReadBytes(folder_ + "\\Windows\\a.txt"), bytes));

    file = Open(L"\\Windows\\a.txt", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD high = 99;
    EXPECT_EQ(wire_.getFileSize(file, &high), 10000u);
    EXPECT_EQ(high, 0u);
    std::string back;
    char block[4096];
    DWORD got = 0;
    while (wire_.readFile(file, block, sizeof(block), &got, NULL) && got > 0) back.append(block, got);
    EXPECT_TRUE(SameBytes(back, bytes));
    EXPECT_TRUE(wire_.closeHandle(file));

    // The device's own last error comes back with a failure.
    EXPECT_EQ(Open(L"\\Windows\\missing.txt", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(wire_.moveFile(L"\\Windows\\a.txt", L"\\Temp\\a.txt"));
    EXPECT_TRUE(FileExists(folder_ + "\\Temp\\a.txt"));
    EXPECT_TRUE(wire_.deleteFile(L"\\Temp\\a.txt"));
    EXPECT_FALSE(wire_.deleteFile(L"\\Temp\\a.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    PROCESS_INFORMATION process = {};
    EXPECT_TRUE(wire_.createProcess(kAssetTool, L"", NULL, NULL, FALSE, 0, NULL, NULL, NULL, &process));
    EXPECT_TRUE(FileExists(folder_ + "\\Windows\\vdxAssetData.dat"));
    STORE_INFORMATION store = {};
    EXPECT_TRUE(wire_.getStoreInformation(&store));
    EXPECT_EQ(store.dwStoreSize, 16777216u);
    EXPECT_GT(store.dwFreeSize, 0u);
    EXPECT_LT(store.dwFreeSize, store.dwStoreSize);

    EndSessionAndWait();
    std::vector<std::string> names = Names();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names.front(), "CeRapiInitEx");
    EXPECT_EQ(names.back(), "CeRapiUninit");
    EXPECT_EQ(relay_.sessions, 1);
}

// The same calls, in process and through the wire, on two fresh devices.
void RunScript(const Rapi &rapi)
{
    HANDLE file = rapi.createFile(L"\\Windows\\s.txt", GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    DWORD written = 0;
    rapi.writeFile(file, "hello", 5, &written, NULL);
    rapi.closeHandle(file);
    rapi.moveFile(L"\\Windows\\s.txt", L"\\Temp\\s.txt");
    rapi.createProcess(kAssetTool, L"", NULL, NULL, FALSE, 0, NULL, NULL, NULL, NULL);
    file = rapi.createFile(kAssetFile, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    rapi.getFileSize(file, NULL);
    char buffer[2600];
    DWORD got = 0;
    rapi.readFile(file, buffer, sizeof(buffer), &got, NULL);
    rapi.closeHandle(file);
    rapi.deleteFile(L"\\Temp\\missing.txt");
    STORE_INFORMATION store;
    rapi.getStoreInformation(&store);
}

TEST_F(WireLink, TheSameCallsLogTheSameThroughTheWireAndInProcess)
{
    ASSERT_NO_FATAL_FAILURE(Start(27110));
    ASSERT_EQ(Connect(), S_OK);
    RunScript(wire_);
    EndSessionAndWait();

    std::string local = MakeDevice(FreshTestFolder("local"));
    SetEnvironmentVariableA("PSPC_DEVICE_DIR", local.c_str());
    Rapi emulator;
    ASSERT_TRUE(LoadRapi(&emulator, EmulatorPath()));
    ASSERT_NE(emulator.module, wire_.module);
    RAPIINIT init = {};
    init.cbSize = sizeof(init);
    ASSERT_EQ(emulator.initEx(&init), S_OK);
    ASSERT_EQ(WaitForSingleObject(init.heRapiInit, 5000), WAIT_OBJECT_0);
    RunScript(emulator);
    emulator.uninit();

    std::vector<std::string> wire = CallSequence(ReadCallLog(folder_));
    EXPECT_EQ(wire, CallSequence(ReadCallLog(local)));
    EXPECT_GE(wire.size(), 13u);
    EXPECT_EQ(ReadBytes(folder_ + "\\Temp\\s.txt"), "hello");
}

// A request's completion event is the provider's: the next request takes its
// place, so however many requests a caller gives up, the events do not pile up.
TEST_F(WireLink, EachConnectionRequestsEventGoesWithTheNextRequest)
{
    ASSERT_NO_FATAL_FAILURE(Start(27295, "", false));
    auto requests = [&](int count) {
        for (int i = 0; i < count; ++i) {
            init_ = {};
            init_.cbSize = sizeof(init_);
            ASSERT_EQ(wire_.initEx(&init_), S_OK);
            ASSERT_NE(init_.heRapiInit, nullptr);
            wire_.uninit();
        }
    };
    requests(5);
    ULONG_PTR before = NextHandleValue();
    requests(40);
    ULONG_PTR after = NextHandleValue();
    EXPECT_LT(after, before + 10 * 4) << "40 requests left about " << (after - before) / 4 << " handles more";
}

TEST_F(WireLink, TheConnectionCompletesOnceTheLinkManagerKnowsADevice)
{
    ASSERT_NO_FATAL_FAILURE(Start(27120, "", false));
    init_ = {};
    init_.cbSize = sizeof(init_);
    ASSERT_EQ(wire_.initEx(&init_), S_OK);
    // No relay file yet: the request stays pending.
    EXPECT_EQ(WaitForSingleObject(init_.heRapiInit, 1500), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(init_.hrRapiInit, E_PENDING);
    WriteRelayFile(linkFile_, relay_.port, relay_.token);
    ASSERT_EQ(WaitForSingleObject(init_.heRapiInit, kConnectMs), WAIT_OBJECT_0);
    EXPECT_EQ(init_.hrRapiInit, S_OK);
    STORE_INFORMATION store = {};
    EXPECT_TRUE(wire_.getStoreInformation(&store));
}

TEST_F(WireLink, AnUninitBeforeTheDeviceIsKnownEndsTheRequestUnsignalled)
{
    ASSERT_NO_FATAL_FAILURE(Start(27130, "", false));
    init_ = {};
    init_.cbSize = sizeof(init_);
    ASSERT_EQ(wire_.initEx(&init_), S_OK);
    wire_.uninit();
    WriteRelayFile(linkFile_, relay_.port, relay_.token);
    EXPECT_EQ(WaitForSingleObject(init_.heRapiInit, 2000), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(relay_.sessions, 0);
    STORE_INFORMATION store = {};
    EXPECT_FALSE(wire_.getStoreInformation(&store));
}

// The relay gives the transcript's password ("abc", key 0x37) on the device's
// RAPI port, or a wrong one.
TEST_F(WireLink, ARelayThatRefusesFailsTheConnection)
{
    ASSERT_NO_FATAL_FAILURE(Start(27140, "password = abc\npassword_key = 55\n"));
    struct { const char *name; const char *fileToken; const char *form; WORD devicePort; HRESULT result; } cases[] = {
        {"a token the relay does not know", "ffffffffffffffffffffffffffffffff", kRowAnswer, 27141, E_FAIL},
        {"a wrong password", kTestToken, kRowWrongAnswer, 27141, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
        {"no device on its port", kTestToken, kRowAnswer, 27149, E_FAIL},
        {"the right password", kTestToken, kRowAnswer, 27141, S_OK},
    };
    for (const auto &c : cases) {
        relay_.passwordForm = Hex(c.form);
        relay_.devicePort = FreePortsFor(c.devicePort);
        WriteRelayFile(linkFile_, relay_.port, c.fileToken);
        EXPECT_EQ(Connect(), c.result) << c.name;
        STORE_INFORMATION store = {};
        EXPECT_EQ(wire_.getStoreInformation(&store) != FALSE, c.result == S_OK) << c.name;
        wire_.uninit();
    }
}

TEST_F(WireLink, ALyingReplyFailsItsCallAndClosesTheSession)
{
    ASSERT_NO_FATAL_FAILURE(Start(27150));
    WriteBytes(folder_ + "\\Windows\\f.bin", "0123456789");
    // Call 1 opens the file, call 2 is answered with the lie, call 3 must not
    // reach the device.
    struct { const char *lie; bool read; bool sessionStays; } cases[] = {
        {"huge_length", true, false}, {"cut_short", true, false}, {"more_bytes", true, false},
        {"count_above", true, false}, {"garbage", true, false}, {"opt_size", false, false},
        {"garbage", false, false}, {"more_bytes", false, false}, {"hresult", false, true},
    };
    ASSERT_EQ(Connect(), S_OK);
    for (const auto &c : cases) {
        std::string name = std::string(c.lie) + (c.read ? " to a read" : " to a store question");
        Reconnect(std::string("wire_lie_at_call = 2\nwire_lie = ") + c.lie + "\n");
        HANDLE file = Open(L"\\Windows\\f.bin", GENERIC_READ, OPEN_EXISTING);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
        if (c.read) {
            char buffer[8] = {'-', '-', '-', '-', 'G', 'G', 'G', 'G'};
            DWORD got = 77;
            EXPECT_FALSE(wire_.readFile(file, buffer, 4, &got, NULL)) << name;
            EXPECT_EQ(got, 0u) << name;
            EXPECT_EQ(std::string(buffer, 8), "----GGGG") << name;
        } else {
            STORE_INFORMATION store = {1, 2};
            EXPECT_FALSE(wire_.getStoreInformation(&store)) << name;
            EXPECT_EQ(store.dwStoreSize, 1u) << name;
            EXPECT_EQ(store.dwFreeSize, 2u) << name;
        }
        EXPECT_EQ(wire_.closeHandle(file) != FALSE, c.sessionStays) << name;
        if (!c.sessionStays) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_CONNECTED)) << name;
        }
    }
    EndSessionAndWait();
    // Every session ended with its lie but the last: three calls, or two.
    size_t closes = CallsNamed(ReadCallLog(folder_), "CeCloseHandle").size();
    EXPECT_EQ(closes, 1u);
}

struct Question {
    Rapi *rapi;
    BOOL answered;
};

DWORD WINAPI AskStore(LPVOID parameter)
{
    Question *q = static_cast<Question *>(parameter);
    STORE_INFORMATION store = {};
    q->answered = q->rapi->getStoreInformation(&store);
    return 0;
}

struct Writer {
    Rapi *rapi;
    int index;
    BOOL ok;
};

DWORD WINAPI WriteBlocks(LPVOID parameter)
{
    Writer *w = static_cast<Writer *>(parameter);
    std::wstring path = L"\\Windows\\t" + std::to_wstring(w->index) + L".bin";
    HANDLE file = w->rapi->createFile(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    std::string bytes = PatternBytes(20 * 4096, w->index);
    w->ok = file != INVALID_HANDLE_VALUE;
    for (size_t at = 0; w->ok && at < bytes.size(); at += 4096) {
        DWORD written = 0;
        w->ok = w->rapi->writeFile(file, bytes.data() + at, 4096, &written, NULL) && written == 4096;
    }
    w->ok = w->ok && w->rapi->closeHandle(file);
    return 0;
}

TEST_F(WireLink, AStalledDeviceCostsTheCallNotTheCaller)
{
    ASSERT_NO_FATAL_FAILURE(Start(27160, "wire_stall_at_call = 1\n"));
    ASSERT_EQ(Connect(), S_OK);
    Question question = {&wire_, TRUE};
    HANDLE thread = CreateThread(NULL, 0, AskStore, &question, 0, NULL);
    ASSERT_TRUE(thread);
    // The call's request reaches the device, which answers nothing.
    EXPECT_TRUE(WaitUntil([&] { return relay_.bytesToDevice > 0; }, kConnectMs)) << "the call never reached the device";
    EXPECT_EQ(WaitForSingleObject(thread, 1000), static_cast<DWORD>(WAIT_TIMEOUT)) << "the device answered";
    // Closing the session gives the waiting call up well inside its own bound.
    wire_.uninit();
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_FALSE(question.answered);

    // Left alone, a stalled call ends by its own bound.
    ASSERT_TRUE(WaitForSessionEnd(folder_, 1));
    ASSERT_EQ(Connect(), S_OK);
    STORE_INFORMATION store = {};
    DWORD start = GetTickCount();
    EXPECT_FALSE(wire_.getStoreInformation(&store));
    EXPECT_GE(GetTickCount() - start, 10000u);
    EXPECT_FALSE(wire_.getStoreInformation(&store)) << "a session that failed stays closed";
}

// A block above what a frame carries, or a path above what a string carries,
// fails before anything is sent, and the session goes on.
TEST_F(WireLink, CallsTheWireCannotCarryFailWithNothingSent)
{
    ASSERT_NO_FATAL_FAILURE(Start(27220));
    ASSERT_EQ(Connect(), S_OK);
    HANDLE file = Open(L"\\Windows\\w.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::string big(kWireMaxData + 1, 'b');
    DWORD moved = 5;
    EXPECT_FALSE(wire_.writeFile(file, big.data(), kWireMaxData + 1, &moved, NULL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(moved, 0u);
    EXPECT_FALSE(wire_.readFile(file, &big[0], kWireMaxData + 1, &moved, NULL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    std::wstring longPath = L"\\Windows\\" + std::wstring(kWireMaxChars, L'x');
    EXPECT_EQ(Open(longPath.c_str(), GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_FALSE(wire_.deleteFile(longPath.c_str()));
    EXPECT_FALSE(wire_.moveFile(L"\\Windows\\w.bin", longPath.c_str()));
    // The largest block does travel, and the session is still up.
    DWORD written = 0;
    EXPECT_TRUE(wire_.writeFile(file, big.data(), kWireMaxData, &written, NULL));
    EXPECT_EQ(written, kWireMaxData);
    EXPECT_TRUE(wire_.closeHandle(file));
    EndSessionAndWait();
    EXPECT_EQ(Names(), (std::vector<std::string>{"CeRapiInitEx", "CeCreateFile", "CeWriteFile", "CeCloseHandle",
                                                 "CeRapiUninit"}));
}

// The device reads its RAPI port as strictly as the provider reads replies: a
// frame too long, or a request that does not decode, closes that connection
// unserved, and the next session is served as ever.
TEST(WireDevice, ClosesAConnectionThatSendsNonsense)
{
    StartWinsock();
    std::string folder = MakeDevice(FreshTestFolder("device"));
    DeviceProcess device;
    const WORD port = FreePortsFor(27231);
    ASSERT_TRUE(StartDevice(&device, folder, port));
    struct { const char *name; std::string bytes; } cases[] = {
        {"a length of 0xFFFFFFFF", std::string("\xff\xff\xff\xff", 4)},
        {"a frame above the bound", std::string("\x41\x00\x01\x00", 4)},
        {"a served command that does not decode", std::string("\x05\x00\x00\x00\x08\x00\x00\x00\x01", 9)},
        {"a close with a byte left over", std::string("\x09\x00\x00\x00\x08\x00\x00\x00\x01\x01\x00\x00\x00", 13)},
    };
    for (const auto &c : cases) {
        SOCKET connection = ConnectToDevice(port);
        ASSERT_NE(connection, INVALID_SOCKET) << c.name;
        ASSERT_TRUE(SendAll(connection, c.bytes.data(), static_cast<DWORD>(c.bytes.size()), 5000)) << c.name;
        char byte;
        EXPECT_FALSE(RecvAll(connection, &byte, 1, 10000)) << c.name << ": the device answered";
        EXPECT_TRUE(PeerClosed(connection)) << c.name;
        CloseSocket(&connection);
    }
    ASSERT_TRUE(WaitForSessionEnd(folder, 4));
    std::vector<Call> calls = ReadCallLog(folder);
    EXPECT_TRUE(CallsNamed(calls, "CeCloseHandle").empty()) << "a request was served";
    EXPECT_EQ(CallsNamed(calls, "CeRapiInitEx").size(), 4u);
    StopDevice(&device);
}

TEST_F(WireLink, ADroppedConnectionFailsEveryLaterCall)
{
    ASSERT_NO_FATAL_FAILURE(Start(27170, "wire_close_at_call = 3\n"));
    ASSERT_EQ(Connect(), S_OK);
    HANDLE file = Open(L"\\Windows\\d.bin", GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(wire_.writeFile(file, "first", 5, &written, NULL));
    EXPECT_FALSE(wire_.writeFile(file, "second", 6, &written, NULL));
    EXPECT_EQ(written, 0u);
    EXPECT_FALSE(wire_.closeHandle(file));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_CONNECTED));
    ASSERT_TRUE(WaitForSessionEnd(folder_, 1));
    EXPECT_EQ(ReadBytes(folder_ + "\\Windows\\d.bin"), "first");
    std::vector<std::string> names = Names();
    EXPECT_EQ(names, (std::vector<std::string>{"CeRapiInitEx", "CeCreateFile", "CeWriteFile", "CeRapiUninit"}));
}

TEST_F(WireLink, CallsFromSeveralThreadsTakeTurns)
{
    ASSERT_NO_FATAL_FAILURE(Start(27180));
    ASSERT_EQ(Connect(), S_OK);
    Writer writers[4];
    HANDLE threads[4];
    for (int i = 0; i < 4; ++i) {
        writers[i] = {&wire_, i, FALSE};
        threads[i] = CreateThread(NULL, 0, WriteBlocks, &writers[i], 0, NULL);
        ASSERT_TRUE(threads[i]);
    }
    EXPECT_EQ(WaitForMultipleObjects(4, threads, TRUE, 60000), WAIT_OBJECT_0);
    for (int i = 0; i < 4; ++i) {
        CloseHandle(threads[i]);
        EXPECT_TRUE(writers[i].ok) << i;
        EXPECT_TRUE(SameBytes(ReadBytes(folder_ + "\\Windows\\t" + std::to_string(i) + ".bin"),
                              PatternBytes(20 * 4096, i)))
            << i;
    }
}

// The handles this process holds, from the system's list of handles (Wine's
// GetProcessHandleCount answers 0).
DWORD OwnHandleCount()
{
    struct HandleEntry {
        ULONG processId;
        BYTE objectType;
        BYTE flags;
        USHORT handle;
        PVOID object;
        ACCESS_MASK access;
    };
    typedef LONG(WINAPI * QuerySystemProc)(ULONG, PVOID, ULONG, PULONG);
    const ULONG kSystemHandleInformation = 16;
    QuerySystemProc query = reinterpret_cast<QuerySystemProc>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation"));
    if (!query) return 0;
    std::vector<BYTE> list(8 << 20);
    ULONG size = 0;
    if (query(kSystemHandleInformation, list.data(), static_cast<ULONG>(list.size()), &size) != 0) return 0;
    ULONG count = *reinterpret_cast<ULONG *>(list.data());
    const HandleEntry *entry = reinterpret_cast<const HandleEntry *>(list.data() + sizeof(ULONG_PTR));
    DWORD own = 0;
    for (ULONG i = 0; i < count; ++i) own += entry[i].processId == GetCurrentProcessId();
    return own;
}

// setup.exe asks for the free storage on a short-lived thread: whatever a
// call keeps for its thread goes when the thread ends.
TEST_F(WireLink, CallsOnThreadsThatEndLeaveNoHandleBehind)
{
    ASSERT_NO_FATAL_FAILURE(Start(27270));
    ASSERT_EQ(Connect(), S_OK);
    const int kThreads = 40;
    DWORD before = 0;
    for (int i = 0; i <= kThreads; ++i) {
        Question question = {&wire_, FALSE};
        HANDLE thread = CreateThread(NULL, 0, AskStore, &question, 0, NULL);
        ASSERT_TRUE(thread);
        ASSERT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
        CloseHandle(thread);
        ASSERT_TRUE(question.answered) << i;
        // The first call's own handles (its thread's, the session's) stay.
        if (i == 0) before = OwnHandleCount();
    }
    ASSERT_NE(before, 0u) << "the process's handles could not be counted";
    EXPECT_LT(OwnHandleCount(), before + kThreads / 4) << "a handle left behind by each thread";
}

// The device's dial to the connection manager, with the test as the manager.
class WireDeviceLink : public testing::Test {
protected:
    void Start(WORD base, const std::string &profile)
    {
        base = FreePortsFor(base);
        StartWinsock();
        folder_ = MakeDevice(FreshTestFolder("device"), profile);
        manager_ = ListenLoopback(base + 2);
        ASSERT_NE(manager_, INVALID_SOCKET);
        ASSERT_TRUE(StartDevice(&device_, folder_, base + 1, base + 2));
        link_ = AcceptWithin(manager_, 20000);
        ASSERT_NE(link_, INVALID_SOCKET) << "the device never dialled";
    }
    void TearDown() override
    {
        CloseSocket(&link_);
        CloseSocket(&manager_);
        StopDevice(&device_);
    }
    // What the device sends before it is answered anything: exactly `size` bytes.
    std::string Read(size_t size)
    {
        std::string bytes(size, '\0');
        if (!RecvAll(link_, &bytes[0], static_cast<DWORD>(size), 10000)) return "(nothing)";
        return bytes;
    }
    bool Send(const std::string &bytes)
    {
        return SendAll(link_, bytes.data(), static_cast<DWORD>(bytes.size()), 5000) != FALSE;
    }
    // A byte at a time, so that the device meets every split.
    bool SendByteByByte(const std::string &bytes)
    {
        for (char c : bytes) {
            if (!Send(std::string(1, c))) return false;
            Sleep(20);
        }
        return true;
    }
    bool NothingMore(DWORD ms)
    {
        char byte;
        return !RecvAll(link_, &byte, 1, ms);
    }

    std::string folder_;
    SOCKET manager_ = INVALID_SOCKET;
    SOCKET link_ = INVALID_SOCKET;
    DeviceProcess device_;
};

// The device the transcript shows: CE 2.11, "PsPC", "Palm PC2", "Model".
const char kTranscriptDevice[] = "os_version = 2.11\ndevice_name = PsPC\ndevice_model = Model\n";
const char kTranscriptLock[] = "password = abc\npassword_key = 55\n";

// Rows 1 to 4 come without the desktop saying anything; the answer, sent a
// byte at a time, gets row 6; the pings are echoed.
TEST_F(WireDeviceLink, ALockedDeviceSendsTheTranscriptAndTakesTheAnswerAfterThePacket)
{
    ASSERT_NO_FATAL_FAILURE(Start(27190, std::string(kTranscriptDevice) + kTranscriptLock + "wire_ping_echoes = 1\n"));
    EXPECT_EQ(Shown(Read(LockedAnnouncement().size())), Shown(LockedAnnouncement()));
    ASSERT_TRUE(SendByteByByte(Hex(kRowAnswer)));
    EXPECT_EQ(Shown(Read(2)), Shown(Hex(kRowRight)));
    // One ping is echoed, then no more.
    ASSERT_TRUE(Send(Hex(kRowPing)));
    EXPECT_EQ(Shown(Read(4)), Shown(Hex(kRowPing)));
    ASSERT_TRUE(Send(Hex(kRowPing)));
    EXPECT_TRUE(NothingMore(3000)) << "a second echo";
    // The device's link ends with the manager's.
    CloseSocket(&link_);
    EXPECT_EQ(WaitForDeviceExit(&device_, 20000), 0u);
}

// A wrong answer gets 0 and the device waits for another on the same link;
// the password without its NUL, as older desktops sent it, is right too.
TEST_F(WireDeviceLink, AWrongAnswerGetsZeroAndTheDeviceWaitsForAnother)
{
    ASSERT_NO_FATAL_FAILURE(Start(27200, std::string(kTranscriptDevice) + kTranscriptLock));
    EXPECT_EQ(Shown(Read(LockedAnnouncement().size())), Shown(LockedAnnouncement()));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Send(Hex(kRowWrongAnswer)));
        EXPECT_EQ(Shown(Read(2)), Shown(Hex(kRowWrong))) << i;
    }
    ASSERT_TRUE(Send(Hex(kRowAnswerWithoutNul)));
    EXPECT_EQ(Shown(Read(2)), Shown(Hex(kRowRight)));
    ASSERT_TRUE(Send(Hex(kRowPing)));
    EXPECT_EQ(Shown(Read(4)), Shown(Hex(kRowPing)));
}

// A desktop that goes before any answer was right: the link was never made.
TEST_F(WireDeviceLink, ADesktopThatGoesBeforeTheRightAnswerLeavesNoLink)
{
    ASSERT_NO_FATAL_FAILURE(Start(27220, std::string(kTranscriptDevice) + kTranscriptLock));
    EXPECT_EQ(Shown(Read(LockedAnnouncement().size())), Shown(LockedAnnouncement()));
    ASSERT_TRUE(Send(Hex(kRowWrongAnswer)));
    EXPECT_EQ(Shown(Read(2)), Shown(Hex(kRowWrong)));
    CloseSocket(&link_);
    EXPECT_EQ(WaitForDeviceExit(&device_, 20000), 3u);
}

TEST_F(WireDeviceLink, AnUnlockedDeviceSendsRowsOneThreeAndFour)
{
    ASSERT_NO_FATAL_FAILURE(Start(27210, kTranscriptDevice));
    EXPECT_EQ(Shown(Read(UnlockedAnnouncement().size())), Shown(UnlockedAnnouncement()));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Send(Hex(kRowPing)));
        EXPECT_EQ(Shown(Read(4)), Shown(Hex(kRowPing))) << i;
    }
}

// On its RAPI port a locked device waits for the desktop to speak first, and
// replies to the password in one byte unless its profile says two; a wrong
// one is replied 0 and the connection closes.
TEST(WireDevice, AnswersThePasswordOnItsRapiPortInOneByteOrTwo)
{
    StartWinsock();
    struct { const char *what; const char *profile; const char *answer; bool split; const char *reply; bool served; } cases[] = {
        {"one byte by default", "", kRowAnswer, false, kRapiRightOneByte, true},
        {"two when asked", "password_reply_bytes = 2\n", kRowAnswer, false, kRapiRightTwoBytes, true},
        {"a byte at a time", "", kRowAnswer, true, kRapiRightOneByte, true},
        {"without its NUL", "", kRowAnswerWithoutNul, false, kRapiRightOneByte, true},
        {"wrong", "", kRowWrongAnswer, false, "00", false},
        {"wrong, two bytes", "password_reply_bytes = 2\n", kRowWrongAnswer, false, "0000", false},
    };
    WORD port = FreePortsFor(27232);
    for (const auto &c : cases) {
        std::string folder = MakeDevice(FreshTestFolder("device"), std::string(kTranscriptLock) + c.profile);
        DeviceProcess device;
        ASSERT_TRUE(StartDevice(&device, folder, port)) << c.what;
        SOCKET connection = ConnectToDevice(port);
        ASSERT_NE(connection, INVALID_SOCKET) << c.what;
        char byte;
        EXPECT_FALSE(RecvAll(connection, &byte, 1, 500)) << c.what << ": the device spoke first";
        std::string answer = Hex(c.answer);
        for (size_t at = 0; at < answer.size(); at += c.split ? 1 : answer.size()) {
            DWORD piece = c.split ? 1 : static_cast<DWORD>(answer.size());
            ASSERT_TRUE(SendAll(connection, answer.data() + at, piece, 5000)) << c.what;
            if (c.split) Sleep(20);  // each byte a read of its own
        }
        std::string want = Hex(c.reply);
        std::string got(want.size(), '\0');
        ASSERT_TRUE(RecvAll(connection, &got[0], static_cast<DWORD>(got.size()), 10000)) << c.what;
        EXPECT_EQ(Shown(got), Shown(want)) << c.what;
        // Served: a store question is answered. Refused: the connection closes.
        std::string request = Hex("10000000 29000000 01000000 08000000 00000000");
        ASSERT_TRUE(SendAll(connection, request.data(), static_cast<DWORD>(request.size()), 5000)) << c.what;
        std::string reply;
        EXPECT_EQ(RecvFrame(connection, &reply, 10000) != FALSE, c.served) << c.what;
        CloseSocket(&connection);
        StopDevice(&device);
    }
}

}  // namespace

namespace {

// A device that answers from a script: the relay's status 0, then for each
// request it reads the next canned reply bytes (which may hold one frame, two
// or none).
struct ScriptedDevice {
    WORD port;
    std::vector<std::string> replies;
    SOCKET listener = INVALID_SOCKET;
    HANDLE thread = NULL;
    volatile LONG requests = 0;
    volatile LONG repliesSent = 0;  // replies sent whole, however many frames each held
};

std::string Frame(std::initializer_list<DWORD> words)
{
    WireSink sink;
    BeginFrame(&sink);
    for (DWORD word : words) PutU32(&sink, word);
    EndFrame(&sink);
    return sink.bytes;
}

DWORD WINAPI ServeScript(LPVOID parameter)
{
    ScriptedDevice *device = static_cast<ScriptedDevice *>(parameter);
    SOCKET client = AcceptWithin(device->listener, 20000);
    if (client == INVALID_SOCKET) return 0;
    const DWORD connected = 0;
    if (PlayRelayHandshake(client, kTestToken) && SendAll(client, &connected, 4, 5000)) {
        for (const std::string &reply : device->replies) {
            std::string request;
            if (!RecvFrame(client, &request, 20000)) break;
            InterlockedIncrement(&device->requests);
            if (reply.empty()) continue;
            if (!SendAll(client, reply.data(), static_cast<DWORD>(reply.size()), 5000)) break;
            InterlockedIncrement(&device->repliesSent);
        }
        std::string rest;
        RecvFrame(client, &rest, 3000);
    }
    CloseSocket(&client);
    return 0;
}

class WireScript : public testing::Test {
protected:
    void Start(WORD port, std::vector<std::string> replies)
    {
        port = FreePortsFor(port);
        StartWinsock();
        std::string linkFile = FreshTestFolder("profile") + "\\pspc-link.txt";
        SetEnvironmentVariableA("PSPC_LINK_FILE", linkFile.c_str());
        device_.port = port;
        device_.replies = std::move(replies);
        device_.listener = ListenLoopback(port);
        ASSERT_NE(device_.listener, INVALID_SOCKET) << "port " << port;
        device_.thread = CreateThread(NULL, 0, ServeScript, &device_, 0, NULL);
        ASSERT_TRUE(device_.thread);
        WriteRelayFile(linkFile, port, kTestToken);
        ASSERT_TRUE(LoadRapi(&wire_, WireProviderPath()));
        RAPIINIT init = {};
        init.cbSize = sizeof(init);
        ASSERT_EQ(wire_.initEx(&init), S_OK);
        ASSERT_EQ(WaitForSingleObject(init.heRapiInit, kConnectMs), WAIT_OBJECT_0);
        ASSERT_EQ(init.hrRapiInit, S_OK);
    }
    void TearDown() override
    {
        if (wire_.uninit) wire_.uninit();
        if (device_.thread) {
            WaitForSingleObject(device_.thread, 20000);
            CloseHandle(device_.thread);
        }
        CloseSocket(&device_.listener);
    }
    ScriptedDevice device_ = {};
    Rapi wire_;
};

// A reply that comes when nothing was asked puts the stream out of step: the
// next call must not take it for its own answer (here a failed delete's extra
// "success" would pass for the second delete's).
TEST_F(WireScript, AReplyNobodyAskedForIsNotTakenForTheNextCallsAnswer)
{
    std::string failed = Frame({0, ERROR_FILE_NOT_FOUND, 0});
    std::string done = Frame({0, 0, 1});
    ASSERT_NO_FATAL_FAILURE(Start(27240, {failed + done, failed, failed}));
    EXPECT_FALSE(wire_.deleteFile(L"\\Temp\\a.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The extra reply went in the same send as the first: once that send is
    // done it waits at the provider's end (loopback) before the next request goes.
    ASSERT_TRUE(WaitUntil([&] { return device_.repliesSent >= 1; }, 5000)) << "the device never sent its replies";
    EXPECT_FALSE(wire_.deleteFile(L"\\Temp\\b.txt")) << "a stale reply passed for this call's";
    EXPECT_FALSE(wire_.deleteFile(L"\\Temp\\c.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_CONNECTED));
}

// A RAPI-level failure whose HRESULT carries no Win32 code still fails with an
// error the caller can act on, never with 0.
TEST_F(WireScript, ARemoteFailureWithoutAWin32CodeStillGivesAnError)
{
    ASSERT_NO_FATAL_FAILURE(Start(27250, {Frame({1, 0x80070000}), Frame({0, 0, 1})}));
    SetLastError(0);
    EXPECT_FALSE(wire_.deleteFile(L"\\Temp\\a.txt"));
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_TRUE(wire_.deleteFile(L"\\Temp\\a.txt")) << "the session stays after a well-formed failure";
}

// A relay that takes the connection, reads the hello and never answers it,
// then waits for the provider to close the connection.
struct SilentRelay {
    WORD port;
    SOCKET listener;
    HANDLE thread;
    volatile LONG helloRead;
    volatile LONG closedByProvider;
};

DWORD WINAPI HoldSilent(LPVOID parameter)
{
    SilentRelay *relay = static_cast<SilentRelay *>(parameter);
    SOCKET client = AcceptWithin(relay->listener, 20000);
    if (client == INVALID_SOCKET) return 0;
    std::string hello;
    if (RecvFrame(client, &hello, 5000)) {
        relay->helloRead = 1;
        char byte;
        relay->closedByProvider = ReceiveExactly(client, &byte, 1, 30000, NULL) == kIoClosed;
    }
    CloseSocket(&client);
    return 0;
}

// The ids of this process's threads.
std::set<DWORD> ThreadsOfThisProcess()
{
    std::set<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
    CloseHandle(snapshot);
    return ids;
}

// The one thread of this process that is not in `before`, to wait on; NULL
// when there is not exactly one.
HANDLE TheThreadStartedSince(const std::set<DWORD> &before)
{
    std::vector<DWORD> started;
    for (DWORD id : ThreadsOfThisProcess())
        if (!before.count(id)) started.push_back(id);
    return started.size() == 1 ? OpenThread(SYNCHRONIZE, FALSE, started[0]) : NULL;
}

// A fault on any thread of this program is this test's failure, said as such
// (a thread that runs freed code has nowhere else to report it).
LONG WINAPI FailOnFault(EXCEPTION_POINTERS *fault)
{
    printf("[  FAILED  ] a thread faulted (code %08lx at %p) after the provider was freed\n",
           static_cast<unsigned long>(fault->ExceptionRecord->ExceptionCode),
           fault->ExceptionRecord->ExceptionAddress);
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

// A host may end the session and free the provider while its connector still
// waits on a relay that has not answered: the wait must not come back into
// code that is gone.
TEST(WireProvider, CanBeFreedWhileItsConnectorWaitsOnTheRelay)
{
    StartWinsock();
    SetUnhandledExceptionFilter(FailOnFault);
    std::string linkFile = FreshTestFolder("profile") + "\\pspc-link.txt";
    SetEnvironmentVariableA("PSPC_LINK_FILE", linkFile.c_str());
    SilentRelay relay = {FreePortsFor(27260), INVALID_SOCKET, NULL, 0, 0};
    relay.listener = ListenLoopback(relay.port);
    ASSERT_NE(relay.listener, INVALID_SOCKET);
    relay.thread = CreateThread(NULL, 0, HoldSilent, &relay, 0, NULL);
    ASSERT_TRUE(relay.thread);
    WriteRelayFile(linkFile, relay.port, kTestToken);
    Rapi wire;
    ASSERT_TRUE(LoadRapi(&wire, WireProviderPath()));
    std::set<DWORD> before = ThreadsOfThisProcess();
    RAPIINIT init = {};
    init.cbSize = sizeof(init);
    ASSERT_EQ(wire.initEx(&init), S_OK);
    HANDLE connector = TheThreadStartedSince(before);
    ASSERT_TRUE(connector) << "the request started no connector of its own";
    ASSERT_TRUE(WaitUntil([&] { return relay.helloRead != 0; }, 10000)) << "the provider never reached the relay";
    // The connector has sent its hello and waits on the relay's answer.
    wire.uninit();
    EXPECT_TRUE(FreeLibrary(wire.module));
    // Its own bound on that answer passes: it closes the connection, lets go
    // of the provider and ends, and the process lives on. Each wait below is
    // bounded above the longest of the connector's own bounds.
    EXPECT_EQ(WaitForSingleObject(connector, 30000), WAIT_OBJECT_0) << "the connector never ended";
    CloseHandle(connector);
    EXPECT_EQ(GetModuleHandleA(WireProviderPath().c_str()), nullptr) << "the provider is still loaded";
    EXPECT_EQ(WaitForSingleObject(relay.thread, 30000), WAIT_OBJECT_0);
    EXPECT_TRUE(relay.closedByProvider) << "the connector never closed its connection";
    CloseHandle(relay.thread);
    CloseSocket(&relay.listener);
}

// A program on the file's port that does not know the token (one that took a
// stale file's port): it answers the hello with a proof of its own making.
struct Impostor {
    WORD port;
    SOCKET listener;
    HANDLE thread;
    std::string hello;  // what it was sent first
    std::string after;  // and anything after its answer
};

DWORD WINAPI PoseAsTheRelay(LPVOID parameter)
{
    Impostor *impostor = static_cast<Impostor *>(parameter);
    SOCKET client = AcceptWithin(impostor->listener, 20000);
    if (client == INVALID_SOCKET) return 0;
    char hello[40];
    if (RecvAll(client, hello, sizeof(hello), 5000)) {
        impostor->hello.assign(hello, sizeof(hello));
        std::string reply = std::string("\x40\0\0\0", 4) + std::string(64, '\x55');
        char byte;
        if (SendAll(client, reply.data(), static_cast<DWORD>(reply.size()), 5000))
            while (impostor->after.size() < 4096 && RecvAll(client, &byte, 1, 3000)) impostor->after += byte;
    }
    CloseSocket(&client);
    return 0;
}

TEST(WireProvider, ARelayThatCannotProveTheTokenIsSentNothingMore)
{
    StartWinsock();
    std::string linkFile = FreshTestFolder("profile") + "\\pspc-link.txt";
    SetEnvironmentVariableA("PSPC_LINK_FILE", linkFile.c_str());
    Impostor impostor = {FreePortsFor(27280), INVALID_SOCKET, NULL, "", ""};
    impostor.listener = ListenLoopback(impostor.port);
    ASSERT_NE(impostor.listener, INVALID_SOCKET);
    impostor.thread = CreateThread(NULL, 0, PoseAsTheRelay, &impostor, 0, NULL);
    ASSERT_TRUE(impostor.thread);
    WriteRelayFile(linkFile, impostor.port, kTestToken);
    Rapi wire;
    ASSERT_TRUE(LoadRapi(&wire, WireProviderPath()));
    RAPIINIT init = {};
    init.cbSize = sizeof(init);
    ASSERT_EQ(wire.initEx(&init), S_OK);
    ASSERT_EQ(WaitForSingleObject(init.heRapiInit, kConnectMs), WAIT_OBJECT_0);
    EXPECT_EQ(init.hrRapiInit, E_FAIL);
    WaitForSingleObject(impostor.thread, 20000);
    CloseHandle(impostor.thread);
    CloseSocket(&impostor.listener);
    wire.uninit();
    ASSERT_EQ(impostor.hello.size(), 40u);
    EXPECT_EQ(impostor.hello.find(kTestToken), std::string::npos) << "the token went in the clear";
    EXPECT_EQ(impostor.after, "") << "a relay that did not prove the token was sent more";
}

// Grants everyone `rights` on `path` beside its owner's own: Wine makes that
// the Unix mode's bits for other users.
bool OpenToEveryone(const std::string &path, DWORD rights)
{
    BYTE world[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(world);
    HANDLE token = NULL;
    BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD userSize = 0;
    if (!CreateWellKnownSid(WinWorldSid, NULL, world, &size) ||
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    bool known = GetTokenInformation(token, TokenUser, user, sizeof(user), &userSize);
    CloseHandle(token);
    if (!known) return false;
    EXPLICIT_ACCESSW entries[2] = {};
    entries[0].grfAccessPermissions = GENERIC_ALL;
    entries[0].grfAccessMode = SET_ACCESS;
    entries[0].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[0].Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER *>(user)->User.Sid);
    entries[1] = entries[0];
    entries[1].grfAccessPermissions = rights;
    entries[1].Trustee.ptstrName = reinterpret_cast<LPWSTR>(world);
    PACL list = NULL;
    if (SetEntriesInAclW(2, entries, NULL, &list) != ERROR_SUCCESS) return false;
    std::wstring wide(path.begin(), path.end());
    DWORD set = SetNamedSecurityInfoW(&wide[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, list, NULL);
    LocalFree(list);
    return set == ERROR_SUCCESS;
}

// A relay that counts the connections it is given and reads nothing.
struct CountingRelay {
    WORD port;
    SOCKET listener;
};

// Everything the provider writes to its standard error while `act` runs.
template <typename Act>
std::string StandardErrorOf(Act act)
{
    HANDLE readEnd = NULL, writeEnd = NULL;
    if (!CreatePipe(&readEnd, &writeEnd, NULL, 65536)) return "(no pipe)";
    HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, writeEnd);
    act();
    SetStdHandle(STD_ERROR_HANDLE, saved);
    CloseHandle(writeEnd);
    std::string said;
    char bytes[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, bytes, sizeof(bytes), &got, NULL) && got) said.append(bytes, got);
    CloseHandle(readEnd);
    return said;
}

// A link file that is not this user's alone names a port and a token that
// someone else may have chosen: the request fails at once, says why, and the
// port it names is never reached. (Another user's file is tried with a
// second account: OtherUser.linkfile.)
TEST(WireProvider, ALinkFileOthersMayChangeIsNotUsedAndNothingIsSent)
{
    struct Case {
        const char *what;
        bool folder;      // the folder open to everyone, else the file
        DWORD rights;
        const char *said;
    } cases[] = {
        {"a file others may read", false, GENERIC_READ, "may read or write the link file"},
        {"a file others may write", false, GENERIC_WRITE, "may read or write the link file"},
        {"a folder others may write", true, GENERIC_ALL, "may write the folder"},
    };
    StartWinsock();
    WORD port = FreePortsFor(27600);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string folder = FreshTestFolder("profile");
        std::string linkFile = folder + "\\pspc-link.txt";
        SetEnvironmentVariableA("PSPC_LINK_FILE", linkFile.c_str());
        CountingRelay relay = {port, ListenLoopback(port)};
        ASSERT_NE(relay.listener, INVALID_SOCKET) << "port " << port;
        WriteRelayFile(linkFile, port, kTestToken);
        ASSERT_TRUE(OpenToEveryone(c.folder ? folder : linkFile, c.rights));
        Rapi wire;
        ASSERT_TRUE(LoadRapi(&wire, WireProviderPath()));
        RAPIINIT init = {};
        init.cbSize = sizeof(init);
        std::string said = StandardErrorOf([&] {
            ASSERT_EQ(wire.initEx(&init), S_OK);
            ASSERT_EQ(WaitForSingleObject(init.heRapiInit, kConnectMs), WAIT_OBJECT_0);
        });
        EXPECT_EQ(init.hrRapiInit, HRESULT_FROM_WIN32(ERROR_INVALID_ACL));
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_NE(said.find("nothing was sent"), std::string::npos) << said;
        SOCKET reached = AcceptWithin(relay.listener, 500);
        EXPECT_EQ(reached, INVALID_SOCKET) << "the port the file names was reached";
        CloseSocket(&reached);
        wire.uninit();
        FreeLibrary(wire.module);
        CloseSocket(&relay.listener);
    }
}

}  // namespace
