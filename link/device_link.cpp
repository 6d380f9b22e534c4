// The device's side: one device at a time dials in, is unlocked when it asks,
// announces itself, and is pinged until it goes.
#include "link_state.h"

#include "info_packet.h"
#include "password_answer.h"
#include "wire/wire_socket.h"

#include <string.h>

LinkOptions g_options;
HANDLE g_quit;
unsigned short g_relayPort;
CRITICAL_SECTION g_deviceLock;
BOOL g_deviceReady;
LONG g_deviceGeneration;
IN_ADDR g_deviceAddress;
SessionToken g_sessionToken;
BYTE g_passwordKey;
PasswordText g_password;
int g_passwordChars;
volatile LONG g_deviceBusy;

namespace {

const int kUnansweredPingsForGone = 3;
const int kMostWrongPasswords = 3;
const DWORD kReplyWaitMs = 10000;

struct DeviceRun {
    SOCKET socket;
    IN_ADDR address;
    char addressText[16];
    BYTE key;              // the challenge's key once the device is unlocked, else 0
    int wrongPasswords;
    ULONGLONG pingClock;   // where the first ping interval starts (unlock or packet), 0 before
    DeviceInfo info;
};

// The one device's run: only the device thread uses it, and only one runs.
DeviceRun s_run;

// Time a device has to announce itself, not counting the time the user takes
// to type the password.
DWORD AnnounceLimitMs()
{
    return 4 * g_options.pingIntervalMs;
}

void ForgetPassword()
{
    EnterCriticalSection(&g_deviceLock);
    WipeSecret(g_password, sizeof(g_password));
    g_passwordChars = 0;
    g_passwordKey = 0;
    LeaveCriticalSection(&g_deviceLock);
}

void KeepPassword(const PasswordText password, int chars, BYTE key)
{
    EnterCriticalSection(&g_deviceLock);
    memcpy(g_password, password, sizeof(g_password));
    g_passwordChars = chars;
    g_passwordKey = key;
    LeaveCriticalSection(&g_deviceLock);
}

// FALSE when the device must be dropped: no password, or too many wrong ones.
// After a wrong one the device may ask again; it is not dropped for that alone.
BOOL Unlock(DeviceRun *run, BYTE key)
{
    SayLine("The PsPC at %s is locked.", run->addressText);
    PasswordText password;
    int chars = 0;
    PasswordOutcome outcome = AskPassword("Password: ", run->socket, password, &chars);
    if (outcome != kPasswordGiven) {
        WipeSecret(password, sizeof(password));
        if (outcome == kPasswordTooLong)
            SayLine("That password is too long (at most %d characters); the PsPC at %s was dropped.",
                    kMostPasswordChars, run->addressText);
        else if (outcome == kPasswordDeviceGone)
            SayLine("The PsPC at %s went away while its password was asked for.", run->addressText);
        else if (outcome == kPasswordNoInput)
            SayLine("No password to give: the PsPC at %s was dropped.", run->addressText);
        return FALSE;
    }
    BYTE answer[kPasswordAnswerBytes];
    int size = EncodePasswordAnswer(password, chars, key, answer);
    BOOL sent = SendAll(run->socket, answer, size, kReplyWaitMs);
    WipeSecret(answer, sizeof(answer));
    BYTE reply[2] = {0, 0};
    IoResult replied = sent ? ReceiveExactly(run->socket, reply, 2, kReplyWaitMs, g_quit) : kIoFailed;
    if (replied != kIoDone) {
        WipeSecret(password, sizeof(password));
        if (replied != kIoQuit)
            SayLine("The PsPC at %s did not answer the password; it was dropped.", run->addressText);
        return FALSE;
    }
    if (reply[0] == 0 && reply[1] == 0) {
        WipeSecret(password, sizeof(password));
        if (++run->wrongPasswords >= kMostWrongPasswords) {
            SayLine("Wrong password, %d times: the PsPC at %s was dropped.", kMostWrongPasswords,
                    run->addressText);
            return FALSE;
        }
        SayLine("Wrong password.");
        return TRUE;
    }
    KeepPassword(password, chars, key);
    WipeSecret(password, sizeof(password));
    run->key = key;
    run->pingClock = GetTickCount64();
    return TRUE;
}

// Reads headers until the information packet has come whole and checks it.
BOOL AwaitAnnouncement(DeviceRun *run)
{
    ULONGLONG deadline = GetTickCount64() + AnnounceLimitMs();
    for (;;) {
        ULONGLONG now = GetTickCount64();
        DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        BYTE raw[4];
        IoResult got = ReceiveExactly(run->socket, raw, 4, left, g_quit);
        if (got == kIoTimedOut)
            SayLine("The PsPC at %s did not announce itself in time; it was dropped.", run->addressText);
        else if ((got == kIoClosed || got == kIoFailed) && run->wrongPasswords > 0)
            SayLine("The PsPC at %s closed its link after the wrong password.", run->addressText);
        else if (got == kIoClosed || got == kIoFailed)
            SayLine("The PsPC at %s closed its link before announcing itself.", run->addressText);
        if (got != kIoDone) return FALSE;
        DWORD header = raw[0] | raw[1] << 8 | raw[2] << 16 | static_cast<DWORD>(raw[3]) << 24;
        if (header == 0) continue;
        if (header >= kFirstChallenge) {
            BYTE key = ChallengeKey(header);
            if (key == 0 || run->key != 0) continue;
            if (!Unlock(run, key)) return FALSE;
            deadline = GetTickCount64() + AnnounceLimitMs();
            continue;
        }
        BYTE packet[kFirstChallenge];
        if (header < kSmallestInfoPacket) {
            SayLine("The PsPC at %s sent an information packet too short to read; it was dropped.",
                    run->addressText);
            return FALSE;
        }
        now = GetTickCount64();
        left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        got = ReceiveExactly(run->socket, packet, header, left, g_quit);
        if (got == kIoTimedOut || got == kIoClosed || got == kIoFailed)
            SayLine("The PsPC at %s sent only part of its information packet; it was dropped.",
                    run->addressText);
        if (got != kIoDone) return FALSE;
        if (!DecodeInfoPacket(packet, header, &run->info)) {
            SayLine("The PsPC at %s sent an information packet that points outside itself; it was dropped.",
                    run->addressText);
            return FALSE;
        }
        if (run->pingClock == 0) run->pingClock = GetTickCount64();
        return TRUE;
    }
}

BOOL PublishDevice(DeviceRun *run)
{
    SessionToken token;
    if (!MakeSessionToken(token)) {
        SayLine("No random source for the relay's token: the PsPC at %s was dropped.", run->addressText);
        return FALSE;
    }
    EnterCriticalSection(&g_deviceLock);
    memcpy(g_sessionToken, token, sizeof(token));
    g_deviceAddress = run->address;
    g_deviceReady = TRUE;
    ++g_deviceGeneration;
    LeaveCriticalSection(&g_deviceLock);
    if (!WriteLinkFile(LinkFileText(g_relayPort, token, run->info.name)))
        SayLine("The relay's file could not be written (is USERPROFILE set?).");
    SecureZeroMemory(token, sizeof(token));
    SayLine("PsPC '%s' (%s, Windows CE %u.%02u) connected", PrintableName(run->info.name).c_str(),
            PrintableName(run->info.platform).c_str(), run->info.osMajor, run->info.osMinor);
    return TRUE;
}

void WithdrawDevice()
{
    EnterCriticalSection(&g_deviceLock);
    g_deviceReady = FALSE;
    ++g_deviceGeneration;
    SecureZeroMemory(g_sessionToken, sizeof(g_sessionToken));
    LeaveCriticalSection(&g_deviceLock);
    RemoveLinkFile();
    ForgetPassword();
}

// Pings the device until it stops answering or closes; returns the reason.
const char *HoldLink(DeviceRun *run)
{
    ULONGLONG nextPing = run->pingClock + g_options.pingIntervalMs;
    int unanswered = 0;
    BYTE word[4];
    int have = 0;
    for (;;) {
        if (WaitForSingleObject(g_quit, 0) == WAIT_OBJECT_0) return "the link manager ended";
        ULONGLONG now = GetTickCount64();
        if (now >= nextPing) {
            if (unanswered >= kUnansweredPingsForGone) return "no answer to three pings";
            DWORD ping = kPing;
            if (!SendAll(run->socket, &ping, 4, 2000)) return "its link failed";
            ++unanswered;
            nextPing += g_options.pingIntervalMs;
            if (nextPing <= now) nextPing = now + g_options.pingIntervalMs;
            continue;
        }
        DWORD wait = static_cast<DWORD>(nextPing - now);
        BYTE bytes[64];
        int n = 0;
        IoResult got = ReceiveSome(run->socket, bytes, sizeof(bytes), wait < 250 ? wait : 250, &n);
        if (got == kIoClosed) return "it closed its link";
        if (got == kIoFailed) return "its link failed";
        // Words may come split across reads; anything but the echo is ignored.
        for (int i = 0; i < n; ++i) {
            word[have++] = bytes[i];
            if (have < 4) continue;
            have = 0;
            DWORD value = word[0] | word[1] << 8 | word[2] << 16 | static_cast<DWORD>(word[3]) << 24;
            if (value == kPing) unanswered = 0;
        }
    }
}

DWORD WINAPI RunDevice(LPVOID parameter)
{
    DeviceRun *run = static_cast<DeviceRun *>(parameter);
    if (AwaitAnnouncement(run) && PublishDevice(run)) {
        const char *reason = HoldLink(run);
        WithdrawDevice();
        SayLine("PsPC '%s' disconnected (%s)", PrintableName(run->info.name).c_str(), reason);
    } else {
        ForgetPassword();
    }
    CloseSocket(&run->socket);
    SecureZeroMemory(run, sizeof(*run));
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
    if (!AddressAllowed(peer)) {
        char allowed[16];
        AddressText(g_options.deviceAddress, allowed);
        SayLine("A connection from %s was refused: a PsPC may dial in only from %s (--device).", text,
                allowed);
        closesocket(s);
        return;
    }
    if (InterlockedCompareExchange(&g_deviceBusy, 1, 0) != 0) {
        SayLine("A second PsPC at %s was turned away: one device at a time.", text);
        closesocket(s);
        return;
    }
    DeviceRun *run = &s_run;
    SecureZeroMemory(run, sizeof(*run));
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
