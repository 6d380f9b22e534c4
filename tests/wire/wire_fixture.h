// The wire without the link manager: pspc-device.exe started on a port of the
// test's own, a relay played by the test (the token, the device's password on
// its port 990, then the bytes both ways), and the relay file the provider
// reads (PSPC_LINK_FILE). The providers are loaded by full path, so one test
// can run the same calls through the wire and in process.
#ifndef TESTS_WIRE_WIRE_FIXTURE_H
#define TESTS_WIRE_WIRE_FIXTURE_H

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "platform/rapi_abi.h"
#include "tests/support/test_support.h"

// The eleven functions of one provider.
struct Rapi {
    HMODULE module = NULL;
    CeRapiInitExProc initEx = NULL;
    CeRapiUninitProc uninit = NULL;
    CeCreateProcessProc createProcess = NULL;
    CeCreateFileProc createFile = NULL;
    CeGetFileSizeProc getFileSize = NULL;
    CeReadFileProc readFile = NULL;
    CeWriteFileProc writeFile = NULL;
    CeCloseHandleProc closeHandle = NULL;
    CeDeleteFileProc deleteFile = NULL;
    CeMoveFileProc moveFile = NULL;
    CeGetStoreInformationProc getStoreInformation = NULL;
};
// bin\wire\rapi.dll, or the emulator bin\rapi.dll.
bool LoadRapi(Rapi *rapi, const std::string &path);
std::string WireProviderPath();
std::string EmulatorPath();

const char kTestToken[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

struct TestRelay {
    WORD port = 0;
    WORD devicePort = 0;
    std::string token = kTestToken;
    std::string passwordForm;       // the answer given on the device's 990 when not empty
    DWORD replyBytes = 1;           // the device's reply to it
    SOCKET listener = INVALID_SOCKET;
    HANDLE thread = NULL;
    volatile LONG stop = 0;
    volatile LONG sessions = 0;
    volatile LONG bytesToDevice = 0;  // of the calls, relayed from the provider to the device
};
// The loopback port a test takes for a port its table names. The names are
// numbers in blocks of ten (27100 to 27109, ...), each test its own blocks;
// at a block's first use the test program claims ten ports the system has
// free, each one its listener can take now (no program and no closed
// connection waiting out its time holds it), and no other test program on
// the machine, of this suite or another, has claimed: the block's name
// plus N is the claimed block's port N. Claims end with the program.
WORD FreePortsFor(WORD named);

// Listens on `port` and relays to the device on `devicePort`.
bool StartRelay(TestRelay *relay);
void StopRelay(TestRelay *relay);
// The relay's side of the exchange that opens a session, written from its
// layout in protocol/README.md: the client's hello [u32 36][u32 2][challenge] in,
// [u32 64][the relay's challenge][its proof] out, [u32 32][the client's
// proof] in and checked. False when the client did not prove `token` (it is
// then refused) or went quiet.
bool PlayRelayHandshake(SOCKET desktop, const std::string &token);
// The relay file naming `port` and `token`.
void WriteRelayFile(const std::string &path, WORD port, const std::string &token);

struct DeviceProcess {
    HANDLE process = NULL;
};
// pspc-device.exe serving `device` on `port`, dialling `linkPort` (0: none).
bool StartDevice(DeviceProcess *device, const std::string &folder, WORD port, WORD linkPort = 0);
void StopDevice(DeviceProcess *device);
// A connection to the device's RAPI port on `port`, made while the device may
// still be starting (10 s at most), or INVALID_SOCKET.
SOCKET ConnectToDevice(WORD port);
// Waits for the process to end by itself; its exit code, or STILL_ACTIVE.
DWORD WaitForDeviceExit(DeviceProcess *device, DWORD timeoutMs);

// Waits until the device's log shows the end of a session.
bool WaitForSessionEnd(const std::string &device, size_t sessions = 1, DWORD timeoutMs = 20000);

#endif
