// Console output and the password prompt. On a console the password is read
// key by key, never echoed and never part of the console's line history;
// from a pipe (a test, a script) it is a line of UTF-8 that is not echoed
// back either.
#include "console_io.h"

#include "protocol/wire_socket.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

CRITICAL_SECTION s_outputLock;
HANDLE s_stdout;
BOOL s_stdoutIsConsole;
HANDLE s_stdin;
BOOL s_stdinIsConsole;
DWORD s_savedInputMode;
HANDLE s_quit;

// The pending password request; the pipe's reader answers it under s_inputLock.
CRITICAL_SECTION s_inputLock;
BOOL s_passwordWanted;
HANDLE s_answerEvent;  // auto-reset: s_answer holds a line
PasswordText s_answer;
int s_answerChars;
PasswordOutcome s_answerOutcome;

// Room for a line: more than a password may have, so that an overlong one is seen.
const int kLineChars = kMostPasswordChars + 2;

void WriteOut(const char *text, int length)
{
    if (length <= 0) return;
    DWORD written = 0;
    if (s_stdoutIsConsole) {
        WCHAR wide[2048];
        int n = MultiByteToWideChar(CP_UTF8, 0, text, length, wide, 2048);
        if (n > 0) WriteConsoleW(s_stdout, wide, n, &written, NULL);
    } else {
        WriteFile(s_stdout, text, length, &written, NULL);
    }
}

void WriteRaw(const char *text)
{
    EnterCriticalSection(&s_outputLock);
    WriteOut(text, static_cast<int>(strlen(text)));
    LeaveCriticalSection(&s_outputLock);
}

void DeliverAnswer(const WCHAR *line, int chars, PasswordOutcome outcome)
{
    EnterCriticalSection(&s_inputLock);
    if (s_passwordWanted) {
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
    SecureZeroMemory(bytes, sizeof(bytes));
    return TRUE;
}

void HandLineOver(WCHAR (&line)[kLineChars + 1], int chars, BOOL overlong)
{
    if (overlong || chars > kMostPasswordChars)
        DeliverAnswer(NULL, 0, kPasswordTooLong);
    else
        DeliverAnswer(line, chars, kPasswordGiven);
    SecureZeroMemory(line, sizeof(line));
}

// A pipe is read all the time, so that its end is seen; a line that comes
// while no password is asked for is dropped unread.
DWORD WINAPI ReadPipeLines(LPVOID)
{
    WCHAR line[kLineChars + 1];
    int chars = 0;
    BOOL overlong = FALSE;
    while (ReadPipeLine(line, &chars, &overlong)) HandLineOver(line, chars, overlong);
    DeliverAnswer(NULL, 0, kPasswordNoInput);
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
        SecureZeroMemory(line, sizeof(line));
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
// echoes, and keeps a history that Up would bring back), until Enter, the
// end of the program, or the device's close.
PasswordOutcome ReadConsolePassword(SOCKET device, PasswordText password, int *chars)
{
    WCHAR line[kLineChars + 1] = {};
    int count = 0;
    BOOL overlong = FALSE;
    PasswordOutcome outcome = kPasswordQuit;
    HANDLE waits[2] = {s_stdin, s_quit};
    for (;;) {
        DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 100);
        if (woke == WAIT_OBJECT_0 + 1) break;
        if (woke == WAIT_FAILED) {
            outcome = kPasswordNoInput;
            break;
        }
        DWORD waiting = 0;
        if (!GetNumberOfConsoleInputEvents(s_stdin, &waiting)) {
            outcome = kPasswordNoInput;
            break;
        }
        if (waiting == 0) {
            if (PeerClosed(device)) {
                outcome = kPasswordDeviceGone;
                break;
            }
            continue;
        }
        INPUT_RECORD records[32];
        DWORD got = 0;
        if (!ReadConsoleInputW(s_stdin, records, 32, &got)) {
            outcome = kPasswordNoInput;
            break;
        }
        KeyEffect effect = kKeyIgnored;
        for (DWORD i = 0; i < got && effect != kKeyEnded; ++i) {
            const KEY_EVENT_RECORD &key = records[i].Event.KeyEvent;
            if (records[i].EventType != KEY_EVENT || !key.bKeyDown) continue;
            for (WORD n = 0; n < key.wRepeatCount && effect != kKeyEnded; ++n)
                effect = TakeKey(key.uChar.UnicodeChar, line, &count, &overlong);
        }
        SecureZeroMemory(records, sizeof(records));
        if (effect != kKeyEnded) continue;
        if (overlong || count > kMostPasswordChars) {
            outcome = kPasswordTooLong;
        } else {
            memcpy(password, line, count * sizeof(WCHAR));
            password[count] = 0;
            *chars = count;
            outcome = kPasswordGiven;
        }
        break;
    }
    SecureZeroMemory(line, sizeof(line));
    WriteRaw("\n");
    return outcome;
}

}  // namespace

void StartConsoleIo(HANDLE quit)
{
    InitializeCriticalSection(&s_outputLock);
    InitializeCriticalSection(&s_inputLock);
    s_quit = quit;
    s_answerEvent = CreateEventW(NULL, FALSE, FALSE, NULL);
    s_stdout = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    s_stdoutIsConsole = GetConsoleMode(s_stdout, &mode);
    s_stdin = GetStdHandle(STD_INPUT_HANDLE);
    if (s_stdin == NULL || s_stdin == INVALID_HANDLE_VALUE) return;
    s_stdinIsConsole = GetConsoleMode(s_stdin, &s_savedInputMode);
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
        SecureZeroMemory(&first, sizeof(first));
        return;
    }
    HANDLE reader = CreateThread(NULL, 0, ReadPipeLines, NULL, 0, NULL);
    if (reader) CloseHandle(reader);
}

void SayLine(const char *format, ...)
{
    char line[2048];
    va_list arguments;
    va_start(arguments, format);
    int n = vsnprintf(line, sizeof(line) - 1, format, arguments);
    va_end(arguments);
    if (n < 0) return;
    if (n > static_cast<int>(sizeof(line)) - 2) n = sizeof(line) - 2;
    line[n++] = '\n';
    EnterCriticalSection(&s_outputLock);
    WriteOut(line, n);
    LeaveCriticalSection(&s_outputLock);
}

PasswordOutcome AskPassword(const char *prompt, SOCKET device, PasswordText password,
                            int *chars)
{
    *chars = 0;
    password[0] = 0;
    if (s_stdin == NULL || s_stdin == INVALID_HANDLE_VALUE) return kPasswordNoInput;
    if (s_stdinIsConsole) {
        // Keys typed before the prompt are not its answer.
        FlushConsoleInputBuffer(s_stdin);
        WriteRaw(prompt);
        return ReadConsolePassword(device, password, chars);
    }
    EnterCriticalSection(&s_inputLock);
    ResetEvent(s_answerEvent);
    s_passwordWanted = TRUE;
    LeaveCriticalSection(&s_inputLock);
    WriteRaw(prompt);
    HANDLE waits[2] = {s_answerEvent, s_quit};
    PasswordOutcome outcome = kPasswordQuit;
    for (;;) {
        DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 250);
        if (woke == WAIT_OBJECT_0) {
            EnterCriticalSection(&s_inputLock);
            outcome = s_answerOutcome;
            if (outcome == kPasswordGiven) {
                memcpy(password, s_answer, (s_answerChars + 1) * sizeof(WCHAR));
                *chars = s_answerChars;
            }
            SecureZeroMemory(s_answer, sizeof(s_answer));
            LeaveCriticalSection(&s_inputLock);
            break;
        }
        if (woke != WAIT_TIMEOUT) break;
        // Whatever the device sends while it waits is dropped, so that a
        // close behind it is seen; a device that floods is dropped.
        if (PeerGoneOrFlooding(device, kMostBytesWhileAsked)) {
            outcome = kPasswordDeviceGone;
            break;
        }
    }
    EnterCriticalSection(&s_inputLock);
    s_passwordWanted = FALSE;
    LeaveCriticalSection(&s_inputLock);
    WriteRaw("\n");
    return outcome;
}
