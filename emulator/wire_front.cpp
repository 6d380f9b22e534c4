// The device's port 990: each request decoded, served by the emulator's own
// function, and answered; the profile's wire faults play here, numbered as
// the emulator's fault keys number calls (from 1 after the connection request).
#include "wire_front.h"

#include "call_gate.h"
#include "call_log.h"
#include "device_folder.h"
#include "device_calls.h"
#include "device_main.h"
#include "rapi_places.h"

#include "../platform/provider_exports.h"
#include "../protocol/connection_manager.h"
#include "../protocol/rapi_device.h"
#include "../protocol/wire_socket.h"

#include <new>
#include <vector>

namespace {

const DWORD kConnectWaitMs = 30000;   // the emulator's connection request, delayed at most
const DWORD kSendMs = 15000;
// A request's frame, from its first byte to its last: a client sends one
// whole, and waits no longer than this for any call.
const DWORD kRequestMs = 15000;
const DWORD kMaxPasswordBytes = 2 * kMaxAnnouncedChars;
// Garbage for every reply of the nine: its first field is no 1 (no HRESULT
// follows), and 37 bytes is the length of none of them but a read's that
// carries 21 bytes, whose count would say 0xA5A5A5A5, more than any read asks.
const DWORD kGarbageBytes = 37;

// One RAPI connection's own state: each is served on a thread of its own,
// with a link of its own in the emulator.
struct RapiConnection {
    SOCKET socket;
    int place;
    LONG ticket;
    Profile session;         // its wire faults, read with the profile at its start
    WireRequest request;     // the one being served
};

// The connections served at once. When all places are taken, the one idle
// longest is closed for the newcomer, whatever it sent before, so that
// connections that sit on the port, however many, cannot keep a client out.
// Idle means no request in hand (none partly received, being served or
// answered) for at least its moment: half a second from its accept while it
// has had no reply (a client speaks at once), a second from its last reply
// after that (a client goes on with its next call). A connection that gave a
// locked device's right password is never closed for a newcomer: nobody
// without the password can push it out. While no place may be given, the
// newcomers wait in the port's queue in the order they came. A place is held
// by its ticket: a connection closed to make room cannot free its
// successor's.
CRITICAL_SECTION s_placesLock;
RapiPlace s_places[kMostRapiConnections];
LONG s_lastTicket;
HANDLE s_placeLeft;  // auto-reset: a connection left its place
// Connection threads alive, those closed to make room and still ending included.
volatile LONG s_connectionThreads;
const LONG kMostConnectionThreads = 2 * kMostRapiConnections;

HANDLE AsHandle(DWORD value)
{
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(static_cast<LONG>(value)));
}

DWORD OnWire(HANDLE handle)
{
    return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(handle));
}

// A request's strings as the emulator's functions take them: NULL when absent.
const WCHAR *NameOf(const WireRequest &request)
{
    return request.hasName ? request.name.c_str() : NULL;
}

const WCHAR *SecondNameOf(const WireRequest &request)
{
    return request.hasSecondName ? request.secondName.c_str() : NULL;
}

// ---- Each command served by the emulator's own function, and its reply
// encoded as the device sends it: Serve<Name> for each row of the table ----

void ServeCreateFile(const WireRequest &request, WireSink *reply)
{
    HANDLE file = CeCreateFile(NameOf(request), request.access, request.share, NULL, request.disposition,
                               request.attributes, AsHandle(request.templateFile));
    EncodeValueReply(reply, GetLastError(), OnWire(file));
}

void ServeReadFile(const WireRequest &request, WireSink *reply)
{
    BYTE buffer[kWireMaxData];
    DWORD got = 0;
    BOOL done = CeReadFile(AsHandle(request.handle), buffer, request.outSize, &got, NULL);
    EncodeReadFileReply(reply, GetLastError(), done, buffer, got);
}

void ServeWriteFile(const WireRequest &request, WireSink *reply)
{
    DWORD written = 0;
    BOOL done = CeWriteFile(AsHandle(request.handle), request.data, request.dataSize, &written, NULL);
    EncodeWriteFileReply(reply, GetLastError(), done, written);
}

void ServeCloseHandle(const WireRequest &request, WireSink *reply)
{
    BOOL done = CeCloseHandle(AsHandle(request.handle));
    EncodeValueReply(reply, GetLastError(), done);
}

void ServeCreateProcess(const WireRequest &request, WireSink *reply)
{
    PROCESS_INFORMATION info = {};
    BOOL done = CeCreateProcess(NameOf(request), SecondNameOf(request), NULL, NULL, FALSE, 0, NULL, NULL, NULL,
                                &info);
    DWORD process[4] = {OnWire(info.hProcess), OnWire(info.hThread), info.dwProcessId, info.dwThreadId};
    EncodeCreateProcessReply(reply, GetLastError(), done, process);
}

void ServeMoveFile(const WireRequest &request, WireSink *reply)
{
    BOOL done = CeMoveFile(NameOf(request), SecondNameOf(request));
    EncodeValueReply(reply, GetLastError(), done);
}

void ServeDeleteFile(const WireRequest &request, WireSink *reply)
{
    BOOL done = CeDeleteFile(NameOf(request));
    EncodeValueReply(reply, GetLastError(), done);
}

void ServeGetFileSize(const WireRequest &request, WireSink *reply)
{
    DWORD high = 0;
    DWORD low = CeGetFileSize(AsHandle(request.handle), request.hasOut ? &high : NULL);
    EncodeGetFileSizeReply(reply, GetLastError(), low, request.hasOut, high);
}

void ServeGetStoreInformation(const WireRequest &, WireSink *reply)
{
    STORE_INFORMATION store = {};
    BOOL done = CeGetStoreInformation(&store);
    EncodeStoreReply(reply, GetLastError(), done, &store);
}

void ServeFindFirstFile(const WireRequest &request, WireSink *reply)
{
    WireFindData found;
    HANDLE find = RemoteFindFirstFile(NameOf(request), &found);
    EncodeFindFirstFileReply(reply, GetLastError(), OnWire(find), found);
}

void ServeFindClose(const WireRequest &request, WireSink *reply)
{
    BOOL done = RemoteFindClose(AsHandle(request.handle));
    EncodeValueReply(reply, GetLastError(), done);
}

void ServeFindAllFiles(const WireRequest &request, WireSink *reply)
{
    std::vector<WireFindData> found;
    RemoteFindAllFiles(NameOf(request), request.value, &found);
    WireSink records;
    for (const WireFindData &entry : found) PutFindAllRecord(&records, entry, request.value);
    EncodeFindAllFilesReply(reply, static_cast<DWORD>(found.size()), records.bytes);
}

void ServeCreateDirectory(const WireRequest &request, WireSink *reply)
{
    BOOL done = RemoteCreateDirectory(NameOf(request));
    EncodeValueReply(reply, GetLastError(), done);
}

void ServeRemoveDirectory(const WireRequest &request, WireSink *reply)
{
    BOOL done = RemoteRemoveDirectory(NameOf(request));
    EncodeValueReply(reply, GetLastError(), done);
}

void ServeCopyFile(const WireRequest &request, WireSink *reply)
{
    BOOL done = RemoteCopyFile(NameOf(request), SecondNameOf(request), request.value != 0);
    EncodeValueReply(reply, GetLastError(), done);
}

void ServeGetSystemMemoryDivision(const WireRequest &request, WireSink *reply)
{
    DWORD values[3] = {};
    BOOL done = RemoteGetSystemMemoryDivision(&values[0], &values[1], &values[2]);
    EncodeMemoryDivisionReply(reply, GetLastError(), done, request.hasOuts, values);
}

void ServeGetSystemInfo(const WireRequest &request, WireSink *reply)
{
    WireSystemInfo info = {};
    RemoteGetSystemInfo(&info);
    EncodeSystemInfoReply(reply, GetLastError(), request.hasOut, info);
}

void ServeGetVersionEx(const WireRequest &, WireSink *reply)
{
    WireVersion version = {};
    BOOL done = RemoteGetVersionEx(&version);
    EncodeVersionReply(reply, GetLastError(), done, version);
}

void ServeGetSystemPowerStatusEx(const WireRequest &request, WireSink *reply)
{
    WirePowerStatus power = {};
    BOOL done = RemoteGetSystemPowerStatusEx(&power, request.value != 0);
    EncodePowerReply(reply, GetLastError(), done, request.hasOut, power);
}

void ServeGetSpecialFolderPath(const WireRequest &request, WireSink *reply)
{
    WCHAR path[MAX_PATH];
    DWORD units = RemoteGetSpecialFolderPath(request.value, request.room, path);
    EncodeSpecialFolderReply(reply, GetLastError(), path, units);
}

// The emulator answers the request; its reply is encoded as the device sends it.
// One whose arguments the device does not take is still a call (numbered,
// faulted and logged), and fails with the decoder's error.
void Serve(const WireRequest &request, WireSink *reply)
{
    if (request.refusal) {
        RefuseCall(CommandName(request.command), request.refusal);
        EncodeRefusedReply(reply, request, GetLastError());
        return;
    }
    switch (request.command) {
#define RAPI_SERVE(name, number, call) \
    case kWire##name: Serve##name(request, reply); break;
    RAPI_COMMANDS(RAPI_SERVE)
#undef RAPI_SERVE
    }
}

BOOL CarriesOpt(DWORD command)
{
    return command == kWireGetStoreInformation || command == kWireCreateProcess ||
           command == kWireGetFileSize;
}

// `count` bytes of `value` after the reply's own, its length saying so.
void PutFill(WireSink *reply, DWORD count, BYTE value)
{
    std::string fill(count, static_cast<char>(value));
    PutRaw(reply, fill.data(), count);
    EndFrame(reply);
}

// A read's or write's reply put again with its count changed by `change`.
void ChangeCount(WireSink *reply, const WireRequest &request, DWORD (*change)(DWORD count))
{
    WireSink truth = *reply;
    WireBlockReply block;
    if (!DecodeBlockReply(truth, request.command == kWireReadFile, &block)) return;
    block.count = change(block.count);
    EncodeBlockReply(reply, block);
}

DWORD SixteenMore(DWORD count) { return count + 16; }
DWORD FarAboveAnyBuffer(DWORD) { return 0x7FFFFFFF; }

// The OPT after [first][last error][value] put again saying 4 bytes fewer
// than asked, and carrying that many when it carried any.
void ShortenOpt(WireSink *reply)
{
    WireSink truth = *reply;
    WireOptReply opt;
    if (!DecodeOptReply(truth, &opt) || !opt.present) return;
    opt.size -= 4;
    opt.carried = opt.carried > 4 ? opt.carried - 4 : 0;
    EncodeOptReply(reply, opt);
}

// Replaces the true reply with the profile's lie, its fields taken apart and
// put again. FALSE when the connection is to close once it is sent (a frame
// cut short).
BOOL TellLie(WireLie lie, const WireRequest &request, WireSink *reply)
{
    BOOL block = request.command == kWireReadFile || request.command == kWireWriteFile;
    switch (lie) {
    case kLieHugeLength:
        SetFrameLength(reply, 0xFFFFFFFF);
        return TRUE;
    case kLieCutShort:
        reply->bytes.resize(kFrameLengthBytes + (reply->bytes.size() - kFrameLengthBytes) / 2);
        return FALSE;
    case kLieMoreBytes:
        // A read claims and carries 16 bytes more than asked; any other reply
        // carries 16 bytes after its fields.
        if (request.command == kWireReadFile) ChangeCount(reply, request, SixteenMore);
        PutFill(reply, 16, 0xEE);
        return TRUE;
    case kLieCountAbove:
        if (block) ChangeCount(reply, request, FarAboveAnyBuffer);
        return TRUE;
    case kLieOptSize:
        if (CarriesOpt(request.command)) ShortenOpt(reply);
        return TRUE;
    case kLieGarbage:
        BeginFrame(reply);
        PutFill(reply, kGarbageBytes, 0xA5);
        return TRUE;
    case kLieHresult:
        EncodeErrorReply(reply, E_FAIL);
        return TRUE;
    case kLieNone:
        return TRUE;
    }
    return TRUE;
}

// Reads nothing and answers nothing until the desktop gives up the connection.
void Stall(SOCKET connection)
{
    while (DeviceLifeLeftMs() > 0 && !PeerClosed(connection)) Sleep(100);
}

// A locked device asks first for its password; a wrong one ends the connection.
BOOL PasswordGiven(RapiConnection *connection)
{
    const Profile &session = connection->session;
    BOOL right = FALSE;
    return !session.password[0] ||
           (CheckPassword(connection->socket, session, session.passwordReplyBytes, kSendMs, &right) && right);
}

// The connection's place changed under the lock, while it is still its own;
// FALSE when it was given to a newcomer.
BOOL MarkPlace(const RapiConnection *connection, void (*mark)(RapiPlace *place))
{
    EnterCriticalSection(&s_placesLock);
    RapiPlace &place = s_places[connection->place];
    BOOL held = place.ticket == connection->ticket;
    if (held) mark(&place);
    LeaveCriticalSection(&s_placesLock);
    return held;
}

void Guard(RapiPlace *place) { place->guarded = TRUE; }
void TakeRequest(RapiPlace *place) { place->inHand = TRUE; }
void EndRequest(RapiPlace *place)
{
    place->inHand = FALSE;
    place->answered = TRUE;
    place->idleSince = GetTickCount64();
}

// The next request's frame, its length checked before the rest is read. Its
// first bytes are waited for as long as the device lives, the connection idle
// meanwhile; from them on it has a request in hand, whose frame must be whole
// within kRequestMs. FALSE when none came whole, or the place was given away
// before the first bytes were taken.
BOOL ReceiveRequest(RapiConnection *rapi, std::string *payload)
{
    BYTE header[kFrameLengthBytes];
    int got = 0;
    if (ReceiveSome(rapi->socket, header, kFrameLengthBytes, DeviceLifeLeftMs(), &got) != kIoDone ||
        !MarkPlace(rapi, TakeRequest))
        return FALSE;
    ULONGLONG deadline = GetTickCount64() + kRequestMs;
    if (!RecvAll(rapi->socket, header + got, kFrameLengthBytes - got, kRequestMs)) return FALSE;
    DWORD length = DecodeFrameLength(header);
    if (!FrameLengthAcceptable(length)) return FALSE;
    payload->resize(length);
    ULONGLONG now = GetTickCount64();
    return now < deadline && RecvAll(rapi->socket, &(*payload)[0], length, static_cast<DWORD>(deadline - now));
}

// The emulator's own connection request, as setup.exe's would be; its event
// is the emulator's to close.
BOOL OpenEmulatorSession(RAPIINIT *init)
{
    init->cbSize = sizeof(*init);
    if (CeRapiInitEx(init) != S_OK) return FALSE;
    DWORD waited = WaitForSingleObject(init->heRapiInit, kConnectWaitMs);
    return waited == WAIT_OBJECT_0 && SUCCEEDED(init->hrRapiInit);
}

// A command the device does not serve fails at the RAPI level and the
// session goes on: its frame was read whole, so the stream is still in step.
// It never reaches the emulator, so it takes no call number.
BOOL RefuseUnserved(SOCKET connection)
{
    WireSink reply;
    EncodeErrorReply(&reply, kWireNotServed);
    return SendAll(connection, reply.bytes.data(), static_cast<DWORD>(reply.bytes.size()), kSendMs);
}

void ServeRequests(RapiConnection *rapi)
{
    SOCKET connection = rapi->socket;
    const Profile &session = rapi->session;
    std::string payload;
    for (DWORD call = 1; DeviceLifeLeftMs() > 0; ++call) {
        if (!ReceiveRequest(rapi, &payload)) return;
        WireSource command = SourceOver(payload.data(), static_cast<DWORD>(payload.size()));
        if (!CommandIsServed(GetU32(&command))) {
            if (!RefuseUnserved(connection)) return;
            MarkPlace(rapi, EndRequest);
            --call;
            continue;
        }
        if (call == session.wireCloseAtCall) return;
        if (call == session.wireStallAtCall) {
            Stall(connection);
            return;
        }
        if (!DecodeRequest(reinterpret_cast<const BYTE *>(payload.data()),
                           static_cast<DWORD>(payload.size()), &rapi->request))
            return;
        WireSink reply;
        Serve(rapi->request, &reply);
        BOOL goOn = call == session.wireLieAtCall ? TellLie(session.wireLie, rapi->request, &reply) : TRUE;
        if (!SendAll(connection, reply.bytes.data(), static_cast<DWORD>(reply.bytes.size()), kSendMs) || !goOn)
            return;
        MarkPlace(rapi, EndRequest);
    }
}

}  // namespace

BOOL CheckPassword(SOCKET connection, const Profile &device, DWORD replyBytes, DWORD waitMs, BOOL *right)
{
    BYTE length[2];
    BYTE bytes[kMaxPasswordBytes + 2];
    *right = FALSE;
    if (!RecvAll(connection, length, 2, waitMs)) return FALSE;
    DWORD size = PasswordAnswerLength(length);
    if (size > sizeof(bytes) || !RecvAll(connection, bytes, size, kSendMs)) return FALSE;
    *right = PasswordMatches(bytes, size, device.password, device.passwordKey);
    SecureZeroMemory(bytes, sizeof(bytes));
    BYTE reply[2];
    EncodePasswordReply(*right, reply);
    return SendAll(connection, reply, replyBytes == 1 ? 1 : 2, kSendMs);
}

namespace {

// Serves one connection on port 990 from its first byte to its close: the
// password of a locked device, then requests until the desktop closes, the
// device's life ends or a wire fault of the profile ends it. Its calls go
// through a link of its own.
void ServeRapiConnection(RapiConnection *connection)
{
    // A profile that is not read exactly plays no password and no fault: the
    // session's own request refuses the device and logs why.
    ProfileProblem problem;
    DefaultProfile(&connection->session);
    BOOL readable = ReadProfile(g_profilePath, &connection->session, &problem);
    Lock();
    int link = TakeLink();
    Unlock();
    if (link < 0) return;
    UseLink(link);
    if (!readable || PasswordGiven(connection)) {
        if (readable && connection->session.password[0]) MarkPlace(connection, Guard);
        RAPIINIT init = {};
        if (OpenEmulatorSession(&init)) ServeRequests(connection);
        CeRapiUninit();
    }
    Lock();
    ReleaseLink(link);
    Unlock();
}

BOOL APlaceIsThere()
{
    EnterCriticalSection(&s_placesLock);
    BOOL there = PlaceForANewcomer(s_places, kMostRapiConnections, GetTickCount64()) >= 0;
    LeaveCriticalSection(&s_placesLock);
    return there;
}

// A place for a new connection; the idle one that held it is closed for it
// (its thread sees its socket fail and ends). 0 when there is none.
LONG TakePlace(SOCKET socket, int *index)
{
    EnterCriticalSection(&s_placesLock);
    int chosen = PlaceForANewcomer(s_places, kMostRapiConnections, GetTickCount64());
    if (chosen < 0) {
        LeaveCriticalSection(&s_placesLock);
        return 0;
    }
    if (s_places[chosen].ticket != 0) shutdown(s_places[chosen].socket, SD_BOTH);
    LONG ticket = ++s_lastTicket;
    if (ticket == 0) ticket = ++s_lastTicket;
    s_places[chosen] = {socket, GetTickCount64(), FALSE, FALSE, FALSE, ticket};
    *index = chosen;
    LeaveCriticalSection(&s_placesLock);
    return ticket;
}

void LeavePlace(int index, LONG ticket)
{
    EnterCriticalSection(&s_placesLock);
    if (s_places[index].ticket == ticket) s_places[index].ticket = 0;
    LeaveCriticalSection(&s_placesLock);
    SetEvent(s_placeLeft);
}

DWORD WINAPI RunRapiConnection(LPVOID parameter)
{
    RapiConnection *connection = static_cast<RapiConnection *>(parameter);
    ServeRapiConnection(connection);
    LeavePlace(connection->place, connection->ticket);
    CloseSocket(&connection->socket);
    delete connection;
    InterlockedDecrement(&s_connectionThreads);
    return 0;
}

// A place for the connection taken from the queue, waited for (a place seen
// free a moment ago may have been taken back by its connection's request), and
// a thread with a state of its own; FALSE when it cannot be served (it is
// then closed).
BOOL StartConnection(SOCKET socket)
{
    int place = 0;
    LONG ticket = 0;
    while (DeviceLifeLeftMs() > 0) {
        if (s_connectionThreads < kMostConnectionThreads && (ticket = TakePlace(socket, &place)) != 0) break;
        WaitForSingleObject(s_placeLeft, 50);
    }
    RapiConnection *connection = ticket ? new (std::nothrow) RapiConnection() : NULL;
    if (connection) {
        connection->socket = socket;
        connection->place = place;
        connection->ticket = ticket;
        InterlockedIncrement(&s_connectionThreads);
    }
    HANDLE thread = connection ? CreateThread(NULL, 0, RunRapiConnection, connection, 0, NULL) : NULL;
    if (thread) {
        CloseHandle(thread);
        return TRUE;
    }
    if (connection) InterlockedDecrement(&s_connectionThreads);
    if (ticket) LeavePlace(place, ticket);
    delete connection;
    return FALSE;
}

}  // namespace

void ServeRapiPort(SOCKET listener)
{
    InitializeCriticalSection(&s_placesLock);
    s_placeLeft = CreateEventW(NULL, FALSE, FALSE, NULL);
    while (DeviceLifeLeftMs() > 0) {
        // No place yet: the newcomers wait in the port's queue, and a place
        // comes when a connection leaves or one has been idle past its moment.
        if (!APlaceIsThere()) {
            WaitForSingleObject(s_placeLeft, 50);
            continue;
        }
        SOCKET connection = AcceptWithin(listener, 250);
        if (connection != INVALID_SOCKET && !StartConnection(connection)) CloseSocket(&connection);
    }
}
