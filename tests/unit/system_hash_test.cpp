// The system's SHA-256 against the published vectors, fed whole and in pieces.
#include <gtest/gtest.h>

#include <string>

#include "crypto/system_hash.h"

namespace {

std::string Hex(const Sha256Digest &digest)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (BYTE b : digest.bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

TEST(SystemSha256, GivesThePublishedDigestsWholeAndInPieces)
{
    struct { std::string message; const char *digest; } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &c : cases) {
        Sha256Digest whole;
        ASSERT_TRUE(Sha256Of(c.message.data(), static_cast<DWORD>(c.message.size()), &whole));
        EXPECT_EQ(Hex(whole), c.digest) << c.message.size() << " bytes whole";
        SystemSha256 hash;
        ASSERT_TRUE(BeginSha256(&hash));
        for (size_t at = 0; at < c.message.size(); at += 4093) {
            DWORD piece = static_cast<DWORD>(std::min<size_t>(4093, c.message.size() - at));
            ASSERT_TRUE(AddToSha256(&hash, c.message.data() + at, piece));
        }
        Sha256Digest pieces;
        ASSERT_TRUE(FinishSha256(&hash, &pieces));
        EXPECT_EQ(Hex(pieces), c.digest) << c.message.size() << " bytes in pieces";
    }
}

}  // namespace
