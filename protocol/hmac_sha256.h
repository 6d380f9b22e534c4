// SHA-256 and HMAC-SHA-256, written from their public definitions (the secure
// hash standard and the keyed-hash construction), for the relay's proofs.
#ifndef PROTOCOL_HMAC_SHA256_H
#define PROTOCOL_HMAC_SHA256_H

#include <windows.h>

const DWORD kSha256Bytes = 32;
const DWORD kSha256BlockBytes = 64;

struct Sha256 {
    DWORD state[8];
    ULONGLONG length;   // bytes hashed so far
    BYTE block[kSha256BlockBytes];
    DWORD filled;       // bytes waiting in `block`
};

void Sha256Begin(Sha256 *hash);
void Sha256Add(Sha256 *hash, const void *bytes, DWORD size);
void Sha256End(Sha256 *hash, BYTE digest[kSha256Bytes]);

// HMAC-SHA-256 of `message` under `key` (any length: a key longer than a
// block is hashed first).
void HmacSha256(const void *key, DWORD keySize, const void *message, DWORD messageSize,
                BYTE mac[kSha256Bytes]);

#endif
