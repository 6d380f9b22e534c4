// The emulator's profile, read exactly or refused, and the device folders it
// refuses: the reader called directly, and each refusal seen through
// CeRapiInitEx as a tester sees it, in the call log's first line and on the
// standard error.
#include "emulator/profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/profile_text.h"
#include "platform/rapi.h"
#include "tests/support/mutations.h"
#include "tests/support/test_support.h"

namespace {

// A refusal names the device folder by its absolute path, so the tests pass their own folder
// through the same resolution before they compare messages. The length returned on success leaves
// out the terminator, so the string holds the path's characters alone.
std::string FullPath(const std::string &path)
{
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, NULL);
    return std::string(full, length);
}

// A text with its byte-order mark, in UTF-16 of either order.
std::string Utf16(const std::wstring &text, bool bigEndian = false)
{
    // The mark is U+FEFF in the order of the text that follows it: FE FF when the high byte comes
    // first, FF FE when the low byte does.
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (WCHAR unit : text) {
        // Each 16-bit unit is split on its own, so U+00C9 becomes C9 00 or 00 C9. A surrogate pair
        // stays two units in their order, and a lone surrogate passes through unchanged, which the
        // refusal cases need.
        char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// A profile of exactly `size` bytes: a comment line filling it up to `last`.
std::string ProfileOfSize(size_t size, const std::string &last)
{
    // The 2 stands for the "#" and the line feed around the filling. For 65536 bytes ending in the
    // 17 of "store_size = 1234" that makes 65517 x's. The size must be at least that of `last`
    // plus 2, or the unsigned subtraction wraps.
    return "#" + std::string(size - last.size() - 2, 'x') + "\n" + last;
}

// Shows the eleven units of the asset record as text: four of version, three of reserved text, a
// blank, three of language, as in "1.20" "000" " " "ENG". Short texts are filled up with blanks,
// so a version of 9.8 reads "9.8 000 ENG".
std::string Record(const Profile &profile)
{
    std::string record;
    // A unit beyond ASCII becomes "?", so two different ones would look alike here. Cases that
    // give such units compare recordUnits directly instead.
    for (WORD unit : profile.recordUnits) record += unit < 128 ? static_cast<char>(unit) : '?';
    return record;
}

// One connection request, with the standard error caught in a file.
struct Attempt {
    // True when the event was already set as CeRapiInitEx returned, with no waiting at all.
    bool signalledAtOnce = false;
    HRESULT result = S_OK;
    // Whether a store question asked after the request failed, which tells if the connection lets
    // calls through.
    bool callFails = false;
    std::string standardError;
    // The device's call log cut at its CR LFs, which are left out. An empty log gives no lines.
    std::vector<std::string> logLines;
};

// Makes one request against the device folder and gathers everything a tester could see of it. The
// standard error is replaced only around the request, the store question is asked before the
// connection is given up, and both files are read after that, so the log holds the whole attempt.
Attempt ConnectTo(const std::string &device)
{
    // The caught output goes to a folder of its own, not into the device folder, whose contents
    // some tests list exactly.
    std::string caught = FreshTestFolder("stderr") + "\\stderr.txt";
    HANDLE file = CreateFileA(caught.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
    HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
    // The handle belongs to the whole process, so it is swapped just before the device is chosen
    // and the request made, and put back before any expectation can fail.
    SetStdHandle(STD_ERROR_HANDLE, file);
    UseDevice(device);
    Attempt a;
    RAPIINIT init = {};
    init.cbSize = sizeof(init);
    HRESULT requested = CeRapiInitEx(&init);
    SetStdHandle(STD_ERROR_HANDLE, saved);
    // Closed only after the saved handle is back in place, so the process never has a closed
    // handle as its standard error.
    CloseHandle(file);
    EXPECT_EQ(requested, S_OK);
    // A timeout of zero asks for the event's state without waiting: a connection still under way
    // reads as false here.
    a.signalledAtOnce = WaitForSingleObject(init.heRapiInit, 0) == WAIT_OBJECT_0;
    // The structure started zeroed and S_OK is zero, so a result nobody has written yet would also
    // read as success. Look at it together with callFails to tell a real connection.
    a.result = init.hrRapiInit;
    STORE_INFORMATION store;
    // Asked whatever the result was, since a refusal must also show in the calls that follow it.
    // It has to come before CeRapiUninit, which ends the connection.
    a.callFails = !CeGetStoreInformation(&store);
    CeRapiUninit();
    a.standardError = ReadBytes(caught);
    std::string log = ReadBytes(device + Narrow(kLogFile));
    // Each turn takes the text up to the next CR LF and steps over both bytes: "a\r\nb" gives "a"
    // at 0, then "b" at 3. A last line without CR LF runs to the end of the log, and a closing CR
    // LF adds no empty line.
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find("\r\n", at);
        if (end == std::string::npos) end = log.size();
        a.logLines.push_back(log.substr(at, end - at));
        at = end + 2;
    }
    return a;
}

// Refused as `connect = fail` is: signalled at once with a failure, and no call gets through.
void ExpectRefused(const Attempt &a, const std::string &what)
{
    EXPECT_TRUE(a.signalledAtOnce) << what;
    EXPECT_EQ(a.result, E_FAIL) << what;
    EXPECT_TRUE(a.callFails) << what;
}

// The reason first in the log, then the request refused.
void ExpectLogged(const Attempt &a, const std::string &reason, const std::string &what)
{
    // Guards the two indexed lines below. The assertion leaves only this helper, so the calling
    // test goes on with its next expectation.
    ASSERT_GE(a.logLines.size(), 2u) << what;
    EXPECT_EQ(a.logLines[0], reason) << what;
    // Only the middle of the line is compared; what stands before the first tab and after the last
    // one is left open. The 12 is the size of RAPIINIT with three members of four bytes each, as
    // in a 32-bit build.
    EXPECT_NE(a.logLines[1].find("\tCeRapiInitEx\tcbSize=12\t=> refused\t"), std::string::npos)
        << what << ": " << a.logLines[1];
}

// ---- The reader ----------------------------------------------------------

TEST(EmulatorProfile, AProfileIsReadExactly)
{
    // Each text is a std::string, so its length is carried along and it may hold the zero bytes of
    // UTF-16. The checks capture nothing, which lets them convert to plain function pointers; an
    // ASSERT inside one leaves that check alone, not the test.
    struct { const char *what; std::string text; void (*check)(const Profile &); } cases[] = {
        {"no keys", "", [](const Profile &p) {
            EXPECT_EQ(p.storeSize, 16u * 1024 * 1024);
            // The defaults of all three texts at once: version "1.20", reserved "000", a blank,
            // then language "ENG".
            EXPECT_EQ(Record(p), "1.20000 ENG");
            EXPECT_EQ(p.dropAfterCalls, kNever);
        }},
        {"UTF-8 mark", "\xEF\xBB\xBFstore_size = 1234\n", [](const Profile &p) { EXPECT_EQ(p.storeSize, 1234u); }},
        {"UTF-16 little-endian", Utf16(L"store_size = 1234\r\nconnect = fail\r\nin_use = \\Windows\\\x00FC\xD83D\xDE00.dll\r\n"),
         [](const Profile &p) {
            EXPECT_EQ(p.storeSize, 1234u);
            EXPECT_EQ(p.connect, kConnectFail);
            ASSERT_EQ(p.inUseCount, 1);
            // The letter beyond ASCII and the surrogate pair after it come back as the same three
            // units they were written as. A pair is taken whole; only a lone half is a problem.
            EXPECT_EQ(std::wstring(p.inUse[0]), L"\\Windows\\\x00FC\xD83D\xDE00.dll");
        }},
        {"UTF-16 big-endian", Utf16(L"store_size = 99\nasset_language = \x00C9N\n", true),
         [](const Profile &p) {
            EXPECT_EQ(p.storeSize, 99u);
            // Unit 8 is the first of the language, after four of version, three of reserved text
            // and a blank. The language given has two characters, so the third unit, 10, is filled
            // with a blank.
            EXPECT_EQ(p.recordUnits[8], 0x00C9);
            EXPECT_EQ(p.recordUnits[10], L' ');
        }},
        {"comment after a value", "connect = fail   # no link\nlatency_ms = 40# slow\n", [](const Profile &p) {
            // A "#" ends the value with or without a blank before it, so "40# slow" is 40. A ";"
            // does not: it opens a comment only at the start of a line, and "connect = fail ; no
            // link" is refused further down.
            EXPECT_EQ(p.connect, kConnectFail);
            EXPECT_EQ(p.latencyMs, 40u);
        }},
        {"comments, blank lines, CR LF", "# a\r\n\r\n; b\r\n  \t\r\nstore_size = 7\r\n", [](const Profile &p) {
            EXPECT_EQ(p.storeSize, 7u);
        }},
        {"decimal only", "store_size = 010\nbandwidth = 4294967295\n", [](const Profile &p) {
            // A leading zero does not switch to octal, where 010 would be 8.
            EXPECT_EQ(p.storeSize, 10u);
            EXPECT_EQ(p.bandwidth, 4294967295u);
        }},
        {"the most of each range", "latency_ms = 600000\nconnect_delay_ms = 600000\nasset_file_size = 65536\n"
                                   "drop_after_calls = 4294967294\nfail_calls = 4294967295\n",
         [](const Profile &p) {
            EXPECT_EQ(p.latencyMs, 600000u);
            EXPECT_EQ(p.connectDelayMs, 600000u);
            EXPECT_EQ(p.assetFileSize, 65536u);
            // The count of calls before a drop stops one short of the 32-bit maximum, while a call
            // number in fail_calls may be the maximum itself. The refusal cases below try the
            // neighbours of these limits, such as 600001 and 65537.
            EXPECT_EQ(p.dropAfterCalls, 4294967294u);
            EXPECT_EQ(p.failCalls[0], 4294967295u);
        }},
        {"a quoted value keeps its blanks", "asset_version = \"1.2 \"  # the blank is kept\nasset_reserved = \"\"\n",
         [](const Profile &p) { EXPECT_EQ(Record(p), "1.2     ENG"); }},
        {"asset_units overrides, wherever given",
         "asset_units = 31 2E 32 30 0 0 0 20 4145 4E 47\nasset_version = 9.99\n", [](const Profile &p) {
            // The zeros given as units are kept as zeros and not replaced by the filling blank or
            // the default "0". The reader also takes 4145 as a single unit, not as two characters.
            EXPECT_EQ(p.recordUnits[4], 0);
            EXPECT_EQ(p.recordUnits[8], 0x4145);
            // The unit 31 is "1", from asset_units, although asset_version comes on a later line
            // with a text that starts with "9".
            EXPECT_EQ(p.recordUnits[0], '1');
        }},
        {"lists", "fail_calls = 2, 7  9 # three\nrom = \\Windows\\a.dll; \\Windows\\b.dll\nin_use =\n",
         [](const Profile &p) {
            // Commas and blanks both separate call numbers, and several in a row count as one gap:
            // "2, 7  9" is three items.
            ASSERT_EQ(p.failCallCount, 3);
            EXPECT_EQ(p.failCalls[2], 9u);
            ASSERT_EQ(p.romCount, 2);
            EXPECT_EQ(std::wstring(p.rom[1]), L"\\Windows\\b.dll");
            // A list key with nothing after it is an empty list, unlike a number or a choice,
            // where the same line is refused with "no value".
            EXPECT_EQ(p.inUseCount, 0);
        }},
        {"choices", "asset_file = keep\ntool_start = fail\nstore_query = ok\nconnect = never\n", [](const Profile &p) {
            EXPECT_EQ(p.assetFile, kAssetKeep);
            EXPECT_TRUE(p.toolStartFails);
            EXPECT_FALSE(p.storeQueryFails);
            EXPECT_EQ(p.connect, kConnectNever);
        }},
        {"a key at the very end of the largest profile", ProfileOfSize(65536, "store_size = 1234"),
         [](const Profile &p) { EXPECT_EQ(p.storeSize, 1234u); }},
    };
    // The test never fills the profile with defaults itself, so the defaults seen under "no keys"
    // are those a successful reading leaves. A refused text ends the whole test, because checking
    // a profile nobody read would mean nothing.
    for (const auto &c : cases) {
        Profile profile;
        ProfileProblem problem;
        ASSERT_TRUE(ParseProfile(c.text.data(), static_cast<DWORD>(c.text.size()), &profile, &problem))
            << c.what << ": " << problem.message;
        SCOPED_TRACE(c.what);
        c.check(profile);
    }
}

// Each key of the list, given alone, reaches its own field with the value it
// was given: a key wired to another key's field leaves its own at the default.
// The choices take their last word, so a word standing for the wrong value shows.
TEST(EmulatorProfile, EachKeyReachesItsOwnField)
{
    // The plain counts run from 11 to 23 without a repeat, so a value that landed in another key's
    // field can be recognised. None of the texts ends in a line feed, so each one also shows that
    // the last line is read without it.
    struct { const char *text; void (*check)(const Profile &); } cases[] = {
        {"asset_version = 9.8", [](const Profile &p) { EXPECT_EQ(Record(p), "9.8 000 ENG"); }},
        {"asset_reserved = ab", [](const Profile &p) { EXPECT_EQ(Record(p), "1.20ab  ENG"); }},
        {"asset_language = FR", [](const Profile &p) { EXPECT_EQ(Record(p), "1.20000 FR "); }},
        {"asset_units = 41 42 43 44 45 46 47 48 49 4A 4B", [](const Profile &p) { EXPECT_EQ(Record(p), "ABCDEFGHIJK"); }},
        {"asset_file = keep", [](const Profile &p) { EXPECT_EQ(p.assetFile, kAssetKeep); }},
        {"asset_file_size = 65535", [](const Profile &p) { EXPECT_EQ(p.assetFileSize, 65535u); }},
        {"store_size = 4294967295", [](const Profile &p) { EXPECT_EQ(p.storeSize, 4294967295u); }},
        {"connect = fail", [](const Profile &p) { EXPECT_EQ(p.connect, kConnectFail); }},
        {"connect_delay_ms = 11", [](const Profile &p) { EXPECT_EQ(p.connectDelayMs, 11u); }},
        {"tool_start = fail", [](const Profile &p) { EXPECT_TRUE(p.toolStartFails); }},
        {"store_query = fail", [](const Profile &p) { EXPECT_TRUE(p.storeQueryFails); }},
        {"latency_ms = 12", [](const Profile &p) { EXPECT_EQ(p.latencyMs, 12u); }},
        {"bandwidth = 13", [](const Profile &p) { EXPECT_EQ(p.bandwidth, 13u); }},
        {"drop_after_calls = 14", [](const Profile &p) { EXPECT_EQ(p.dropAfterCalls, 14u); }},
        {"hang_after_calls = 15", [](const Profile &p) { EXPECT_EQ(p.hangAfterCalls, 15u); }},
        {"fill_after_calls = 16", [](const Profile &p) { EXPECT_EQ(p.fillAfterCalls, 16u); }},
        {"fill_bytes = 17", [](const Profile &p) { EXPECT_EQ(p.fillBytes, 17u); }},
        {"fail_calls = 18 19", [](const Profile &p) {
            ASSERT_EQ(p.failCallCount, 2);
            // The second item is checked, which a list that kept writing its first place, or
            // stopped after one number, would not have.
            EXPECT_EQ(p.failCalls[1], 19u);
        }},
        {"write_fail_after_bytes = 4294967295", [](const Profile &p) { EXPECT_EQ(p.writeFailAfterBytes, 4294967295ull); }},
        {"short_write_after_bytes = 4294967294", [](const Profile &p) { EXPECT_EQ(p.shortWriteAfterBytes, 4294967294ull); }},
        {"in_use = \\Windows\\u.dll", [](const Profile &p) {
            ASSERT_EQ(p.inUseCount, 1);
            EXPECT_EQ(std::wstring(p.inUse[0]), L"\\Windows\\u.dll");
        }},
        {"rom = \\Windows\\r.dll", [](const Profile &p) {
            ASSERT_EQ(p.romCount, 1);
            EXPECT_EQ(std::wstring(p.rom[0]), L"\\Windows\\r.dll");
        }},
        {"os_version = 255.254.65535", [](const Profile &p) {
            // Three different numbers, so two parts of the version stored in each other's place
            // would show.
            EXPECT_EQ(p.osMajor, 255);
            EXPECT_EQ(p.osMinor, 254);
            EXPECT_EQ(p.osBuild, 65535);
        }},
        {"device_name = n", [](const Profile &p) { EXPECT_EQ(std::wstring(p.deviceName), L"n"); }},
        {"device_platform = pl", [](const Profile &p) { EXPECT_EQ(std::wstring(p.devicePlatform), L"pl"); }},
        {"device_model = m", [](const Profile &p) { EXPECT_EQ(std::wstring(p.deviceModel), L"m"); }},
        {"password = pw", [](const Profile &p) { EXPECT_EQ(std::wstring(p.password), L"pw"); }},
        {"password_key = 255", [](const Profile &p) { EXPECT_EQ(p.passwordKey, 255); }},
        {"password_reply_bytes = 2", [](const Profile &p) { EXPECT_EQ(p.passwordReplyBytes, 2); }},
        {"wire_close_at_call = 20", [](const Profile &p) { EXPECT_EQ(p.wireCloseAtCall, 20u); }},
        {"wire_stall_at_call = 21", [](const Profile &p) { EXPECT_EQ(p.wireStallAtCall, 21u); }},
        {"wire_lie_at_call = 22", [](const Profile &p) { EXPECT_EQ(p.wireLieAtCall, 22u); }},
        {"wire_lie = hresult", [](const Profile &p) { EXPECT_EQ(p.wireLie, kLieHresult); }},
        {"wire_ping_echoes = 23", [](const Profile &p) { EXPECT_EQ(p.wirePingEchoes, 23u); }},
    };
    for (const auto &c : cases) {
        Profile profile;
        ProfileProblem problem;
        // The length leaves out the terminator. Counting it would hand the reader a zero byte,
        // which it refuses in UTF-8 text.
        ASSERT_TRUE(ParseProfile(c.text, static_cast<DWORD>(strlen(c.text)), &profile, &problem))
            << c.text << ": " << problem.message;
        SCOPED_TRACE(c.text);
        c.check(profile);
    }
}

// A choice's words are told apart by their commas alone, however the table
// spaces them.
TEST(EmulatorProfile, AChoiceIsOneOfItsWordsHoweverTheyAreSpaced)
{
    // The index is the word's place in the list, counted from zero: "fail" is 2 in "ok, never,
    // fail".
    struct { const char *choices; const char *value; BOOL found; DWORD index; } cases[] = {
        {"ok, never, fail", "fail", TRUE, 2},
        {"ok,never,fail", "never", TRUE, 1},
        {"ok ,  never,fail", "ok", TRUE, 0},
        {"ok,never,fail", "ever", FALSE, 0},
        {"ok, never", "", FALSE, 0},
    };
    for (const auto &c : cases) {
        ProfileProblem problem = {};
        TextReading reading = {&problem, FALSE, FALSE, 1};
        // 99 is beyond every list here, so a word found without its index being stored does not
        // pass for the first one.
        DWORD index = 99;
        Piece value = {c.value, strlen(c.value)};
        // "ever" is part of "never" but must not be found, so whole words are compared. The empty
        // value must match nothing either.
        EXPECT_EQ(ReadChoice(&reading, value, c.choices, &index), c.found) << c.choices << " / " << c.value;
        if (c.found) {
            EXPECT_EQ(index, c.index) << c.choices << " / " << c.value;
        } else {
            EXPECT_NE(std::string(problem.message).find("is not one of"), std::string::npos) << problem.message;
        }
    }
}

// A profile of every form of value, mutated every way (bit flips, cuts, a
// byte added), in UTF-8 and in UTF-16: each reading either takes it or names
// a problem, never reads outside the file's bytes, and a refused one leaves
// the profile it was given as it was.
TEST(EmulatorProfile, EveryMutationOfAProfileIsReadOrRefusedWithAProblem)
{
    const char kProfile[] =
        "# a device\n"
        "asset_version = 1.20\n"
        "asset_language = ENG\n"
        "asset_units = 31 2e 32 30 30 30 30 20 45 4e 47\n"
        "store_size = 4194304   # 4 MB\n"
        "connect = ok\n"
        "fail_calls = 3, 5\n"
        "in_use = \\Windows\\a.dll; \\Windows\\b.dll\n"
        "os_version = 2.11.1000\n"
        "device_name = \"Casio E-105\"\n"
        "password = p\xc3\xa9\n";
    std::wstring wide;
    // Each byte becomes one unit, so the two UTF-8 bytes of the password's last letter turn into
    // two characters: valid UTF-16, though not the same password. The step through unsigned char
    // keeps C3 as 00C3; a signed char would widen it to FFC3.
    for (const char *c = kProfile; *c; ++c) wide += static_cast<WCHAR>(static_cast<unsigned char>(*c));
    for (const std::string &text : {std::string(kProfile), Utf16(wide)}) {
        // The callback returns true for a text that was taken and false for one refused, and
        // Mutate counts the two by kind of mutation.
        MutationCounts counts = Mutate("ParseProfile", text, [](const BYTE *bytes, DWORD size, const Mutation &m) {
            Profile profile, before;
            DefaultProfile(&profile);
            // A value the text never sets, so a refused reading that put the defaults back into
            // the caller's profile would lose it.
            profile.latencyMs = 77;
            before = profile;
            ProfileProblem problem;
            if (ParseProfile(reinterpret_cast<const char *>(bytes), size, &profile, &problem)) return true;
            EXPECT_NE(problem.message[0], 0) << Described(m);
            // strnlen gives the full size of the array when it meets no terminator, so a smaller
            // result shows that the message ends within its array.
            EXPECT_LT(strnlen(problem.message, sizeof(problem.message)), sizeof(problem.message)) << Described(m);
            // Compares every byte of the structure, so a field changed before the problem was met
            // shows whichever field it is.
            EXPECT_EQ(memcmp(&profile, &before, sizeof(profile)), 0) << Described(m);
            return false;
        });
        // The text as written must be taken, or the refusals counted next would say nothing about
        // the mutations. Added bytes have no such demand, since one more byte in a comment can be
        // harmless.
        EXPECT_EQ(counts.accepted[kUnchanged], 1);
        EXPECT_GT(counts.refused[kBitFlipped], 0);
        EXPECT_GT(counts.refused[kCutShort], 0);
    }
}

// Every problem: its exact message from the reader, with its line and key,
// and the same message first in the call log of a connection it refuses.
TEST(EmulatorProfile, AnyProblemRefusesTheDeviceWithItsLineAndKey)
{
    // Both lists end up with 33 items, one more than the 32 allowed: the numbers 1 to 33, and the
    // path \a followed by \a1 to \a32.
    std::string manyCalls = "fail_calls =", manyPaths = "rom = \\a";
    for (int i = 1; i <= 33; ++i) manyCalls += " " + std::to_string(i);
    for (int i = 1; i <= 32; ++i) manyPaths += ";\\a" + std::to_string(i);
    struct { std::string text; int line; const char *key; std::string message; } cases[] = {
        // The file and its encoding.
        {ProfileOfSize(65537, "store_size = 1"), 0, "", "pspc.ini: 65537 bytes, more than the 65536 a profile may hold"},
        {std::string("s\0t", 3), 1, "", "pspc.ini line 1: a zero byte (is it UTF-16 text without its byte-order mark?)"},
        {Utf16(L"store_size = 1\n").substr(2), 1, "",
         "pspc.ini line 1: a zero byte (is it UTF-16 text without its byte-order mark?)"},
        {Utf16(L"store_size = 1\n") + "x", 0, "", "pspc.ini: UTF-16 text of an odd number of bytes"},
        {Utf16(L"store_size = 1\nasset_version = \xD800\n"), 2, "", "pspc.ini line 2: a lone UTF-16 surrogate"},
        {Utf16(std::wstring(L"connect = ok\nlatency_ms = 1\0\n", 29)), 2, "", "pspc.ini line 2: a zero character"},
        {"asset_version = caf\xE9\n", 1, "", "pspc.ini line 1: not UTF-8 text"},
        // Lines and keys.
        {"# a\n\n; b\nstore_size 1234\n", 4, "", "pspc.ini line 4: \"store_size 1234\" is not a key = value line"},
        {"= 5\n", 1, "", "pspc.ini line 1: no key before \"=\""},
        {"conect = never\n", 1, "conect", "pspc.ini line 1: conect: no such key"},
        {"Store_Size = 1\n", 1, "Store_Size", "pspc.ini line 1: Store_Size: no such key"},
        {"store_size = 1\nlatency_ms = 0\nstore_size = 2\n", 3, "store_size",
         "pspc.ini line 3: store_size: given twice (first on line 1)"},
        {"store_size =\n", 1, "store_size", "pspc.ini line 1: store_size: no value"},
        {"connect =   # none\n", 1, "connect", "pspc.ini line 1: connect: no value"},
        {"asset_version = \"1.2\n", 1, "asset_version", "pspc.ini line 1: asset_version: no closing quote"},
        {"asset_version = \"1.2\" x\n", 1, "asset_version",
         "pspc.ini line 1: asset_version: \"x\" after the closing quote"},
        // Choices.
        {"connect = fail ; no link\n", 1, "connect",
         "pspc.ini line 1: connect: \"fail ; no link\" is not one of ok, never, fail"},
        {"connect = Fail\n", 1, "connect", "pspc.ini line 1: connect: \"Fail\" is not one of ok, never, fail"},
        {"asset_file = delete\n", 1, "asset_file",
         "pspc.ini line 1: asset_file: \"delete\" is not one of write, none, keep"},
        {"tool_start = yes\n", 1, "tool_start", "pspc.ini line 1: tool_start: \"yes\" is not one of ok, fail"},
        {"store_query = \"\"\n", 1, "store_query", "pspc.ini line 1: store_query: \"\" is not one of ok, fail"},
        // Numbers.
        {"store_size = 4294967296\n", 1, "store_size", "pspc.ini line 1: store_size: 4294967296 does not fit in 32 bits"},
        {"\nstore_size = 5000000000\n", 2, "store_size", "pspc.ini line 2: store_size: 5000000000 does not fit in 32 bits"},
        {"store_size = 4,194,304\n", 1, "store_size", "pspc.ini line 1: store_size: \"4,194,304\" is not a decimal number"},
        {"store_size = -1\n", 1, "store_size", "pspc.ini line 1: store_size: \"-1\" is not a decimal number"},
        {"store_size = 0x100\n", 1, "store_size", "pspc.ini line 1: store_size: \"0x100\" is not a decimal number"},
        {"store_size = 12 KB\n", 1, "store_size", "pspc.ini line 1: store_size: \"12 KB\" is not a decimal number"},
        {"store_size = +5\n", 1, "store_size", "pspc.ini line 1: store_size: \"+5\" is not a decimal number"},
        {"latency_ms = -1\n", 1, "latency_ms", "pspc.ini line 1: latency_ms: \"-1\" is not a decimal number"},
        {"connect_delay_ms = -1\n", 1, "connect_delay_ms",
         "pspc.ini line 1: connect_delay_ms: \"-1\" is not a decimal number"},
        {"latency_ms = 600001\n", 1, "latency_ms", "pspc.ini line 1: latency_ms: 600001 is more than 600000"},
        {"connect_delay_ms = 4294967295\n", 1, "connect_delay_ms",
         "pspc.ini line 1: connect_delay_ms: 4294967295 is more than 600000"},
        {"asset_file_size = 65537\n", 1, "asset_file_size",
         "pspc.ini line 1: asset_file_size: 65537 is more than 65536"},
        {"hang_after_calls = 4294967295\n", 1, "hang_after_calls",
         "pspc.ini line 1: hang_after_calls: 4294967295 is more than 4294967294"},
        {"write_fail_after_bytes = 99999999999\n", 1, "write_fail_after_bytes",
         "pspc.ini line 1: write_fail_after_bytes: 99999999999 does not fit in 32 bits"},
        // Lists.
        {"fail_calls = 2 7 x\n", 1, "fail_calls", "pspc.ini line 1: fail_calls: item 3: \"x\" is not a decimal number"},
        {"fail_calls = 0\n", 1, "fail_calls", "pspc.ini line 1: fail_calls: item 1: 0 is less than 1"},
        {"fail_calls = 2, 5000000000\n", 1, "fail_calls",
         "pspc.ini line 1: fail_calls: item 2: 5000000000 does not fit in 32 bits"},
        {"fail_calls = 2;7\n", 1, "fail_calls", "pspc.ini line 1: fail_calls: item 1: \"2;7\" is not a decimal number"},
        {manyCalls, 1, "fail_calls", "pspc.ini line 1: fail_calls: more than 32 call numbers"},
        {"asset_units = 31 2E 32 30 0 0 0 20 45 4E\n", 1, "asset_units",
         "pspc.ini line 1: asset_units: 10 units, not 11"},
        {"asset_units = 31 2E 32 30 0 0 0 20 45 4E 47 48\n", 1, "asset_units",
         "pspc.ini line 1: asset_units: 12 units, not 11"},
        {"asset_units = 31 2E 32 30 0 0 0 20 45 4E 4G\n", 1, "asset_units",
         "pspc.ini line 1: asset_units: unit 11: \"4G\" is not a hexadecimal number of up to 4 digits"},
        {"asset_units = 10000 2E 32 30 0 0 0 20 45 4E 47\n", 1, "asset_units",
         "pspc.ini line 1: asset_units: unit 1: \"10000\" is not a hexadecimal number of up to 4 digits"},
        {"in_use = \\Windows\\a.dll;\n", 1, "in_use", "pspc.ini line 1: in_use: item 2 is empty"},
        {"rom = Windows\\a.dll\n", 1, "rom",
         "pspc.ini line 1: rom: item 1: \"Windows\\a.dll\" is not a device path (one from the root, such as \\Windows\\x.dll)"},
        {"in_use = \\Windows\\a.dll, \\Windows\\..\\b.dll\n", 1, "in_use",
         "pspc.ini line 1: in_use: item 2: \"\\Windows\\..\\b.dll\" is not a device path (one from the root, such as \\Windows\\x.dll)"},
        {"rom = \\" + std::string(259, 'r') + "\n", 1, "rom",
         "pspc.ini line 1: rom: item 1: \"\\" + std::string(47, 'r') + "...\" is longer than 259 characters"},
        {manyPaths, 1, "rom", "pspc.ini line 1: rom: more than 32 paths"},
        // Texts of the asset record.
        {"asset_version = 1.200\n", 1, "asset_version",
         "pspc.ini line 1: asset_version: \"1.200\" is longer than 4 characters"},
        {"asset_language = ENGL\n", 1, "asset_language",
         "pspc.ini line 1: asset_language: \"ENGL\" is longer than 3 characters"},
        {"asset_reserved = \"a\tbcd\"\n", 1, "asset_reserved",
         "pspc.ini line 1: asset_reserved: \"a\\x09bcd\" is longer than 3 characters"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        Profile profile;
        DefaultProfile(&profile);
        // Set to a value that is not the default, so both a half-applied profile and one reset to
        // the defaults would be noticed.
        profile.storeSize = 4321;
        ProfileProblem problem;
        ASSERT_FALSE(ParseProfile(c.text.data(), static_cast<DWORD>(c.text.size()), &profile, &problem));
        EXPECT_EQ(problem.message, c.message);
        EXPECT_EQ(problem.line, c.line);
        EXPECT_STREQ(problem.key, c.key);
        EXPECT_EQ(profile.storeSize, 4321u) << "a profile with a problem changes nothing";

        // The distance from the start of the table is the case's index, which names its folder. It
        // works only while the loop takes the cases by reference; a copy would have an address
        // outside the table.
        std::string device = MakeDevice(FreshTestFolder(std::to_string(&c - cases)), c.text);
        Attempt a = ConnectTo(device);
        ExpectRefused(a, c.message);
        ExpectLogged(a, c.message, c.message);
        // The standard error adds the device folder to the message, while the log, which lies in
        // that folder, has the message alone.
        EXPECT_EQ(a.standardError, "rapi.dll: " + c.message + " (device folder " + FullPath(device) + ")\r\n");
    }
}

TEST(EmulatorProfile, AProfileThatIsAFolderRefusesTheDevice)
{
    std::string device = MakeDevice(FreshTestFolder("device"));
    // Any profile MakeDevice left has to go first, since a folder cannot be made under the name of
    // an existing file.
    DeleteFileA((device + Narrow(kProfileFile)).c_str());
    MakeFolder(device + Narrow(kProfileFile));
    Profile profile;
    ProfileProblem problem;
    WCHAR path[MAX_PATH];
    // ReadProfile takes a wide path. The length of -1 converts up to and including the terminator.
    MultiByteToWideChar(CP_ACP, 0, (device + Narrow(kProfileFile)).c_str(), -1, path, MAX_PATH);
    EXPECT_FALSE(ReadProfile(path, &profile, &problem));
    const std::string reason = "pspc.ini: is a folder, not a file";
    EXPECT_EQ(std::string(problem.message), reason);
    Attempt a = ConnectTo(device);
    ExpectRefused(a, reason);
    ExpectLogged(a, reason, reason);
    EXPECT_EQ(a.standardError, "rapi.dll: " + reason + " (device folder " + FullPath(device) + ")\r\n");
}

// The store size is read again at every store question: a profile that has a
// problem by then fails the question, with the reason logged.
TEST(EmulatorProfile, AProblemMadeWhileConnectedFailsTheStoreQuestion)
{
    // The connection is made with a good profile and stays up throughout; only the file changes
    // between the three store questions.
    std::string device = MakeDevice(FreshTestFolder("device"), "store_size = 50000\n");
    UseDevice(device);
    RAPIINIT init = {};
    init.cbSize = sizeof(init);
    ASSERT_EQ(CeRapiInitEx(&init), S_OK);
    // This connection is meant to succeed, so it is given up to five seconds to finish instead of
    // being looked at once.
    ASSERT_EQ(WaitForSingleObject(init.heRapiInit, 5000), WAIT_OBJECT_0);
    ASSERT_EQ(init.hrRapiInit, S_OK);
    STORE_INFORMATION store = {};
    ASSERT_TRUE(CeGetStoreInformation(&store));
    EXPECT_EQ(store.dwStoreSize, 50000u);
    WriteProfile(device, "store_size = 50 000\n");
    EXPECT_FALSE(CeGetStoreInformation(&store));
    // The last error has to be read straight after the failed call, before another call can
    // replace it. ERROR_INVALID_DATA is 13, the "err" expected in the log below.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    // The problem does not end the connection: once the file reads again, the next question is
    // answered with its new size.
    WriteProfile(device, "store_size = 60000\n");
    ASSERT_TRUE(CeGetStoreInformation(&store));
    EXPECT_EQ(store.dwStoreSize, 60000u);
    CeRapiUninit();
    std::string log = ReadBytes(device + Narrow(kLogFile));
    // The reason is a whole line of its own, hence the CR LF on both sides. It cannot be the first
    // line here, because the connection was logged before it.
    EXPECT_NE(log.find("\r\npspc.ini line 1: store_size: \"50 000\" is not a decimal number\r\n"), std::string::npos)
        << log;
    std::vector<Call> queries = CallsNamed(ReadCallLog(device), "CeGetStoreInformation");
    // Three questions were asked, so index 1 is the one that met the bad profile. The size is
    // asserted first to keep that index valid.
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(queries[1].result, "0");
    EXPECT_EQ(queries[1].out["err"], "13");
}

// ---- The device folder ---------------------------------------------------

// A folder without \Windows or \Temp gets what it misses, and the check that
// the folder can be written leaves nothing behind.
TEST(EmulatorDeviceFolder, AFolderWithoutWindowsOrTempGetsBoth)
{
    // "(none)" is a marker, not a folder name: it asks for the device folder itself to be missing.
    // An empty list leaves the folder there with nothing in it.
    struct { const char *tag; std::vector<std::string> made; } cases[] = {
        {"neither", {}},
        {"only Windows", {"Windows"}},
        {"only Temp", {"Temp"}},
        {"not there", {"(none)"}},
    };
    for (const auto &c : cases) {
        std::string device = FreshTestFolder(c.tag);
        if (c.made == std::vector<std::string>{"(none)"}) {
            // FreshTestFolder leaves a folder behind, so it is removed again to make the emulator
            // create the device folder as well as the two inside it.
            RemoveTree(device);
        } else {
            for (const std::string &name : c.made) MakeFolder(device + "\\" + name);
        }
        Attempt a = ConnectTo(device);
        EXPECT_EQ(a.result, S_OK) << c.tag;
        EXPECT_FALSE(a.callFails) << c.tag;
        EXPECT_EQ(a.standardError, "") << c.tag;
        // A listing gives files with their size. The log's length is not fixed, so it is measured
        // here after the connection has ended.
        std::string log = "calls.log " + std::to_string(ReadBytes(device + Narrow(kLogFile)).size());
        // The whole listing is compared, so a file left over from trying whether the folder can be
        // written would fail the test.
        EXPECT_EQ(Listing(device), (std::vector<std::string>{"Temp\\", "Windows\\", log})) << c.tag;
        EXPECT_TRUE(Listing(device + "\\Windows").empty()) << c.tag;
        EXPECT_TRUE(Listing(device + "\\Temp").empty()) << c.tag;
    }
}

TEST(EmulatorDeviceFolder, AFolderItCannotUseRefusesTheConnection)
{
    std::string base = FreshTestFolder();
    // `logged` is true where the folder itself can be used and only \Windows or \Temp stands in
    // the way: the log can then be written and carries the reason. In the other cases there is no
    // place for a log, and the standard error alone tells it.
    struct { const char *tag; void (*make)(const std::string &); const char *reason; bool logged; } cases[] = {
        {"a file", [](const std::string &d) { WriteBytes(d, "not a folder"); }, "is a file, not a folder", false},
        {"no parent", [](const std::string &) {}, "cannot be made (Path not found, error 3)", false},
        {"Windows a file", [](const std::string &d) {
            MakeDevice(d);
            // MakeDevice made \Windows as a folder, which must be gone before a file can take its
            // name.
            RemoveTree(d + "\\Windows");
            WriteBytes(d + "\\Windows", "");
        }, "\\Windows is a file, not a folder", true},
        {"Temp a file", [](const std::string &d) {
            MakeFolder(d + "\\Windows");
            WriteBytes(d + "\\Temp", "");
        }, "\\Temp is a file, not a folder", true},
        {"calls.log a folder", [](const std::string &d) {
            MakeDevice(d);
            MakeFolder(d + Narrow(kLogFile));
        }, "calls.log cannot be written (Access denied, error 5)", false},
    };
    for (const auto &c : cases) {
        std::string device = base + "\\" + c.tag;
        // Two levels are missing here, "missing" and "device" inside it. The emulator makes the
        // device folder but not its parents, so Windows answers with error 3, path not found.
        if (std::string(c.tag) == "no parent") device = base + "\\missing\\device";
        c.make(device);
        // The reason already begins with the folder's full path, so the line on the standard error
        // has no "(device folder ...)" after it, unlike a problem of the profile.
        std::string reason = "device folder " + FullPath(device) + ": " + c.reason;
        Attempt a = ConnectTo(device);
        ExpectRefused(a, c.tag);
        EXPECT_EQ(a.standardError, "rapi.dll: " + reason + "\r\n") << c.tag;
        if (c.logged) {
            ExpectLogged(a, reason, c.tag);
        } else {
            EXPECT_TRUE(a.logLines.empty()) << c.tag;
        }
    }
    // A refusal leaves things as they were: the file standing in the folder's place keeps its
    // bytes, and no missing parent has been made.
    EXPECT_EQ(ReadBytes(base + "\\a file"), "not a folder");
    EXPECT_FALSE(FolderExists(base + "\\missing"));
}

// Read-only folders need a mount, which only tests/unit/read_only_device_test.sh
// makes: it names the folder holding them in PSPC_TEST_READ_ONLY_DIR. There
// `complete` is a whole device folder mounted read-only and `empty` an empty
// read-only file system.
TEST(EmulatorReadOnly, AFolderThatCannotBeWrittenRefusesTheConnection)
{
    char base[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("PSPC_TEST_READ_ONLY_DIR", base, MAX_PATH);
    // The call returns 0 when the variable is not set, and the size it needs when the buffer is
    // too small. In both cases `base` holds no usable path, and the skip leaves the test before it
    // is read.
    if (length == 0 || length >= MAX_PATH)
        GTEST_SKIP() << "runs in EmulatorReadOnly.OnReadOnlyMounts, whose script makes the read-only mounts "
                        "it needs (as root)";
    struct { const char *folder; const char *reason; } cases[] = {
        {"complete", "cannot be written (Access denied, error 5)"},
        {"empty", "cannot be written (Access denied, error 5)"},       // before \Windows is missed
        {"empty\\device", "cannot be made (Access denied, error 5)"},
    };
    for (const auto &c : cases) {
        std::string device = std::string(base) + "\\" + c.folder;
        std::string reason = "device folder " + FullPath(device) + ": " + c.reason;
        Attempt a = ConnectTo(device);
        ExpectRefused(a, c.folder);
        EXPECT_EQ(a.standardError, "rapi.dll: " + reason + "\r\n") << c.folder;
        // The reason reaches only the standard error, because the call log would have to be
        // written in the very folder that refuses it.
        EXPECT_TRUE(a.logLines.empty()) << c.folder;
    }
}

// A device folder with no room left takes an empty file but not a byte: the
// call log and the asset file would be written empty while the device says it
// has its whole store free. It is a folder that cannot be written.
TEST(EmulatorReadOnly, AFolderWithNoRoomLeftRefusesTheConnection)
{
    char base[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("PSPC_TEST_READ_ONLY_DIR", base, MAX_PATH);
    // Skips for the same two results as the test above: no variable, or a value that does not fit
    // the buffer.
    if (length == 0 || length >= MAX_PATH)
        GTEST_SKIP() << "runs in EmulatorReadOnly.OnReadOnlyMounts, whose script makes the full tmpfs it "
                        "needs (as root)";
    std::string device = std::string(base) + "\\full\\device";
    // The folder is reported as one that cannot be written, with the system's own error for a full
    // disk, 112, where the read-only mounts give 5.
    std::string reason = "device folder " + FullPath(device) + ": cannot be written (Disk full, error 112)";
    Attempt a = ConnectTo(device);
    ExpectRefused(a, "full");
    EXPECT_EQ(a.standardError, "rapi.dll: " + reason + "\r\n");
}

}  // namespace
