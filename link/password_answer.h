// The answer a locked device takes is the connection manager's password form
// (protocol/connection_manager.h); what the link manager adds is the wiping of
// every copy of the password once used.
#ifndef LINK_PASSWORD_ANSWER_H
#define LINK_PASSWORD_ANSWER_H

#include <windows.h>

#include "../protocol/connection_manager.h"

// What a locked device may send, between two looks, while it waits for its
// password's answer (it has nothing to say then) before it counts as flooding.
const DWORD kMostBytesWhileAsked = 4096;

// Overwrites a secret so that no copy of it stays behind in memory.
void WipeSecret(void *secret, size_t size);

#endif
