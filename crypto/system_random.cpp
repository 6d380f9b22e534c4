/*
 * Reports BCryptGenRandom's NTSTATUS as a BOOL, with no algorithm handle to open or close.
 */
#include "system_random.h"

#include <bcrypt.h>

BOOL SystemRandomBytes(void *bytes, DWORD size)
{
    return BCRYPT_SUCCESS(BCryptGenRandom(NULL, static_cast<PUCHAR>(bytes), size,
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}
