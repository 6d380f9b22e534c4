// The call log: its file and buffer, and the forms the fields of a line take.
#include "call_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Builds one tab-separated line per call in a shared buffer and appends it to the log file. A
// caller collects the fields in a CallText through AddArgument and SetResult and their variants,
// then hands the texts to LogCall, which numbers and times the line. Block reads and writes stay
// in the buffer until another call, a full buffer or a close flushes it, so logging disturbs a
// transfer's timing little. Nothing here locks, so callers must take turns.
const int kPathTextSize = 600;

HANDLE s_log = INVALID_HANDLE_VALUE;
char s_buffer[64 * 1024];
int s_length;
unsigned s_sequence;
LARGE_INTEGER s_start;
LARGE_INTEGER s_frequency;

// Microseconds since the log was opened, so a benchmark can time a transfer.
unsigned long long ElapsedMicroseconds()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // Multiplied before dividing to keep the fraction of a second: 25 ticks at 10000000 a second
    // give 2 us, where dividing first would give 0. The frequency is set by OpenCallLog, and
    // LogCall returns before this when no log is open.
    return static_cast<unsigned long long>(now.QuadPart - s_start.QuadPart) * 1000000ull /
           static_cast<unsigned long long>(s_frequency.QuadPart);
}

BOOL IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
BOOL IsLowSurrogate(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The UTF-8 (or escape) of the character at `p` into `piece`; returns its
// length and sets the code units it took (2 for a surrogate pair).
int CharacterForLog(const WCHAR *p, char *piece, int size, int *units)
{
    *units = IsHighSurrogate(p[0]) && IsLowSurrogate(p[1]) ? 2 : 1;
    // A tab in a path becomes \x09, so control characters can't split a field or a line.
    if (p[0] < 32) return snprintf(piece, size, "\\x%02X", static_cast<unsigned>(p[0]));
    if (*units == 1 && (IsHighSurrogate(p[0]) || IsLowSurrogate(p[0])))
        return snprintf(piece, size, "\\u%04X", static_cast<unsigned>(p[0]));
    // Given an explicit length, this adds no NUL; the caller copies by the returned count, and 0
    // means failure.
    return WideCharToMultiByte(CP_UTF8, 0, p, *units, piece, size, NULL, NULL);
}

// A path as UTF-8 for the log, whole characters only.
void PathForLog(const WCHAR *path, char *out, int size)
{
    if (!path) {
        snprintf(out, size, "(null)");
        return;
    }
    int used = 0;
    for (const WCHAR *p = path; *p;) {
        char piece[8];
        int units = 1;
        int n = CharacterForLog(p, piece, sizeof(piece), &units);
        // Stops before a character that would leave no room for the NUL: with 598 of 600 bytes
        // used, a two-byte character is left out whole.
        if (n <= 0 || n >= static_cast<int>(sizeof(piece)) || used + n >= size) break;
        memcpy(out + used, piece, n);
        used += n;
        p += units;
    }
    out[used] = '\0';
}

void FormatInto(char *out, size_t size, const char *format, va_list arguments)
{
    vsnprintf(out, size, format, arguments);
    // Ends the text even where the runtime's vsnprintf leaves a full buffer without a NUL. `size`
    // must be at least 1.
    out[size - 1] = '\0';
}

}  // namespace

BOOL OpenCallLog(const WCHAR *logPath)
{
    // Lines still buffered belong to the log open until now, so they go out before the handle is
    // replaced.
    CloseCallLog();
    s_log = CreateFileW(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    // Kept across the counter calls, so the caller can read why the open failed.
    DWORD error = GetLastError();
    QueryPerformanceFrequency(&s_frequency);
    QueryPerformanceCounter(&s_start);
    s_sequence = 0;
    SetLastError(error);
    return s_log != INVALID_HANDLE_VALUE;
}

void FlushCallLog()
{
    if (s_log != INVALID_HANDLE_VALUE && s_length > 0) {
        DWORD written;
        WriteFile(s_log, s_buffer, s_length, &written, NULL);
    }
    // Emptied even with no log open or after a failed write: those lines are dropped, and the
    // buffer can't fill up for good.
    s_length = 0;
}

void CloseCallLog()
{
    FlushCallLog();
    if (s_log != INVALID_HANDLE_VALUE) CloseHandle(s_log);
    s_log = INVALID_HANDLE_VALUE;
}

void ReportProblem(const char *reason, const char *folder)
{
    char line[1024];
    int length = snprintf(line, sizeof(line), "%s\r\n", reason);
    if (s_log != INVALID_HANDLE_VALUE && length > 0 && length < static_cast<int>(sizeof(line))) {
        // Earlier calls still in the buffer go first, so the file keeps the order of events.
        FlushCallLog();
        DWORD written;
        WriteFile(s_log, line, length, &written, NULL);
    }
    HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
    if (standardError == NULL || standardError == INVALID_HANDLE_VALUE) return;
    if (folder) length = snprintf(line, sizeof(line), "rapi.dll: %s (device folder %s)\r\n", reason, folder);
    else length = snprintf(line, sizeof(line), "rapi.dll: %s\r\n", reason);
    if (length < 0) return;
    // snprintf returns the length the whole text would have had, so a cut line is brought back to
    // what the array really holds.
    if (length >= static_cast<int>(sizeof(line))) length = sizeof(line) - 1;
    DWORD written;
    WriteFile(standardError, line, length, &written, NULL);
}

void LogCall(const char *name, const char *arguments, const char *result, DWORD error)
{
    if (s_log == INVALID_HANDLE_VALUE) return;
    char line[2048];
    int length = snprintf(line, sizeof(line), "%u\t%llu\t%lu\t%s\t%s\t=> %s\terr=%lu\r\n",
                          ++s_sequence, ElapsedMicroseconds(), GetCurrentThreadId(), name,
                          arguments, result, error);
    if (length < 0) return;
    if (length >= static_cast<int>(sizeof(line))) length = sizeof(line) - 1;
    // A line is at most 2047 bytes, so it always fits once the buffer is empty.
    if (s_length + length > static_cast<int>(sizeof(s_buffer))) FlushCallLog();
    memcpy(s_buffer + s_length, line, length);
    s_length += length;
    bool blockTransfer = !strcmp(name, "CeWriteFile") || !strcmp(name, "CeReadFile");
    if (!blockTransfer) FlushCallLog();
}

void AddArgument(CallText *text, const char *format, ...)
{
    size_t used = strlen(text->arguments);
    // Separates this field from the one before; the first gets no tab. When the text is full, no
    // tab is added and the format below gets one byte, just enough for the NUL. `arguments` must
    // already be a terminated string, empty at the start.
    if (used && used + 1 < sizeof(text->arguments)) text->arguments[used++] = '\t';
    va_list arguments;
    va_start(arguments, format);
    FormatInto(text->arguments + used, sizeof(text->arguments) - used, format, arguments);
    va_end(arguments);
}

void AddPathArgument(CallText *text, const char *key, const WCHAR *path)
{
    char pathText[kPathTextSize];
    PathForLog(path, pathText, sizeof(pathText));
    AddArgument(text, "%s=%s", key, pathText);
}

void AddHandleArgument(CallText *text, HANDLE handle)
{
    AddArgument(text, "handle=0x%08lX", static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(handle)));
}

void SetResult(CallText *text, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    FormatInto(text->result, sizeof(text->result), format, arguments);
    va_end(arguments);
}

void SetHandleResult(CallText *text, HANDLE handle)
{
    SetResult(text, "0x%08lX", static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(handle)));
}

const char *BoolText(BOOL value) { return value ? "1" : "0"; }
