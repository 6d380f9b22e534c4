// The link manager's console: its lines out, and the password in without echo.
#ifndef LINK_CONSOLE_IO_H
#define LINK_CONSOLE_IO_H

#include <winsock2.h>
#include <windows.h>

#include "console_out.h"
#include "protocol/connection_manager.h"
#include "secret.h"

typedef WCHAR PasswordText[kMostPasswordChars + 1];

enum PasswordOutcome { kPasswordGiven, kPasswordNoInput, kPasswordTooLong, kPasswordQuit,
                       kPasswordDeviceGone };

// Finds out whether standard input and output are consoles and starts the
// writer of the output (console_out.h). A console's terminal is taken over at
// once (see AskPassword). The input gets a thread of its own that reads it,
// so that no other thread ever waits on it; `quit` is set when a pipe's input
// ends (a console ends with Ctrl+C).
void StartConsoleIo(HANDLE quit);

// Shows `prompt` and waits for the input's thread to read one line without
// echoing it, while it watches `device` every quarter second (what the device
// sends meanwhile is dropped, so that a close behind it is seen; a flood drops
// the device); it may be called again for each prompt. On a console the keys
// are read one by one, so the line is in no history that Up could bring back,
// and keys typed before the prompt are dropped. The password never leaves
// `password` and the caller wipes it; nothing of it is echoed or written
// anywhere.
PasswordOutcome AskPassword(const char *prompt, SOCKET device, PasswordText password,
                            int *chars);
// Whether the device went while its password was asked for: it closed, or it
// sent more than a device that waits for its answer may send. What it sent
// is dropped.
BOOL DeviceGoneWhileAsked(SOCKET device);

#endif
