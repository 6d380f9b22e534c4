// The link manager's plain functions: the token and the link file, the
// command line, its secrets, the device's announcement and echoes over the
// bytes as they come.
#include <gtest/gtest.h>

#include <new>

#include "link/device_words.h"
#include "link/known_device.h"
#include "link/link_file.h"
#include "link/secret.h"
#include "link/link_options.h"
#include "tests/link/link_packets.h"
#include "tests/protocol/transcript.h"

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

// The two tokens are made back to back, so a generator that repeats itself within a short time
// fails the last check.
TEST(SessionToken, IsLowercaseHexAndNewEachTime)
{
    SessionToken first, second;
    ASSERT_TRUE(MakeSessionToken(first));
    ASSERT_TRUE(MakeSessionToken(second));
    ASSERT_EQ(strlen(first), 32u);
    for (char c : std::string(first)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
    EXPECT_STRNE(first, second);
}

// The text is compared whole, so the order port, token, device and the CR LF after each line are
// checked too. In the second name the CR, the LF and the escape byte each become one `?`, which
// keeps `port=9` inside the device line.
TEST(LinkFile, HoldsPortTokenAndAnUnbreakableName)
{
    EXPECT_EQ(LinkFileText(4021, "0123456789abcdef0123456789abcdef", L"Casio E-105"),
              "port=4021\r\ntoken=0123456789abcdef0123456789abcdef\r\ndevice=Casio E-105\r\n");
    // A device's name cannot add a line of its own to the file, nor send
    // escape sequences to the terminal.
    EXPECT_EQ(LinkFileText(1, "t", L"a\r\nport=9\x1b[2J"), "port=1\r\ntoken=t\r\ndevice=a??port=9?[2J\r\n");
    // A letter outside ASCII is not replaced: U+00E9 comes out as its two UTF-8 bytes, c3 a9.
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
    // `args` is const while argv holds writable pointers, so the words are copied first. `words`
    // must not change size once argv points into its strings.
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
        // Parsing succeeds for the refused addresses too: the refusal is a separate step, made by
        // DeviceAddressAllowed.
        ASSERT_TRUE(ParseArguments(c.args, &options, error, sizeof(error)));
        std::string shown = c.args.empty() ? "(defaults)" : c.args[0] + " " + c.args[1];
        EXPECT_EQ(DeviceAddressAllowed(options, error, sizeof(error)) != FALSE, c.allowed) << shown;
        if (!c.allowed) {
            EXPECT_NE(strstr(error, "--unsafe-local-device"), nullptr) << error;
        }
    }
    WSACleanup();
}

// Only parsing is tested, so `any` passes here without the unsafe option. Several refused rows sit
// at an edge: 65536 is one past the largest 16-bit port, and 0 is taken for --port but not for
// --rapi-port.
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
        // The table has one accepted row, and these are its values. Another accepted row would
        // need expected values of its own.
        if (c.ok) {
            EXPECT_TRUE(options.anyDevice);
            EXPECT_EQ(options.listenPort, 0);
            EXPECT_EQ(options.rapiPort, 1990);
            EXPECT_EQ(options.relayPort, 4000);
            EXPECT_EQ(options.pingIntervalMs, 200u);
        }
    }
}

namespace {

// The bytes cut before each offset of `cuts` and walked as the link manager
// keeps them: what a walk leaves unread stays in front of the next piece.
// Walks until a step is not kAnnouncementNeedsMore; *fed says how many bytes
// had come then.
AnnouncementStep WalkedInPieces(const std::string &bytes, std::vector<size_t> cuts, AnnouncementWalk *walk,
                                size_t *fed)
{
    memset(walk, 0, sizeof(*walk));
    cuts.push_back(bytes.size());
    std::string pending;
    size_t from = 0;
    AnnouncementStep step = kAnnouncementNeedsMore;
    for (size_t cut : cuts) {
        pending += bytes.substr(from, cut - from);
        from = cut;
        WireSource unread = SourceOver(pending.data(), static_cast<DWORD>(pending.size()));
        step = WalkAnnouncement(&unread, walk);
        pending.erase(0, unread.position);
        if (step != kAnnouncementNeedsMore) break;
    }
    *fed = from;
    return step;
}

// Every way of cutting `bytes` in two or three, and a byte at a time.
std::vector<std::vector<size_t>> EverySplit(size_t size)
{
    std::vector<std::vector<size_t>> splits;
    for (size_t i = 1; i < size; ++i)
        for (size_t j = i; j < size; ++j) splits.push_back(i == j ? std::vector<size_t>{i} : std::vector<size_t>{i, j});
    std::vector<size_t> each;
    for (size_t i = 1; i < size; ++i) each.push_back(i);
    splits.push_back(each);
    return splits;
}

}  // namespace

// However the network cuts an announcement, it is whole exactly when its last
// byte comes, locked or not; a lie is told once its header or packet is whole.
TEST(DeviceAnnouncement, IsReadTheSameHoweverItIsCut)
{
    std::string outside = InfoPacket();
    PutU32At(&outside, 24, static_cast<DWORD>(outside.size()));  // the name's offset at its end
    std::string tooShort;
    PutU32(&tooShort, 0);
    PutU32(&tooShort, 35);
    struct {
        const char *what;
        std::string bytes;
        AnnouncementStep step;
        BYTE key;
    } cases[] = {
        {"locked", LockedAnnouncement(), kAnnouncementWhole, 0x37},
        {"unlocked", UnlockedAnnouncement(), kAnnouncementWhole, 0},
        {"strings outside the packet", Announcement(outside), kAnnouncementOutside, 0},
        {"a packet's length too short", tooShort + "more", kAnnouncementTooShort, 0},
    };
    for (const auto &c : cases) {
        size_t lied = c.step == kAnnouncementTooShort ? 8 : c.bytes.size();
        for (const std::vector<size_t> &cuts : EverySplit(c.bytes.size())) {
            AnnouncementWalk walk;
            size_t fed = 0;
            AnnouncementStep step = WalkedInPieces(c.bytes, cuts, &walk, &fed);
            ASSERT_EQ(step, c.step) << c.what << ", " << cuts.size() << " cuts from " << cuts[0];
            // Nothing is decided before the bytes that decide it have come.
            size_t neededPiece = 0;
            while (neededPiece < cuts.size() && cuts[neededPiece] < lied) ++neededPiece;
            size_t expectedFed = neededPiece < cuts.size() ? cuts[neededPiece] : c.bytes.size();
            ASSERT_EQ(fed, expectedFed) << c.what << ", " << cuts.size() << " cuts from " << cuts[0];
            if (step != kAnnouncementWhole) continue;
            ASSERT_EQ(walk.key, c.key) << c.what;
            ASSERT_STREQ(walk.info.name, L"PsPC") << c.what;
            ASSERT_STREQ(walk.info.platform, L"Palm PC2") << c.what;
        }
    }
}

// The echo is taken once, in the read that brings its last byte, however it
// is cut and whatever word comes before it; its bytes out of step with the
// words, or the other way round, are no echo.
TEST(DeviceEchoes, AreTakenOnlyWhenAWholeWordIsTheEcho)
{
    std::string echo = Hex(kRowPing);
    struct {
        const char *what;
        std::string bytes;
        size_t echoEnds;  // 0: no echo in it
    } cases[] = {
        {"alone", echo, 4},
        {"after a word that is not it", Hex("00000000") + echo + Hex("01020304"), 8},
        {"out of step with the words", Hex("00") + echo + Hex("000000"), 0},
        {"the other way round", Hex("12345678"), 0},
    };
    for (const auto &c : cases) {
        for (const std::vector<size_t> &cuts : EverySplit(c.bytes.size())) {
            std::vector<size_t> ends = cuts;
            ends.push_back(c.bytes.size());
            std::string pending;
            size_t from = 0, echoedAt = 0;
            int echoes = 0;
            for (size_t cut : ends) {
                pending += c.bytes.substr(from, cut - from);
                from = cut;
                WireSource unread = SourceOver(pending.data(), static_cast<DWORD>(pending.size()));
                if (TakeEchoes(&unread)) {
                    ++echoes;
                    echoedAt = cut;
                }
                pending.erase(0, unread.position);
            }
            size_t expectedAt = 0;
            if (c.echoEnds) {
                size_t piece = 0;
                while (ends[piece] < c.echoEnds) ++piece;
                expectedAt = ends[piece];
            }
            ASSERT_EQ(echoes, c.echoEnds ? 1 : 0) << c.what << ", " << cuts.size() << " cuts from " << cuts[0];
            ASSERT_EQ(echoedAt, expectedAt) << c.what << ", " << cuts.size() << " cuts from " << cuts[0];
            ASSERT_EQ(pending.size(), c.bytes.size() % 4) << c.what;
        }
    }
}

// The device known now, through its operations only: proofs under its token
// while it is published, its password's answer in a snapshot, nothing once it
// is withdrawn (and a session of the device before is told it has gone).
TEST(KnownDevice, ProvesAndAnswersOnlyForTheDevicePublished)
{
    StartKnownDevice();
    RelayChallenge client = {1}, relay = {2};
    RelayProof proof, offered;
    LONG generation = 0;
    EXPECT_EQ(ProveRelay(client, relay, proof, &generation), kRelayDeviceUnreachable);

    const char kToken[] = "00112233445566778899aabbccddeeff";
    IN_ADDR address;
    address.s_addr = htonl(0x7F000002);
    PublishKnownDevice(address, kToken);
    PasswordText password = L"abc";
    KeepPassword(password, 3, 0x37);
    ASSERT_EQ(ProveRelay(client, relay, proof, &generation), kRelayConnected);
    RelayProof expected;
    ASSERT_TRUE(RelayProofOf(kToken, client, relay, expected));
    EXPECT_TRUE(SameBytes(proof, expected, kRelayProofBytes));

    RelaySnapshot snapshot;
    ASSERT_TRUE(ClientProofOf(kToken, client, relay, offered));
    TakeSnapshot(client, relay, offered, generation, &snapshot);
    ASSERT_TRUE(snapshot.tokenMatches);
    EXPECT_EQ(snapshot.address.s_addr, address.s_addr);
    std::string answer(reinterpret_cast<const char *>(snapshot.answer), snapshot.answerBytes);
    EXPECT_EQ(answer, Hex(kRowAnswer));
    offered[0] ^= 1;
    TakeSnapshot(client, relay, offered, generation, &snapshot);
    EXPECT_FALSE(snapshot.tokenMatches);
    EXPECT_EQ(snapshot.answerBytes, 0);
    EXPECT_TRUE(DeviceStillThere(generation));

    WithdrawKnownDevice();
    EXPECT_FALSE(DeviceStillThere(generation));
    EXPECT_EQ(ProveRelay(client, relay, proof, &generation), kRelayDeviceUnreachable);
    offered[0] ^= 1;
    TakeSnapshot(client, relay, offered, generation, &snapshot);
    EXPECT_FALSE(snapshot.tokenMatches);
}

// A locked device offered while its password is asked for: the relay proves
// its token and a client's proof is taken, but the snapshot holds no address
// nor password's answer, only that it must wait; a client that proved the
// token then gets its session once the same device is published, and a
// wrong proof is still no proof.
TEST(KnownDevice, AnOfferedDeviceProvesItsTokenButOpensNoSessionBeforeItsPassword)
{
    StartKnownDevice();
    const char kToken[] = "00112233445566778899aabbccddeeff";
    RelayChallenge client = {3}, relay = {4};
    RelayProof proof, offered, wrong;
    LONG generation = 0;
    OfferLockedDevice(kToken);
    ASSERT_EQ(ProveRelay(client, relay, proof, &generation), kRelayConnected);
    RelayProof expected;
    ASSERT_TRUE(RelayProofOf(kToken, client, relay, expected));
    EXPECT_TRUE(SameBytes(proof, expected, kRelayProofBytes));
    ASSERT_TRUE(ClientProofOf(kToken, client, relay, offered));
    memcpy(wrong, offered, sizeof(wrong));
    wrong[5] ^= 0x80;

    RelaySnapshot snapshot;
    TakeSnapshot(client, relay, offered, generation, &snapshot);
    EXPECT_TRUE(snapshot.tokenMatches);
    EXPECT_TRUE(snapshot.awaitingPassword);
    EXPECT_EQ(snapshot.address.s_addr, 0u);
    EXPECT_EQ(snapshot.answerBytes, 0);
    EXPECT_FALSE(DeviceStillThere(generation));
    TakeSnapshot(client, relay, wrong, generation, &snapshot);
    EXPECT_FALSE(snapshot.tokenMatches);
    EXPECT_FALSE(snapshot.awaitingPassword);

    // The password given meanwhile: the same device, published.
    PasswordText password = L"abc";
    KeepPassword(password, 3, 0x37);
    IN_ADDR address;
    address.s_addr = htonl(0x7F000002);
    PublishKnownDevice(address, kToken);
    TakeSnapshot(client, relay, offered, generation, &snapshot);
    ASSERT_TRUE(snapshot.tokenMatches);
    EXPECT_FALSE(snapshot.awaitingPassword);
    EXPECT_EQ(snapshot.address.s_addr, address.s_addr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(snapshot.answer), snapshot.answerBytes), Hex(kRowAnswer));
    EXPECT_TRUE(DeviceStillThere(generation));

    // Gone while still offered: nothing is proved any more.
    WithdrawKnownDevice();
    OfferLockedDevice(kToken);
    ASSERT_EQ(ProveRelay(client, relay, proof, &generation), kRelayConnected);
    WithdrawKnownDevice();
    TakeSnapshot(client, relay, offered, generation, &snapshot);
    EXPECT_FALSE(snapshot.tokenMatches);
    EXPECT_FALSE(snapshot.awaitingPassword);
    EXPECT_EQ(ProveRelay(client, relay, proof, &generation), kRelayDeviceUnreachable);
}
