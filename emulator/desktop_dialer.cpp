// The device's side of the desktop's connection manager (TCP 5679): the 0
// header, the password challenge of a locked device and the information
// packet, sent one after the other without waiting; then, when locked, the
// desktop's answers until one is right; then the pings echoed until the
// desktop goes.
#include "desktop_dialer.h"

#include "device_main.h"
#include "wire_front.h"

#include "../protocol/connection_manager.h"
#include "../protocol/wire_bytes.h"
#include "../protocol/wire_socket.h"

#include <wchar.h>

namespace {

const DWORD kDialRetryMs = 250;
const DWORD kAnswerMs = 30000;
const WORD kProcessorMips = 4000;

// The headers and the packet, as one send: nothing waits between them.
BOOL Announce(SOCKET link, const Profile &device)
{
    DeviceInfo info = {};
    info.osMajor = device.osMajor;
    info.osMinor = device.osMinor;
    info.build = device.osBuild;
    info.processor = kProcessorMips;
    wcscpy(info.name, device.deviceName);
    wcscpy(info.platform, device.devicePlatform);
    wcscpy(info.model, device.deviceModel);
    WireSink packet;
    if (!EncodeInfoPacket(&packet, info)) return FALSE;
    WireSink headers;
    EncodeHeader(&headers, 0);
    if (device.password[0]) EncodeHeader(&headers, ChallengeHeader(device.passwordKey));
    std::string bytes = headers.bytes + packet.bytes;
    return SendAll(link, bytes.data(), static_cast<DWORD>(bytes.size()), kAnswerMs);
}

// A wrong answer is replied 0 and another is waited for, as long as the
// device lives and the desktop stays.
BOOL AwaitRightPassword(SOCKET link, const Profile &device)
{
    for (;;) {
        BOOL right = FALSE;
        if (!CheckPassword(link, device, 2, DeviceLifeLeftMs(), &right)) return FALSE;
        if (right) return TRUE;
    }
}

// Each word is received whole; anything but the ping is not answered.
void EchoPings(SOCKET link, DWORD echoes)
{
    BYTE word[kPingBytes];
    WireSink echo;
    EncodePing(&echo);
    while (DeviceLifeLeftMs() > 0 && RecvAll(link, word, kPingBytes, DeviceLifeLeftMs())) {
        WireSource source = SourceOver(word, kPingBytes);
        if (!GetPing(&source)) continue;
        if (echoes == 0) continue;
        if (echoes != kNever) --echoes;
        if (!SendAll(link, echo.bytes.data(), kPingBytes, kAnswerMs)) return;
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
    BOOL up = Announce(link, device) && (!device.password[0] || AwaitRightPassword(link, device));
    if (up) EchoPings(link, device.wirePingEchoes);
    CloseSocket(&link);
    return up;
}
