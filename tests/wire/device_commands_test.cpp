// The emulated device on its RAPI port, as clients other than setup.exe use
// it (a lister, a copier, a status tool): each added command's request
// written by hand from the protocol's table, its reply checked byte for byte
// ("??" a byte the device's own clock or file system decides); a command it
// does not serve fails at the RAPI level, a well-formed request whose
// arguments the device does not take fails as its function, and either way
// the session goes on.
#include <gtest/gtest.h>

#include "wire_fixture.h"

#include "tests/protocol/transcript.h"
#include "protocol/wire_socket.h"

#include <algorithm>

#include <set>

namespace {

// UTF-16LE of ASCII text: the notation of a string's units, not its layout.
std::string Units(const char *text)
{
    std::string bytes;
    for (const char *c = text;; ++c) {
        bytes += *c;
        bytes += '\0';
        if (!*c) break;
    }
    return bytes;
}

std::string U32(DWORD value)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

// S: [1][chars with NUL][units]; OS: [1][bytes with NUL][1][units].
std::string S(const char *text)
{
    return U32(1) + U32(static_cast<DWORD>(strlen(text) + 1)) + Units(text);
}
std::string OS(const char *text)
{
    return U32(1) + U32(static_cast<DWORD>(2 * (strlen(text) + 1))) + U32(1) + Units(text);
}

// Whether `bytes` are `pattern`: hex digits, blanks between fields, ?? for
// a byte that may be anything.
bool Matches(const std::string &bytes, const std::string &pattern, std::string *shown)
{
    std::string digits;
    for (char c : pattern)
        if (c != ' ') digits += c;
    *shown = Shown(bytes);
    if (digits.size() != 2 * bytes.size()) return false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::string pair = digits.substr(2 * i, 2);
        if (pair == "??") continue;
        if (Hex(pair.c_str())[0] != bytes[i]) return false;
    }
    return true;
}

// The u32 at `at`, which moves past it; 0 past the end.
DWORD U32At(const std::string &bytes, size_t &at)
{
    if (at + 4 > bytes.size()) return 0;
    DWORD value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<BYTE>(bytes[at + i]);
    at += 4;
    return value;
}

std::string Zeros(size_t bytes)
{
    return std::string(2 * bytes, '0');
}

std::string Hexed(const std::string &bytes)
{
    std::string text = Shown(bytes);
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

class WireDeviceCommands : public testing::Test {
protected:
    // Each test a port of its own (27270 and on, five a test).
    void Start(WORD base)
    {
        StartWinsock();
        port_ = FreePortsFor(base);
        folder_ = MakeDevice(FreshTestFolder("device"),
                             "os_version = 2.11.1000\nstore_size = 8388608\nrom = \\Windows\\r.dll\n");
        WriteBytes(folder_ + "\\Windows\\a.txt", "hello");
        WriteBytes(folder_ + "\\Windows\\r.dll", "rom");
        MakeFolder(folder_ + "\\Windows\\sub");
        WriteBytes(folder_ + "\\Windows\\sub\\b.txt", "b");
        MakeFolder(folder_ + "\\Windows\\empty");
        ASSERT_TRUE(StartDevice(&device_, folder_, port_));
        connection_ = ConnectToDevice(port_);
        ASSERT_NE(connection_, INVALID_SOCKET);
    }
    void TearDown() override
    {
        CloseSocket(&connection_);
        StopDevice(&device_);
    }
    // One request's payload framed and sent; the reply's frame whole.
    std::string Ask(const std::string &payload)
    {
        std::string frame = U32(static_cast<DWORD>(payload.size())) + payload;
        if (!SendAll(connection_, frame.data(), static_cast<DWORD>(frame.size()), 5000)) return "(not sent)";
        std::string reply;
        if (!RecvFrame(connection_, &reply, 10000)) return "(no reply)";
        return U32(static_cast<DWORD>(reply.size())) + reply;
    }

    WORD port_ = 0;
    std::string folder_;
    DeviceProcess device_;
    SOCKET connection_ = INVALID_SOCKET;
};

// Each reply: [length][0][the fields]; the find-data record's times and a
// found entry's attributes are the host's.
TEST_F(WireDeviceCommands, EachAddedCommandIsAnsweredByteForByte)
{
    ASSERT_NO_FATAL_FAILURE(Start(27270));
    const std::string kTimes = std::string(48, '?');
    const std::string aTxtRecord = "???????? " + kTimes + " 00000000 05000000 00000000 " + Hexed(Units("a.txt")) +
                                   Zeros(520 - 12);
    struct { const char *what; std::string request; std::string reply; } cases[] = {
        {"the version", Hex("3b000000"),
         "24010000 00000000 00000000 01000000 14010000"
         "14010000 02000000 0b000000 e8030000 03000000" + Zeros(256)},
        {"the system", Hex("2f000000 01000000 24000000 00000000"),
         "38000000 00000000 00000000 01000000 24000000 01000000"
         "0100 0000 00100000 00000100 ffffff7f 01000000 01000000 a00f0000 00000100 0400 0000"},
        {"the power", Hex("41000000 01000000 18000000 00000000 01000000"),
         "30000000 00000000 00000000 01000000 01000000 18000000 01000000"
         "01016400 ffffffff ffffffff 00016400 ffffffff ffffffff"},
        {"the memory division", Hex("28000000 01000000 04000000 00000000 01000000 04000000 00000000"
                                    "01000000 04000000 00000000"),
         "3c000000 00000000 00000000 01000000 01000000 04000000 01000000 00080000"
         "01000000 04000000 01000000 00040000 01000000 04000000 01000000 00100000"},
        {"My Documents", Hex("44000000 05000000 08020000"),
         "26000000 00000000 00000000 0d000000" + Hexed(Units("\\My Documents")).substr(0, 52)},
        {"a folder too long for its room", Hex("44000000 05000000 14000000"),
         "0c000000 00000000 7a000000 00000000"},
        {"a folder the device has not", Hex("44000000 63000000 08020000"), "0c000000 00000000 57000000 00000000"},
        {"a folder made, with /", Hex("17000000") + OS("\\Temp/new") + U32(0), "0c000000 00000000 00000000 01000000"},
        {"the folder again", Hex("17000000") + OS("\\Temp\\new") + U32(0), "0c000000 00000000 b7000000 00000000"},
        {"a folder where no parent is", Hex("17000000") + OS("\\No\\new") + U32(0),
         "0c000000 00000000 03000000 00000000"},
        {"a folder removed", Hex("18000000") + OS("\\Temp\\new"), "0c000000 00000000 00000000 01000000"},
        {"\\Windows removed", Hex("18000000") + OS("\\Windows"), "0c000000 00000000 05000000 00000000"},
        {"a folder that holds a file", Hex("18000000") + OS("\\Windows\\sub"), "0c000000 00000000 91000000 00000000"},
        {"a copy", Hex("1b000000") + OS("\\Windows\\a.txt") + OS("\\Temp\\a.txt") + U32(1),
         "0c000000 00000000 00000000 01000000"},
        {"a copy onto a file, asked to fail", Hex("1b000000") + OS("\\Windows\\a.txt") + OS("\\Temp\\a.txt") + U32(1),
         "0c000000 00000000 50000000 00000000"},
        {"a copy into ROM", Hex("1b000000") + OS("\\Windows\\a.txt") + OS("\\Windows\\r.dll") + U32(0),
         "0c000000 00000000 05000000 00000000"},
        {"a file held open for writing", Hex("05000000 00000040 00000000 02000000 80000000 00000000") + S("\\Temp\\held.txt"),
         "0c000000 00000000 00000000 ????????"},
        {"a copy onto it", Hex("1b000000") + OS("\\Windows\\a.txt") + OS("\\Temp\\held.txt") + U32(0),
         "0c000000 00000000 20000000 00000000"},
        {"a copy of the profile", Hex("1b000000") + OS("\\pspc.ini") + OS("\\Temp\\p.ini") + U32(0),
         "0c000000 00000000 7b000000 00000000"},
        {"a file found", Hex("00000000") + S("\\Windows\\a.txt"), "40020000 00000000 00000000 ???????? 30020000" + aTxtRecord},
        {"a file found, with /", Hex("00000000") + S("\\Windows/a.txt"), "40020000 00000000 00000000 ???????? 30020000" + aTxtRecord},
        {"nothing found", Hex("00000000") + S("\\Windows\\zz*"), "40020000 00000000 02000000 ffffffff 30020000" + Zeros(560)},
        {"a relative path", Hex("00000000") + S("Windows\\a.txt"), "40020000 00000000 7b000000 ffffffff 30020000" + Zeros(560)},
        {"the emulator's own file", Hex("00000000") + S("\\calls.log"), "40020000 00000000 02000000 ffffffff 30020000" + Zeros(560)},
        {"a folder's files, name and attributes", Hex("09000000") + S("\\Windows\\sub\\*.*") + U32(0x81),
         "1c000000 00000000 01000000 06000000 ????????" + Hexed(Units("b.txt"))},
        {"a folder's files, sizes and name", Hex("09000000") + S("\\Windows\\sub\\*") + U32(0x30 | 0x80),
         "20000000 00000000 01000000 06000000 00000000 01000000" + Hexed(Units("b.txt"))},
        {"one folder named", Hex("09000000") + S("\\Windows\\sub") + U32(0x81),
         "18000000 00000000 01000000 04000000 ????????" + Hexed(Units("sub"))},
        {"an empty folder, with children only", Hex("09000000") + S("\\Windows\\empty") + U32(0x1081),
         "08000000 00000000 00000000"},
        {"nothing listed", Hex("09000000") + S("\\Windows\\none*") + U32(0x81), "08000000 00000000 00000000"},
        {"a close of no find", Hex("02000000 44332211"), "0c000000 00000000 06000000 00000000"},
    };
    for (const auto &c : cases) {
        std::string shown;
        EXPECT_TRUE(Matches(Ask(c.request), c.reply, &shown)) << c.what << ": " << shown;
    }
    EXPECT_EQ(ReadBytes(folder_ + "\\Temp\\a.txt"), "hello");
    EXPECT_FALSE(FileExists(folder_ + "\\Temp\\p.ini"));
    EXPECT_EQ(ReadBytes(folder_ + "\\Windows\\r.dll"), "rom");
    // Each went through the emulator: logged, with the eleven's frame.
    std::vector<Call> calls = ReadCallLog(folder_);
    for (const char *name : {"CeGetVersionEx", "CeGetSystemInfo", "CeGetSystemPowerStatusEx",
                             "CeGetSystemMemoryDivision", "CeGetSpecialFolderPath", "CeCreateDirectory",
                             "CeRemoveDirectory", "CeCopyFile", "CeFindFirstFile", "CeFindAllFiles", "CeFindClose"})
        EXPECT_FALSE(CallsNamed(calls, name).empty()) << name;
}

// A found entry's attributes say a folder from a file; the root lists the
// device's folders and never the emulator's own files.
TEST_F(WireDeviceCommands, ListingsShowTheDevicesEntriesOnly)
{
    ASSERT_NO_FATAL_FAILURE(Start(27275));
    std::string file = Ask(Hex("09000000") + S("\\Windows\\a.txt") + U32(0x01));
    std::string folder = Ask(Hex("09000000") + S("\\Windows\\sub") + U32(0x01));
    ASSERT_EQ(file.size(), 16u) << Shown(file);
    ASSERT_EQ(folder.size(), 16u) << Shown(folder);
    EXPECT_EQ(static_cast<BYTE>(file[12]) & 0x10, 0);
    EXPECT_EQ(static_cast<BYTE>(folder[12]) & 0x10, 0x10);
    // The root, names only: [count] then [units][name] each.
    std::string root = Ask(Hex("09000000") + S("\\*") + U32(0x80));
    std::set<std::wstring> names;
    size_t at = 8;
    DWORD count = U32At(root, at);
    for (DWORD i = 0; i < count && at + 4 <= root.size(); ++i) {
        DWORD units = U32At(root, at);
        if (units == 0 || at + 2 * units > root.size()) break;
        std::wstring name;
        for (DWORD u = 0; u + 1 < units; ++u)
            name += static_cast<WCHAR>(static_cast<BYTE>(root[at + 2 * u]) | static_cast<BYTE>(root[at + 2 * u + 1]) << 8);
        names.insert(name);
        at += 2 * units;
    }
    EXPECT_EQ(at, root.size()) << Shown(root);
    EXPECT_EQ(names, (std::set<std::wstring>{L"Temp", L"Windows"}));
    // Files only in a folder listing with the folders-only flag: none.
    std::string foldersOnly = Ask(Hex("09000000") + S("\\Windows\\*") + U32(0x4080));
    at = 8;
    EXPECT_EQ(U32At(foldersOnly, at), 2u) << Shown(foldersOnly);   // sub and empty
    std::string noRom = Ask(Hex("09000000") + S("\\Windows\\*.dll") + U32(0x8080));
    EXPECT_EQ(Shown(noRom), Shown(Hex("08000000 00000000 00000000")));
}

// A find handle closes once; the handles of a started program close once each.
TEST_F(WireDeviceCommands, HandlesCloseOnceEach)
{
    ASSERT_NO_FATAL_FAILURE(Start(27280));
    std::string found = Ask(Hex("00000000") + S("\\Windows\\a.txt"));
    ASSERT_EQ(found.size(), 0x244u) << Shown(found);
    std::string find = found.substr(12, 4);
    const std::string done = "0c000000 00000000 00000000 01000000";
    const std::string invalid = "0c000000 00000000 06000000 00000000";
    std::string shown;
    EXPECT_TRUE(Matches(Ask(Hex("02000000") + find), done, &shown)) << shown;
    EXPECT_TRUE(Matches(Ask(Hex("02000000") + find), invalid, &shown)) << shown;

    std::string started = Ask(Hex("19000000") + OS("\\Windows\\CreateAssetFile.exe") + U32(0) +
                               std::string(28, '\0') + Hex("01000000 10000000 00000000"));
    ASSERT_TRUE(Matches(started, "28000000 00000000 00000000 01000000 01000000 10000000 01000000" + std::string(32, '?'),
                        &shown))
        << shown;
    std::string process = started.substr(28, 4), thread = started.substr(32, 4);
    for (const std::string &handle : {process, thread}) {
        EXPECT_TRUE(Matches(Ask(Hex("08000000") + handle), done, &shown)) << shown;
        EXPECT_TRUE(Matches(Ask(Hex("08000000") + handle), invalid, &shown)) << shown;
    }
}

// Commands the device does not serve: [1][E_NOTIMPL], and the next request
// is served on the same session.
TEST_F(WireDeviceCommands, ACommandItDoesNotServeFailsAndTheSessionStays)
{
    ASSERT_NO_FATAL_FAILURE(Start(27285));
    const char kNotServed[] = "08000000 01000000 01400080";
    struct { const char *what; std::string request; } cases[] = {
        {"a command past the table", Hex("4a000000")},
        {"the next file of a find", Hex("01000000 44332211 01000000 30020000 00000000")},
        {"a RAPI2 command number", Hex("2e000000 01010000")},
        {"a large unknown request", Hex("7f000000") + std::string(60000, 'x')},
    };
    for (const auto &c : cases) {
        std::string shown;
        EXPECT_TRUE(Matches(Ask(c.request), kNotServed, &shown)) << c.what << ": " << shown;
        EXPECT_TRUE(Matches(Ask(Hex("29000000 01000000 08000000 00000000")),
                            "20000000 00000000 00000000 01000000 01000000 08000000 01000000 00008000 ????????",
                            &shown))
            << c.what << ": then the store: " << shown;
    }
}

// Well-formed requests the device cannot take: a string of any length its
// frame holds, room of the wrong size or none, a read above 64 KiB, a name
// ending in a dot or blank. Each is the function's failure, its OPT as the
// OUT asked for it without data, and the next request is served.
TEST_F(WireDeviceCommands, WellFormedRequestsItCannotTakeFailAndTheSessionStays)
{
    ASSERT_NO_FATAL_FAILURE(Start(27290));
    // "\Temp\" and 1018 n: 1024 characters, 1025 units with the NUL.
    const std::string kLong = "\\Temp\\" + std::string(1018, 'n');
    // 32000 units: 64000 bytes, as much as a frame of 64 KiB and its fields holds.
    const std::string kLonger = "\\Temp\\" + std::string(31993, 'n');
    const std::string kOpenToRead = Hex("05000000 00000080 01000000 03000000 00000000 00000000");
    const std::string kInvalidName = "0c000000 00000000 7b000000 ffffffff";   // [0][123][INVALID_HANDLE_VALUE]
    const std::string kNotFoundRecord = Zeros(560);
    struct { const char *what; std::string request; std::string reply; } cases[] = {
        // Frame: 4 length + 4 command + 5 x 4 arguments + S (4 + 4 + 2 x 1025) = 2086 bytes.
        {"an open of 1024 characters", kOpenToRead + S(kLong.c_str()), kInvalidName},
        {"an open of 31999 characters", kOpenToRead + S(kLonger.c_str()), kInvalidName},
        {"an open of 1022 characters", kOpenToRead + S(kLong.substr(0, 1022).c_str()), kInvalidName},
        {"a delete of 1024 characters", Hex("1c000000") + OS(kLong.c_str()), "0c000000 00000000 7b000000 00000000"},
        {"a move to 1024 characters", Hex("1a000000") + OS("\\Windows\\a.txt") + OS(kLong.c_str()),
         "0c000000 00000000 7b000000 00000000"},
        {"a copy to 1024 characters", Hex("1b000000") + OS("\\Windows\\a.txt") + OS(kLong.c_str()) + U32(0),
         "0c000000 00000000 7b000000 00000000"},
        {"a folder of 1024 characters", Hex("17000000") + OS(kLong.c_str()) + U32(0),
         "0c000000 00000000 7b000000 00000000"},
        {"a find of 1024 characters", Hex("00000000") + S(kLong.c_str()),
         "40020000 00000000 7b000000 ffffffff 30020000" + kNotFoundRecord},
        {"a listing of 1024 characters", Hex("09000000") + S(kLong.c_str()) + U32(0x81), "08000000 00000000 00000000"},
        {"a start of a program of 1024 characters", Hex("19000000") + OS(kLong.c_str()) + U32(0) +
             std::string(28, '\0') + Hex("01000000 10000000 00000000"),
         "18000000 00000000 02000000 00000000 01000000 10000000 00000000"},
        // [0][last error][BOOL 0][bytes read 0]
        {"a read of 65537 bytes", Hex("06000000 01010000 01000000 01000100 00000000 00000000"),
         "10000000 00000000 57000000 00000000 00000000"},
        {"a read without room", Hex("06000000 01010000 00000000 00000000"),
         "10000000 00000000 57000000 00000000 00000000"},
        {"a read with an overlapped", Hex("06000000 01010000 01000000 04000000 00000000 01000000 04000000 00000000"),
         "10000000 00000000 57000000 00000000 00000000"},
        {"a write without data", Hex("07000000 01010000 00000000 00000000"),
         "10000000 00000000 57000000 00000000 00000000"},
        // [0][last error][BOOL 0][OPT as asked, no data]
        {"the store with room for 4", Hex("29000000 01000000 04000000 00000000"),
         "18000000 00000000 7a000000 00000000 01000000 04000000 00000000"},
        {"the store with room for 12", Hex("29000000 01000000 0c000000 00000000"),
         "18000000 00000000 57000000 00000000 01000000 0c000000 00000000"},
        {"the store without room", Hex("29000000 00000000"), "10000000 00000000 57000000 00000000 00000000"},
        {"a start with room for 8", Hex("19000000") + OS("\\Windows\\CreateAssetFile.exe") + U32(0) +
             std::string(28, '\0') + Hex("01000000 08000000 00000000"),
         "18000000 00000000 7a000000 00000000 01000000 08000000 00000000"},
        {"a start without room", Hex("19000000") + OS("\\Windows\\CreateAssetFile.exe") + U32(0) +
             std::string(28, '\0') + U32(0),
         "10000000 00000000 57000000 00000000 00000000"},
        {"the power with room for 4", Hex("41000000 01000000 04000000 00000000 01000000"),
         "18000000 00000000 7a000000 00000000 01000000 04000000 00000000"},
        {"the memory division with room for 2 in the second", Hex("28000000 01000000 04000000 00000000"
                                                                  "01000000 02000000 00000000 01000000 04000000 00000000"),
         "30000000 00000000 7a000000 00000000 01000000 04000000 00000000 01000000 02000000 00000000"
         "01000000 04000000 00000000"},
        // [0][last error][OPT as asked, no data]: no BOOL.
        {"the system with room for 8", Hex("2f000000 01000000 08000000 00000000"),
         "14000000 00000000 7a000000 01000000 08000000 00000000"},
        {"the system with room for 40", Hex("2f000000 01000000 28000000 00000000"),
         "14000000 00000000 57000000 01000000 28000000 00000000"},
        // [0][last error][low word 0xFFFFFFFF][OPT as asked, no data]
        {"a size with room for 8", Hex("1d000000 01010000 01000000 08000000 00000000"),
         "18000000 00000000 57000000 ffffffff 01000000 08000000 00000000"},
        {"a size with room for 2", Hex("1d000000 01010000 01000000 02000000 00000000"),
         "18000000 00000000 7a000000 ffffffff 01000000 02000000 00000000"},
        // Names the device refuses, in a find as in an open.
        {"a find of a name ending in a dot", Hex("00000000") + S("\\Temp\\x."),
         "40020000 00000000 7b000000 ffffffff 30020000" + kNotFoundRecord},
        {"a find of a name ending in a blank", Hex("00000000") + S("\\Temp\\x "),
         "40020000 00000000 7b000000 ffffffff 30020000" + kNotFoundRecord},
        {"an open of a name ending in a dot", kOpenToRead + S("\\Temp\\x."), kInvalidName},
        {"a find of no name", Hex("00000000 00000000"),
         "40020000 00000000 7b000000 ffffffff 30020000" + kNotFoundRecord},
        // A folder made with security attributes the device does not keep.
        {"a folder with attributes", Hex("17000000") + OS("\\Temp\\sa") + Hex("01000000 0c000000") +
             std::string(12, '\0'),
         "0c000000 00000000 00000000 01000000"},
    };
    for (const auto &c : cases) {
        std::string shown;
        EXPECT_TRUE(Matches(Ask(c.request), c.reply, &shown)) << c.what << ": " << shown;
        EXPECT_TRUE(Matches(Ask(Hex("29000000 01000000 08000000 00000000")),
                            "20000000 00000000 00000000 01000000 01000000 08000000 01000000 00008000 ????????",
                            &shown))
            << c.what << ": then the store: " << shown;
    }
    EXPECT_TRUE(FolderExists(folder_ + "\\Temp\\sa"));
    // A request whose arguments were refused is still a call: logged under its
    // function with its error.
    std::vector<Call> calls = ReadCallLog(folder_);
    std::vector<Call> reads = CallsNamed(calls, "CeReadFile");
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].result, "0");
    EXPECT_EQ(reads[0].out.at("err"), "87");
    std::vector<Call> systems = CallsNamed(calls, "CeGetSystemInfo");
    ASSERT_EQ(systems.size(), 2u);
    EXPECT_EQ(systems[0].out.at("err"), "122");
}

}  // namespace
