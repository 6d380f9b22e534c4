// The call log, calls.log in the device folder: one line per call,
// tab-separated, flushed at every call but the block reads and writes (those
// gather until the next other call or until the buffer is full).
#ifndef EMULATOR_CALL_LOG_H
#define EMULATOR_CALL_LOG_H

#include <windows.h>

// FALSE, with the last error set, when the log cannot be opened for appending.
BOOL OpenCallLog(const WCHAR *logPath);
void LogCall(const char *name, const char *arguments, const char *result, DWORD error);
void FlushCallLog();
void CloseCallLog();
// Why the device was refused or a call failed, where a tester looks first: a
// line of its own in the call log (when it is open) and on the standard error
// (when the process has one), there naming the device folder when `folder`.
void ReportProblem(const char *reason, const char *folder);

// What one call puts in its line: its arguments as tab-separated key=value
// fields, and its result with any further results.
struct CallText {
    char arguments[1400];
    char result[96];
};

// Appends one argument field, formatted; what does not fit is cut off.
void AddArgument(CallText *text, const char *format, ...);
// A device path as UTF-8, control characters and lone surrogates escaped.
void AddPathArgument(CallText *text, const char *key, const WCHAR *path);
void AddHandleArgument(CallText *text, HANDLE handle);
void SetResult(CallText *text, const char *format, ...);
void SetHandleResult(CallText *text, HANDLE handle);
const char *BoolText(BOOL value);

#endif
