// The device's side of the desktop's connection manager (TCP 5679): the 0
// header, the password challenge of a locked device, the information packet,
// then the pings echoed until the desktop goes.
#include "wire_front.h"

#include "../wire/connection_manager.h"
#include "../wire/rapi_wire.h"
#include "../wire/wire_socket.h"

#include <wchar.h>

namespace {

const DWORD kDialRetryMs = 250;
const DWORD kAnswerMs = 30000;
const WORD kProcessorMips = 4000;

BOOL SendU32(SOCKET link, DWORD value)
{
    BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                     static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
    return SendAll(link, bytes, 4, kAnswerMs);
}

void PutWide(WireSink *sink, const WCHAR *text)
{
    for (const WCHAR *p = text;; ++p) {
        PutU16(sink, static_cast<WORD>(*p));
        if (!*p) break;
    }
}

DWORD WideBytes(const WCHAR *text)
{
    return static_cast<DWORD>((wcslen(text) + 1) * 2);
}

// [u32 length][packet]: the OS version, processor and partnership ids, then
// the offsets of the name, platform and model strings that follow them.
void EncodeInfoPacket(WireSink *sink, const Profile &device)
{
    DWORD nameAt = kInfoStringsAt;
    DWORD platformAt = nameAt + WideBytes(device.deviceName);
    DWORD modelAt = platformAt + WideBytes(device.devicePlatform);
    BeginFrame(sink);
    PutU32(sink, kInfoStringsAt);
    PutRaw(sink, &device.osMajor, 1);
    PutRaw(sink, &device.osMinor, 1);
    PutU16(sink, device.osBuild);
    PutU16(sink, kProcessorMips);
    PutU16(sink, 0);
    PutU32(sink, 0);
    PutU32(sink, 0);   // partnership ids
    PutU32(sink, 0);
    PutU32(sink, nameAt);
    PutU32(sink, platformAt);
    PutU32(sink, modelAt);
    PutWide(sink, device.deviceName);
    PutWide(sink, device.devicePlatform);
    PutWide(sink, device.deviceModel);
    EndFrame(sink);
}

// The challenge (512 and the key) and the desktop's answer, checked.
BOOL Unlocked(SOCKET link, const Profile &device)
{
    return SendU32(link, kFirstChallenge + device.passwordKey) && ReceivePassword(link, device, 2);
}

void EchoPings(SOCKET link, DWORD echoes)
{
    BYTE ping[4];
    while (DeviceLifeLeftMs() > 0 && RecvAll(link, ping, 4, DeviceLifeLeftMs())) {
        DWORD value = ping[0] | (ping[1] << 8) | (ping[2] << 16) | (static_cast<DWORD>(ping[3]) << 24);
        if (value != kPing) continue;
        if (echoes == 0) continue;
        if (echoes != kNever) --echoes;
        if (!SendAll(link, ping, 4, kAnswerMs)) return;
    }
}

SOCKET Dial(WORD port, DWORD dialMs)
{
    DWORD start = GetTickCount();
    while (GetTickCount() - start < dialMs && DeviceLifeLeftMs() > 0) {
        SOCKET link = ConnectLoopback(port, 1000);
        if (link != INVALID_SOCKET) return link;
        Sleep(kDialRetryMs);
    }
    return INVALID_SOCKET;
}

}  // namespace

BOOL HoldDeviceLink(WORD port, DWORD dialMs)
{
    SOCKET link = Dial(port, dialMs);
    if (link == INVALID_SOCKET) return FALSE;
    const Profile &device = g_announced;
    BOOL up = SendU32(link, 0) && (!device.password[0] || Unlocked(link, device));
    WireSink info;
    if (up) {
        EncodeInfoPacket(&info, device);
        up = SendAll(link, info.bytes.data(), static_cast<DWORD>(info.bytes.size()), kAnswerMs);
    }
    if (up) EchoPings(link, device.wirePingEchoes);
    CloseSocket(&link);
    return up;
}
