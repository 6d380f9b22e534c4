// The link manager's plain functions: the information packet, the password's
// answer, the token and the link file, the command line.
#include <gtest/gtest.h>

#include "link/info_packet.h"
#include "link/link_file.h"
#include "link/link_options.h"
#include "link/password_answer.h"
#include "tests/link/link_packets.h"

#include <ws2tcpip.h>

namespace {

BOOL Decode(const std::string &packet, DeviceInfo *info)
{
    return DecodeInfoPacket(reinterpret_cast<const BYTE *>(packet.data()),
                            static_cast<DWORD>(packet.size()), info);
}

}  // namespace

TEST(InfoPacket, ReadsTheFieldsAndStrings)
{
    DeviceInfo info;
    ASSERT_TRUE(Decode(InfoPacket(), &info));
    EXPECT_STREQ(info.name, L"Casio E-105");
    EXPECT_STREQ(info.platform, L"Palm PC2");
    EXPECT_STREQ(info.model, L"E-105");
    EXPECT_EQ(info.osMajor, 2);
    EXPECT_EQ(info.osMinor, 11);
    EXPECT_EQ(info.build, 1000);
    EXPECT_EQ(info.processor, 2577);
    EXPECT_EQ(info.partnership[0], 7u);
    EXPECT_EQ(info.partnership[1], 8u);
    EXPECT_EQ(info.guid[0], 0x24);
}

TEST(InfoPacket, RefusesWhatPointsOutsideIt)
{
    std::string good = InfoPacket();
    DWORD size = static_cast<DWORD>(good.size());
    struct Case {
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
    for (const Case &c : cases) {
        std::string packet = good.substr(0, c.keep);
        if (c.field) PutU32At(&packet, c.field, c.value);
        DeviceInfo info;
        EXPECT_FALSE(Decode(packet, &info)) << c.what;
        EXPECT_EQ(info.name[0], 0) << c.what;
    }
}

TEST(InfoPacket, TakesStringsAnywhereInside)
{
    // All three strings may share bytes; an empty string is its NUL alone.
    std::string packet = InfoPacket(L"", L"P", L"M");
    DWORD last = static_cast<DWORD>(packet.size()) - 2;
    PutU32At(&packet, 24, last);
    DeviceInfo info;
    ASSERT_TRUE(Decode(packet, &info));
    EXPECT_STREQ(info.name, L"");
    EXPECT_STREQ(info.platform, L"P");
}

TEST(PasswordAnswer, IsTheLengthThenTheXoredText)
{
    BYTE answer[kPasswordAnswerBytes];
    // "ab" with its NUL is 6 bytes: 61 00 62 00 00 00, each XORed with 0x5A.
    int n = EncodePasswordAnswer(L"ab", 2, 0x5A, answer);
    const BYTE want[] = {6, 0, 0x61 ^ 0x5A, 0x5A, 0x62 ^ 0x5A, 0x5A, 0x5A, 0x5A};
    ASSERT_EQ(n, static_cast<int>(sizeof(want)));
    EXPECT_EQ(memcmp(answer, want, sizeof(want)), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(answer), n), XoredPassword(L"ab", 0x5A));

    WCHAR longest[kMostPasswordChars + 2];
    for (int i = 0; i <= kMostPasswordChars; ++i) longest[i] = L'x';
    EXPECT_EQ(EncodePasswordAnswer(longest, kMostPasswordChars, 1, answer), kPasswordAnswerBytes);
    EXPECT_EQ(EncodePasswordAnswer(longest, kMostPasswordChars + 1, 1, answer), 0);
}

TEST(PasswordAnswer, KeyIsTheChallengesLowByte)
{
    EXPECT_EQ(ChallengeKey(0x25A), 0x5A);
    EXPECT_EQ(ChallengeKey(0x200), 0);
    EXPECT_EQ(ChallengeKey(0xFFFF01FF), 0xFF);
}

TEST(SessionToken, IsLowercaseHexAndNewEachTime)
{
    SessionToken first, second;
    ASSERT_TRUE(MakeSessionToken(first));
    ASSERT_TRUE(MakeSessionToken(second));
    ASSERT_EQ(strlen(first), 32u);
    for (char c : std::string(first)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
    EXPECT_STRNE(first, second);
}

TEST(LinkFile, HoldsPortTokenAndAnUnbreakableName)
{
    EXPECT_EQ(LinkFileText(4021, "0123456789abcdef0123456789abcdef", L"Casio E-105"),
              "port=4021\r\ntoken=0123456789abcdef0123456789abcdef\r\ndevice=Casio E-105\r\n");
    // A device's name cannot add a line of its own to the file, nor send
    // escape sequences to the terminal.
    EXPECT_EQ(LinkFileText(1, "t", L"a\r\nport=9\x1b[2J"), "port=1\r\ntoken=t\r\ndevice=a??port=9?[2J\r\n");
    EXPECT_EQ(PrintableName(L"\x00e9t\x00e9"), "\xc3\xa9t\xc3\xa9");
}

TEST(LinkOptions, DefaultsAreTheSerialLinksAddresses)
{
    LinkOptions options;
    char error[160] = "";
    char program[] = "pspc-link";
    char *argv[] = {program};
    ASSERT_TRUE(ParseLinkOptions(1, argv, &options, error, sizeof(error)));
    char text[16];
    inet_ntop(AF_INET, &options.listenAddress, text, sizeof(text));
    EXPECT_STREQ(text, "192.168.131.102");
    inet_ntop(AF_INET, &options.deviceAddress, text, sizeof(text));
    EXPECT_STREQ(text, "192.168.131.201");
    EXPECT_FALSE(options.anyDevice);
    EXPECT_EQ(options.listenPort, 5679);
    EXPECT_EQ(options.rapiPort, 990);
    EXPECT_EQ(options.relayPort, 0);
    EXPECT_EQ(options.pingIntervalMs, 5000u);
    EXPECT_FALSE(options.unsafeLocalDevice);
}

// A device address that a user of this computer could dial from is taken
// only with the option that says what it risks.
TEST(LinkOptions, AnyOrALocalDeviceAddressOnlyWithTheUnsafeOption)
{
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    struct Case {
        std::vector<std::string> args;
        bool allowed;
    } cases[] = {
        {{}, true},
        {{"--device", "10.255.255.1"}, true},
        {{"--device", "any"}, false},
        {{"--device", "127.0.0.1"}, false},
        {{"--device", "127.44.0.9"}, false},
        {{"--device", "0.0.0.0"}, false},
        {{"--device", "any", "--unsafe-local-device"}, true},
        {{"--unsafe-local-device", "--device", "127.0.0.1"}, true},
    };
    for (const Case &c : cases) {
        std::vector<char *> argv;
        char program[] = "pspc-link";
        argv.push_back(program);
        std::vector<std::string> args = c.args;
        for (std::string &a : args) argv.push_back(&a[0]);
        LinkOptions options;
        char error[240] = "";
        ASSERT_TRUE(ParseLinkOptions(static_cast<int>(argv.size()), argv.data(), &options, error, sizeof(error)));
        std::string shown = c.args.empty() ? "(defaults)" : c.args[0] + " " + c.args[1];
        EXPECT_EQ(DeviceAddressAllowed(options, error, sizeof(error)) != FALSE, c.allowed) << shown;
        if (!c.allowed) {
            EXPECT_NE(strstr(error, "--unsafe-local-device"), nullptr) << error;
        }
    }
    WSACleanup();
}

TEST(LinkOptions, EachOptionAndItsRefusals)
{
    struct Case {
        std::vector<std::string> args;
        bool ok;
    } cases[] = {
        {{"--listen", "127.0.0.1", "--port", "0", "--device", "any", "--rapi-port", "1990",
          "--relay-port", "4000", "--ping-interval", "200"}, true},
        {{"--listen", "localhost"}, false},
        {{"--listen"}, false},
        {{"--port", "65536"}, false},
        {{"--port", "-1"}, false},
        {{"--rapi-port", "0"}, false},
        {{"--device", "1.2.3"}, false},
        {{"--ping-interval", "10"}, false},
        {{"--relay-port", "12x"}, false},
        {{"--verbose"}, false},
    };
    for (const Case &c : cases) {
        std::vector<char *> argv;
        char program[] = "pspc-link";
        argv.push_back(program);
        std::vector<std::string> args = c.args;
        for (std::string &a : args) argv.push_back(&a[0]);
        LinkOptions options;
        char error[160] = "";
        EXPECT_EQ(ParseLinkOptions(static_cast<int>(argv.size()), argv.data(), &options, error,
                                   sizeof(error)) != FALSE,
                  c.ok)
            << c.args[0];
        if (!c.ok) {
            EXPECT_NE(error[0], 0) << c.args[0];
        }
        if (c.ok) {
            EXPECT_TRUE(options.anyDevice);
            EXPECT_EQ(options.listenPort, 0);
            EXPECT_EQ(options.rapiPort, 1990);
            EXPECT_EQ(options.relayPort, 4000);
            EXPECT_EQ(options.pingIntervalMs, 200u);
        }
    }
}
