// The gate every emulated call passes: the one lock over all of the
// emulator's state, the numbering of calls, the time a call takes on the
// link, and the faults the profile plays on it (hang, drop, chosen calls
// failing, write faults).
#ifndef EMULATOR_CALL_GATE_H
#define EMULATOR_CALL_GATE_H

#include <windows.h>

void InitCallGate();
void DeleteCallGate();
void Lock();
void Unlock();

// Whether the link is up; a new connection request or the end of one starts a
// new generation, so a completion meant for an older request is dropped.
extern BOOL g_connected;
extern LONG g_generation;

// A new connection: calls are numbered from 1 again, nothing written yet.
void ResetLink();
// The link goes down: every handle is dead.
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

// Under the lock, after the call was served: how long the tester's pause at
// this call may last, or 0 when there is none (pause_at_call).
DWORD PauseDue();
// Outside the lock: signals the event "Local\pspc-pause-<process id>-reached"
// and waits at most `waitMs` for "Local\pspc-pause-<process id>-answered",
// so that a test does its part exactly at this call.
void PauseForTester(DWORD waitMs);

#endif
