/*
 * Zeroes a caller's buffer in place, for secrets already used.
 */
#include "password_answer.h"

void WipeSecret(void *secret, size_t size)
{
    // A plain memset before the buffer dies could be optimised away.
    SecureZeroMemory(secret, size);
}
