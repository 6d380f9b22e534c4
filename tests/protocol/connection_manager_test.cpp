// The connection manager's layouts and the password form, both ways, against
// the transcript's bytes: what the device sends decodes to what it says, what
// each end puts is the transcript byte for byte.
#include <gtest/gtest.h>

#include "tests/link/link_packets.h"
#include "tests/protocol/transcript.h"
#include "protocol/connection_manager.h"

namespace {

// The pointer looks into the string itself, so it holds good only while that string lives
// unchanged; the tests keep each packet in a named variable for this reason.
const BYTE *At(const std::string &bytes)
{
    return reinterpret_cast<const BYTE *>(bytes.data());
}

DWORD SizeOf(const std::string &bytes)
{
    return static_cast<DWORD>(bytes.size());
}

// Passes the string's own size, so a packet cut with substr is judged by the bytes kept and not by
// what it says of itself.
BOOL Decode(const std::string &packet, DeviceInfo *info)
{
    return DecodeInfoPacket(At(packet), SizeOf(packet), info);
}

}  // namespace

TEST(ConnectionManager, EachHeaderIsWhatTheTranscriptSays)
{
    // The values sit on both sides of each limit: 1 to 35 is less than the 36 fixed bytes, 36 to
    // 511 is a packet's length, and 512 upward is a challenge. 0xFFFF01FF has the low half 511, so
    // a reader that looked at 16 bits alone would take it for a packet.
    struct { DWORD header; HeaderKind kind; } cases[] = {
        {0, kHeaderNothing},      {1, kHeaderTooShort},     {35, kHeaderTooShort},
        {36, kHeaderPacket},      {0x4c, kHeaderPacket},    {511, kHeaderPacket},
        {512, kHeaderChallenge},  {0x237, kHeaderChallenge}, {0xFFFF01FF, kHeaderChallenge},
    };
    for (const auto &c : cases) EXPECT_EQ(KindOfHeader(c.header), c.kind) << c.header;
    // The transcript's challenge both ways: read, it is the challenge of key
    // 0x37; the challenge of key 0x37 is its bytes.
    std::string row = Hex(kRowChallenge);
    WireSource source = SourceOver(row.data(), static_cast<DWORD>(row.size()));
    DWORD challenge = GetHeader(&source);
    // A header cut short also reads as 0, so this must hold before the value means anything.
    ASSERT_TRUE(SourceConsumed(&source));
    EXPECT_EQ(KindOfHeader(challenge), kHeaderChallenge);
    // The key is the low byte: 0x237 is 512 plus 0x37.
    EXPECT_EQ(ChallengeKey(challenge), 0x37);
    WireSink sink;
    EncodeHeader(&sink, ChallengeHeader(0x37));
    EXPECT_EQ(sink.bytes, row);
}

TEST(ConnectionManager, TheTranscriptsPacketReadsAndIsWrittenByteForByte)
{
    std::string packet = Hex(kRowPacket);
    // 36 fixed bytes, then 10 for "PsPC", 18 for "Palm PC2" and 12 for "Model", each with its
    // two-byte NUL, make 76.
    ASSERT_EQ(packet.size(), 76u);
    DeviceInfo info;
    ASSERT_TRUE(Decode(packet, &info));
    EXPECT_EQ(info.osMajor, 2);
    EXPECT_EQ(info.osMinor, 11);
    EXPECT_EQ(info.build, 0);
    EXPECT_EQ(info.processor, 4000);
    EXPECT_EQ(info.partnership[0], 0u);
    EXPECT_EQ(info.partnership[1], 0u);
    EXPECT_STREQ(info.name, L"PsPC");
    EXPECT_STREQ(info.platform, L"Palm PC2");
    EXPECT_STREQ(info.model, L"Model");
    // The guid is the packet's first 16 bytes as they stand. The version (02 0b) and the processor
    // (a0 0f, 4000) are read out of those same bytes, so the two views have to agree.
    EXPECT_EQ(memcmp(info.guid, packet.data(), 16), 0);

    WireSink sink;
    ASSERT_TRUE(EncodeInfoPacket(&sink, info));
    // The encoder puts the length word in front of the packet itself, where Decode takes the
    // packet without it.
    EXPECT_EQ(Shown(sink.bytes), Shown(Hex(kRowLength) + packet));

    // Strings that would make a packet of 512 bytes or more are not sent.
    for (int i = 0; i < 240; ++i) info.model[i] = L'm';
    // The model is now 482 bytes with its NUL; with the 64 bytes before it the packet would be
    // 546. As a header, a length of 512 or more would be read as a challenge.
    info.model[240] = 0;
    EXPECT_FALSE(EncodeInfoPacket(&sink, info));
}

TEST(ConnectionManager, APacketThatPointsOutsideItselfIsRefused)
{
    std::string good = InfoPacket();
    DWORD size = SizeOf(good);
    // An offset equal to the size leaves no room even for a NUL, and size - 1 leaves half a
    // character. 0xFFFFFFFF catches a bounds check whose addition wraps round. The cuts by 2 and
    // by 1 take away the last string's NUL, whole or in half.
    struct {
        const char *what;
        size_t field;     // offset of the u32 changed, or 0 for none
        DWORD value;
        size_t keep;      // bytes of the packet kept
    } cases[] = {
        {"shorter than the fixed fields", 0, 0, 0x23},
        {"name offset at the end", 24, size, size},
        {"name offset far past the end", 24, 0xFFFFFFFF, size},
        {"platform offset one byte before the end", 28, size - 1, size},
        {"model offset past the end", 32, size + 2, size},
        {"model without its NUL", 0, 0, size - 2},
        {"model's NUL cut in half", 0, 0, size - 1},
    };
    for (const auto &c : cases) {
        // Each case starts again from the good packet, so a refusal can come from that one change
        // alone.
        std::string packet = good.substr(0, c.keep);
        if (c.field) PutU32At(&packet, c.field, c.value);
        DeviceInfo info;
        EXPECT_FALSE(Decode(packet, &info)) << c.what;
        // A refusal must also leave the name empty, even when the packet is too short to hold a
        // name offset.
        EXPECT_EQ(info.name[0], 0) << c.what;
    }
    // All three strings may share bytes; an empty string is its NUL alone.
    std::string shared = InfoPacket(L"", L"P", L"M");
    // The name now points at the last two bytes, the NUL that ends the model. That is the highest
    // offset that can be accepted.
    PutU32At(&shared, 24, SizeOf(shared) - 2);
    DeviceInfo info;
    ASSERT_TRUE(Decode(shared, &info));
    EXPECT_STREQ(info.name, L"");
    EXPECT_STREQ(info.platform, L"P");
}

TEST(ConnectionManager, ThePasswordFormIsTheTranscriptsBothWays)
{
    BYTE answer[kPasswordAnswerBytes];
    // The count returned takes in the length word, which is not XORed: 2 + 2 * (3 + 1) = 10 bytes
    // for "abc".
    int n = EncodePasswordAnswer(L"abc", 3, 0x37, answer);
    EXPECT_EQ(Shown(std::string(reinterpret_cast<char *>(answer), n)), Shown(Hex(kRowAnswer)));
    // A non-ASCII character XORs both of its bytes: U+00E9 is e9 00, with 0x5A b3 5a.
    n = EncodePasswordAnswer(L"\x00e9", 1, 0x5A, answer);
    EXPECT_EQ(Shown(std::string(reinterpret_cast<char *>(answer), n)), Shown(Hex("0400 b35a 5a5a")));
    WCHAR longest[kMostPasswordChars + 2];
    // Fills one character more than the limit and sets no NUL, as the encoder goes by the count it
    // is given. The longest password fills the answer exactly; one more gives 0.
    for (int i = 0; i <= kMostPasswordChars; ++i) longest[i] = L'x';
    EXPECT_EQ(EncodePasswordAnswer(longest, kMostPasswordChars, 1, answer), kPasswordAnswerBytes);
    EXPECT_EQ(EncodePasswordAnswer(longest, kMostPasswordChars + 1, 1, answer), 0);

    // The wrong forms aim at comparisons that stop early: "ab" without a NUL is a prefix of "abc",
    // and the ten-byte form holds the right password and NUL with more behind. With key 0x38 the
    // first byte 0x56 becomes 0x6e, 'n', instead of 'a'.
    struct { const char *what; const char *bytes; const WCHAR *password; BYTE key; BOOL right; } cases[] = {
        {"with its NUL", kRowAnswer, L"abc", 0x37, TRUE},
        {"without its NUL", kRowAnswerWithoutNul, L"abc", 0x37, TRUE},
        {"another password", kRowWrongAnswer, L"abc", 0x37, FALSE},
        {"another key", kRowAnswer, L"abc", 0x38, FALSE},
        {"a shorter password", kRowAnswer, L"ab", 0x37, FALSE},
        {"a longer password", kRowAnswer, L"abcd", 0x37, FALSE},
        {"a character left out", "0400 5637 5537", L"abc", 0x37, FALSE},
        {"bytes after the NUL", "0a00 5637 5537 5437 3737 3737", L"abc", 0x37, FALSE},
    };
    for (const auto &c : cases) {
        std::string form = Hex(c.bytes);
        // The length word counts what follows it, 8 in a form of 10 bytes, so the match below
        // starts two bytes in.
        EXPECT_EQ(PasswordAnswerLength(At(form)), SizeOf(form) - 2) << c.what;
        EXPECT_EQ(PasswordMatches(At(form) + 2, SizeOf(form) - 2, c.password, c.key), c.right) << c.what;
    }
}

TEST(ConnectionManager, TheDevicesReplyIsRightWhenNonzero)
{
    // One byte or two are both taken, and any nonzero byte counts: 00 01 is right although its
    // first byte is 0.
    struct { const char *bytes; BOOL right; } cases[] = {
        {kRowRight, TRUE}, {kRowWrong, FALSE}, {kRapiRightOneByte, TRUE}, {"00", FALSE}, {"0001", TRUE},
    };
    for (const auto &c : cases) {
        std::string reply = Hex(c.bytes);
        EXPECT_EQ(PasswordReplyRight(At(reply), SizeOf(reply)), c.right) << c.bytes;
    }
    BYTE reply[2];
    EncodePasswordReply(TRUE, reply);
    EXPECT_EQ(Shown(std::string(reinterpret_cast<char *>(reply), 2)), Shown(Hex(kRowRight)));
    EncodePasswordReply(FALSE, reply);
    EXPECT_EQ(Shown(std::string(reinterpret_cast<char *>(reply), 2)), Shown(Hex(kRowWrong)));
}
