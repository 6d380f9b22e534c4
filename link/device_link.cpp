// The device's side: one device at a time dials in, announces itself, is
// unlocked once its packet is in when it is locked, and is pinged until it goes.
#include "device_link.h"

#include "known_device.h"
#include "main.h"
#include "secret.h"
#include "protocol/wire_socket.h"

#include <stdio.h>
#include <string.h>

volatile LONG g_deviceBusy;

namespace {

const int kUnansweredPingsForGone = 3;
const DWORD kReplyWaitMs = 10000;

// Bytes the device sent, read through a source over those not read yet:
// headers and pings come in whatever pieces the network makes, and a device
// that floods costs one read per buffer, not one per header. The buffer holds
// the largest packet whole.
struct Incoming {
    BYTE bytes[512];
    WireSource unread;     // over the front of `bytes`; what it has read is done with
};

struct DeviceRun {
    SOCKET socket;
    IN_ADDR address;
    char addressText[16];
    BYTE key;              // the challenge's key, 0 while none came (not locked)
    int wrongPasswords;
    ULONGLONG pingClock;   // where the first ping interval starts (unlock or packet)
    Incoming incoming;
    DeviceInfo info;
    SessionToken token;    // the relay's, for this connection of the device
    BOOL fileWritten;
};

// The one device's run: only the device thread uses it, and only one runs.
DeviceRun s_run;

// Time a device has to announce itself: its headers and its packet.
DWORD AnnounceLimitMs()
{
    return 4 * g_options.pingIntervalMs;
}

// Forgets every byte not read yet.
void DropIncoming(Incoming *in)
{
    in->unread = SourceOver(in->bytes, 0);
}

// One read of the device's, waiting at most `waitMs`, after the bytes not
// read yet (moved to the front, so that what is awaited lies whole).
IoResult ReceiveMore(DeviceRun *run, DWORD waitMs)
{
    Incoming *in = &run->incoming;
    DWORD left = SourceLeft(&in->unread);
    memmove(in->bytes, in->bytes + in->unread.position, left);
    int got = 0;
    IoResult result = ReceiveSome(run->socket, in->bytes + left, static_cast<int>(sizeof(in->bytes) - left),
                                  waitMs, &got);
    in->unread = SourceOver(in->bytes, left + static_cast<DWORD>(got));
    return result;
}

// `size` bytes of the device's waiting unread (at most the buffer's), before
// `deadline`. The deadline is looked at before every read: a read that finds
// bytes waiting completes at once, so a device that never stops sending
// would otherwise never meet it.
IoResult AwaitBytes(DeviceRun *run, DWORD size, ULONGLONG deadline)
{
    while (SourceLeft(&run->incoming.unread) < size) {
        if (WaitForSingleObject(g_quit, 0) == WAIT_OBJECT_0) return kIoQuit;
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) return kIoTimedOut;
        DWORD left = static_cast<DWORD>(deadline - now);
        IoResult got = ReceiveMore(run, left < 250 ? left : 250);
        if (got == kIoClosed || got == kIoFailed) return got;
    }
    return kIoDone;
}

// What the device sent after its packet and before it is asked anything is
// not a reply: it is dropped, so that the reply read next is the device's own.
BOOL DropUnasked(DeviceRun *run)
{
    DropIncoming(&run->incoming);
    return !DeviceGoneWhileAsked(run->socket);
}

void SayAnnouncementFailed(const DeviceRun *run, IoResult got, BOOL inPacket)
{
    if (got == kIoTimedOut && !inPacket)
        SayLine("The PsPC at %s did not announce itself in time; it was dropped.", run->addressText);
    else if (inPacket && got != kIoQuit)
        SayLine("The PsPC at %s sent only part of its information packet; it was dropped.",
                run->addressText);
    else if (got == kIoClosed || got == kIoFailed)
        SayLine("The PsPC at %s closed its link before announcing itself.", run->addressText);
}

// Reads headers until the information packet has come whole and checks it;
// a challenge before it marks the device locked.
BOOL AwaitAnnouncement(DeviceRun *run)
{
    ULONGLONG deadline = GetTickCount64() + AnnounceLimitMs();
    WireSource *unread = &run->incoming.unread;
    DropIncoming(&run->incoming);
    AnnouncementWalk walk;
    memset(&walk, 0, sizeof(walk));
    for (;;) {
        switch (WalkAnnouncement(unread, &walk)) {
        case kAnnouncementNeedsMore:
            break;
        case kAnnouncementTooShort:
            SayLine("The PsPC at %s sent an information packet too short to read; it was dropped.",
                    run->addressText);
            return FALSE;
        case kAnnouncementOutside:
            SayLine("The PsPC at %s sent an information packet that points outside itself; it was dropped.",
                    run->addressText);
            return FALSE;
        case kAnnouncementWhole:
            run->key = walk.key;
            run->info = walk.info;
            run->pingClock = GetTickCount64();
            return TRUE;
        }
        // The buffer holds the largest packet whole, so there is always room
        // for the byte awaited.
        IoResult got = AwaitBytes(run, SourceLeft(unread) + 1, deadline);
        if (got != kIoDone) {
            SayAnnouncementFailed(run, got, walk.packetBytes != 0);
            return FALSE;
        }
    }
}

enum TryOutcome { kTryRight, kTryWrong, kTryAgain, kTryEnd };

// A device gone while its password was asked for: closed, or flooding.
void SayDeviceGone(const DeviceRun *run)
{
    if (!PeerClosed(run->socket))
        SayLine("The PsPC at %s would not stop sending while its password was asked for; it was dropped.",
                run->addressText);
    else if (run->wrongPasswords > 0)
        SayLine("The PsPC at %s closed its link after the wrong password.", run->addressText);
    else
        SayLine("The PsPC at %s went away while its password was asked for.", run->addressText);
}

// One password asked for, answered and replied to; the password and its
// answer are wiped on every way out.
TryOutcome TryPassword(DeviceRun *run)
{
    Secret<PasswordText> password;
    int chars = 0;
    PasswordOutcome outcome = AskPassword("Password: ", run->socket, password.value, &chars);
    if (outcome != kPasswordGiven) {
        if (outcome == kPasswordTooLong) {
            SayLine("That password is too long (at most %d characters).", kMostPasswordChars);
            return kTryAgain;
        }
        if (outcome == kPasswordDeviceGone) SayDeviceGone(run);
        else if (outcome == kPasswordNoInput)
            SayLine("No password to give: the PsPC at %s was dropped.", run->addressText);
        return kTryEnd;
    }
    Secret<BYTE[kPasswordAnswerBytes]> answer;
    int size = EncodePasswordAnswer(password.value, chars, run->key, answer.value);
    if (!DropUnasked(run)) {
        SayDeviceGone(run);
        return kTryEnd;
    }
    BOOL sent = SendAll(run->socket, answer.value, size, kReplyWaitMs);
    BYTE reply[2] = {0, 0};
    IoResult replied = sent ? ReceiveExactly(run->socket, reply, 2, kReplyWaitMs, g_quit) : kIoFailed;
    if (replied != kIoDone) {
        if (replied == kIoClosed && run->wrongPasswords > 0)
            SayLine("The PsPC at %s closed its link after the wrong password.", run->addressText);
        else if (replied != kIoQuit)
            SayLine("The PsPC at %s did not answer the password; it was dropped.", run->addressText);
        return kTryEnd;
    }
    if (!PasswordReplyRight(reply, 2)) {
        ++run->wrongPasswords;
        SayLine("Wrong password.");
        return kTryWrong;
    }
    KeepPassword(password.value, chars, run->key);
    return kTryRight;
}

// A locked device is asked for its password once its packet is in; a wrong
// one is said and asked again, until the device goes or the user ends it.
BOOL Unlock(DeviceRun *run)
{
    if (run->key == 0) return TRUE;
    SayLine("The PsPC at %s is locked.", run->addressText);
    for (;;) {
        TryOutcome outcome = TryPassword(run);
        if (outcome == kTryEnd) return FALSE;
        if (outcome != kTryRight) continue;
        run->pingClock = GetTickCount64();
        return TRUE;
    }
}

// The device's token, new for each connection, and its relay file.
BOOL MakeToken(DeviceRun *run)
{
    if (MakeSessionToken(run->token)) return TRUE;
    SayLine("No random source for the relay's token: the PsPC at %s was dropped.", run->addressText);
    return FALSE;
}

void WriteFileOnce(DeviceRun *run)
{
    if (run->fileWritten) return;
    run->fileWritten = WriteRelayFile(LinkFileText(g_relayPort, run->token, run->info.name));
    if (!run->fileWritten) SayLine("The relay's file could not be written (is USERPROFILE set?).");
}

// A locked device's relay file is there while its password is asked for, so
// that setup.exe asking for the device meanwhile reaches the relay, which
// tells the user so; no session is opened before the password is right.
BOOL OfferIfLocked(DeviceRun *run)
{
    if (run->key == 0) return TRUE;
    if (!MakeToken(run)) return FALSE;
    OfferLockedDevice(run->token);
    WriteFileOnce(run);
    return TRUE;
}

BOOL PublishDevice(DeviceRun *run)
{
    if (run->key == 0 && !MakeToken(run)) return FALSE;
    PublishKnownDevice(run->address, run->token);
    WriteFileOnce(run);
    WipeSecret(run->token, sizeof(run->token));
    SayLine("PsPC '%s' (%s, Windows CE %u.%02u) connected", PrintableName(run->info.name).c_str(),
            PrintableName(run->info.platform).c_str(), run->info.osMajor, run->info.osMinor);
    return TRUE;
}

void WithdrawDevice()
{
    WithdrawKnownDevice();
    RemoveRelayFile();
}

// Pings the device until it stops answering or closes; returns the reason.
const char *HoldLink(DeviceRun *run)
{
    ULONGLONG nextPing = run->pingClock + g_options.pingIntervalMs;
    int unanswered = 0;
    // Words are read from here on: what came with the announcement is no echo.
    DropIncoming(&run->incoming);
    for (;;) {
        if (WaitForSingleObject(g_quit, 0) == WAIT_OBJECT_0) return "the link manager ended";
        ULONGLONG now = GetTickCount64();
        if (now >= nextPing) {
            if (unanswered >= kUnansweredPingsForGone) return "no answer to three pings";
            WireSink ping;
            EncodePing(&ping);
            if (!SendAll(run->socket, ping.bytes.data(), kPingBytes, 2000)) return "its link failed";
            ++unanswered;
            nextPing += g_options.pingIntervalMs;
            if (nextPing <= now) nextPing = now + g_options.pingIntervalMs;
            continue;
        }
        DWORD wait = static_cast<DWORD>(nextPing - now);
        IoResult got = ReceiveMore(run, wait < 250 ? wait : 250);
        if (got == kIoClosed) return "it closed its link";
        if (got == kIoFailed) return "its link failed";
        if (TakeEchoes(&run->incoming.unread)) unanswered = 0;
    }
}

DWORD WINAPI RunDevice(LPVOID parameter)
{
    DeviceRun *run = static_cast<DeviceRun *>(parameter);
    if (AwaitAnnouncement(run) && OfferIfLocked(run) && Unlock(run) && PublishDevice(run)) {
        const char *reason = HoldLink(run);
        WithdrawDevice();
        SayLine("PsPC '%s' disconnected (%s)", PrintableName(run->info.name).c_str(), reason);
    } else {
        WithdrawDevice();
    }
    CloseSocket(&run->socket);
    WipeSecret(run, sizeof(*run));
    InterlockedExchange(&g_deviceBusy, 0);
    return 0;
}

BOOL AddressAllowed(const IN_ADDR &address)
{
    return g_options.anyDevice || address.s_addr == g_options.deviceAddress.s_addr;
}

void TakeDevice(SOCKET s, const IN_ADDR &peer)
{
    char text[16];
    AddressText(peer, text);
    // Anyone on this computer may dial the port, as often as they like: what
    // they cause is summed up rather than said each time.
    char line[160];
    if (!AddressAllowed(peer)) {
        char allowed[16];
        AddressText(g_options.deviceAddress, allowed);
        snprintf(line, sizeof(line), "A connection from %s was refused: a PsPC may dial in only from %s (--device).",
                 text, allowed);
        SayRefusal(kRefusedDeviceAddress, text, line);
        closesocket(s);
        return;
    }
    if (InterlockedCompareExchange(&g_deviceBusy, 1, 0) != 0) {
        snprintf(line, sizeof(line), "A second PsPC at %s was turned away: one device at a time.", text);
        SayRefusal(kTurnedAwayDevice, text, line);
        closesocket(s);
        return;
    }
    DeviceRun *run = &s_run;
    WipeSecret(run, sizeof(*run));
    run->socket = s;
    run->address = peer;
    memcpy(run->addressText, text, sizeof(text));
    HANDLE thread = CreateThread(NULL, 0, RunDevice, run, 0, NULL);
    if (thread) {
        CloseHandle(thread);
        return;
    }
    closesocket(s);
    InterlockedExchange(&g_deviceBusy, 0);
}

}  // namespace

void RunDeviceListener(SOCKET listener)
{
    while (WaitForSingleObject(g_quit, 0) != WAIT_OBJECT_0) {
        IN_ADDR peer;
        SOCKET s = AcceptWithin(listener, 250, &peer);
        if (s != INVALID_SOCKET) TakeDevice(s, peer);
    }
}
