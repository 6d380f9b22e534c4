/*
 * Both functions cut a text to fit a fixed buffer and report whether it came through whole, the
 * narrow one through vsnprintf and the wide one by walking the format itself; a size of 0 or less
 * writes nothing, not even a NUL.
 */
#include "text_format.h"

#include <stdarg.h>
#include <stdio.h>

BOOL FormatText(char *buffer, int size, const char *format, ...)
{
    if (size <= 0) return FALSE;
    va_list args;
    va_start(args, format);
    int needed = vsnprintf(buffer, size, format, args);
    va_end(args);
    if (needed < 0) {
        buffer[0] = '\0';
        return FALSE;
    }
    // `needed` leaves the NUL out, so 8 characters in a buffer of 8 count as cut.
    return needed < size;
}

BOOL FormatTextW(WCHAR *buffer, int size, const WCHAR *format, const WCHAR *const *texts, int count)
{
    if (size <= 0) return FALSE;
    int used = 0;
    int next = 0;
    BOOL whole = TRUE;
    auto put = [&](WCHAR c) {
        // One place stays free for the NUL put after the loop.
        if (used < size - 1) buffer[used++] = c;
        else whole = FALSE;
    };
    for (const WCHAR *f = format; *f; ++f) {
        if (f[0] == L'%' && f[1] == L'%') {
            put(L'%');
            ++f;
        } else if (f[0] == L'%' && f[1] == L's') {
            // A "%s" with no text left in `texts` becomes empty and does not count as a cut.
            for (const WCHAR *t = next < count ? texts[next] : L""; *t; ++t) put(*t);
            ++next;
            ++f;
        } else {
            put(*f);
        }
    }
    buffer[used] = L'\0';
    return whole;
}
