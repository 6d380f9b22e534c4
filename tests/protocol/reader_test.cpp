// The readers of the fixed words that cross outside the RAPI frames (a frame's
// length, the connection manager's headers and pings, the relay's last
// answer) and of the device's own replies taken apart again, against bytes
// written by hand from the layouts.
#include <gtest/gtest.h>

#include <string.h>

#include "tests/protocol/transcript.h"
#include "protocol/connection_manager.h"
#include "protocol/rapi_device.h"
#include "protocol/relay_file.h"

namespace {

const BYTE *At(const std::string &bytes)
{
    return reinterpret_cast<const BYTE *>(bytes.data());
}

// The four bytes of a fixed word as received.
void Word(const std::string &bytes, BYTE (&word)[4])
{
    memcpy(word, bytes.data(), 4);
}

}  // namespace

TEST(ProtocolReader, EachFixedWordReadsAsItsBytesSay)
{
    struct { const char *bytes; DWORD value; BOOL ping; } words[] = {
        {kRowZero, 0, FALSE},
        {kRowChallenge, 0x237, FALSE},
        {kRowLength, 76, FALSE},
        {kRowPing, 0x12345678, TRUE},
        {"12345678", 0x78563412, FALSE},   // the ping's bytes the other way round
        {"ffffffff", 0xFFFFFFFF, FALSE},
    };
    for (const auto &w : words) {
        std::string bytes = Hex(w.bytes);
        WireSource header = SourceOver(At(bytes), 4);
        EXPECT_EQ(GetHeader(&header), w.value) << w.bytes;
        EXPECT_TRUE(SourceConsumed(&header)) << w.bytes;
        WireSource ping = SourceOver(At(bytes), 4);
        EXPECT_EQ(GetPing(&ping), w.ping) << w.bytes;
        BYTE field[4];
        Word(bytes, field);
        EXPECT_EQ(DecodeFrameLength(field), w.value) << w.bytes;
        EXPECT_EQ(DecodeRelayAnswer(field), w.value) << w.bytes;
    }
    // A word cut short is no word: the reader fails, and stays failed.
    std::string cut = Hex(kRowPing).substr(0, 3);
    WireSource source = SourceOver(At(cut), 3);
    EXPECT_FALSE(GetPing(&source));
    EXPECT_TRUE(source.failed);
    EXPECT_EQ(GetHeader(&source), 0u);
    EXPECT_EQ(SourceLeft(&source), 3u);

    // What each end puts is the same bytes.
    WireSink sink;
    EncodeHeader(&sink, ChallengeHeader(0x37));
    EncodePing(&sink);
    EncodeRelayAnswer(&sink, kRelayWrongPassword);
    EXPECT_EQ(Shown(sink.bytes), Shown(Hex(kRowChallenge) + Hex(kRowPing) + Hex("03000000")));
    SetFrameLength(&sink, 0xFFFFFFFF);
    EXPECT_EQ(Shown(sink.bytes.substr(0, 4)), Shown(Hex("ffffffff")));
    EXPECT_EQ(sink.bytes.size(), 12u);
}

TEST(ProtocolReader, OnlyAProofOrARefusalIsTheRelaysReplyToTheHello)
{
    struct { DWORD length; BOOL accepted; } cases[] = {
        {64, TRUE}, {4, TRUE}, {0, FALSE}, {3, FALSE}, {5, FALSE}, {36, FALSE}, {63, FALSE}, {65, FALSE},
        {0xFFFFFFFF, FALSE},
    };
    for (const auto &c : cases) EXPECT_EQ(RelayProofLengthAcceptable(c.length), c.accepted) << c.length;
}

// A read's reply, [u32 length][0][last error][BOOL][count][bytes], and a
// write's, taken apart; put again with another count it is the same bytes
// but the count.
TEST(ProtocolReader, ABlockReplyTakenApartIsPutAgainByteForByte)
{
    WireSink read;
    read.bytes = Hex("13000000 00000000 05000000 01000000 03000000 616263");
    WireBlockReply block = {};
    ASSERT_TRUE(DecodeBlockReply(read, TRUE, &block));
    EXPECT_EQ(block.lastError, 5u);
    EXPECT_EQ(block.done, 1u);
    EXPECT_EQ(block.count, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(block.bytes), block.carried), "abc");
    WireSink again;
    EncodeBlockReply(&again, block);
    EXPECT_EQ(Shown(again.bytes), Shown(read.bytes));
    block.count = 0x7FFFFFFF;
    EncodeBlockReply(&again, block);
    EXPECT_EQ(Shown(again.bytes), Shown(Hex("13000000 00000000 05000000 01000000 ffffff7f 616263")));

    WireSink write;
    write.bytes = Hex("10000000 00000000 00000000 01000000 00100000");
    ASSERT_TRUE(DecodeBlockReply(write, FALSE, &block));
    EXPECT_EQ(block.count, 4096u);
    EXPECT_EQ(block.carried, 0u);
    EXPECT_FALSE(DecodeBlockReply(write, TRUE, &block)) << "a write's reply carries no 4096 bytes";

    struct { const char *what; const char *bytes; } others[] = {
        {"a length that is not the frame's", "14000000 00000000 05000000 01000000 03000000 616263"},
        {"an HRESULT first", "13000000 01000000 05000000 01000000 03000000 616263"},
        {"a byte left over", "14000000 00000000 05000000 01000000 03000000 61626364"},
        {"cut short", "13000000 00000000 05000000 01000000 03000000 6162"},
    };
    for (const auto &o : others) {
        WireSink frame;
        frame.bytes = Hex(o.bytes);
        EXPECT_FALSE(DecodeBlockReply(frame, TRUE, &block)) << o.what;
    }
}

// [u32 length][0][last error][value][OPT]: the OPT with data, present without,
// or absent; put again saying and carrying 4 bytes fewer.
TEST(ProtocolReader, AnOptReplyTakenApartIsPutAgainByteForByte)
{
    struct {
        const char *what;
        const char *bytes;       // the reply
        BOOL present;
        DWORD carried;
        const char *shorter;     // with its OPT 4 bytes shorter
    } cases[] = {
        {"a store's figures", "20000000 00000000 00000000 01000000 01000000 08000000 01000000 00000001 87d61200",
         TRUE, 8, "1c000000 00000000 00000000 01000000 01000000 04000000 01000000 00000001"},
        {"a high size word", "1c000000 00000000 00000000 34120000 01000000 04000000 01000000 02000000",
         TRUE, 4, "18000000 00000000 00000000 34120000 01000000 00000000 01000000"},
        {"a failure's OPT without data", "18000000 00000000 1f000000 00000000 01000000 08000000 00000000",
         TRUE, 0, "18000000 00000000 1f000000 00000000 01000000 04000000 00000000"},
        {"no OPT", "10000000 00000000 57000000 ffffffff 00000000", FALSE, 0, NULL},
    };
    for (const auto &c : cases) {
        WireSink reply;
        reply.bytes = Hex(c.bytes);
        WireOptReply opt = {};
        ASSERT_TRUE(DecodeOptReply(reply, &opt)) << c.what;
        EXPECT_EQ(opt.present, c.present) << c.what;
        EXPECT_EQ(opt.carried, c.carried) << c.what;
        WireSink again;
        EncodeOptReply(&again, opt);
        EXPECT_EQ(Shown(again.bytes), Shown(reply.bytes)) << c.what;
        if (!c.shorter) continue;
        opt.size -= 4;
        if (opt.carried) opt.carried -= 4;
        EncodeOptReply(&again, opt);
        EXPECT_EQ(Shown(again.bytes), Shown(Hex(c.shorter))) << c.what;
    }
    struct { const char *what; const char *bytes; } others[] = {
        {"an OPT flag of 2", "10000000 00000000 00000000 01000000 02000000"},
        {"a data flag of 2", "18000000 00000000 00000000 01000000 01000000 04000000 02000000"},
        {"data cut short", "1a000000 00000000 00000000 01000000 01000000 04000000 01000000 0000"},
        {"a length that is not the frame's", "11000000 00000000 57000000 ffffffff 00000000"},
    };
    for (const auto &o : others) {
        WireSink frame;
        frame.bytes = Hex(o.bytes);
        WireOptReply opt = {};
        EXPECT_FALSE(DecodeOptReply(frame, &opt)) << o.what;
    }
}
