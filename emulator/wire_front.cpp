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
#include <string.h>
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
    BOOL passwordGiven;      // it gave a locked device's right password in the port's pool
    BOOL ended;              // it ended in the pool: its session is opened and closed, no more
    std::string first;       // its first request's payload, taken whole in the pool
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
// Connection threads alive, those closed to make room and still ending included.
volatile LONG s_connectionThreads;
const LONG kMostConnectionThreads = 2 * kMostRapiConnections;
// Of them, the most that only open and close the session of a connection
// that ended before its first request: the rest are for those served.
const LONG kMostEndingThreads = kMostRapiConnections;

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
    if (!rapi->first.empty()) {
        payload->swap(rapi->first);
        rapi->first.clear();
        return TRUE;
    }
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
    // session's own request refuses the device and logs why. A device locked
    // since the pool took the connection asked it for no password: it is closed.
    ProfileProblem problem;
    DefaultProfile(&connection->session);
    BOOL readable = ReadProfile(g_profilePath, &connection->session, &problem);
    if (readable && connection->session.password[0] && !connection->passwordGiven) return;
    Lock();
    int link = TakeLink();
    Unlock();
    if (link < 0) return;
    UseLink(link);
    RAPIINIT init = {};
    if (OpenEmulatorSession(&init) && !connection->ended) ServeRequests(connection);
    CeRapiUninit();
    Lock();
    ReleaseLink(link);
    Unlock();
}

// A place for a connection that has proved itself; the idle one that held it
// is closed for it (its thread sees its socket fail and ends). 0 when there
// is none. Its request in hand (unlocked) or its password (locked) keeps it.
LONG TakePlace(SOCKET socket, BOOL guarded, int *index)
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
    s_places[chosen] = {socket, GetTickCount64(), FALSE, !guarded, guarded, ticket};
    *index = chosen;
    LeaveCriticalSection(&s_placesLock);
    return ticket;
}

void LeavePlace(int index, LONG ticket)
{
    EnterCriticalSection(&s_placesLock);
    if (s_places[index].ticket == ticket) s_places[index].ticket = 0;
    LeaveCriticalSection(&s_placesLock);
}

DWORD WINAPI RunRapiConnection(LPVOID parameter)
{
    RapiConnection *connection = static_cast<RapiConnection *>(parameter);
    ServeRapiConnection(connection);
    if (connection->ticket) LeavePlace(connection->place, connection->ticket);
    CloseSocket(&connection->socket);
    delete connection;
    InterlockedDecrement(&s_connectionThreads);
    return 0;
}

// ---- The port's pool: every connection taken from the queue as it comes
// and held by the listener's one thread, polled, with no thread of its own,
// until it has proved itself: on a locked device by the right password, on
// an unlocked one by a first whole request. Only then does it get a place and
// a thread. Connections that never prove anything thus cost a place in the
// pool, not one of the 16, and a client finds the port's queue short. ----

// Connections held unproved: past this many, the one held longest gives way
// to a newcomer once it has had its grace.
const int kMostPooled = 4096;
// How long a connection is sure of its place in the pool however many come
// after it, against a pool that turns over at most kMostPooled per grace: the
// provider sends its password or first request within milliseconds.
const ULONGLONG kPoolGraceMs = 200;
// While connections are held, the longest the listener waits before it looks
// at the port's queue again, and while many are, the shortest of its rounds.
const ULONGLONG kQueueLookMs = 10;
const int kCrowdedPool = kMostPooled / 16;
// While a proved connection waits for a place, how often one is looked for.
const ULONGLONG kPlaceLookMs = 50;
// The most bytes of a first request read from a connection at once.
const int kReadChunk = 4096;

// What a pooled connection has sent. Its frames are read to their last byte
// and no further: what follows is its session's.
struct Pooled {
    SOCKET socket;          // INVALID_SOCKET: a free place
    ULONGLONG since;        // its accept
    ULONGLONG firstByteAt;  // 0: nothing yet
    ULONGLONG provedAt;     // 0: not proved; else it waits for a place (or, ended, a thread)
    BOOL locked;            // its device asked for a password as it was taken
    BOOL ended;             // unlocked, it ended before a whole first request
    DWORD have;
    BYTE head[kMaxPasswordBytes + 2];  // the password's answer, or a request's length
    std::string payload;               // the first request's, as it comes
};

// The listener's state: its socket, the profile's password as the newest
// newcomers met it, and the connections it holds.
struct PortPool {
    SOCKET listener;
    int used;
    Profile device;
    BOOL deviceRead;  // the profile was read for the newcomers of this round
    Pooled held[kMostPooled];
    WSAPOLLFD polled[kMostPooled + 1];
    int heldAt[kMostPooled + 1];
};

void LetGo(PortPool *pool, Pooled *held)
{
    CloseSocket(&held->socket);
    SecureZeroMemory(held->head, sizeof(held->head));
    std::string().swap(held->payload);
    held->provedAt = 0;
    held->ended = FALSE;
    --pool->used;
}

// The password's answer, whole: the reply goes out at once (a client that
// does not read it is not kept); a wrong one closes the connection.
void CheckPooledPassword(PortPool *pool, Pooled *held, DWORD size)
{
    const Profile &device = pool->device;
    BOOL right = PasswordMatches(held->head + 2, size, device.password, device.passwordKey);
    SecureZeroMemory(held->head, sizeof(held->head));
    BYTE reply[2];
    EncodePasswordReply(right, reply);
    int replyBytes = device.passwordReplyBytes == 1 ? 1 : 2;
    BOOL sent = send(held->socket, reinterpret_cast<const char *>(reply), replyBytes, 0) == replyBytes;
    if (!right || !sent) {
        LetGo(pool, held);
        return;
    }
    held->provedAt = GetTickCount64();
}

// What a pooled connection has sent of its password's answer, [u16 length]
// [bytes], acted on once whole. FALSE when it has no more to read now.
BOOL ReadPassword(PortPool *pool, Pooled *held)
{
    DWORD whole = held->have < 2 ? 2 : 2 + PasswordAnswerLength(held->head);
    if (whole > sizeof(held->head)) {
        LetGo(pool, held);
        return FALSE;
    }
    if (held->have == whole && whole > 2) {
        CheckPooledPassword(pool, held, whole - 2);
        return FALSE;
    }
    int got = recv(held->socket, reinterpret_cast<char *>(held->head + held->have),
                   static_cast<int>(whole - held->have), 0);
    if (got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return FALSE;
    if (got <= 0) {
        LetGo(pool, held);
        return FALSE;
    }
    if (held->have == 0) held->firstByteAt = GetTickCount64();
    held->have += static_cast<DWORD>(got);
    return TRUE;
}

// An unlocked device's connection that closed, sent a frame the device does
// not read, or took too long over one, before its first whole request: it was
// a session all the same, opened and closed in the call log as any other, on
// a thread of its own without a place.
void EndUnproved(Pooled *held)
{
    held->ended = TRUE;
    held->provedAt = GetTickCount64();
}

// What a pooled connection has sent of its first request's frame, its
// length checked before the rest is read, as a session checks it. FALSE when
// it has no more to read now.
BOOL ReadFirstRequest(Pooled *held)
{
    DWORD whole = kFrameLengthBytes;
    if (held->have >= kFrameLengthBytes) {
        BYTE header[kFrameLengthBytes];
        memcpy(header, held->head, sizeof(header));
        DWORD length = DecodeFrameLength(header);
        if (!FrameLengthAcceptable(length)) {
            EndUnproved(held);
            return FALSE;
        }
        whole += length;
    }
    if (held->have == whole && whole > kFrameLengthBytes) {
        held->provedAt = GetTickCount64();
        return FALSE;
    }
    char chunk[kReadChunk];
    DWORD wanted = whole - held->have;
    char *into = held->have < kFrameLengthBytes ? reinterpret_cast<char *>(held->head + held->have) : chunk;
    int got = recv(held->socket, into, static_cast<int>(wanted < kReadChunk ? wanted : kReadChunk), 0);
    if (got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return FALSE;
    if (got <= 0) {
        EndUnproved(held);
        return FALSE;
    }
    if (into == chunk) held->payload.append(chunk, static_cast<size_t>(got));
    if (held->have == 0) held->firstByteAt = GetTickCount64();
    held->have += static_cast<DWORD>(got);
    return TRUE;
}

void ReadPooled(PortPool *pool, Pooled *held)
{
    while (held->socket != INVALID_SOCKET && !held->provedAt &&
           (held->locked ? ReadPassword(pool, held) : ReadFirstRequest(held))) {
    }
}

// A pooled connection past its bound: a locked device's password must come
// within kSendMs of the accept, and be whole within kSendMs of its first
// byte; a request's frame must be whole within kRequestMs of its first byte.
BOOL Overdue(const Pooled &held, ULONGLONG now)
{
    if (held.provedAt) return FALSE;
    if (held.have > 0) return now - held.firstByteAt >= (held.locked ? kSendMs : kRequestMs);
    return held.locked && now - held.since >= kSendMs;
}

// The connection held longest of those that may give way to a newcomer (not
// proved, or ended: its session is closed unlogged then), or NULL when there
// is none.
Pooled *OldestUnproved(PortPool *pool)
{
    Pooled *oldest = NULL;
    for (Pooled &held : pool->held)
        if (held.socket != INVALID_SOCKET && (!held.provedAt || held.ended) && (!oldest || held.since < oldest->since))
            oldest = &held;
    return oldest;
}

BOOL RoomForNewcomer(PortPool *pool, ULONGLONG now)
{
    if (pool->used < kMostPooled) return TRUE;
    Pooled *oldest = OldestUnproved(pool);
    return oldest && now - oldest->since >= kPoolGraceMs;
}

// A newcomer's place in the pool: a free one, else the oldest unproved
// connection's, closed for it.
Pooled *PlaceForNewcomer(PortPool *pool)
{
    for (Pooled &held : pool->held)
        if (held.socket == INVALID_SOCKET) return &held;
    Pooled *oldest = OldestUnproved(pool);
    LetGo(pool, oldest);
    return oldest;
}

// Every connection waiting in the port's queue there is room for, each read
// at once: a client's first bytes are usually there as it is taken. Whether
// it is asked for a password is the profile's word as the round takes it.
void TakeNewcomers(PortPool *pool)
{
    for (int taken = 0; taken < kMostPooled; ++taken) {
        ULONGLONG now = GetTickCount64();
        if (!RoomForNewcomer(pool, now)) return;
        SOCKET client = accept(pool->listener, NULL, NULL);  // non-blocking, as the listener
        if (client == INVALID_SOCKET) return;
        if (!pool->deviceRead) {
            ProfileProblem problem;
            DefaultProfile(&pool->device);
            if (!ReadProfile(g_profilePath, &pool->device, &problem)) pool->device.password[0] = 0;
            pool->deviceRead = TRUE;
        }
        Pooled *held = PlaceForNewcomer(pool);
        held->socket = client;
        held->since = now;
        held->firstByteAt = 0;
        held->provedAt = 0;
        held->ended = FALSE;
        held->locked = pool->device.password[0] != 0;
        held->have = 0;
        ++pool->used;
        BOOL nodelay = TRUE;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&nodelay), sizeof(nodelay));
        ReadPooled(pool, held);
    }
}

// A proved connection handed to a place and a thread of its own; FALSE when
// there is no place (or thread) for it yet.
BOOL HandOver(PortPool *pool, Pooled *held)
{
    if (s_connectionThreads >= (held->ended ? kMostEndingThreads : kMostConnectionThreads)) return FALSE;
    int place = -1;
    LONG ticket = held->ended ? 0 : TakePlace(held->socket, held->locked, &place);
    if (!held->ended && !ticket) return FALSE;
    RapiConnection *connection = new (std::nothrow) RapiConnection();
    HANDLE thread = NULL;
    if (connection) {
        connection->socket = held->socket;
        connection->place = place;
        connection->ticket = ticket;
        connection->passwordGiven = held->locked;
        connection->ended = held->ended;
        connection->first.swap(held->payload);
        InterlockedIncrement(&s_connectionThreads);
        thread = CreateThread(NULL, 0, RunRapiConnection, connection, 0, NULL);
    }
    if (thread) {
        CloseHandle(thread);
        held->socket = INVALID_SOCKET;  // the session's now
    } else {
        if (connection) InterlockedDecrement(&s_connectionThreads);
        if (ticket) LeavePlace(place, ticket);
        delete connection;
    }
    LetGo(pool, held);
    return TRUE;
}

// The first of those waiting to leave the pool, proved or `ended`, in the
// order they came to it; NULL when none waits.
Pooled *FirstWaiting(PortPool *pool, BOOL ended)
{
    Pooled *first = NULL;
    for (Pooled &held : pool->held)
        if (held.socket != INVALID_SOCKET && held.provedAt && held.ended == ended &&
            (!first || held.provedAt < first->provedAt))
            first = &held;
    return first;
}

// Proved connections get their places in the order they proved themselves,
// before any ended one gets a thread. TRUE when one still waits.
BOOL HandOverProved(PortPool *pool)
{
    Pooled *first;
    while ((first = FirstWaiting(pool, FALSE)) != NULL)
        if (!HandOver(pool, first)) return TRUE;
    while ((first = FirstWaiting(pool, TRUE)) != NULL)
        if (!HandOver(pool, first)) return TRUE;
    return FALSE;
}

// How long the listener may wait for its sockets: until the next bound, a
// look for a place, or the pool's oldest unproved connection past its grace
// when the pool is full; *listen says whether newcomers are taken meanwhile.
// Under Wine a poll does not always see a connection that waits behind
// others taken, so while connections are held the queue is looked at every
// few milliseconds.
DWORD PollWait(PortPool *pool, ULONGLONG now, BOOL waitingForPlace, BOOL *listen)
{
    ULONGLONG wait = pool->used ? kQueueLookMs : 250;
    if (waitingForPlace && kPlaceLookMs < wait) wait = kPlaceLookMs;
    for (const Pooled &held : pool->held) {
        if (held.socket == INVALID_SOCKET || held.provedAt) continue;
        if (held.locked || held.have > 0) {
            ULONGLONG bound = held.have == 0 ? held.since + kSendMs
                                             : held.firstByteAt + (held.locked ? kSendMs : kRequestMs);
            wait = bound <= now ? 0 : (bound - now < wait ? bound - now : wait);
        }
    }
    *listen = RoomForNewcomer(pool, now);
    return static_cast<DWORD>(wait);
}

// One round: waits for the sockets, then reads every connection that has sent
// something, takes every newcomer there is room for, and hands the proved
// ones to their places.
void ServePool(PortPool *pool)
{
    ULONGLONG began = GetTickCount64();
    BOOL waitingForPlace = HandOverProved(pool);
    BOOL listen = TRUE;
    DWORD wait = PollWait(pool, began, waitingForPlace, &listen);
    ULONG count = 0;
    if (listen) {
        pool->polled[count].fd = pool->listener;
        pool->polled[count].events = POLLRDNORM;
        pool->heldAt[count++] = -1;
    }
    for (int i = 0; i < kMostPooled; ++i) {
        if (pool->held[i].socket == INVALID_SOCKET || pool->held[i].provedAt) continue;
        pool->polled[count].fd = pool->held[i].socket;
        pool->polled[count].events = POLLRDNORM;
        pool->heldAt[count++] = i;
    }
    if (count == 0) {
        Sleep(wait);
    } else if (WSAPoll(pool->polled, count, static_cast<INT>(wait)) == SOCKET_ERROR) {
        Sleep(10);
        return;
    }
    for (ULONG i = 0; i < count; ++i) {
        int at = pool->heldAt[i];
        if (at < 0 || pool->polled[i].revents == 0) continue;
        Pooled *held = &pool->held[at];
        if (held->socket == pool->polled[i].fd && !held->provedAt) ReadPooled(pool, held);
    }
    pool->deviceRead = FALSE;
    TakeNewcomers(pool);
    ULONGLONG now = GetTickCount64();
    for (Pooled &held : pool->held) {
        if (held.socket == INVALID_SOCKET || !Overdue(held, now)) continue;
        if (held.locked) LetGo(pool, &held);
        else EndUnproved(&held);
    }
    HandOverProved(pool);
    // A poll costs the Wine server as much as the sockets it is given: while
    // many are held, rounds are spaced so that each finds many to read.
    if (pool->used > kCrowdedPool && now - began < kQueueLookMs)
        Sleep(static_cast<DWORD>(kQueueLookMs - (now - began)));
}

}  // namespace

void ServeRapiPort(SOCKET listener)
{
    InitializeCriticalSection(&s_placesLock);
    PortPool *pool = new (std::nothrow) PortPool();
    if (!pool) return;
    pool->listener = listener;
    for (Pooled &held : pool->held) held.socket = INVALID_SOCKET;
    while (DeviceLifeLeftMs() > 0) ServePool(pool);
    for (Pooled &held : pool->held)
        if (held.socket != INVALID_SOCKET) LetGo(pool, &held);
    delete pool;
}
