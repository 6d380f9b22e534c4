// Console output and the password prompt. On a console the password is read
// with echo turned off; from a pipe (a test, a script) it is a line of UTF-8
// that is not echoed back either.
#include "console_io.h"

#include "wire/wire_socket.h"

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

// The pending password request; the input thread answers it under s_inputLock.
CRITICAL_SECTION s_inputLock;
BOOL s_passwordWanted;
HANDLE s_wantedEvent;  // auto-reset: the console reader starts a read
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

BOOL ReadConsoleLine(WCHAR (&line)[kLineChars + 1], int *chars, BOOL *overlong)
{
    *chars = 0;
    *overlong = FALSE;
    WCHAR piece[kLineChars + 2];
    for (;;) {
        DWORD got = 0;
        if (!ReadConsoleW(s_stdin, piece, kLineChars + 2, &got, NULL) || got == 0) {
            SecureZeroMemory(piece, sizeof(piece));
            return FALSE;
        }
        BOOL ended = got > 0 && piece[got - 1] == L'\n';
        DWORD keep = got;
        while (keep > 0 && (piece[keep - 1] == L'\n' || piece[keep - 1] == L'\r')) --keep;
        for (DWORD i = 0; i < keep; ++i) {
            if (*chars < kLineChars)
                line[(*chars)++] = piece[i];
            else
                *overlong = TRUE;
        }
        if (ended) break;
    }
    SecureZeroMemory(piece, sizeof(piece));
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

// The console's mode while a password is read: whole lines, no echo.
DWORD PasswordInputMode()
{
    return (s_savedInputMode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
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

// A console is read only while a password is asked for, with echo off; the
// Enter that ends the line is not echoed either, so a line break follows.
DWORD WINAPI ReadConsoleLines(LPVOID)
{
    HANDLE waits[2] = {s_wantedEvent, s_quit};
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
        EnterCriticalSection(&s_inputLock);
        BOOL wanted = s_passwordWanted;
        LeaveCriticalSection(&s_inputLock);
        if (!wanted) continue;
        SetConsoleMode(s_stdin, PasswordInputMode());
        WCHAR line[kLineChars + 1];
        int chars = 0;
        BOOL overlong = FALSE;
        BOOL read = ReadConsoleLine(line, &chars, &overlong);
        SetConsoleMode(s_stdin, s_savedInputMode);
        WriteRaw("\n");
        if (read)
            HandLineOver(line, chars, overlong);
        else
            DeliverAnswer(NULL, 0, kPasswordNoInput);
        SecureZeroMemory(line, sizeof(line));
    }
    return 0;
}

}  // namespace

void StartConsoleIo(HANDLE quit)
{
    InitializeCriticalSection(&s_outputLock);
    InitializeCriticalSection(&s_inputLock);
    s_quit = quit;
    s_wantedEvent = CreateEventW(NULL, FALSE, FALSE, NULL);
    s_answerEvent = CreateEventW(NULL, FALSE, FALSE, NULL);
    s_stdout = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    s_stdoutIsConsole = GetConsoleMode(s_stdout, &mode);
    s_stdin = GetStdHandle(STD_INPUT_HANDLE);
    if (s_stdin == NULL || s_stdin == INVALID_HANDLE_VALUE) return;
    s_stdinIsConsole = GetConsoleMode(s_stdin, &s_savedInputMode);
    HANDLE reader = CreateThread(NULL, 0, s_stdinIsConsole ? ReadConsoleLines : ReadPipeLines,
                                 NULL, 0, NULL);
    if (reader) CloseHandle(reader);
}

void RestoreConsole()
{
    if (s_stdinIsConsole) SetConsoleMode(s_stdin, s_savedInputMode);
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
    EnterCriticalSection(&s_inputLock);
    ResetEvent(s_answerEvent);
    s_passwordWanted = TRUE;
    LeaveCriticalSection(&s_inputLock);
    // Echo goes off before the prompt shows: a password typed or pasted the
    // moment the prompt appears is never shown.
    if (s_stdinIsConsole) SetConsoleMode(s_stdin, PasswordInputMode());
    WriteRaw(prompt);
    SetEvent(s_wantedEvent);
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
    // The console's reader ends the prompt's line itself, once the Enter is read.
    if (!s_stdinIsConsole) WriteRaw("\n");
    return outcome;
}
