/*
 * Computes an HMAC-SHA-256 in one call through BCrypt, opening and closing its own algorithm
 * provider each time, so calls share no state.
 */
#include "system_hmac.h"

#include <bcrypt.h>

BOOL SystemHmacSha256(const void *key, DWORD keySize, const void *message, DWORD messageSize,
                      BYTE mac[kHmacSha256Bytes])
{
    BCRYPT_ALG_HANDLE algorithm = NULL;
    // Both handles start null so the cleanup can tell how far the && chain got before its first
    // failure.
    BCRYPT_HASH_HANDLE hash = NULL;
    // The hash object lives in memory of the system's own: no buffer here.
    BOOL made = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, NULL,
                                                           BCRYPT_ALG_HANDLE_HMAC_FLAG)) &&
                BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, NULL, 0,
                                                static_cast<PUCHAR>(const_cast<void *>(key)), keySize, 0)) &&
                BCRYPT_SUCCESS(BCryptHashData(hash, static_cast<PUCHAR>(const_cast<void *>(message)),
                                              messageSize, 0)) &&
                BCRYPT_SUCCESS(BCryptFinishHash(hash, mac, kHmacSha256Bytes, 0));
    // The hash is destroyed before the algorithm provider it was created from is closed.
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!made) SecureZeroMemory(mac, kHmacSha256Bytes);
    return made;
}
