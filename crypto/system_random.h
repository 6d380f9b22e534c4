// Random bytes from the system's generator (BCrypt's preferred one), for the
// relay's token and challenges.
#ifndef CRYPTO_SYSTEM_RANDOM_H
#define CRYPTO_SYSTEM_RANDOM_H

#include <windows.h>

// `size` random bytes in `bytes`; FALSE when the system gave none.
BOOL SystemRandomBytes(void *bytes, DWORD size);

#endif
