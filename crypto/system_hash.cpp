/*
 * Streams bytes through a CryptoAPI SHA-256 hash object: begin creates it on a provider handle
 * shared by the whole process, add feeds it, and finish or abandon destroys it. A successful begin
 * needs one of those two afterwards, or the hash handle leaks.
 */
#include "system_hash.h"

namespace {

// One context for the process, acquired once: acquiring one costs far more
// than hashing a record. Kept until the process ends.
volatile LONG_PTR s_provider;

HCRYPTPROV SharedProvider()
{
    HCRYPTPROV provider = static_cast<HCRYPTPROV>(s_provider);
    if (provider) return provider;
    if (!CryptAcquireContextW(&provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return 0;
    // Two threads can both see zero and acquire; the exchange stores only the first handle, and
    // the loser gets that one back to use.
    LONG_PTR earlier = InterlockedCompareExchange(&s_provider, static_cast<LONG_PTR>(provider), 0);
    if (earlier == 0) return provider;
    CryptReleaseContext(provider, 0);   // another thread's came first
    return static_cast<HCRYPTPROV>(earlier);
}

}  // namespace

BOOL BeginSha256(SystemSha256 *hash)
{
    hash->provider = SharedProvider();
    hash->hash = 0;
    if (!hash->provider) return FALSE;
    return CryptCreateHash(hash->provider, CALG_SHA_256, 0, 0, &hash->hash);
}

BOOL AddToSha256(SystemSha256 *hash, const void *bytes, DWORD size)
{
    // Zero bytes succeed without reaching CryptHashData, so bytes may then be null.
    return size == 0 || CryptHashData(hash->hash, static_cast<const BYTE *>(bytes), size, 0);
}

BOOL FinishSha256(SystemSha256 *hash, Sha256Digest *digest)
{
    DWORD size = kSha256Size;
    BOOL done = CryptGetHashParam(hash->hash, HP_HASHVAL, digest->bytes, &size, 0) &&
                size == kSha256Size;
    AbandonSha256(hash);
    return done;
}

void AbandonSha256(SystemSha256 *hash)
{
    if (hash->hash) CryptDestroyHash(hash->hash);
    hash->hash = 0;
    // Only forgotten, not released: other hashes still use the shared provider.
    hash->provider = 0;
}

BOOL Sha256Of(const void *bytes, DWORD size, Sha256Digest *digest)
{
    SystemSha256 hash;
    if (!BeginSha256(&hash)) return FALSE;
    if (!AddToSha256(&hash, bytes, size)) {
        AbandonSha256(&hash);
        return FALSE;
    }
    return FinishSha256(&hash, digest);
}
