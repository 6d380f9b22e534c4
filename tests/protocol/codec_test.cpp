// The wire's bytes: every request encoded byte for byte against a table
// written by hand from the protocol's layout, every lying reply refused, and
// the device's reading of requests as strict as the desktop's reading of replies.
#include <gtest/gtest.h>

#include "protocol/rapi_desktop.h"
#include "protocol/rapi_device.h"
#include "protocol/relay_file.h"
#include "tests/protocol/transcript.h"
#include "tests/support/test_support.h"

#include <string>

namespace {

// Points into the string's own storage without copying, so the string must stay alive and
// unchanged while the pointer, or anything decoded that points into it, is in use.
const BYTE *At(const std::string &bytes)
{
    return reinterpret_cast<const BYTE *>(bytes.data());
}

// The decoders take a DWORD length, so the size is narrowed here; the inputs in these tests are
// far below the 4 GiB at which that would lose bits.
DWORD SizeOf(const std::string &bytes)
{
    return static_cast<DWORD>(bytes.size());
}

// A frame opens with a little-endian length that doesn't count its own four bytes. The
// CeCloseHandle row reads as length 8, command 8, handle 0x101: twelve bytes on the wire, eight of
// them payload. The sum above a row gives that length word.
TEST(WireCodec, EachRequestIsEncodedByteForByte)
{
    struct {
        const char *name;
        // A plain function pointer: the lambdas in the rows convert to it only because they
        // capture nothing, so a row has to build its arguments inside its own body.
        void (*encode)(WireSink *sink);
        const char *bytes;
    } cases[] = {
        // 4 cmd + 5 u32 (20) + S: 4 flag + 4 chars + 3 units (6) = 38 = 0x26
        {"CeCreateFile \\A",
         [](WireSink *sink) {
             // The name is the first argument but the last field. After command 5 come access
             // 0x40000000, share 1, disposition 2, attributes 0x80 and template 0, then the string
             // as flag 1, count 3 and its three units. This count is in units and includes the
             // NUL, whereas CeMoveFile's strings are counted in bytes.
             EncodeCreateFile(sink, L"\\A", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
         },
         "26000000 05000000 00000040 01000000 02000000 80000000 00000000 01000000 03000000 5c00 4100 0000"},
        // 4 cmd + 20 + S null (4) = 28 = 0x1c
        {"CeCreateFile NULL",
         [](WireSink *sink) { EncodeCreateFile(sink, NULL, GENERIC_READ, 0, OPEN_EXISTING, 0, 0x12345678); },
         "1c000000 05000000 00000080 00000000 03000000 00000000 78563412 00000000"},
        // 4 cmd + 4 handle + OUT(4096) 12 + IN null 4 = 24 = 0x18
        {"CeReadFile", [](WireSink *sink) { EncodeReadFile(sink, 0x101, 4096); },
         "18000000 06000000 01010000 01000000 00100000 00000000 00000000"},
        // 4 cmd + 4 handle + IN: 4 flag + 4 size + 2 bytes + IN null 4 = 22 = 0x16
        {"CeWriteFile ab", [](WireSink *sink) { EncodeWriteFile(sink, 0x101, "ab", 2); },
         "16000000 07000000 01010000 01000000 02000000 6162 00000000"},
        // an empty write still carries a present IN of 0 bytes: 4 + 4 + 8 + 4 = 20 = 0x14
        {"CeWriteFile empty", [](WireSink *sink) { EncodeWriteFile(sink, 0x101, NULL, 0); },
         "14000000 07000000 01010000 01000000 00000000 00000000"},
        // 4 cmd + 4 handle = 8
        {"CeCloseHandle", [](WireSink *sink) { EncodeCloseHandle(sink, 0x101); }, "08000000 08000000 01010000"},
        // 4 cmd + 4 handle + OUT null 4 = 12 = 0x0c
        {"CeGetFileSize without high", [](WireSink *sink) { EncodeGetFileSize(sink, 0x101, FALSE); },
         "0c000000 1d000000 01010000 00000000"},
        // 4 cmd + 4 handle + OUT(4) 12 = 20 = 0x14
        {"CeGetFileSize with high", [](WireSink *sink) { EncodeGetFileSize(sink, 0x101, TRUE); },
         "14000000 1d000000 01010000 01000000 04000000 00000000"},
        // 4 cmd + OS "\a": 12 + 6 = 18 + OS "\T\a": 12 + 10 = 22; 4 + 18 + 22 = 44 = 0x2c
        {"CeMoveFile", [](WireSink *sink) { EncodeMoveFile(sink, L"\\a", L"\\T\\a"); },
         "2c000000 1a000000 01000000 06000000 01000000 5c00 6100 0000"
         " 01000000 0a000000 01000000 5c00 5400 5c00 6100 0000"},
        // 4 cmd + OS: 12 + "\ā" 6 = 22 = 0x16; a unit above 0xFF keeps both bytes
        {"CeDeleteFile", [](WireSink *sink) { EncodeDeleteFile(sink, L"\\\x0101"); },
         "16000000 1c000000 01000000 06000000 01000000 5c00 0101 0000"},
        // 4 cmd + OS null 4 = 8
        {"CeDeleteFile NULL", [](WireSink *sink) { EncodeDeleteFile(sink, NULL); }, "08000000 1c000000 00000000"},
        // 4 cmd + OUT(8) 12 = 16 = 0x10
        {"CeGetStoreInformation", [](WireSink *sink) { EncodeGetStoreInformation(sink); },
         "10000000 29000000 01000000 08000000 00000000"},
        // 4 cmd + OS "\x" 18 + OS "" 12 + 2 = 14 + 7 zeros 28 + OUT(16) 12 = 76 = 0x4c
        {"CeCreateProcess", [](WireSink *sink) { EncodeCreateProcess(sink, L"\\x", L""); },
         "4c000000 19000000 01000000 06000000 01000000 5c00 7800 0000"
         " 01000000 02000000 01000000 0000"
         " 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
         " 01000000 10000000 00000000"},
        // CeRapiInitEx is the connection: through the relay it starts with the
        // hello, version 2 and a 32-byte challenge = 36 = 0x24 (the relay's
        // exchange is below). CeRapiUninit is the close: no bytes.
        {"CeRapiInitEx (relay hello)",
         [](WireSink *sink) {
             BYTE challenge[kRelayChallengeBytes];
             // Every byte differs from the others, so a shifted, repeated or reordered challenge
             // can't match the expected bytes.
             for (DWORD i = 0; i < kRelayChallengeBytes; ++i) challenge[i] = static_cast<BYTE>(i);
             EncodeRelayHello(sink, challenge);
         },
         "24000000 02000000 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"},
    };
    for (const auto &c : cases) {
        // A new sink for each row, so a row's bytes can't depend on the row before it.
        WireSink sink;
        c.encode(&sink);
        EXPECT_EQ(Shown(sink.bytes), Shown(Hex(c.bytes))) << c.name;
    }
}

// One sink and one request serve the whole test. Each encoding has to replace the frame before it,
// and each decoding has to overwrite what the last one left in the request, or a later check would
// see old values.
TEST(WireCodec, TheDeviceReadsBackEveryRequestItIsSent)
{
    WireSink sink;
    WireRequest request;
    // Steps over the four length bytes, because DecodeRequest takes the payload alone. The
    // captures are by reference, so each call reads the frame encoded last.
    auto decode = [&] { return DecodeRequest(At(sink.bytes) + 4, SizeOf(sink.bytes) - 4, &request); };

    EncodeCreateFile(&sink, L"\\Windows\\a.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0x80, 7);
    ASSERT_TRUE(decode());
    EXPECT_EQ(request.command, static_cast<DWORD>(kWireCreateFile));
    EXPECT_EQ(request.name, L"\\Windows\\a.txt");
    EXPECT_EQ(request.access, GENERIC_READ);
    EXPECT_EQ(request.disposition, static_cast<DWORD>(OPEN_EXISTING));
    // The template is the last number before the string. Its neighbours are 0x80 and the string's
    // flag 1, so a reader one word off in either direction would not get 7.
    EXPECT_EQ(request.templateFile, 7u);

    // The handle's two low bytes differ, so a reader with the wrong byte order would get
    // 0x05020000 instead of 0x205.
    EncodeWriteFile(&sink, 0x205, "xyz", 3);
    ASSERT_TRUE(decode());
    EXPECT_EQ(request.handle, 0x205u);
    // The data is a pointer into the sink's bytes with a size and no NUL after it, so the string
    // is built from both, and before the next encoding replaces those bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(request.data), request.dataSize), "xyz");

    // The largest read the protocol names must still be accepted: this tests the limit itself, not
    // a value below it.
    EncodeReadFile(&sink, 0x205, kWireMaxData);
    ASSERT_TRUE(decode());
    EXPECT_EQ(request.outSize, kWireMaxData);

    EncodeMoveFile(&sink, L"\\a", L"\\Temp\\a");
    ASSERT_TRUE(decode());
    EXPECT_EQ(request.name, L"\\a");
    EXPECT_EQ(request.secondName, L"\\Temp\\a");

    EncodeCreateProcess(&sink, L"\\Windows\\CreateAssetFile.exe", L"");
    ASSERT_TRUE(decode());
    // An empty string and an absent one both leave secondName empty; only hasSecondName tells them
    // apart. The empty one travels as a present string of 2 bytes, its NUL.
    EXPECT_TRUE(request.hasSecondName);
    EXPECT_EQ(request.secondName, L"");

    EncodeGetFileSize(&sink, 0x205, FALSE);
    ASSERT_TRUE(decode());
    // The CeCreateProcess request just before carried an OUT, and this one sends a null OUT, so a
    // flag left standing from an earlier decoding would fail here.
    EXPECT_FALSE(request.hasOut);
}

// The payloads begin at the command word, with no frame length before it. The rows keep the rest
// consistent so that the named fault is what gets them refused: in the string without its NUL, the
// count of 4 matches the two units sent, and only the terminator is lacking.
TEST(WireCodec, TheDeviceRefusesMalformedRequests)
{
    struct { const char *name; const char *payload; } cases[] = {
        {"empty", ""},
        {"an unknown command", "99000000"},
        {"a RAPI2 command number", "16000000 00000000"},
        {"a close cut short", "08000000 0101"},
        {"a close with a byte left over", "08000000 01010000 00"},
        {"a string without its NUL", "1c000000 01000000 04000000 01000000 5c00 6100"},
        {"a NUL inside a string", "1c000000 01000000 06000000 01000000 5c00 0000 0000"},
        {"a string of odd bytes", "1c000000 01000000 05000000 01000000 5c00 0000 00"},
        {"a string longer than its frame", "1c000000 01000000 00100000 01000000 5c00 0000"},
        // 0x80000002 units are 4 bytes once doubled in 32 bits.
        {"a string whose doubled length wraps", "00000000 01000000 02000080 5c00 0000"},
        {"a string of no units", "00000000 01000000 00000000"},
        {"a string flag of 2", "1c000000 02000000"},
        {"an OUT whose last word is not 0", "29000000 01000000 08000000 01000000"},
        {"an OUT flag of 2", "29000000 02000000 08000000 00000000"},
        {"a read with an overlapped cut short", "06000000 01010000 01000000 04000000 00000000 01000000 04000000 0000"},
        {"a write claiming more bytes than it carries", "07000000 01010000 01000000 08000000 6162 00000000"},
        {"a write whose data flag is 2", "07000000 01010000 02000000 00000000"},
    };
    for (const auto &c : cases) {
        // Kept in a named string because the decoder is handed a pointer into it; the bytes have
        // to outlast the call.
        std::string payload = Hex(c.payload);
        WireRequest request;
        EXPECT_FALSE(DecodeRequest(At(payload), SizeOf(payload), &request)) << c.name;
    }
}

// A string is bounded by its frame alone: the device takes one of any length
// the frame holds, whole; its decoder never reads past the frame.
TEST(WireCodec, TheDeviceTakesAStringOfAnyLengthItsFrameHolds)
{
    // The counts include the NUL. They step across 1024, where a fixed buffer would be likely to
    // show, and then go far beyond it.
    for (DWORD units : {1023u, 1024u, 1025u, 32000u}) {
        std::string payload = Hex("1c000000 01000000");
        DWORD bytes = 2 * units;
        // Appends the byte count low byte first. For 1023 units it is 2046, or 0x7FE, and the
        // bytes added are fe 07 00 00.
        for (int i = 0; i < 4; ++i) payload += static_cast<char>((bytes >> (8 * i)) & 0xFF);
        // The second flag of this string form, which stands between the byte count and the
        // characters.
        payload += Hex("01000000");
        // Stops one unit early to leave room for the NUL: 1023 units are 1022 letters and a
        // terminator. The length 2 is passed because a string built from the bare literal would
        // end at its zero byte.
        for (DWORD i = 0; i + 1 < units; ++i) payload += std::string("n\0", 2);
        payload += std::string(2, '\0');
        WireRequest request;
        ASSERT_TRUE(DecodeRequest(At(payload), SizeOf(payload), &request)) << units;
        EXPECT_EQ(request.name, std::wstring(units - 1, L'n')) << units;
        // Checked apart from the result, so a long name that decodes but sets a refusal still
        // fails the test.
        EXPECT_EQ(request.refusal, 0u) << units;
        // Takes away the last unit while the count still claims it, so the string now runs two
        // bytes past the end of its frame.
        payload.resize(payload.size() - 2);
        EXPECT_FALSE(DecodeRequest(At(payload), SizeOf(payload), &request)) << units << " cut short";
    }
}

// What the desktop's decoders make of one reply payload.
enum Decoder { kValue, kRead4, kWrite4, kSizeHigh, kSizeLow, kStore, kProcess };

// Runs one payload through the chosen decoder, as the answer to a call that asked for 4 bytes
// where a size matters. Only the read uses the buffer, and only the read and the write use the
// count; for the other decoders both keep what the caller put in them. The decoded answer, store
// and process figures are dropped, since the callers judge the outcome alone.
ReplyOutcome DecodeAs(Decoder decoder, const std::string &payload, BYTE buffer[4], DWORD *count)
{
    WireAnswer answer = {};
    DWORD high = 0;
    STORE_INFORMATION store = {};
    DWORD process[4] = {};
    switch (decoder) {
    case kValue:    return DecodeValueReply(At(payload), SizeOf(payload), &answer);
    case kRead4:    return DecodeReadFileReply(At(payload), SizeOf(payload), 4, buffer, count, &answer);
    case kWrite4:   return DecodeWriteFileReply(At(payload), SizeOf(payload), 4, count, &answer);
    // The TRUE or FALSE says whether the caller asked for the high word. The same reply can be
    // right for one and broken for the other, so the two are separate decoders here.
    case kSizeHigh: return DecodeGetFileSizeReply(At(payload), SizeOf(payload), TRUE, &high, &answer);
    case kSizeLow:  return DecodeGetFileSizeReply(At(payload), SizeOf(payload), FALSE, &high, &answer);
    case kStore:    return DecodeStoreReply(At(payload), SizeOf(payload), &store, &answer);
    case kProcess:  return DecodeCreateProcessReply(At(payload), SizeOf(payload), process, &answer);
    }
    // Reached only by a value outside the enum, since each enumerator returns from the switch.
    return kReplyBroken;
}

// A reply starts with a flag. After 0 come the last error, the value and the call's own fields;
// after 1 comes an HRESULT, and a failing one must end the reply. In the first row the value is 1
// and the count is 5, one more than the 4 asked for, so the reply is broken although all five
// bytes are there.
TEST(WireCodec, LyingRepliesAreFailedCalls)
{
    // The payload is a std::string and not a char pointer because the decoded bytes contain zeros,
    // which would end a C string.
    struct { const char *name; Decoder decoder; std::string payload; ReplyOutcome outcome; } cases[] = {
        {"a read of more bytes than asked", kRead4, Hex("00000000 00000000 01000000 05000000 6162636465"), kReplyBroken},
        {"a read count above the buffer", kRead4, Hex("00000000 00000000 01000000 ffffff7f 61626364"), kReplyBroken},
        {"a read count of 0xFFFFFFFF", kRead4, Hex("00000000 00000000 01000000 ffffffff"), kReplyBroken},
        {"a read carrying more than its count", kRead4, Hex("00000000 00000000 01000000 02000000 61626364"), kReplyBroken},
        {"a read cut short", kRead4, Hex("00000000 00000000 01000000 04000000 6162"), kReplyBroken},
        {"a write of more bytes than asked", kWrite4, Hex("00000000 00000000 01000000 05000000"), kReplyBroken},
        {"a short store OPT", kStore, Hex("00000000 00000000 01000000 01000000 04000000 01000000 00100000"), kReplyBroken},
        {"a long store OPT", kStore, Hex("00000000 00000000 01000000 01000000 0c000000 01000000"
                                         " 00100000 00080000 00000000"), kReplyBroken},
        {"a store OPT absent", kStore, Hex("00000000 00000000 01000000 00000000"), kReplyBroken},
        {"a store success without data", kStore, Hex("00000000 00000000 01000000 01000000 08000000 00000000"), kReplyBroken},
        {"a store OPT data flag of 2", kStore, Hex("00000000 00000000 01000000 01000000 08000000 02000000"
                                                    " 00100000 00080000"), kReplyBroken},
        {"a short process OPT", kProcess, Hex("00000000 00000000 01000000 01000000 0c000000 01000000"
                                              " 01000000 02000000 03000000"), kReplyBroken},
        {"a high word not asked for", kSizeLow, Hex("00000000 00000000 10000000 01000000 04000000 01000000 00000000"), kReplyBroken},
        {"a high word asked for and absent", kSizeHigh, Hex("00000000 00000000 10000000 00000000"), kReplyBroken},
        {"a high word of 8 bytes", kSizeHigh, Hex("00000000 00000000 10000000 01000000 08000000 01000000"
                                                  " 00000000 00000000"), kReplyBroken},
        {"a value with a byte left over", kValue, Hex("00000000 00000000 01000000 00"), kReplyBroken},
        {"a value cut short", kValue, Hex("00000000 00000000"), kReplyBroken},
        {"an empty reply", kValue, "", kReplyBroken},
        {"an error with fields after it", kValue, Hex("01000000 05400080 00000000 01000000"), kReplyBroken},
        {"an HRESULT error", kValue, Hex("01000000 05400080"), kReplyRemoteError},
        {"an HRESULT error to a read", kRead4, Hex("01000000 05400080"), kReplyRemoteError},
    };
    for (const auto &c : cases) {
        // The buffer and the count start with values no decoder would leave by chance, so a stray
        // write to the buffer shows, and so does a count that was never cleared.
        BYTE buffer[4] = {0x11, 0x22, 0x33, 0x44};
        DWORD count = 99;
        EXPECT_EQ(DecodeAs(c.decoder, c.payload, buffer, &count), c.outcome) << c.name;
        // Nothing of a refused reply reaches the caller's buffer.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 4), "\x11\x22\x33\x44") << c.name;
        // The count has to be 0 after an HRESULT error as well as after a broken reply, so a
        // caller that looks only at the count sees nothing transferred. The other decoders have no
        // count and leave it at 99.
        if (c.decoder == kRead4 || c.decoder == kWrite4) {
            EXPECT_EQ(count, 0u) << c.name;
        }
    }
}

TEST(WireCodec, GarbageIsRefusedByEveryDecoder)
{
    // The first word is 0xA5A5A5A5, neither of the two flags a reply may start with, and 37 bytes
    // are nine words and one byte over.
    std::string garbage(37, static_cast<char>(0xA5));
    for (Decoder decoder : {kValue, kRead4, kWrite4, kSizeHigh, kSizeLow, kStore, kProcess}) {
        BYTE buffer[4] = {};
        DWORD count = 0;
        EXPECT_EQ(DecodeAs(decoder, garbage, buffer, &count), kReplyBroken) << decoder;
    }
}

TEST(WireCodec, FrameLengthsAreBoundedBeforeAnythingIsRead)
{
    // Four is the least because a payload holds at least its command word. Both limits are tried
    // on the value itself and on the one next to it.
    struct { DWORD length; BOOL accepted; } cases[] = {
        {0xFFFFFFFF, FALSE}, {kWireMaxPayload + 1, FALSE}, {0, FALSE}, {3, FALSE},
        {4, TRUE}, {kWireMaxPayload, TRUE},
    };
    for (const auto &c : cases) EXPECT_EQ(FrameLengthAcceptable(c.length), c.accepted) << c.length;
    // The largest write fits a frame, with its fields.
    WireSink sink;
    // Beside its data a write carries 20 bytes: command, handle, flag, size and the null IN. A
    // frame must therefore hold at least kWireMaxData + 20, and raising one limit without the
    // other fails here.
    std::string block(kWireMaxData, 'x');
    EncodeWriteFile(&sink, 1, block.data(), kWireMaxData);
    // The four bytes taken off are the length word, which doesn't count itself.
    EXPECT_TRUE(FrameLengthAcceptable(SizeOf(sink.bytes) - 4));
}

TEST(WireCodec, TrueRepliesDecodeToWhatTheDeviceAnswered)
{
    WireSink sink;
    // Returns a copy without the length word. Each use stores it in p, so the pointer and the size
    // come from the same string and stay valid when the sink is encoded again.
    auto payload = [&] { return sink.bytes.substr(4); };
    WireAnswer answer = {};

    // Three bytes in answer to a request for four: a short read is a true answer, not a broken
    // one.
    EncodeReadFileReply(&sink, 0, TRUE, "abc", 3);
    BYTE buffer[4] = {};
    DWORD got = 0;
    std::string p = payload();
    ASSERT_EQ(DecodeReadFileReply(At(p), SizeOf(p), 4, buffer, &got, &answer), kReplyAnswered);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 3), "abc");
    EXPECT_EQ(answer.value, 1u);

    // The two figures differ, so a decoder that swapped total and free space would be caught.
    STORE_INFORMATION store = {16777216, 1234567};
    EncodeStoreReply(&sink, 0, TRUE, &store);
    STORE_INFORMATION back = {};
    p = payload();
    ASSERT_EQ(DecodeStoreReply(At(p), SizeOf(p), &back, &answer), kReplyAnswered);
    EXPECT_EQ(back.dwStoreSize, 16777216u);
    EXPECT_EQ(back.dwFreeSize, 1234567u);

    // A failed store question carries no data and leaves the figures alone.
    EncodeStoreReply(&sink, ERROR_GEN_FAILURE, FALSE, &store);
    // Cleared again, because the figures of the successful reply above would otherwise still be
    // there and the last check of this reply could not show that nothing was written.
    back = {};
    p = payload();
    // A call that failed on the device is still an answered one: the reply is well formed, the
    // value is 0 and the last error says why. kReplyRemoteError is for a reply that carries a
    // failing HRESULT instead.
    ASSERT_EQ(DecodeStoreReply(At(p), SizeOf(p), &back, &answer), kReplyAnswered);
    EXPECT_EQ(answer.value, 0u);
    EXPECT_EQ(answer.lastError, static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_EQ(back.dwFreeSize, 0u);

    // The low word is the call's value and the high word a field after it: 2 and 0x1234 stand for
    // a file of 2 * 2^32 + 0x1234 bytes.
    EncodeGetFileSizeReply(&sink, 0, 0x1234, TRUE, 2);
    DWORD high = 0;
    p = payload();
    ASSERT_EQ(DecodeGetFileSizeReply(At(p), SizeOf(p), TRUE, &high, &answer), kReplyAnswered);
    EXPECT_EQ(answer.value, 0x1234u);
    EXPECT_EQ(high, 2u);

    // [1][S_OK] before the fields is a success too.
    std::string withStatus = Hex("01000000 00000000 00000000 05010000");
    ASSERT_EQ(DecodeValueReply(At(withStatus), SizeOf(withStatus), &answer), kReplyAnswered);
    EXPECT_EQ(answer.value, 0x105u);
}

// The keys may come in either order, unknown keys are passed over and the last line needs no line
// end. One bad line spoils the file even after a good one, as the second port shows, and 65536 is
// the first number a WORD can't hold.
TEST(WireRelayFile, OnlyAWellFormedFileNamesARelay)
{
    const char kToken[] = "00112233445566778899aabbccddeeff";
    struct { const char *name; std::string text; BOOL parses; WORD port; } cases[] = {
        {"CRLF lines", std::string("port=40123\r\ntoken=") + kToken + "\r\ndevice=PsPC\r\n", TRUE, 40123},
        {"LF lines, no device", std::string("token=") + kToken + "\nport=1\n", TRUE, 1},
        {"an unknown key", std::string("port=2\nextra=1\ntoken=") + kToken, TRUE, 2},
        {"no port", std::string("token=") + kToken + "\n", FALSE, 0},
        {"no token", "port=40123\n", FALSE, 0},
        {"port 0", std::string("port=0\ntoken=") + kToken, FALSE, 0},
        {"port 65536", std::string("port=65536\ntoken=") + kToken, FALSE, 0},
        {"a signed port", std::string("port=+80\ntoken=") + kToken, FALSE, 0},
        {"a port in hex", std::string("port=0x50\ntoken=") + kToken, FALSE, 0},
        {"a short token", "port=80\ntoken=0011\n", FALSE, 0},
        {"an upper-case token", "port=80\ntoken=00112233445566778899AABBCCDDEEFF\n", FALSE, 0},
        {"a token with a blank", "port=80\ntoken=00112233445566778899aabbccddeef \n", FALSE, 0},
        {"a second, bad port", std::string("port=80\ntoken=") + kToken + "\nport=x\n", FALSE, 0},
    };
    for (const auto &c : cases) {
        RelayInfo info;
        // The text goes in with its length, so the parser has to stop there and not at a NUL.
        BOOL parses = ParseRelayFile(c.text.data(), SizeOf(c.text), &info);
        EXPECT_EQ(parses, c.parses) << c.name;
        // Port and token are compared only for a file that parsed; the 0 in the refused rows is a
        // filler and is never checked.
        if (parses) {
            EXPECT_EQ(info.port, c.port) << c.name;
            EXPECT_STREQ(info.token, kToken) << c.name;
        }
    }
    RelayInfo info;
    // A device name may contain a blank, unlike a token, and must come back whole.
    std::string named = std::string("port=5\ntoken=") + kToken + "\ndevice=Vardex PsPC\n";
    ASSERT_TRUE(ParseRelayFile(named.data(), SizeOf(named), &info));
    EXPECT_STREQ(info.device, "Vardex PsPC");
}

// The relay's exchange, both ends' frames, against the transcript in
// protocol/README.md: token 00112233445566778899aabbccddeeff, the client's
// challenge 00..1f, the relay's 20..3f.
TEST(WireRelayExchange, EveryFrameIsTheDocumentedBytes)
{
    const char kToken[] = "00112233445566778899aabbccddeeff";
    RelayChallenge client, relay;
    for (DWORD i = 0; i < kRelayChallengeBytes; ++i) {
        client[i] = static_cast<BYTE>(i);
        // The relay's bytes continue where the client's end, so the two challenges share no byte
        // and swapping them changes the frames.
        relay[i] = static_cast<BYTE>(0x20 + i);
    }
    const char kRelayProof[] = "c6b104fda5a8530ea5693e7477ce23ef53f66edc6f097d45b448f4fda3e01d57";
    const char kClientProof[] = "97d7d0b99b3434b26098979310119cedb10ea70ba4306d75b703950d2576a2d2";
    RelayProof proof;
    // Both proofs take the client's challenge first and the relay's second, whichever side is
    // proving. A failure ends the test, because the frames below are built from these bytes.
    ASSERT_TRUE(RelayProofOf(kToken, client, relay, proof));
    EXPECT_EQ(Shown(std::string(reinterpret_cast<char *>(proof), sizeof(proof))), Shown(Hex(kRelayProof)));
    RelayProof clientProof;
    ASSERT_TRUE(ClientProofOf(kToken, client, relay, clientProof));
    EXPECT_EQ(Shown(std::string(reinterpret_cast<char *>(clientProof), sizeof(clientProof))), Shown(Hex(kClientProof)));

    // One sink for each frame, as all five are compared together further down.
    WireSink hello, reply, refusal, answer, last;
    EncodeRelayHello(&hello, client);
    EncodeRelayProof(&reply, relay, proof);
    EncodeRelayRefusal(&refusal, kRelayBadToken);
    EncodeClientProof(&answer, clientProof);
    EncodeRelayAnswer(&last, kRelayWrongPassword);
    // The lengths add up as 4 + 32 = 36 = 0x24 for the hello, 32 + 32 = 64 = 0x40 for the relay's
    // challenge and proof, and 32 = 0x20 for the client's proof.
    std::string helloBytes = Hex("24000000 02000000 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    std::string replyBytes = Hex("40000000 202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f") + Hex(kRelayProof);
    std::string answerBytes = Hex("20000000") + Hex(kClientProof);
    EXPECT_EQ(Shown(hello.bytes), Shown(helloBytes));
    EXPECT_EQ(Shown(reply.bytes), Shown(replyBytes));
    EXPECT_EQ(Shown(refusal.bytes), Shown(Hex("04000000 01000000")));
    EXPECT_EQ(Shown(answer.bytes), Shown(answerBytes));
    // The last answer is a bare word with no length before it, unlike the other frames, so a
    // reader must take exactly four bytes.
    EXPECT_EQ(Shown(last.bytes), Shown(Hex("03000000")));

    // Each reader takes its frame's payload exactly, and nothing else.
    RelayChallenge read = {};
    EXPECT_TRUE(DecodeRelayHello(At(helloBytes) + 4, 36, read));
    EXPECT_EQ(memcmp(read, client, sizeof(read)), 0);
    // Dropping eight bytes removes both the length and the version, and a version of 1 takes their
    // place. This string is therefore a payload already and is read from its start, without the
    // step of 4.
    std::string version1 = Hex("01000000") + helloBytes.substr(8);
    EXPECT_FALSE(DecodeRelayHello(At(version1), 36, read));
    EXPECT_FALSE(DecodeRelayHello(At(helloBytes) + 4, 35, read));
    RelayProof readProof = {};
    DWORD refused = 0;
    // The length tells the two replies apart: 64 bytes are a challenge and a proof and leave
    // refused at 0, while 4 bytes are a refusal whose code goes to refused. With 63 bytes it is
    // neither.
    EXPECT_TRUE(DecodeRelayProof(At(replyBytes) + 4, 64, read, readProof, &refused));
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(memcmp(read, relay, sizeof(read)), 0);
    EXPECT_EQ(memcmp(readProof, proof, sizeof(readProof)), 0);
    EXPECT_FALSE(DecodeRelayProof(At(replyBytes) + 4, 63, read, readProof, &refused));
    EXPECT_TRUE(DecodeRelayProof(At(refusal.bytes) + 4, 4, read, readProof, &refused));
    EXPECT_EQ(refused, 1u);
    std::string zero = Hex("00000000");
    EXPECT_FALSE(DecodeRelayProof(At(zero), 4, read, readProof, &refused)) << "0 is no refusal";
    EXPECT_TRUE(DecodeClientProof(At(answerBytes) + 4, 32, readProof));
    EXPECT_EQ(memcmp(readProof, clientProof, sizeof(readProof)), 0);
    EXPECT_FALSE(DecodeClientProof(At(answerBytes) + 4, 31, readProof));

    // A proof differs from the other role's, and from a proof under another token.
    EXPECT_FALSE(SameBytes(proof, clientProof, kRelayProofBytes));
    RelayProof other;
    // Only the last digit of the token differs, a single bit, and the proof must still come out
    // different.
    ASSERT_TRUE(RelayProofOf("00112233445566778899aabbccddeefe", client, relay, other));
    EXPECT_FALSE(SameBytes(proof, other, kRelayProofBytes));
    // Changes the lowest bit of the first byte, then of the last, so a comparison that starts late
    // or stops early is caught.
    for (int at : {0, 31}) {
        RelayProof changed;
        memcpy(changed, proof, sizeof(changed));
        changed[at] ^= 1;
        EXPECT_FALSE(SameBytes(changed, proof, kRelayProofBytes)) << at;
    }
    EXPECT_TRUE(SameBytes(proof, proof, kRelayProofBytes));
}

TEST(WireRelayFile, TheWritersTextIsWhatTheReaderTakes)
{
    const char kToken[] = "00112233445566778899aabbccddeeff";
    // The device name tries to add a line of its own: written as it stands, its CR and LF would
    // put port=9 on a new line. Each control character becomes one question mark, so the name
    // keeps its length and stays on the device line.
    std::string text = FormatRelayFile(40123, kToken, "Casio\r\nport=9\x1b");
    EXPECT_EQ(text, std::string("port=40123\r\ntoken=") + kToken + "\r\ndevice=Casio??port=9?\r\n");
    RelayInfo info;
    ASSERT_TRUE(ParseRelayFile(text.data(), SizeOf(text), &info));
    EXPECT_EQ(info.port, 40123);
    EXPECT_STREQ(info.token, kToken);
    EXPECT_STREQ(info.device, "Casio??port=9?");
}

// The writer and the reader take one path: PSPC_LINK_FILE when it is set,
// else the name in the profile.
TEST(WireRelayFile, TheWriterPutsItWhereTheReaderLooks)
{
    std::string folder = FreshTestFolder("relayfile");
    std::string named = folder + "\\named.txt";
    // The variable belongs to the whole process, so the writer, the reader and the remover below
    // all follow it into the test's folder.
    SetEnvironmentVariableA("PSPC_LINK_FILE", named.c_str());
    const char kToken[] = "00112233445566778899aabbccddeeff";
    ASSERT_TRUE(WriteRelayFile(FormatRelayFile(40123, kToken, "Casio")));
    EXPECT_NE(GetFileAttributesA(named.c_str()), INVALID_FILE_ATTRIBUTES);
    RelayInfo info;
    RelayFileDoubt doubt;
    EXPECT_EQ(ReadRelayFile(&info, &doubt), kRelayFileUsable);
    EXPECT_EQ(info.port, 40123);
    EXPECT_STREQ(info.token, kToken);
    RemoveRelayFile();
    EXPECT_EQ(GetFileAttributesA(named.c_str()), INVALID_FILE_ATTRIBUTES);
    // A file that is gone is reported as no file, an outcome of its own beside kRelayFileUsable.
    EXPECT_EQ(ReadRelayFile(&info, &doubt), kRelayFileNone);

    // A null value deletes the variable, which is what sends the path back to the profile.
    SetEnvironmentVariableA("PSPC_LINK_FILE", NULL);
    char profile[MAX_PATH] = "";
    // Saved before the next line points the profile at the test's folder, so that the end of the
    // test can put it back.
    GetEnvironmentVariableA("USERPROFILE", profile, MAX_PATH);
    SetEnvironmentVariableA("USERPROFILE", folder.c_str());
    WCHAR path[MAX_PATH];
    ASSERT_TRUE(RelayFilePath(path));
    // Widens byte by byte, which gives the right path only while the folder's name is plain ASCII.
    std::wstring wideFolder(folder.begin(), folder.end());
    EXPECT_EQ(std::wstring(path), wideFolder + L"\\" + kRelayFileName);
    // With neither variable set there is nowhere to look, and RelayFilePath has to say so instead
    // of returning a path without a folder.
    SetEnvironmentVariableA("USERPROFILE", NULL);
    EXPECT_FALSE(RelayFilePath(path));
    // Later tests in this process read the same environment, so the real profile is restored.
    SetEnvironmentVariableA("USERPROFILE", profile);
}

}  // namespace
