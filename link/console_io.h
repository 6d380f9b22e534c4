// The link manager's console: its lines out, and the password in without echo.
#ifndef LINK_CONSOLE_IO_H
#define LINK_CONSOLE_IO_H

#include <winsock2.h>
#include <windows.h>

#include "password_answer.h"

typedef WCHAR PasswordText[kMostPasswordChars + 1];

enum PasswordOutcome { kPasswordGiven, kPasswordNoInput, kPasswordTooLong, kPasswordQuit,
                       kPasswordDeviceGone };

// Finds out whether standard input and output are consoles and starts the
// thread that reads standard input. `quit` is set when the input ends (input
// that is not a console only: a console ends with Ctrl+C).
void StartConsoleIo(HANDLE quit);
// Gives the console its own mode back (echo on) before the program ends.
void RestoreConsole();

// One line (UTF-8) to standard output, whole, even from several threads.
void SayLine(const char *format, ...);

// Shows `prompt` and reads one line without echoing it, while watching
// `device` for closing. The password never leaves `password` and the caller
// wipes it; nothing of it is echoed or written anywhere.
PasswordOutcome AskPassword(const char *prompt, SOCKET device, PasswordText password,
                            int *chars);

#endif
