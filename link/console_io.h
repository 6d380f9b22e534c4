// The link manager's console: its lines out, and the password in without echo.
#ifndef LINK_CONSOLE_IO_H
#define LINK_CONSOLE_IO_H

#include <winsock2.h>
#include <windows.h>

#include "password_answer.h"

typedef WCHAR PasswordText[kMostPasswordChars + 1];

enum PasswordOutcome { kPasswordGiven, kPasswordNoInput, kPasswordTooLong, kPasswordQuit,
                       kPasswordDeviceGone };

// Finds out whether standard input and output are consoles. A console's
// terminal is taken over at once (see AskPassword); other input gets the
// thread that reads it, and `quit` is set when it ends (a console ends with
// Ctrl+C).
void StartConsoleIo(HANDLE quit);

// One line (UTF-8) to standard output, whole, even from several threads.
void SayLine(const char *format, ...);

// Shows `prompt` and reads one line without echoing it, while watching
// `device` for closing; it may be called again for each prompt. On a console
// the keys are read one by one, so the line is in no history that Up could
// bring back, and keys typed before the prompt are dropped. The password
// never leaves `password` and the caller wipes it; nothing of it is echoed or
// written anywhere.
PasswordOutcome AskPassword(const char *prompt, SOCKET device, PasswordText password,
                            int *chars);

#endif
