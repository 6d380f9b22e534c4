// The writer thread and its queue, and the tallies of refusals.
#include "console_out.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <deque>
#include <string>

namespace {

// Lines waiting for the terminal, at most: a few screens' worth, which the
// program's own lines never fill while the terminal reads.
const size_t kMostWaitingLines = 64;
// One line of a kind of refusal in this long, at most.
const ULONGLONG kRefusalWindowMs = 10000;
// How often the writer looks at the tallies when it has nothing to write.
const DWORD kWriterWakeMs = 250;

const char *const kRefusalSummaries[kRefusalKinds] = {
    "Relay: %lu more clients that did not prove the token were refused in the last 10 s.",
    "%lu more connections from addresses a PsPC may not dial in from were refused in the last 10 s (the "
    "last from %s).",
    "%lu more PsPCs were turned away in the last 10 s (the last at %s): one device at a time.",
    NULL,
};

struct RefusalTally {
    ULONGLONG lastSaid;  // when a line of this kind was last said; 0: never
    DWORD count;         // refusals since, not said yet
    char detail[64];     // the last one's
};

// Under s_lock: the queue, the count of lines lost since the last one that
// went in, the tallies; written by every thread that says something, read by
// the writer.
CRITICAL_SECTION s_lock;
std::deque<std::string> s_waiting;
DWORD s_lost;
RefusalTally s_tallies[kRefusalKinds];
// Set while nothing waits and the writer is not writing; reset by a line.
HANDLE s_drained;
HANDLE s_lineWaiting;  // auto-reset: a line went in
HANDLE s_out;
BOOL s_outIsConsole;
BOOL s_started;

void WriteOut(const std::string &text)
{
    DWORD written = 0;
    if (!s_outIsConsole) {
        WriteFile(s_out, text.data(), static_cast<DWORD>(text.size()), &written, NULL);
        return;
    }
    WCHAR wide[2048];
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide, 2048);
    if (n > 0) WriteConsoleW(s_out, wide, n, &written, NULL);
}

// Under s_lock. A prompt may take the last place; a line leaves it free.
void Enqueue(std::string text, BOOL isPrompt)
{
    size_t room = kMostWaitingLines - (isPrompt ? 0 : 1);
    size_t needed = s_waiting.size() + 1 + (s_lost ? 1 : 0);
    if (needed > room) {
        ++s_lost;
        return;
    }
    if (s_lost) {
        char note[128];
        snprintf(note, sizeof(note), "pspc-link: %lu lines were lost while the terminal did not read them.\n",
                 static_cast<unsigned long>(s_lost));
        s_waiting.push_back(note);
        s_lost = 0;
    }
    s_waiting.push_back(std::move(text));
    ResetEvent(s_drained);
    SetEvent(s_lineWaiting);
}

// Under s_lock: each kind whose window has passed with refusals in it is
// summed up; with `all`, every kind with refusals in it.
void SumUpRefusals(ULONGLONG now, BOOL all)
{
    for (int kind = 0; kind < kRefusalKinds; ++kind) {
        RefusalTally &tally = s_tallies[kind];
        if (tally.count == 0 || (!all && now - tally.lastSaid < kRefusalWindowMs)) continue;
        if (!kRefusalSummaries[kind]) {
            tally.count = 0;
            continue;
        }
        char line[256];
        int n = snprintf(line, sizeof(line) - 1, kRefusalSummaries[kind], static_cast<unsigned long>(tally.count),
                         tally.detail);
        if (n < 0) continue;
        if (n > static_cast<int>(sizeof(line)) - 2) n = sizeof(line) - 2;
        line[n++] = '\n';
        Enqueue(std::string(line, n), FALSE);
        tally.count = 0;
        tally.lastSaid = now;
    }
}

// The one thread that writes: it alone may wait on the terminal.
DWORD WINAPI WriteLines(LPVOID)
{
    for (;;) {
        WaitForSingleObject(s_lineWaiting, kWriterWakeMs);
        EnterCriticalSection(&s_lock);
        SumUpRefusals(GetTickCount64(), FALSE);
        for (;;) {
            if (s_waiting.empty()) {
                SetEvent(s_drained);
                break;
            }
            std::string text = std::move(s_waiting.front());
            s_waiting.pop_front();
            LeaveCriticalSection(&s_lock);
            WriteOut(text);
            EnterCriticalSection(&s_lock);
        }
        LeaveCriticalSection(&s_lock);
    }
}

}  // namespace

void StartConsoleOut(HANDLE out, BOOL isConsole)
{
    InitializeCriticalSection(&s_lock);
    s_drained = CreateEventW(NULL, TRUE, TRUE, NULL);
    s_lineWaiting = CreateEventW(NULL, FALSE, FALSE, NULL);
    s_out = out;
    s_outIsConsole = isConsole;
    HANDLE writer = s_drained && s_lineWaiting ? CreateThread(NULL, 0, WriteLines, NULL, 0, NULL) : NULL;
    if (writer) CloseHandle(writer);
    s_started = writer != NULL;
}

void SayText(const char *text)
{
    if (!s_started) return;
    EnterCriticalSection(&s_lock);
    Enqueue(text, TRUE);
    LeaveCriticalSection(&s_lock);
}

void SayLine(const char *format, ...)
{
    if (!s_started) return;
    char line[2048];
    va_list arguments;
    va_start(arguments, format);
    int n = vsnprintf(line, sizeof(line) - 1, format, arguments);
    va_end(arguments);
    if (n < 0) return;
    if (n > static_cast<int>(sizeof(line)) - 2) n = sizeof(line) - 2;
    line[n++] = '\n';
    EnterCriticalSection(&s_lock);
    Enqueue(std::string(line, n), FALSE);
    LeaveCriticalSection(&s_lock);
}

void SayRefusal(RefusalKind kind, const char *detail, const char *line)
{
    if (!s_started || kind < 0 || kind >= kRefusalKinds) return;
    ULONGLONG now = GetTickCount64();
    EnterCriticalSection(&s_lock);
    RefusalTally &tally = s_tallies[kind];
    if (tally.count == 0 && (tally.lastSaid == 0 || now - tally.lastSaid >= kRefusalWindowMs)) {
        tally.lastSaid = now;
        Enqueue(std::string(line) + "\n", FALSE);
    } else {
        ++tally.count;
        snprintf(tally.detail, sizeof(tally.detail), "%s", detail);
    }
    LeaveCriticalSection(&s_lock);
}

void SumUpRefusalsNow()
{
    if (!s_started) return;
    EnterCriticalSection(&s_lock);
    SumUpRefusals(GetTickCount64(), TRUE);
    LeaveCriticalSection(&s_lock);
}

void FlushConsoleOut(DWORD ms)
{
    if (s_started) WaitForSingleObject(s_drained, ms);
}
