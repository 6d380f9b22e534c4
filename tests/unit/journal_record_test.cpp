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
// bytes) moved to \Temp\, a copy begun, the copy ended with 16 bytes.
const char kWorkedExample[] =
    "564aaa00000000000101000013005c00570069006e0064006f00770073005c00730065007200690061006c002e0064006c006c"
    "0013005c00570069006e0064006f00770073005c00730065007200690061006c002e0064006c006c0010005c00540065006d00"
    "70005c00730065007200690061006c002e0064006c006c00130000007aeb1c85a1a65e6a126f9b36bff379f18ba300ae0e36c0"
    "67769c271fd40d3a51d270879003a3afd2"
    "564a3c00010000000200000013005c00570069006e0064006f00770073005c00730065007200690061006c002e0064006c006c"
    "002a181ba3262b24a2"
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

}  // namespace
