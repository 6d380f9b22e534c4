// SHA-256 (big-endian words, 64 rounds a 64-byte block, the length in bits at
// the end of the padding) and HMAC over it: H((K ^ opad) || H((K ^ ipad) || m)).
#include "hmac_sha256.h"

#include <string.h>

namespace {

const DWORD kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

DWORD RotateRight(DWORD value, int bits)
{
    // `bits` must be 1 to 31, since a shift by 32 is undefined; the calls here use 2 to 25.
    return (value >> bits) | (value << (32 - bits));
}

// Mixes one 64-byte block into the running state. The rounds work on copies a to h, and the state
// changes only at the end.
void HashBlock(Sha256 *hash, const BYTE *block)
{
    DWORD w[64];
    // The cast comes before the shift by 24 so that a top byte of 0x80 or more does not run into
    // the sign bit of an int.
    for (int i = 0; i < 16; ++i)
        w[i] = static_cast<DWORD>(block[4 * i]) << 24 | block[4 * i + 1] << 16 | block[4 * i + 2] << 8 |
               block[4 * i + 3];
    // This has to run upwards: w[i] needs w[i - 2], which from i = 18 on was itself made by this
    // loop.
    for (int i = 16; i < 64; ++i) {
        DWORD s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
        DWORD s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    DWORD a = hash->state[0], b = hash->state[1], c = hash->state[2], d = hash->state[3];
    DWORD e = hash->state[4], f = hash->state[5], g = hash->state[6], h = hash->state[7];
    for (int i = 0; i < 64; ++i) {
        DWORD s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
        DWORD choice = (e & f) ^ (~e & g);
        DWORD t1 = h + s1 + choice + kRoundConstants[i] + w[i];
        DWORD s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
        DWORD majority = (a & b) ^ (a & c) ^ (b & c);
        DWORD t2 = s0 + majority;
        // The values move down one place from h to a, each read before it is overwritten. t1 and
        // t2 are taken first because they need the old ones.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The rounds' result is added to the old state, not put in its place, so each block's outcome
    // depends on all blocks before it.
    hash->state[0] += a;
    hash->state[1] += b;
    hash->state[2] += c;
    hash->state[3] += d;
    hash->state[4] += e;
    hash->state[5] += f;
    hash->state[6] += g;
    hash->state[7] += h;
    // The schedule holds message words, and under HMAC the padded key. SecureZeroMemory is not
    // optimised away as a plain memset of a dying local may be.
    SecureZeroMemory(w, sizeof(w));
}

}  // namespace

// Needed before the first Sha256Add, and again after Sha256End, which leaves the state zeroed.
void Sha256Begin(Sha256 *hash)
{
    static const DWORD kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(hash->state, kInitial, sizeof(kInitial));
    hash->length = 0;
    hash->filled = 0;
}

// A message may come in pieces of any size with the same digest. Between calls `filled` stays
// below 64, because a full block is hashed at once.
void Sha256Add(Sha256 *hash, const void *bytes, DWORD size)
{
    const BYTE *at = static_cast<const BYTE *>(bytes);
    hash->length += size;
    while (size > 0) {
        // With 60 bytes waiting and 10 to add, the first turn takes 4 and hashes the block, and
        // the second leaves 6 waiting.
        DWORD take = kSha256BlockBytes - hash->filled;
        if (take > size) take = size;
        memcpy(hash->block + hash->filled, at, take);
        hash->filled += take;
        at += take;
        size -= take;
        if (hash->filled == kSha256BlockBytes) {
            HashBlock(hash, hash->block);
            hash->filled = 0;
        }
    }
}

void Sha256End(Sha256 *hash, BYTE digest[kSha256Bytes])
{
    // Taken before the padding goes in, because Sha256Add counts the padding into `length` too.
    ULONGLONG bits = hash->length * 8;
    // 72 bytes is the longest padding: with 56 waiting, `zeros` is 64 and the length takes 8 more.
    BYTE padding[kSha256BlockBytes + 8] = {0x80};
    // 0x80, zeros up to 56 bytes into a block, then the length in bits.
    DWORD zeros = (hash->filled < 56 ? 56 : 120) - hash->filled;
    // `zeros` counts the 0x80 byte as well. With 3 bytes waiting it is 53, and 3 + 53 + 8 fills
    // one block. The length goes in high byte first.
    for (int i = 0; i < 8; ++i) padding[zeros + i] = static_cast<BYTE>(bits >> (56 - 8 * i));
    // The padding ends exactly on a block boundary, so the last block is hashed inside this call
    // and the state is final.
    Sha256Add(hash, padding, zeros + 8);
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = static_cast<BYTE>(hash->state[i] >> 24);
        digest[4 * i + 1] = static_cast<BYTE>(hash->state[i] >> 16);
        digest[4 * i + 2] = static_cast<BYTE>(hash->state[i] >> 8);
        digest[4 * i + 3] = static_cast<BYTE>(hash->state[i]);
    }
    SecureZeroMemory(hash, sizeof(*hash));
}

void HmacSha256(const void *key, DWORD keySize, const void *message, DWORD messageSize,
                BYTE mac[kSha256Bytes])
{
    // Starts as zeros because a short key, or the 32-byte digest of a long one, must be followed
    // by zeros up to the block size.
    BYTE block[kSha256BlockBytes] = {};
    Sha256 hash;
    if (keySize > kSha256BlockBytes) {
        Sha256Begin(&hash);
        Sha256Add(&hash, key, keySize);
        Sha256End(&hash, block);
    } else {
        memcpy(block, key, keySize);
    }
    BYTE pad[kSha256BlockBytes];
    for (DWORD i = 0; i < kSha256BlockBytes; ++i) pad[i] = block[i] ^ 0x36;
    BYTE inner[kSha256Bytes];
    Sha256Begin(&hash);
    Sha256Add(&hash, pad, sizeof(pad));
    Sha256Add(&hash, message, messageSize);
    Sha256End(&hash, inner);
    for (DWORD i = 0; i < kSha256BlockBytes; ++i) pad[i] = block[i] ^ 0x5c;
    // The same object serves again: Sha256End wiped it and Sha256Begin sets it up anew.
    Sha256Begin(&hash);
    Sha256Add(&hash, pad, sizeof(pad));
    Sha256Add(&hash, inner, sizeof(inner));
    Sha256End(&hash, mac);
    // All three are derived from the key, so none is left on the stack.
    SecureZeroMemory(block, sizeof(block));
    SecureZeroMemory(pad, sizeof(pad));
    SecureZeroMemory(inner, sizeof(inner));
}
