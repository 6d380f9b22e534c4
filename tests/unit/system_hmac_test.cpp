// The system's HMAC-SHA-256 against RFC 4231's test cases, and its random
// bytes, which the relay's token and challenges are made of.
#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>

#include "crypto/system_hmac.h"
#include "crypto/system_random.h"

namespace {

std::string Hex(const BYTE *bytes, DWORD size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (DWORD i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

std::string Bytes(const char *hex)
{
    std::string bytes;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) bytes.push_back(static_cast<char>(stoi(std::string(hex + i, 2), nullptr, 16)));
    return bytes;
}

// Cases 1 to 7 (case 5's MAC is published cut to 128 bits); 6 and 7 take a
// key longer than a block, which the keyed hash must hash first.
TEST(SystemHmacSha256, GivesThePublishedMacs)
{
    std::string large =
        "This is a test using a larger than block-size key and a larger than block-size data. "
        "The key needs to be hashed before being used by the HMAC algorithm.";
    struct { const char *name; std::string key, data; const char *mac; } cases[] = {
        {"case 1", std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"case 2", "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"case 3", std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"case 4", Bytes("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"case 5", std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
        {"case 6", std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"case 7", std::string(131, '\xaa'), large,
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto &c : cases) {
        BYTE mac[kHmacSha256Bytes];
        ASSERT_TRUE(SystemHmacSha256(c.key.data(), static_cast<DWORD>(c.key.size()), c.data.data(),
                                     static_cast<DWORD>(c.data.size()), mac))
            << c.name;
        std::string want = c.mac;
        EXPECT_EQ(Hex(mac, kHmacSha256Bytes).substr(0, want.size()), want) << c.name;
    }
}

// Not a test of randomness: that the bytes are filled, and differ from one
// call to the next as 32 random bytes always do.
TEST(SystemRandomBytes, FillsEveryByteAndNeverRepeats)
{
    std::set<std::string> seen;
    BYTE anyBits[32] = {};
    for (int i = 0; i < 64; ++i) {
        BYTE bytes[32];
        memset(bytes, 0, sizeof(bytes));
        ASSERT_TRUE(SystemRandomBytes(bytes, sizeof(bytes)));
        EXPECT_TRUE(seen.insert(Hex(bytes, sizeof(bytes))).second) << "the same 32 bytes twice";
        for (int b = 0; b < 32; ++b) anyBits[b] |= bytes[b];
    }
    for (int b = 0; b < 32; ++b) EXPECT_NE(anyBits[b], 0) << "byte " << b << " was never written";
}

}  // namespace
