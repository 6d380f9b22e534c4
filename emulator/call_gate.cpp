// The calls' lock, numbers and pacing, and the link's faults.
#include "call_gate.h"

#include "asset_tool.h"
#include "call_log.h"
#include "find_files.h"
#include "handle_table.h"
#include "profile.h"
#include "storage.h"

#include <stdio.h>

BOOL g_connected;
LONG g_generation;

namespace {

CRITICAL_SECTION s_lock;
DWORD s_calls;
ULONGLONG s_bytesWritten;
ULONGLONG s_paceDebtUs;          // bandwidth time owed but not yet slept

BOOL IsChosenToFail(DWORD call)
{
    for (int i = 0; i < g_profile.failCallCount; ++i)
        if (g_profile.failCalls[i] == call) return TRUE;
    return FALSE;
}

// The bytes below `limit` that a write of `count` may still carry.
DWORD BytesBelow(ULONGLONG limit)
{
    return s_bytesWritten >= limit ? 0 : static_cast<DWORD>(limit - s_bytesWritten);
}

}  // namespace

void InitCallGate() { InitializeCriticalSection(&s_lock); }
void DeleteCallGate() { DeleteCriticalSection(&s_lock); }
void Lock() { EnterCriticalSection(&s_lock); }
void Unlock() { LeaveCriticalSection(&s_lock); }

void ResetLink()
{
    s_calls = 0;
    s_bytesWritten = 0;
    s_paceDebtUs = 0;
}

void DropLink()
{
    g_connected = FALSE;
    CloseAllFiles();
    CloseAllFinds();
    CloseAllProgramHandles();
    ++g_generation;
}

void Pace(DWORD bytes)
{
    Lock();
    DWORD latency = g_profile.latencyMs;
    DWORD bandwidth = g_profile.bandwidth;
    ULONGLONG owedUs = 0;
    if (bandwidth && bytes) {
        s_paceDebtUs += static_cast<ULONGLONG>(bytes) * 1000000ull / bandwidth;
        owedUs = s_paceDebtUs / 1000 * 1000;
        s_paceDebtUs -= owedUs;
    }
    Unlock();
    DWORD sleepMs = latency + static_cast<DWORD>(owedUs / 1000);
    if (sleepMs) Sleep(sleepMs);
}

BOOL Admit(const char *name, DWORD *error)
{
    ++s_calls;
    if (g_profile.hangAfterCalls != kNever && s_calls > g_profile.hangAfterCalls) {
        LogCall(name, "", "hung", 0);
        FlushCallLog();
        Unlock();
        Sleep(INFINITE);
    }
    if (g_profile.dropAfterCalls != kNever && s_calls > g_profile.dropAfterCalls && g_connected)
        DropLink();
    // Something on the device itself takes storage, as between two questions.
    if (g_profile.fillAfterCalls != kNever && s_calls == g_profile.fillAfterCalls + 1)
        FillStore(g_profile.fillBytes);
    if (!g_connected) {
        *error = ERROR_NOT_CONNECTED;
        return FALSE;
    }
    if (IsChosenToFail(s_calls)) {
        *error = ERROR_GEN_FAILURE;
        return FALSE;
    }
    return TRUE;
}

DWORD BytesTheLinkWrites(DWORD count, BOOL *fails)
{
    ULONGLONG failLimit = g_profile.writeFailAfterBytes;
    ULONGLONG shortLimit = g_profile.shortWriteAfterBytes;
    *fails = failLimit && s_bytesWritten + count > failLimit;
    if (*fails) return BytesBelow(failLimit);
    if (shortLimit && s_bytesWritten + count > shortLimit) return BytesBelow(shortLimit);
    return count;
}

void CountWrittenBytes(DWORD bytes)
{
    s_bytesWritten += bytes;
}

DWORD PauseDue()
{
    if (g_profile.pauseAtCall == kNever || s_calls != g_profile.pauseAtCall) return 0;
    // What the tester reads of the log is there when it is told.
    FlushCallLog();
    return g_profile.pauseMs ? g_profile.pauseMs : 1;
}

void PauseForTester(DWORD waitMs)
{
    WCHAR reachedName[64], answeredName[64];
    DWORD process = GetCurrentProcessId();
    _snwprintf(reachedName, 64, L"Local\\pspc-pause-%lu-reached", process);
    _snwprintf(answeredName, 64, L"Local\\pspc-pause-%lu-answered", process);
    HANDLE reached = CreateEventW(NULL, FALSE, FALSE, reachedName);
    HANDLE answered = CreateEventW(NULL, FALSE, FALSE, answeredName);
    if (reached) SetEvent(reached);
    if (answered) WaitForSingleObject(answered, waitMs);
    if (answered) CloseHandle(answered);
    if (reached) CloseHandle(reached);
}
