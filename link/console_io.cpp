// Console input and the password prompt. On a console the password is read
// key by key, never echoed and never part of the console's line history;
// from a pipe (a test, a script) it is a line of UTF-8 that is not echoed
// back either. Either way a thread of its own reads the input, and the thread
// that asks waits for its answer in quarter seconds, watching the device.
#include "console_io.h"

#include "protocol/wire_socket.h"

#include <string.h>

namespace {

// What a locked device may send, between two looks, while it waits for its
// password's answer (it has nothing to say then) before it counts as flooding.
const DWORD kMostBytesWhileAsked = 4096;

HANDLE s_stdin;
BOOL s_stdinIsConsole;
HANDLE s_quit;

// The pending password request, answered by the input's thread. Under
// s_inputLock: written by AskPassword and by the reader.
CRITICAL_SECTION s_inputLock;
BOOL s_passwordWanted;
LONG s_askSerial;          // which request is pending, so a line typed for one is not another's
const char *s_prompt;      // a console's reader shows it once the keys typed before are dropped
HANDLE s_askEvent;         // auto-reset: a console's reader is to start a line
HANDLE s_answerEvent;      // auto-reset: s_answer holds a line
PasswordText s_answer;
int s_answerChars;
PasswordOutcome s_answerOutcome;

// Room for a line: more than a password may have, so that an overlong one is seen.
const int kLineChars = kMostPasswordChars + 2;
// How often the asking thread looks at the device, and a console's reader at its keys.
const DWORD kWatchMs = 250;
const DWORD kKeyWaitMs = 100;

// The answer to request `serial`, when it is still the one pending.
void DeliverAnswer(LONG serial, const WCHAR *line, int chars, PasswordOutcome outcome)
{
    EnterCriticalSection(&s_inputLock);
    if (s_passwordWanted && (serial == 0 || serial == s_askSerial)) {
        s_passwordWanted = FALSE;
        s_answerOutcome = outcome;
        s_answerChars = 0;
        if (outcome == kPasswordGiven) {
            memcpy(s_answer, line, chars * sizeof(WCHAR));
            s_answer[chars] = 0;
            s_answerChars = chars;
        }
        SetEvent(s_answerEvent);
    }
    LeaveCriticalSection(&s_inputLock);
}

BOOL StillAsked(LONG serial)
{
    EnterCriticalSection(&s_inputLock);
    BOOL asked = s_passwordWanted && serial == s_askSerial;
    LeaveCriticalSection(&s_inputLock);
    return asked;
}

// A line with its line break taken off; FALSE at the end of input. *overlong
// is set when the line did not fit (the rest of it is read and dropped).
BOOL ReadPipeLine(WCHAR (&line)[kLineChars + 1], int *chars, BOOL *overlong)
{
    char bytes[kLineChars * 4];
    int count = 0;
    *overlong = FALSE;
    *chars = 0;
    for (;;) {
        char c;
        DWORD got = 0;
        if (!ReadFile(s_stdin, &c, 1, &got, NULL) || got == 0) {
            if (count == 0 && !*overlong) return FALSE;
            break;
        }
        if (c == '\n') break;
        if (count < static_cast<int>(sizeof(bytes)))
            bytes[count++] = c;
        else
            *overlong = TRUE;
    }
    if (count > 0 && bytes[count - 1] == '\r') --count;
    int n = count ? MultiByteToWideChar(CP_UTF8, 0, bytes, count, line, kLineChars) : 0;
    if (count && n == 0) *overlong = TRUE;
    *chars = n;
    WipeSecret(bytes, sizeof(bytes));
    return TRUE;
}

void HandLineOver(LONG serial, WCHAR (&line)[kLineChars + 1], int chars, BOOL overlong)
{
    if (overlong || chars > kMostPasswordChars)
        DeliverAnswer(serial, NULL, 0, kPasswordTooLong);
    else
        DeliverAnswer(serial, line, chars, kPasswordGiven);
    WipeSecret(line, sizeof(line));
}

// A pipe is read all the time, so that its end is seen; a line that comes
// while no password is asked for is dropped unread.
DWORD WINAPI ReadPipeLines(LPVOID)
{
    WCHAR line[kLineChars + 1];
    int chars = 0;
    BOOL overlong = FALSE;
    while (ReadPipeLine(line, &chars, &overlong)) HandLineOver(0, line, chars, overlong);
    DeliverAnswer(0, NULL, 0, kPasswordNoInput);
    SetEvent(s_quit);
    return 0;
}

// What a key typed at the password prompt does to the line. Only printable
// characters are taken: arrows and function keys have none, so nothing typed
// can recall an earlier line.
enum KeyEffect { kKeyIgnored, kKeyTaken, kKeyEnded };

KeyEffect TakeKey(WCHAR c, WCHAR (&line)[kLineChars + 1], int *chars, BOOL *overlong)
{
    if (c == L'\r' || c == L'\n') return kKeyEnded;
    if (c == L'\b' || c == 0x7F) {
        if (*chars > 0) line[--*chars] = 0;
        return kKeyTaken;
    }
    if (c == 0x15) {  // Ctrl+U: the line starts again
        WipeSecret(line, sizeof(line));
        *chars = 0;
        *overlong = FALSE;
        return kKeyTaken;
    }
    if (c < 0x20) return kKeyIgnored;
    if (*chars < kLineChars)
        line[(*chars)++] = c;
    else
        *overlong = TRUE;
    return kKeyTaken;
}

// Reads the console's keys as they come, without its line editing (which
// echoes, and keeps a history that Up would bring back), until Enter, the end
// of the program, or the request withdrawn (the device went).
void ReadConsoleLine(LONG serial)
{
    WCHAR line[kLineChars + 1] = {};
    int count = 0;
    BOOL overlong = FALSE;
    HANDLE waits[2] = {s_stdin, s_quit};
    while (StillAsked(serial)) {
        DWORD woke = WaitForMultipleObjects(2, waits, FALSE, kKeyWaitMs);
        if (woke == WAIT_OBJECT_0 + 1) break;
        if (woke == WAIT_TIMEOUT) continue;
        DWORD waiting = 0;
        INPUT_RECORD records[32];
        DWORD got = 0;
        if (woke == WAIT_FAILED || !GetNumberOfConsoleInputEvents(s_stdin, &waiting) ||
            (waiting && !ReadConsoleInputW(s_stdin, records, 32, &got))) {
            DeliverAnswer(serial, NULL, 0, kPasswordNoInput);
            break;
        }
        KeyEffect effect = kKeyIgnored;
        for (DWORD i = 0; i < got && effect != kKeyEnded; ++i) {
            const KEY_EVENT_RECORD &key = records[i].Event.KeyEvent;
            if (records[i].EventType != KEY_EVENT || !key.bKeyDown) continue;
            for (WORD n = 0; n < key.wRepeatCount && effect != kKeyEnded; ++n)
                effect = TakeKey(key.uChar.UnicodeChar, line, &count, &overlong);
        }
        WipeSecret(records, sizeof(records));
        if (effect != kKeyEnded) continue;
        HandLineOver(serial, line, count, overlong);
        break;
    }
    WipeSecret(line, sizeof(line));
}

// A console's reader: for each request, the keys typed before it are dropped,
// then the prompt shows and the line is read.
DWORD WINAPI ReadConsoleLines(LPVOID)
{
    HANDLE waits[2] = {s_askEvent, s_quit};
    for (;;) {
        DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 1000);
        if (woke == WAIT_TIMEOUT) continue;
        if (woke != WAIT_OBJECT_0) break;
        EnterCriticalSection(&s_inputLock);
        LONG serial = s_passwordWanted ? s_askSerial : 0;
        const char *prompt = s_prompt;
        LeaveCriticalSection(&s_inputLock);
        if (!serial) continue;
        FlushConsoleInputBuffer(s_stdin);
        SayText(prompt);
        ReadConsoleLine(serial);
    }
    return 0;
}

}  // namespace

void StartConsoleIo(HANDLE quit)
{
    InitializeCriticalSection(&s_inputLock);
    s_quit = quit;
    s_answerEvent = CreateEventW(NULL, FALSE, FALSE, NULL);
    s_askEvent = CreateEventW(NULL, FALSE, FALSE, NULL);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    StartConsoleOut(out, GetConsoleMode(out, &mode));
    s_stdin = GetStdHandle(STD_INPUT_HANDLE);
    if (s_stdin == NULL || s_stdin == INVALID_HANDLE_VALUE) return;
    DWORD inputMode = 0;
    s_stdinIsConsole = GetConsoleMode(s_stdin, &inputMode);
    if (s_stdinIsConsole) {
        // Under Wine in a terminal, the console takes the terminal over (no
        // echo, no line discipline) only once the program first peeks at or
        // waits on its input (counting the waiting keys is not enough); until
        // then the terminal itself echoes what is typed. Peek now, long
        // before any prompt, so that a password typed the moment the prompt
        // shows is never on the screen. Nothing is taken from the input.
        INPUT_RECORD first;
        DWORD seen = 0;
        PeekConsoleInputW(s_stdin, &first, 1, &seen);
        WipeSecret(&first, sizeof(first));
    }
    HANDLE reader = CreateThread(NULL, 0, s_stdinIsConsole ? ReadConsoleLines : ReadPipeLines, NULL, 0, NULL);
    if (reader) CloseHandle(reader);
}

BOOL DeviceGoneWhileAsked(SOCKET device)
{
    return PeerGoneOrFlooding(device, kMostBytesWhileAsked);
}

PasswordOutcome AskPassword(const char *prompt, SOCKET device, PasswordText password,
                            int *chars)
{
    *chars = 0;
    password[0] = 0;
    if (s_stdin == NULL || s_stdin == INVALID_HANDLE_VALUE) return kPasswordNoInput;
    EnterCriticalSection(&s_inputLock);
    ResetEvent(s_answerEvent);
    s_passwordWanted = TRUE;
    if (++s_askSerial == 0) ++s_askSerial;
    s_prompt = prompt;
    LeaveCriticalSection(&s_inputLock);
    // A console's reader shows the prompt once it has dropped the keys typed
    // before it; a pipe's lines are read all the time.
    if (s_stdinIsConsole)
        SetEvent(s_askEvent);
    else
        SayText(prompt);
    HANDLE waits[2] = {s_answerEvent, s_quit};
    PasswordOutcome outcome = kPasswordQuit;
    for (;;) {
        DWORD woke = WaitForMultipleObjects(2, waits, FALSE, kWatchMs);
        if (woke == WAIT_OBJECT_0) {
            EnterCriticalSection(&s_inputLock);
            outcome = s_answerOutcome;
            if (outcome == kPasswordGiven) {
                memcpy(password, s_answer, (s_answerChars + 1) * sizeof(WCHAR));
                *chars = s_answerChars;
            }
            WipeSecret(s_answer, sizeof(s_answer));
            LeaveCriticalSection(&s_inputLock);
            break;
        }
        if (woke != WAIT_TIMEOUT) break;
        if (DeviceGoneWhileAsked(device)) {
            outcome = kPasswordDeviceGone;
            break;
        }
    }
    EnterCriticalSection(&s_inputLock);
    s_passwordWanted = FALSE;
    LeaveCriticalSection(&s_inputLock);
    SayText("\n");
    return outcome;
}
