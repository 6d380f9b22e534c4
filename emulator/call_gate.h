// The gate every emulated call passes: the one lock over all of the
// emulator's state, the numbering of calls, the time a call takes on the
// link, and the faults the profile plays on it (hang, drop, chosen calls
// failing, write faults).
#ifndef EMULATOR_CALL_GATE_H
#define EMULATOR_CALL_GATE_H

#include <windows.h>

#include "../platform/rapi_abi.h"

void InitCallGate();
void DeleteCallGate();
void Lock();
void Unlock();

// A link is what one connection to the device holds: whether it is up, the
// numbers of its calls (the fault keys count them), what it has written, the
// pace it owes, and a request still waiting to complete. rapi.dll has one,
// the process's own; pspc-device.exe one for each RAPI connection it serves
// at once. Each thread's calls go through the link it was given (UseLink),
// the process's own otherwise; the handles a link's calls open are its own.
struct EmulatorLink {
    BOOL       inUse;
    // Whether the link is up; a new connection request or the end of one
    // starts a new generation, so a completion meant for an older request is
    // dropped.
    BOOL       connected;
    LONG       generation;
    DWORD      calls;
    ULONGLONG  bytesWritten;
    ULONGLONG  paceDebtUs;      // bandwidth time owed but not yet slept
    RAPIINIT  *pendingInit;     // a request that completes later (connect_delay_ms)
    // The event of the link's last connection request, which is the
    // provider's: a caller waits on it and never closes it, so it goes when
    // the next request replaces it, or with the link.
    HANDLE     requestEvent;
};
// The process's own link and the connections', with room for those closed
// to make room and still ending.
const int kMostLinks = 33;
const int kProcessLink = 0;

// Under the lock: a free link for a connection, or -1 when all are taken; and
// a link given back once its connection has ended (and dropped it).
int TakeLink();
void ReleaseLink(int link);
// This thread's calls go through `link` from now on.
void UseLink(int link);
// Under the lock: this thread's link, its number, and a link by number.
EmulatorLink *ThisLink();
int ThisLinkNumber();
EmulatorLink *LinkNumbered(int link);

// A new connection: calls are numbered from 1 again, nothing written yet.
void ResetLink();
// This thread's link goes down: every handle it opened is dead.
void DropLink();

// Time the link takes: a latency per call and the bandwidth for `bytes`.
// Called outside the lock, and it sleeps outside it.
void Pace(DWORD bytes);
// Under the lock: counts the call and decides whether the link carries it. A
// hung link keeps the caller forever (without the lock); a dropped link and a
// chosen failing call refuse it with `error`.
BOOL Admit(const char *name, DWORD *error);

// How many of `count` bytes the link lets a write carry: past the write-fail
// limit the write fails (`fails`) after writing up to it, past the short-write
// limit it writes up to it and succeeds.
DWORD BytesTheLinkWrites(DWORD count, BOOL *fails);
void CountWrittenBytes(DWORD bytes);

#endif
