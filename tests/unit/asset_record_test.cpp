#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/asset_record.h"
#include "tests/support/mutations.h"

namespace {

// The record's 22 bytes from 11 code units.
std::vector<BYTE> Units(const std::vector<WORD> &units)
{
    std::vector<BYTE> bytes;
    for (WORD unit : units) {
        bytes.push_back(static_cast<BYTE>(unit & 0xFF));
        bytes.push_back(static_cast<BYTE>(unit >> 8));
    }
    return bytes;
}

std::vector<WORD> FromText(const char *text)
{
    std::vector<WORD> units;
    for (int i = 0; i < 11; ++i) units.push_back(static_cast<BYTE>(text[i]));
    return units;
}

std::string Decode(const std::vector<WORD> &units)
{
    std::vector<BYTE> bytes = Units(units);
    char record[12];
    DecodeAssetRecord(bytes.data(), record);
    return std::string(record, 11);
}

TEST(AssetRecord, DecodesEachUnitToOneCharacter)
{
    struct { std::vector<WORD> units; std::string record; } cases[] = {
        {FromText("1.20000 ENG"), "1.20000 ENG"},
        {std::vector<WORD>(11, 0), "..........."},
        // High bytes are dropped: 0x4131 is '1', 0xFF45 is 'E'.
        {{0x4131, 0x002E, 0x0032, 0x0030, 0, 0, 0, 0x0020, 0xFF45, 0x014E, 0x8047}, "1.20... ENG"},
        // A nonzero unit with a zero low byte gives a NUL in place.
        {{0x0031, 0x0100, 0x0032, 0x0030, 0x30, 0x30, 0x30, 0x20, 0x45, 0x4E, 0x0100},
         std::string("1\0" "20000 EN\0", 11)},
    };
    for (const auto &c : cases) EXPECT_EQ(Decode(c.units), c.record);
}

TEST(AssetRecord, VersionBelow136IsAccepted)
{
    struct { const char *record; double value; bool accepted; } cases[] = {
        {"1.36000 ENG", 1.36, false},
        {"1.35000 ENG", 1.35, true},
        {"1.3x000 ENG", 1.3, true},      // trailing non-digit: leading number only
        {" 1.2000 ENG", 1.2, true},      // leading blank skipped
        {"2.00000 ENG", 2.0, false},
        {"abcd000 ENG", 0.0, true},      // no number gives 0
        {"........ENG", 0.0, true},      // an all-zero record's full stops
        {"1.4.000 ENG", 1.4, false},
        {"13.6000 ENG", 13.6, false},
        {"0136000 ENG", 136.0, false},
        // Only the decimal form counts, read from the 4 version characters:
        // hexadecimal, INF and NAN read their leading decimal part, 0 when none.
        {"0x2 000 ENG", 0.0, true},      // "0" then a letter
        {"0x20000 ENG", 0.0, true},
        {"0X1A000 ENG", 0.0, true},
        {"INF0000 ENG", 0.0, true},
        {"inf 000 ENG", 0.0, true},
        {"-INF000 ENG", 0.0, true},
        {"nan0000 ENG", 0.0, true},
        {"NAN 000 ENG", 0.0, true},
        {" 1.3000 ENG", 1.3, true},
        {"\t1.2000 ENG", 1.2, true},     // any white space is skipped
        {"-1.5000 ENG", -1.5, true},
        {"+1.2000 ENG", 1.2, true},
        {"+1.4000 ENG", 1.4, false},
        {".5  000 ENG", 0.5, true},
        {"-.5 000 ENG", -0.5, true},
        {"  .9000 ENG", 0.9, true},
        {"1..3000 ENG", 1.0, true},      // a second "." ends the number
        {"1 .3000 ENG", 1.0, true},
        {"-.  000 ENG", 0.0, true},      // a sign and a "." without digits
        {"+   000 ENG", 0.0, true},
        {"e5  000 ENG", 0.0, true},      // an exponent needs digits before it
        {"5e-1000 ENG", 0.5, true},      // the exponent ends with the 4th character
        {"1E-1000 ENG", 0.1, true},
        {"1e  000 ENG", 1.0, true},      // an "e" without digits is not an exponent
        {"1e+ 000 ENG", 1.0, true},
        {"1e-x000 ENG", 1.0, true},
        {"2e0 000 ENG", 2.0, false},
        {"1.e1000 ENG", 10.0, false},
        {"9e99000 ENG", 9e99, false},
    };
    for (const auto &c : cases) {
        EXPECT_DOUBLE_EQ(RecordVersion(c.record), c.value) << c.record;
        EXPECT_EQ(VersionIsAccepted(c.record) != FALSE, c.accepted) << c.record;
    }
}

TEST(AssetRecord, VersionTextEndsAtANul)
{
    char record[12] = "1.3500 ENG";
    record[1] = '\0';               // "1" then NUL: reads 1
    EXPECT_DOUBLE_EQ(RecordVersion(record), 1.0);
}

TEST(AssetRecord, LanguageCodeChoosesItsFolder)
{
    struct { const char *record; const char *folder; } cases[] = {
        {"1.20000 ENG", "English"},
        {"1.20000 JPN", "Japanese"},
        {"1.20000 FRE", "French"},
        {"1.20000 GER", "German"},
        {"1.20000 ITA", "Italian"},
        {"1.20000 SPA", "Spanish"},
        {"1.20000 eng", nullptr},       // case matters
        {"1.200000ENG", nullptr},       // no blank at character 7
        {"1.20000_ENG", nullptr},
        {"1.20000 EN.", nullptr},
        {"1.20000 DEU", nullptr},
        {"...........", nullptr},
    };
    for (const auto &c : cases) {
        const char *folder = LanguageFolderFor(c.record);
        if (c.folder)
            EXPECT_STREQ(folder, c.folder) << c.record;
        else
            EXPECT_EQ(folder, nullptr) << c.record;
    }
}

TEST(AssetRecord, LanguageMatchesByLowBytesOnly)
{
    std::vector<WORD> units = FromText("1.20000 GER");
    units[7] = 0x1220;   // a blank with a high byte
    units[9] = 0x7745;   // 'E'
    std::string record = Decode(units);
    EXPECT_STREQ(LanguageFolderFor(record.c_str()), "German");

    units[10] = 0x0100;  // zero low byte: the code ends early and matches nothing
    record = Decode(units);
    EXPECT_EQ(LanguageFolderFor(record.c_str()), nullptr);
}

// The record's 22 bytes as the device's file gives them, mutated every way:
// the probe takes only a whole record (a read that is shorter ends the run),
// and whatever its bytes, the record is 11 characters, its version a number
// and its language one of the six or none.
TEST(AssetRecord, EveryMutationOfARecordReadsWithinItsBytes)
{
    std::vector<BYTE> valid = Units(FromText("1.20000 ENG"));
    std::string bytes(valid.begin(), valid.end());
    MutationCounts counts = Mutate("the asset record", bytes, [](const BYTE *units, DWORD size, const Mutation &m) {
        if (size < 2 * kAssetRecordUnits) return false;
        char record[kAssetRecordUnits + 1];
        DecodeAssetRecord(units, record);
        EXPECT_EQ(record[kAssetRecordUnits], '\0') << Described(m);
        double version = RecordVersion(record);
        EXPECT_TRUE(version >= 0 && version < 10000) << Described(m) << ": " << version;
        return VersionIsAccepted(record) && LanguageFolderFor(record) != NULL;
    });
    EXPECT_EQ(counts.accepted[kUnchanged], 1);
    EXPECT_GT(counts.refused[kBitFlipped], 0);
}

}  // namespace
