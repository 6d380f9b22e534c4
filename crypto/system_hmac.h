// HMAC-SHA-256 from the system's crypto library (BCrypt, which every Windows
// since Vista has, and Wine too): nothing of the hash or of the keyed
// construction is written here. The relay's proofs are made with it.
#ifndef CRYPTO_SYSTEM_HMAC_H
#define CRYPTO_SYSTEM_HMAC_H

#include <windows.h>

const DWORD kHmacSha256Bytes = 32;

// The HMAC-SHA-256 of `message` under `key` in `mac`; FALSE when the system
// could not make it, and `mac` is then all zero.
BOOL SystemHmacSha256(const void *key, DWORD keySize, const void *message, DWORD messageSize,
                      BYTE mac[kHmacSha256Bytes]);

#endif
