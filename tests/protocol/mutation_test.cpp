// Every decoder of a peer's bytes over valid input, mutated every way
// (tests/support/mutations.h): each either decodes or fails cleanly, never
// reads outside its input, and what it makes of bytes it accepts holds
// together. The valid inputs are the layouts' bytes written by hand, as in
// the other tables here.
#include <gtest/gtest.h>

#include <string.h>
#include <wchar.h>

#include "protocol/connection_manager.h"
#include "protocol/rapi_desktop.h"
#include "protocol/rapi_device.h"
#include "protocol/relay_file.h"
#include "tests/protocol/transcript.h"
#include "tests/support/mutations.h"

namespace {

// A decoder that reads its input whole: the input as given decodes, no
// input cut short or with a byte added does, and some flipped bit is seen.
void ExpectExact(const MutationCounts &counts, const std::string &what, bool flipsMatter = true)
{
    EXPECT_EQ(counts.accepted[kUnchanged], 1) << what << ": the valid input is refused";
    EXPECT_EQ(counts.accepted[kCutShort], 0) << what << ": an input cut short is taken";
    EXPECT_EQ(counts.accepted[kByteAdded], 0) << what << ": an input with a byte added is taken";
    if (flipsMatter) {
        EXPECT_GT(counts.refused[kBitFlipped], 0) << what << ": no flipped bit is refused";
    }
}

bool Inside(const BYTE *p, DWORD size, const BYTE *start, DWORD length)
{
    return p >= start && size <= length && p - start <= static_cast<ptrdiff_t>(length - size);
}

// The requests of setup.exe's nine calls and of the other commands the
// device serves, payloads after their length.
TEST(DecoderMutations, TheDevicesReadingOfRequests)
{
    const char *requests[] = {
        "05000000 00000040 01000000 02000000 80000000 00000000 01000000 03000000 5c00 4100 0000",
        "06000000 01010000 01000000 00100000 00000000 00000000",
        "07000000 01010000 01000000 02000000 6162 00000000",
        "08000000 01010000",
        "1d000000 01010000 01000000 04000000 00000000",
        "1a000000 01000000 06000000 01000000 5c00 6100 0000 01000000 0a000000 01000000 5c00 5400 5c00 6100 0000",
        "1c000000 01000000 06000000 01000000 5c00 0101 0000",
        "29000000 01000000 08000000 00000000",
        "19000000 01000000 06000000 01000000 5c00 7800 0000 01000000 02000000 01000000 0000"
        " 00000000 00000000 00000000 00000000 00000000 00000000 00000000 01000000 10000000 00000000",
        "00000000 01000000 03000000 5c00 2a00 0000",
        "02000000 05000000",
        "09000000 01000000 03000000 5c00 2a00 0000 ff000000",
        "17000000 01000000 06000000 01000000 5c00 6400 0000 00000000",
        "18000000 01000000 06000000 01000000 5c00 6400 0000",
        "1b000000 01000000 06000000 01000000 5c00 6100 0000 01000000 06000000 01000000 5c00 6200 0000 01000000",
        "28000000 01000000 04000000 00000000 01000000 04000000 00000000 00000000",
        "2f000000 01000000 24000000 00000000",
        "3b000000",
        "41000000 01000000 18000000 00000000 01000000",
        "44000000 05000000 04010000",
    };
    for (const char *hex : requests) {
        std::string payload = Hex(hex);
        MutationCounts counts = Mutate("DecodeRequest", payload, [&](const BYTE *bytes, DWORD size, const Mutation &m) {
            WireRequest request;
            if (!DecodeRequest(bytes, size, &request)) return false;
            EXPECT_TRUE(CommandIsServed(request.command)) << Described(m);
            // A name is all the units sent, none of them a NUL.
            EXPECT_EQ(request.name.find(L'\0'), std::wstring::npos) << Described(m);
            EXPECT_EQ(request.secondName.find(L'\0'), std::wstring::npos) << Described(m);
            EXPECT_TRUE(request.hasName || request.name.empty()) << Described(m);
            if (request.data) {
                EXPECT_TRUE(Inside(request.data, request.dataSize, bytes, size)) << Described(m);
            }
            return true;
        });
        ExpectExact(counts, std::string("request ") + hex);
    }
}

enum ReplyOf { kRead, kWrite, kValue, kSizeWithHigh, kSizeAlone, kStore, kProcess };

// A reply decoded as the provider decodes it; anything but a broken reply
// is taken. What a caller gets is inside what it asked for, and nothing
// reaches it from a reply that is not an answer.
bool DecodeReply(ReplyOf decoder, const BYTE *bytes, DWORD size, const Mutation &m)
{
    const BYTE kUntouched = 0x5C;
    WireAnswer answer = {};
    ReplyOutcome outcome = kReplyBroken;
    switch (decoder) {
    case kRead: {
        BYTE buffer[8];
        memset(buffer, kUntouched, sizeof(buffer));
        DWORD got = 99;
        outcome = DecodeReadFileReply(bytes, size, 4, buffer, &got, &answer);
        EXPECT_LE(got, 4u) << Described(m);
        if (outcome != kReplyAnswered) {
            EXPECT_EQ(got, 0u) << Described(m);
        }
        for (DWORD i = got; i < sizeof(buffer); ++i) EXPECT_EQ(buffer[i], kUntouched) << Described(m);
        break;
    }
    case kWrite: {
        DWORD written = 99;
        outcome = DecodeWriteFileReply(bytes, size, 4096, &written, &answer);
        EXPECT_LE(written, 4096u) << Described(m);
        if (outcome != kReplyAnswered) {
            EXPECT_EQ(written, 0u) << Described(m);
        }
        break;
    }
    case kValue:
        outcome = DecodeValueReply(bytes, size, &answer);
        break;
    case kSizeWithHigh:
    case kSizeAlone: {
        DWORD high = kUntouched;
        outcome = DecodeGetFileSizeReply(bytes, size, decoder == kSizeWithHigh, &high, &answer);
        if (outcome != kReplyAnswered || decoder == kSizeAlone) {
            EXPECT_EQ(high, kUntouched) << Described(m);
        }
        break;
    }
    case kStore: {
        STORE_INFORMATION store = {kUntouched, kUntouched};
        outcome = DecodeStoreReply(bytes, size, &store, &answer);
        if (outcome != kReplyAnswered) {
            EXPECT_EQ(store.dwFreeSize, kUntouched) << Described(m);
        }
        break;
    }
    case kProcess: {
        DWORD process[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
        outcome = DecodeCreateProcessReply(bytes, size, process, &answer);
        if (outcome != kReplyAnswered) {
            EXPECT_EQ(process[3], kUntouched) << Described(m);
        }
        break;
    }
    }
    if (outcome == kReplyRemoteError) {
        EXPECT_NE(answer.hresult, S_OK) << Described(m);
    }
    return outcome != kReplyBroken;
}

TEST(DecoderMutations, TheProvidersReadingOfReplies)
{
    struct { ReplyOf decoder; const char *payload; } cases[] = {
        {kRead, "00000000 00000000 01000000 03000000 616263"},
        {kRead, "01000000 05400080"},
        {kWrite, "00000000 00000000 01000000 00100000"},
        {kValue, "00000000 00000000 01010000"},
        {kValue, "01000000 00000000 00000000 05010000"},
        {kSizeWithHigh, "00000000 00000000 10000000 01000000 04000000 01000000 02000000"},
        {kSizeAlone, "00000000 00000000 10000000 00000000"},
        {kStore, "00000000 00000000 01000000 01000000 08000000 01000000 00000001 87d61200"},
        {kStore, "00000000 1f000000 00000000 01000000 08000000 00000000"},
        {kProcess, "00000000 00000000 01000000 01000000 10000000 01000000 01000000 02000000 03000000 04000000"},
    };
    for (const auto &c : cases) {
        std::string payload = Hex(c.payload);
        MutationCounts counts = Mutate("a reply decoder", payload, [&](const BYTE *bytes, DWORD size, const Mutation &m) {
            return DecodeReply(c.decoder, bytes, size, m);
        });
        ExpectExact(counts, std::string("reply ") + c.payload);
    }
}

// The emulated device's own replies, taken apart for its lies.
TEST(DecoderMutations, TheDevicesRepliesTakenApart)
{
    std::string block = Hex("13000000 00000000 05000000 01000000 03000000 616263");
    ExpectExact(Mutate("DecodeBlockReply", block, [](const BYTE *bytes, DWORD size, const Mutation &m) {
        WireSink frame;
        frame.bytes.assign(reinterpret_cast<const char *>(bytes), size);
        WireBlockReply reply = {};
        if (!DecodeBlockReply(frame, TRUE, &reply)) return false;
        EXPECT_TRUE(Inside(reply.bytes, reply.carried, reinterpret_cast<const BYTE *>(frame.bytes.data()), size))
            << Described(m);
        return true;
    }), "a block reply");
    std::string opt = Hex("20000000 00000000 00000000 01000000 01000000 08000000 01000000 00000001 87d61200");
    ExpectExact(Mutate("DecodeOptReply", opt, [](const BYTE *bytes, DWORD size, const Mutation &m) {
        WireSink frame;
        frame.bytes.assign(reinterpret_cast<const char *>(bytes), size);
        WireOptReply reply = {};
        if (!DecodeOptReply(frame, &reply)) return false;
        if (reply.data) {
            EXPECT_TRUE(Inside(reply.data, reply.carried, reinterpret_cast<const BYTE *>(frame.bytes.data()), size))
                << Described(m);
        }
        return true;
    }), "an OPT reply");
}

TEST(DecoderMutations, TheConnectionManagersLayouts)
{
    // The device's information packet: its strings end inside it and inside
    // their fields, or nothing of it is kept.
    std::string packet = Hex(kRowPacket);
    MutationCounts counts = Mutate("DecodeInfoPacket", packet, [](const BYTE *bytes, DWORD size, const Mutation &m) {
        DeviceInfo info;
        BOOL read = DecodeInfoPacket(bytes, size, &info);
        if (read) {
            for (const WCHAR *text : {info.name, info.platform, info.model})
                EXPECT_LT(wcsnlen(text, kInfoTextChars), static_cast<size_t>(kInfoTextChars)) << Described(m);
        } else {
            DeviceInfo none;
            memset(&none, 0, sizeof(none));
            EXPECT_EQ(memcmp(&info, &none, sizeof(info)), 0) << Described(m);
        }
        return read != FALSE;
    });
    // Bytes past the strings are no fault of a packet, and a shorter one may
    // still hold every string: only the cuts into the model's NUL and before
    // must be refused.
    EXPECT_EQ(counts.accepted[kUnchanged], 1);
    EXPECT_GT(counts.refused[kBitFlipped], 0);
    EXPECT_EQ(counts.accepted[kCutShort], 0) << "the model's NUL is the packet's last bytes";

    // The headers and the ping: one word, received whole.
    for (const char *word : {kRowZero, kRowChallenge, kRowLength, kRowPing}) {
        ExpectExact(Mutate("GetHeader", Hex(word), [](const BYTE *bytes, DWORD size, const Mutation &) {
            WireSource source = SourceOver(bytes, size);
            GetHeader(&source);
            return SourceConsumed(&source) != FALSE;
        }), word, false);
    }
    ExpectExact(Mutate("GetPing", Hex(kRowPing), [](const BYTE *bytes, DWORD size, const Mutation &) {
        WireSource source = SourceOver(bytes, size);
        return GetPing(&source) && SourceConsumed(&source);
    }), "the ping");

    // The password's answer as the device reads it: its length, then that
    // many bytes. Only the answer's own bytes, with its NUL or without, are right.
    std::string withNul = Hex(kRowAnswer), withoutNul = Hex(kRowAnswerWithoutNul);
    for (const std::string &answer : {withNul, withoutNul}) {
        counts = Mutate("PasswordMatches", answer, [&](const BYTE *bytes, DWORD size, const Mutation &m) {
            if (size < 2) return false;
            DWORD length = PasswordAnswerLength(bytes);
            if (length != size - 2 || !PasswordMatches(bytes + 2, length, L"abc", 0x37)) return false;
            std::string taken(reinterpret_cast<const char *>(bytes), size);
            EXPECT_TRUE(taken == withNul || taken == withoutNul) << Described(m);
            return true;
        });
        ExpectExact(counts, "a password's answer");
        EXPECT_EQ(counts.accepted[kBitFlipped], 0) << "a changed answer was right";
    }
}

TEST(DecoderMutations, TheRelaysFrames)
{
    std::string hello = Hex("02000000 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    ExpectExact(Mutate("DecodeRelayHello", hello, [&](const BYTE *bytes, DWORD size, const Mutation &m) {
        RelayChallenge challenge;
        if (!DecodeRelayHello(bytes, size, challenge)) return false;
        EXPECT_EQ(memcmp(challenge, bytes + 4, kRelayChallengeBytes), 0) << Described(m);
        return true;
    }), "the hello");

    auto proofOrRefusal = [](const BYTE *bytes, DWORD size, const Mutation &m) {
        RelayChallenge challenge;
        RelayProof proof;
        DWORD refusal = 0;
        if (!RelayProofLengthAcceptable(size) || !DecodeRelayProof(bytes, size, challenge, proof, &refusal))
            return false;
        if (refusal) {
            EXPECT_EQ(size, kRelayRefusalBytes) << Described(m);
        } else {
            EXPECT_EQ(size, kRelayProofReplyBytes) << Described(m);
            EXPECT_EQ(memcmp(proof, bytes + kRelayChallengeBytes, kRelayProofBytes), 0) << Described(m);
        }
        return true;
    };
    std::string proof = Hex("202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
                            "c6b104fda5a8530ea5693e7477ce23ef53f66edc6f097d45b448f4fda3e01d57");
    // A challenge and a proof are any bytes: no flip is the reader's to see;
    // and its first four bytes alone are a refusal's length and a refusal.
    MutationCounts counts = Mutate("DecodeRelayProof", proof, proofOrRefusal);
    EXPECT_EQ(counts.accepted[kUnchanged], 1);
    EXPECT_EQ(counts.accepted[kCutShort], 1) << "a cut other than to a refusal's four bytes was taken";
    EXPECT_EQ(counts.accepted[kByteAdded], 0);
    // A refusal of 0 would be no refusal; a cut one or one with a byte added
    // is of no length a reply may have.
    ExpectExact(Mutate("DecodeRelayProof", Hex("01000000"), proofOrRefusal), "a refusal", false);

    std::string clientProof = Hex("97d7d0b99b3434b26098979310119cedb10ea70ba4306d75b703950d2576a2d2");
    ExpectExact(Mutate("DecodeClientProof", clientProof, [](const BYTE *bytes, DWORD size, const Mutation &) {
        RelayProof read;
        return DecodeClientProof(bytes, size, read) != FALSE;
    }), "the client's proof", false);
}

// The link file as the provider reads it: a port and a token that check, a
// device name without a control character, or nothing.
TEST(DecoderMutations, TheRelayFile)
{
    const std::string token = "00112233445566778899aabbccddeeff";
    std::string text = "port=40123\r\ntoken=" + token + "\r\ndevice=PsPC\r\n";
    size_t tokenEnd = text.find(token) + token.size();
    MutationCounts counts = Mutate("ParseRelayFile", text, [&](const BYTE *bytes, DWORD size, const Mutation &m) {
        RelayInfo info;
        if (!ParseRelayFile(reinterpret_cast<const char *>(bytes), size, &info)) return false;
        EXPECT_NE(info.port, 0) << Described(m);
        EXPECT_EQ(strnlen(info.token, sizeof(info.token)), kRelayTokenChars) << Described(m);
        EXPECT_EQ(strspn(info.token, "0123456789abcdef"), kRelayTokenChars) << Described(m);
        size_t name = strnlen(info.device, sizeof(info.device));
        EXPECT_LE(name, kRelayDeviceNameMax) << Described(m);
        for (size_t i = 0; i < name; ++i)
            EXPECT_GE(static_cast<unsigned char>(info.device[i]), 32) << Described(m);
        if (m.kind == kCutShort) {
            EXPECT_GE(m.at, tokenEnd) << "a token cut short was taken";
        }
        return true;
    });
    EXPECT_EQ(counts.accepted[kUnchanged], 1);
    EXPECT_GT(counts.refused[kBitFlipped], 0);
}

}  // namespace
