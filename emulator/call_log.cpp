#include "emulator.h"

#include <stdio.h>
#include <string.h>

namespace {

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
    return static_cast<unsigned long long>(now.QuadPart - s_start.QuadPart) * 1000000ull /
           static_cast<unsigned long long>(s_frequency.QuadPart);
}

}  // namespace

void OpenCallLog(const WCHAR *logPath)
{
    CloseCallLog();
    s_log = CreateFileW(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    QueryPerformanceFrequency(&s_frequency);
    QueryPerformanceCounter(&s_start);
    s_sequence = 0;
}

void FlushCallLog()
{
    if (s_log != INVALID_HANDLE_VALUE && s_length > 0) {
        DWORD written;
        WriteFile(s_log, s_buffer, s_length, &written, NULL);
    }
    s_length = 0;
}

void CloseCallLog()
{
    FlushCallLog();
    if (s_log != INVALID_HANDLE_VALUE) CloseHandle(s_log);
    s_log = INVALID_HANDLE_VALUE;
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
    if (s_length + length > static_cast<int>(sizeof(s_buffer))) FlushCallLog();
    memcpy(s_buffer + s_length, line, length);
    s_length += length;
    bool blockTransfer = !strcmp(name, "CeWriteFile") || !strcmp(name, "CeReadFile");
    if (!blockTransfer) FlushCallLog();
}

void PathForLog(const WCHAR *path, char *out, int size)
{
    if (!path) {
        snprintf(out, size, "(null)");
        return;
    }
    int used = 0;
    for (const WCHAR *p = path; *p && used < size - 8; ++p) {
        if (*p < 32) {
            used += snprintf(out + used, size - used, "\\x%02X", static_cast<unsigned>(*p));
        } else {
            int n = WideCharToMultiByte(CP_UTF8, 0, p, 1, out + used, size - used - 1, NULL, NULL);
            if (n <= 0) break;
            used += n;
        }
    }
    out[used] = '\0';
}
