#include "system_hash.h"

BOOL BeginSha256(SystemSha256 *hash)
{
    hash->provider = 0;
    hash->hash = 0;
    if (!CryptAcquireContextW(&hash->provider, NULL, NULL, PROV_RSA_AES,
                              CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return FALSE;
    if (CryptCreateHash(hash->provider, CALG_SHA_256, 0, 0, &hash->hash)) return TRUE;
    AbandonSha256(hash);
    return FALSE;
}

BOOL AddToSha256(SystemSha256 *hash, const void *bytes, DWORD size)
{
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
    if (hash->provider) CryptReleaseContext(hash->provider, 0);
    hash->hash = 0;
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
