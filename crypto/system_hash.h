// SHA-256 from the system's crypto library (CryptoAPI's AES provider, which
// every Windows since XP SP3 has, and Wine too): nothing of the hash is
// written here.
#ifndef CRYPTO_SYSTEM_HASH_H
#define CRYPTO_SYSTEM_HASH_H

#include <windows.h>
#include <wincrypt.h>

const DWORD kSha256Size = 32;

struct Sha256Digest {
    BYTE bytes[kSha256Size];
};

// One hash being made: begun, fed, then finished or abandoned. Every call
// reports failure by FALSE; a failed hash is finished by abandoning it.
struct SystemSha256 {
    HCRYPTPROV provider;
    HCRYPTHASH hash;
};

BOOL BeginSha256(SystemSha256 *hash);
BOOL AddToSha256(SystemSha256 *hash, const void *bytes, DWORD size);
// Gives the digest and frees the hash, whatever it returns.
BOOL FinishSha256(SystemSha256 *hash, Sha256Digest *digest);
void AbandonSha256(SystemSha256 *hash);

// The digest of one buffer.
BOOL Sha256Of(const void *bytes, DWORD size, Sha256Digest *digest);

#endif
