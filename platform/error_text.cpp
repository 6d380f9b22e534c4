#include "error_text.h"

#include <stdio.h>
#include <string.h>

const char *ErrorText(DWORD error, char *text, size_t size)
{
    char words[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                  NULL, error, 0, words, sizeof(words), NULL);
    // The system ends its sentence with a full stop and a blank or a line end.
    while (length && strchr(" .\r\n", words[length - 1])) --length;
    if (length) snprintf(text, size, "%.*s, error %lu", static_cast<int>(length), words, error);
    else snprintf(text, size, "error %lu", error);
    return text;
}
