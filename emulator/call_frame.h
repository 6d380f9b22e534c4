// The frame of every remote call of the emulated device but the two
// connection calls: the link's time and faults, the call log, the caller's
// last error. The eleven exports (exports.cpp) and the calls the device
// serves besides (device_calls.cpp) go through it alike.
#ifndef EMULATOR_CALL_FRAME_H
#define EMULATOR_CALL_FRAME_H

#include <windows.h>

#include "call_gate.h"
#include "call_log.h"

// One call through the link: the link's time, then under the lock the call is
// counted and admitted by the fault rules, `operate` runs (it sets the error
// when it fails), `describe` fills the log line's arguments and results beyond
// the default (1 or 0), the line is logged, and the error becomes the caller's
// last error.
template <typename Operate, typename Describe>
BOOL CallThroughLink(const char *name, DWORD bytes, Operate operate, Describe describe)
{
    Pace(bytes);
    Lock();
    DWORD error = 0;
    BOOL done = Admit(name, &error) && operate(&error);
    CallText text = {};
    SetResult(&text, "%s", BoolText(done));
    describe(&text, done);
    LogCall(name, text.arguments, text.result, error);
    Unlock();
    SetLastError(error);
    return done;
}

#endif
