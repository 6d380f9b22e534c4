// The link manager's plain functions: the token and the link file, the
// command line.
#include <gtest/gtest.h>

#include <new>

#include "link/link_file.h"
#include "link/secret.h"
#include "link/link_options.h"

#include <string>
#include <vector>

// A secret is wiped when it goes, whichever way its holder leaves.
TEST(Secret, IsWipedWhenItGoes)
{
    typedef Secret<WCHAR[8]> Password;
    alignas(Password) BYTE room[sizeof(Password)];
    Password *password = new (room) Password;
    for (const BYTE b : room) EXPECT_EQ(b, 0) << "a secret starts empty";
    wcscpy(password->value, L"hunter2");
    password->~Password();
    for (const BYTE b : room) EXPECT_EQ(b, 0);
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

// What would reorder the terminal's line or hide in it shows as '?', in the
// file and on the screen alike; characters that merely look unusual stay.
TEST(LinkFile, ANameCannotReorderOrHideWhatTheTerminalShows)
{
    struct Case {
        const WCHAR *name;
        const char *shown;
    } cases[] = {
        {L"ab\x202e" L"cd", "ab?cd"},                   // right-to-left override
        {L"\x202a\x202b\x202c\x202d" L"x", "????x"},   // embeddings, pop
        {L"\x2066\x2067\x2068\x2069", "????"},         // isolates
        {L"\x200e\x200f\x061c" L"y", "???y"},          // direction marks
        {L"a\x200b" L"b\x200c\x200d\x2060\xfeff", "a?b????"},  // zero-width
        {L"\x2028\x2029", "??"},                         // line and paragraph separators
        {L"\xd83d\xde00", "\xf0\x9f\x98\x80"},         // a pair: one character, kept
        {L"x\xd83d" L"y", "x?y"},                        // a lone first half
        {L"x\xde00" L"y\xd83d", "x?y?"},                 // a lone second half; a first half at the end
        {L"\x00e9\x4e2d\x0410", "\xc3\xa9\xe4\xb8\xad\xd0\x90"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(PrintableName(c.name), c.shown);
        EXPECT_EQ(LinkFileText(1, "t", c.name), std::string("port=1\r\ntoken=t\r\ndevice=") + c.shown + "\r\n");
    }
}

namespace {

// The command line "pspc-link <args>" parsed into `options`.
BOOL ParseArguments(const std::vector<std::string> &args, LinkOptions *options, char *error, int errorSize)
{
    std::vector<std::string> words = args;
    std::vector<char *> argv;
    char program[] = "pspc-link";
    argv.push_back(program);
    for (std::string &word : words) argv.push_back(&word[0]);
    return ParseLinkOptions(static_cast<int>(argv.size()), argv.data(), options, error, errorSize);
}

}  // namespace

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
        LinkOptions options;
        char error[240] = "";
        ASSERT_TRUE(ParseArguments(c.args, &options, error, sizeof(error)));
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
        LinkOptions options;
        char error[160] = "";
        EXPECT_EQ(ParseArguments(c.args, &options, error, sizeof(error)) != FALSE, c.ok)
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
