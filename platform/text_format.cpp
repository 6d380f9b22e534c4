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
    return needed < size;
}
