// The provider's one session with the device: one relay connection from the
// connection request to CeRapiUninit. A thread of its own waits for the link
// manager to know a device and connects then; every call is one request and
// one reply, bounded in time; after any failure the session is closed and
// every later call fails at once.
#ifndef WIRE_SESSION_H
#define WIRE_SESSION_H

#include <windows.h>

#include <string>

#include "../platform/rapi_abi.h"

// How long one call may take, request and reply together. Above the setup's
// own watches over a hung link (5 and 10 s), which give up on a call and close
// the session first; this only keeps a call from ever waiting forever.
const DWORD kCallTimeoutMs = 15000;
// How often the connection request looks for the link manager's relay file.
const DWORD kRelayPollMs = 250;

void InitSession();
// Stores a new completion event in *init and starts looking for the relay;
// closes the previous session first.
void RequestSession(RAPIINIT *init);
// Closes the session at once, even while a call is waiting on it: the call
// then fails within a fraction of a second.
void EndSession();

// Calls are serialised: one request and its reply at a time, whichever thread.
void EnterCall();
void LeaveCall();
// Under EnterCall: sends the frame and receives the reply's payload; FALSE
// (and the session closed) when either fails.
BOOL ExchangeWithDevice(const std::string &request, std::string *reply);
// Under EnterCall: the reply did not check; the session cannot be trusted.
void BreakSession();

#endif
