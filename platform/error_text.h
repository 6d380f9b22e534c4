// An error code as a message shows it to a user: the system's words for it
// and its number, "Access denied, error 5"; the number alone, "error 10048",
// where the system has no words for it.
#ifndef SETUP_ERROR_TEXT_H
#define SETUP_ERROR_TEXT_H

#include <windows.h>

#include <stddef.h>

// Formed in `text` (cut to `size`), which it returns.
const char *ErrorText(DWORD error, char *text, size_t size);

#endif
