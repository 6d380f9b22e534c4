// The calls' lock, numbers and pacing, and the link's faults.
#include "call_gate.h"

#include "asset_tool.h"
#include "call_log.h"
#include "find_files.h"
#include "handle_table.h"
#include "profile.h"
#include "storage.h"

namespace {

CRITICAL_SECTION s_lock;
EmulatorLink s_links[kMostLinks];
// Each thread's link number, plus one (0: the process's own).
DWORD s_linkSlot = TLS_OUT_OF_INDEXES;
BOOL s_hung;  // set by the first call that hangs

BOOL IsChosenToFail(DWORD call)
{
    // The numbers count one link's calls from 1, refused ones included.
    for (int i = 0; i < g_profile.failCallCount; ++i)
        if (g_profile.failCalls[i] == call) return TRUE;
    return FALSE;
}

// The bytes below `limit` that a write of `count` may still carry.
DWORD BytesBelow(ULONGLONG limit)
{
    ULONGLONG written = ThisLink()->bytesWritten;
    // Compared first because the unsigned difference would wrap: with a limit of 1000, 900 written
    // leaves 100 and 1200 leaves 0.
    return written >= limit ? 0 : static_cast<DWORD>(limit - written);
}

}  // namespace

void InitCallGate()
{
    InitializeCriticalSection(&s_lock);
    s_linkSlot = TlsAlloc();
    s_links[kProcessLink].inUse = TRUE;
}

void DeleteCallGate()
{
    if (s_linkSlot != TLS_OUT_OF_INDEXES) TlsFree(s_linkSlot);
    s_linkSlot = TLS_OUT_OF_INDEXES;
    DeleteCriticalSection(&s_lock);
}

void Lock() { EnterCriticalSection(&s_lock); }
void Unlock() { LeaveCriticalSection(&s_lock); }

int TakeLink()
{
    for (int link = kProcessLink + 1; link < kMostLinks; ++link)
        if (!s_links[link].inUse) {
            LONG generation = s_links[link].generation;
            ZeroMemory(&s_links[link], sizeof(s_links[link]));
            // A completion still on its way for the link's last connection stays dropped.
            s_links[link].generation = generation + 1;
            s_links[link].inUse = TRUE;
            return link;
        }
    return -1;
}

void ReleaseLink(int link)
{
    if (link > kProcessLink && link < kMostLinks) {
        EmulatorLink &released = s_links[link];
        released.inUse = FALSE;
        // A ConnectLater thread still sleeping holds the old number, sees the mismatch and leaves
        // the link alone.
        ++released.generation;
        if (released.requestEvent) CloseHandle(released.requestEvent);
        released.requestEvent = NULL;
    }
}

void UseLink(int link)
{
    // Stored plus one because a new TLS slot reads as zero: a thread that never came here then
    // falls to the process's link.
    if (s_linkSlot != TLS_OUT_OF_INDEXES) TlsSetValue(s_linkSlot, reinterpret_cast<LPVOID>(static_cast<INT_PTR>(link + 1)));
}

int ThisLinkNumber()
{
    INT_PTR value = s_linkSlot != TLS_OUT_OF_INDEXES ? reinterpret_cast<INT_PTR>(TlsGetValue(s_linkSlot)) : 0;
    return value > 0 && value <= kMostLinks ? static_cast<int>(value - 1) : kProcessLink;
}

EmulatorLink *ThisLink() { return &s_links[ThisLinkNumber()]; }

EmulatorLink *LinkNumbered(int link)
{
    return link >= 0 && link < kMostLinks ? &s_links[link] : NULL;
}

void ResetLink()
{
    // Leaves `connected` and `generation` alone, so RequestConnection calls DropLink first.
    EmulatorLink *link = ThisLink();
    link->calls = 0;
    link->bytesWritten = 0;
    link->paceDebtUs = 0;
}

void DropLink()
{
    EmulatorLink *link = ThisLink();
    int number = ThisLinkNumber();
    link->connected = FALSE;
    CloseFilesOf(number);
    CloseFindsOf(number);
    CloseProgramHandlesOf(number);
    ++link->generation;
}

void Pace(DWORD bytes)
{
    Lock();
    DWORD latency = g_profile.latencyMs;
    DWORD bandwidth = g_profile.bandwidth;
    ULONGLONG owedUs = 0;
    if (bandwidth && bytes) {
        ULONGLONG &debt = ThisLink()->paceDebtUs;
        debt += static_cast<ULONGLONG>(bytes) * 1000000ull / bandwidth;
        // Only whole milliseconds are slept and the rest carries over, so small blocks still cost
        // time. At 1,000,000 bytes a second, 1500 bytes owe 1500 us: 1000 are slept, 500 stay, and
        // the next 1500 bytes sleep 2 ms.
        owedUs = debt / 1000 * 1000;
        debt -= owedUs;
    }
    Unlock();
    DWORD sleepMs = latency + static_cast<DWORD>(owedUs / 1000);
    if (sleepMs) Sleep(sleepMs);
}

BOOL Admit(const char *name, DWORD *error)
{
    EmulatorLink *link = ThisLink();
    DWORD calls = ++link->calls;
    // A hung device answers no call again, on any of its connections.
    if (s_hung || (g_profile.hangAfterCalls != kNever && calls > g_profile.hangAfterCalls)) {
        s_hung = TRUE;
        // This thread never returns to CallThroughLink, so the line is logged and flushed here.
        // The single Unlock must free the lock entirely: a caller holding it twice would block
        // every other thread's calls.
        LogCall(name, "", "hung", 0);
        FlushCallLog();
        Unlock();
        Sleep(INFINITE);
    }
    // With a limit of 5, the sixth call takes the link down and is itself refused below. Testing
    // `connected` keeps later calls from dropping it again.
    if (g_profile.dropAfterCalls != kNever && calls > g_profile.dropAfterCalls && link->connected)
        DropLink();
    // Something on the device itself takes storage, as between two questions.
    if (g_profile.fillAfterCalls != kNever && calls == g_profile.fillAfterCalls + 1)
        FillStore(g_profile.fillBytes);
    if (!link->connected) {
        *error = ERROR_NOT_CONNECTED;
        return FALSE;
    }
    // Tested after the connection, so a chosen call on a dropped link reports ERROR_NOT_CONNECTED.
    if (IsChosenToFail(calls)) {
        *error = ERROR_GEN_FAILURE;
        return FALSE;
    }
    return TRUE;
}

DWORD BytesTheLinkWrites(DWORD count, BOOL *fails)
{
    ULONGLONG failLimit = g_profile.writeFailAfterBytes;
    ULONGLONG shortLimit = g_profile.shortWriteAfterBytes;
    ULONGLONG written = ThisLink()->bytesWritten;
    *fails = failLimit && written + count > failLimit;
    // The failure limit wins when both are passed, and 0 turns either off. With it at 1000 and 900
    // written, a count of 100 goes through whole, while 200 fails after 100.
    if (*fails) return BytesBelow(failLimit);
    if (shortLimit && written + count > shortLimit) return BytesBelow(shortLimit);
    return count;
}

void CountWrittenBytes(DWORD bytes)
{
    // Both write limits run over the whole connection, so bytes not added here would shift where
    // the next fault falls.
    ThisLink()->bytesWritten += bytes;
}
