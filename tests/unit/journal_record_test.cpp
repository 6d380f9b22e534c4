// The journal's records against the bytes docs/journal.md writes out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer/device_history.h"
#include "transfer/journal.h"
#include "transfer/journal_record.h"

namespace {

std::vector<BYTE> FromHex(const std::string &hex)
{
    std::vector<BYTE> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The three records of the worked example: the device's own serial.dll (19
// bytes) moved to \Temp\, a copy begun that is to write 16 bytes, the copy
// ended with them.
const char kWorkedExample[] =
    "564aaa00000000000101000013005c00570069006e0064006f00770073005c00730065007200690061006c002e0064006c006c"
    "0013005c00570069006e0064006f00770073005c00730065007200690061006c002e0064006c006c0010005c00540065006d00"
    "70005c00730065007200690061006c002e0064006c006c00130000007aeb1c85a1a65e6a126f9b36bff379f18ba300ae0e36c0"
    "67769c271fd40d3a51d270879003a3afd2"
    "564a6000010000000200000013005c00570069006e0064006f00770073005c00730065007200690061006c002e0064006c006c"
    "0010000000f00df7448c1422be88bdaf3f649e0c550c29f2967b8855431bf0da6bef93dca3786e1c2d0cfe33e5"
    "564a6000020000000300000013005c00570069006e0064006f00770073005c00730065007200690061006c002e0064006c006c"
    "0010000000f00df7448c1422be88bdaf3f649e0c550c29f2967b8855431bf0da6bef93dca396e68a9a06a64156";

// The same install as an earlier release wrote it: the copy's beginning (60
// bytes) ends with its path, and the record after it chains to that one.
const char kEarlierReleasesMove[] =
    "564aaa00000000000101000013005c00570069006e0064006f00770073005c00730065007200690061006c002e0064006c006c"
    "0013005c00570069006e0064006f00770073005c00730065007200690061006c002e0064006c006c0010005c00540065006d00"
    "70005c00730065007200690061006c002e0064006c006c00130000007aeb1c85a1a65e6a126f9b36bff379f18ba300ae0e36c0"
    "67769c271fd40d3a51d270879003a3afd2";
const char kEarlierReleasesBegins[] =
    "564a3c00010000000200000013005c00570069006e0064006f00770073005c00730065007200690061006c002e0064006c006c"
    "002a181ba3262b24a2";
const char kEarlierReleasesEnds[] =
    "564a6000020000000300000013005c00570069006e0064006f00770073005c00730065007200690061006c002e0064006c006c"
    "0010000000f00df7448c1422be88bdaf3f649e0c550c29f2967b8855431bf0da6bef93dca3f5c578d554109d98";

FileIdentity IdentityOf(const std::string &bytes)
{
    FileIdentity file;
    file.size = static_cast<DWORD>(bytes.size());
    EXPECT_TRUE(Sha256Of(bytes.data(), file.size, &file.hash));
    return file;
}

JournalRecord Record(JournalKind kind, BYTE flags)
{
    JournalRecord record = {};
    record.kind = kind;
    record.flags = flags;
    lstrcpyW(record.path, L"\\Windows\\serial.dll");
    return record;
}

TEST(JournalRecords, TheWorkedExampleOfTheDocsByteForByte)
{
    static JournalRecord records[3];
    records[0] = Record(kRecordMove, kMoveOfOriginal);
    lstrcpyW(records[0].from, L"\\Windows\\serial.dll");
    lstrcpyW(records[0].to, L"\\Temp\\serial.dll");
    records[0].file = IdentityOf("device's own driver");
    records[1] = Record(kRecordCopyBegins, 0);
    records[1].file = IdentityOf("Vardex driver v1");
    records[1].writesKnown = TRUE;
    records[2] = Record(kRecordCopyEnds, 0);
    records[2].file = IdentityOf("Vardex driver v1");

    std::vector<BYTE> expected = FromHex(kWorkedExample);
    std::vector<BYTE> encoded(1024);
    BYTE check[kJournalCheckSize] = {};
    DWORD at = 0;
    for (DWORD i = 0; i < 3; ++i) {
        DWORD length = EncodeJournalRecord(records[i], i, check, encoded.data() + at,
                                           static_cast<DWORD>(encoded.size()) - at, check);
        ASSERT_NE(length, 0u) << "record " << i;
        at += length;
    }
    encoded.resize(at);
    EXPECT_EQ(encoded, expected);

    // Read back, the path keeps its original in \Temp\ and knows its own file.
    DeviceHistory history = {};
    DWORD count = 0;
    BOOL folded = FALSE;
    BYTE last[kJournalCheckSize];
    EXPECT_EQ(FoldJournalBytes(expected.data(), static_cast<DWORD>(expected.size()), &history, &count, last, &folded),
              expected.size());
    EXPECT_TRUE(folded);
    EXPECT_EQ(count, 3u);
    PathHistory *path = FindHistory(&history, L"\\WINDOWS\\Serial.DLL");
    ASSERT_NE(path, nullptr);
    EXPECT_FALSE(HistoryIsOpen(*path));
    EXPECT_FALSE(path->wasEmpty);
    EXPECT_TRUE(path->ownKnown);
    EXPECT_TRUE(SameIdentity(path->own, records[2].file));
    const KeptFile *original = FirstOriginalOf(*path);
    ASSERT_NE(original, nullptr);
    EXPECT_STREQ(original->current, L"\\Temp\\serial.dll");
    EXPECT_TRUE(SameIdentity(original->file, records[0].file));
    ClearHistory(&history);
}

// Folds a journal's bytes whole: the history, or a failure.
testing::AssertionResult FoldWhole(const std::vector<BYTE> &bytes, DeviceHistory *history)
{
    DWORD count = 0;
    BOOL folded = FALSE;
    BYTE last[kJournalCheckSize];
    DWORD read = FoldJournalBytes(bytes.data(), static_cast<DWORD>(bytes.size()), history, &count, last, &folded);
    if (read != bytes.size() || !folded) return testing::AssertionFailure() << "read " << read << " of " << bytes.size();
    return testing::AssertionSuccess();
}

// An earlier release's copy beginning, told by its length, reads as before:
// a copy begun that names nothing it writes; what follows it chains to it.
// A length between the two forms is no record.
TEST(JournalRecords, AnEarlierReleasesCopyBeginningStillReads)
{
    std::vector<BYTE> begun = FromHex(std::string(kEarlierReleasesMove) + kEarlierReleasesBegins);
    DeviceHistory history = {};
    ASSERT_TRUE(FoldWhole(begun, &history));
    PathHistory *path = FindHistory(&history, L"\\Windows\\serial.dll");
    ASSERT_NE(path, nullptr);
    EXPECT_TRUE(path->copyOpen);
    EXPECT_FALSE(path->begunKnown) << "an earlier release's beginning names nothing";
    ClearHistory(&history);

    std::vector<BYTE> whole = FromHex(std::string(kEarlierReleasesMove) + kEarlierReleasesBegins + kEarlierReleasesEnds);
    history = {};
    ASSERT_TRUE(FoldWhole(whole, &history));
    path = FindHistory(&history, L"\\Windows\\serial.dll");
    ASSERT_NE(path, nullptr);
    EXPECT_FALSE(HistoryIsOpen(*path));
    EXPECT_TRUE(SameIdentity(path->own, IdentityOf("Vardex driver v1")));
    ClearHistory(&history);

    // A beginning with part of an identity after its path does not check.
    JournalRecord begins = Record(kRecordCopyBegins, 0);
    begins.file = IdentityOf("Vardex driver v1");
    begins.writesKnown = TRUE;
    BYTE zero[kJournalCheckSize] = {}, check[kJournalCheckSize];
    std::vector<BYTE> bytes(256);
    DWORD length = EncodeJournalRecord(begins, 0, zero, bytes.data(), static_cast<DWORD>(bytes.size()), check);
    ASSERT_EQ(length, 96u);
    static JournalRecord decoded;
    EXPECT_EQ(DecodeJournalRecord(bytes.data(), length, 0, zero, &decoded, check), length);
    EXPECT_TRUE(decoded.writesKnown);
    EXPECT_TRUE(SameIdentity(decoded.file, begins.file));
    for (DWORD cut : {4u, 35u}) {
        // The record made shorter by `cut` bytes of its identity, its length and check made anew.
        std::vector<BYTE> shorter(bytes.begin(), bytes.begin() + length - 8 - cut);
        DWORD shortLength = static_cast<DWORD>(shorter.size()) + kJournalCheckSize;
        shorter[2] = static_cast<BYTE>(shortLength);
        shorter[3] = static_cast<BYTE>(shortLength >> 8);
        std::vector<BYTE> prefixed(zero, zero + kJournalCheckSize);
        prefixed.insert(prefixed.end(), shorter.begin(), shorter.end());
        Sha256Digest digest;
        ASSERT_TRUE(Sha256Of(prefixed.data(), static_cast<DWORD>(prefixed.size()), &digest));
        shorter.insert(shorter.end(), digest.bytes, digest.bytes + kJournalCheckSize);
        EXPECT_EQ(DecodeJournalRecord(shorter.data(), shortLength, 0, zero, &decoded, check), 0u) << cut;
    }
}

}  // namespace
