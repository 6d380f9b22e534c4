// The real pspc-link.exe with a test playing the device on its port, the
// device's RAPI port and the relay's client, all on 127.0.0.1.
#include <gtest/gtest.h>

#include <map>

#include "tests/link/link_packets.h"
#include "tests/link/test_sockets.h"
#include "tests/support/link_process.h"
#include "tests/support/test_support.h"
#include "tests/protocol/transcript.h"

namespace {

const char kConnectedLine[] = "PsPC 'Casio E-105' (Palm PC2, Windows CE 2.11) connected";
const DWORD kWait = 15000;

class LinkManager : public testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        profile_ = FreshTestFolder("profile");
    }
    void TearDown() override
    {
        for (SOCKET s : sockets_) closesocket(s);
        EndLink(&link_);
    }
    void Start(const std::vector<std::string> &args = {})
    {
        ASSERT_TRUE(StartLink(&link_, profile_, args)) << OutputOf(&link_);
    }
    // Started with exactly `args` on 127.0.0.1 and a free port: the device
    // address is the program's own default unless `args` name one.
    void StartOnLoopbackWith(const std::vector<std::string> &args)
    {
        std::vector<std::string> all = {"--listen", "127.0.0.1", "--port", "0"};
        all.insert(all.end(), args.begin(), args.end());
        ASSERT_TRUE(StartLinkWith(&link_, profile_, all));
        ASSERT_TRUE(WaitUntilListening(&link_, kWait)) << OutputOf(&link_);
    }
    // A device that dials in from 127.0.0.1 is closed unasked, the line
    // naming the one address that may dial in.
    void ExpectDialRefused(const std::string &onlyFrom)
    {
        SOCKET device = Dial();
        ASSERT_NE(device, INVALID_SOCKET);
        EXPECT_TRUE(WaitForOutput(&link_, "A connection from 127.0.0.1 was refused: a PsPC may dial in only from " +
                                               onlyFrom + " (--device).", kWait))
            << OutputOf(&link_);
        EXPECT_TRUE(ClosedUnanswered(device, kWait));
    }
    SOCKET Keep(SOCKET s)
    {
        if (s != INVALID_SOCKET) sockets_.push_back(s);
        return s;
    }
    SOCKET Dial() { return Keep(DialLoopback(link_.devicePort)); }
    // A device that dials in and announces itself; the test fails unless the
    // link manager says it is connected.
    SOCKET Announce(const std::string &prefix = "")
    {
        size_t mark = OutputOf(&link_).size();
        SOCKET device = Dial();
        EXPECT_NE(device, INVALID_SOCKET);
        EXPECT_TRUE(SendBytes(device, prefix + Announcement(InfoPacket())));
        EXPECT_TRUE(WaitForOutput(&link_, kConnectedLine, kWait, mark)) << OutputOf(&link_);
        return device;
    }
    // A relay session's opening, from the exchange's layout: the hello with
    // a challenge of ours, the relay's challenge and its proof of the file's
    // token, then our proof under `token`. A refusal of the hello is kept
    // for StatusOf.
    SOCKET OpenSession(const std::string &token)
    {
        SOCKET client = Keep(DialLoopback(link_.relayPort));
        std::string challenge = PatternBytes(32, ++opened_);
        std::string hello;
        PutU32(&hello, 36);
        PutU32(&hello, 2);
        EXPECT_TRUE(SendBytes(client, hello + challenge));
        bool ok = false;
        DWORD length = U32Of(ReceiveBytes(client, 4, kWait, &ok));
        if (ok && length == 4) {
            refusals_[client] = U32Of(ReceiveBytes(client, 4, kWait, &ok));
            return client;
        }
        EXPECT_EQ(length, 64u);
        std::string reply = ReceiveBytes(client, 64, kWait, &ok);
        if (!ok) return client;
        std::string theirs = reply.substr(0, 32);
        EXPECT_EQ(reply.substr(32), Mac(Token(), "R" + challenge + theirs)) << "the relay did not prove the token";
        std::string proof;
        PutU32(&proof, 32);
        EXPECT_TRUE(SendBytes(client, proof + Mac(token, "C" + challenge + theirs)));
        return client;
    }
    DWORD StatusOf(SOCKET client)
    {
        if (refusals_.count(client)) return refusals_[client];
        bool ok = false;
        std::string status = ReceiveBytes(client, 4, kWait, &ok);
        return ok ? U32Of(status) : 0xFFFFFFFF;
    }
    std::string Token() { return LinkFileValue(&link_, "token"); }
    // Waits for `text` at or after `from`; where the output goes on after it,
    // or npos (and a failure) when it does not come.
    size_t WaitPast(const std::string &text, size_t from)
    {
        if (!WaitForOutput(&link_, text, kWait, from)) {
            ADD_FAILURE() << "no \"" << text << "\" in: " << OutputSince(from);
            return std::string::npos;
        }
        return OutputOf(&link_).find(text, from) + text.size();
    }
    // What the link manager has printed since `mark`.
    std::string OutputSince(size_t mark) { return OutputOf(&link_).substr(mark); }
    // The password must be nowhere: not in the output, not in any file of the profile.
    void ExpectPasswordNowhere(const std::wstring &password)
    {
        std::string ascii(password.begin(), password.end());
        std::string wide;
        for (WCHAR c : password) wide += std::string(1, static_cast<char>(c)) + '\0';
        EXPECT_EQ(OutputOf(&link_).find(ascii), std::string::npos);
        WIN32_FIND_DATAA entry;
        HANDLE search = FindFirstFileA((profile_ + "\\*").c_str(), &entry);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        do {
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            std::string bytes = ReadBytes(profile_ + "\\" + entry.cFileName);
            // The token is hex digits, which a password may share by chance.
            size_t token = bytes.find("token=");
            if (token != std::string::npos) bytes.erase(token, bytes.find('\n', token) - token);
            EXPECT_EQ(bytes.find(ascii), std::string::npos) << entry.cFileName;
            EXPECT_EQ(bytes.find(wide), std::string::npos) << entry.cFileName;
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }

    std::string profile_;
    LinkProcess link_ = {};
    std::vector<SOCKET> sockets_;
    std::map<SOCKET, DWORD> refusals_;
    int opened_ = 0;
};

// Every way the network may cut an announcement is fed to its walk in
// DeviceAnnouncement.IsReadTheSameHoweverItIsCut; here a device comes and
// goes twice, each time with its own file and token.
TEST_F(LinkManager, AnnouncesADeviceAndWithdrawsItWhenItGoes)
{
    Start();
    std::string bytes = Announcement(InfoPacket());
    for (int connection = 0; connection < 2; ++connection) {
        size_t mark = OutputOf(&link_).size();
        SOCKET device = Dial();
        ASSERT_NE(device, INVALID_SOCKET);
        ASSERT_TRUE(SendBytes(device, bytes));
        ASSERT_TRUE(WaitForOutput(&link_, kConnectedLine, kWait, mark)) << connection << OutputSince(mark);
        ASSERT_TRUE(WaitForLinkFile(&link_, true, kWait));
        EXPECT_EQ(LinkFileValue(&link_, "port"), std::to_string(link_.relayPort));
        EXPECT_EQ(LinkFileValue(&link_, "device"), "Casio E-105");
        std::string token = Token();
        EXPECT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;

        closesocket(device);
        sockets_.pop_back();
        EXPECT_TRUE(WaitForOutput(&link_, "PsPC 'Casio E-105' disconnected (it closed its link)", kWait, mark))
            << OutputSince(mark);
        EXPECT_TRUE(WaitForLinkFile(&link_, false, kWait));
    }
}

TEST_F(LinkManager, DropsAPacketThatPointsOutsideItself)
{
    Start();
    std::string good = InfoPacket();
    std::string nameOutside = good;
    PutU32At(&nameOutside, 24, static_cast<DWORD>(good.size()));
    std::string modelUnended = good.substr(0, good.size() - 2);
    std::string tooShort = good.substr(0, 0x20);
    struct Case {
        const char *what;
        std::string bytes;
        const char *said;
    } cases[] = {
        {"name outside", Announcement(nameOutside), "points outside itself; it was dropped"},
        {"model without NUL", Announcement(modelUnended), "points outside itself; it was dropped"},
        {"shorter than its fields", Announcement(tooShort), "too short to read; it was dropped"},
    };
    for (const Case &c : cases) {
        size_t mark = OutputOf(&link_).size();
        SOCKET device = Dial();
        ASSERT_NE(device, INVALID_SOCKET);
        ASSERT_TRUE(SendBytes(device, c.bytes));
        EXPECT_TRUE(WaitForOutput(&link_, c.said, kWait, mark)) << c.what << OutputSince(mark);
        EXPECT_TRUE(ClosedWithin(device, kWait)) << c.what;
        EXPECT_EQ(OutputSince(mark).find("connected"), std::string::npos) << c.what;
        EXPECT_FALSE(LinkFileExists(&link_)) << c.what;
    }
    // A packet cut short by the device's going is not taken either.
    size_t mark = OutputOf(&link_).size();
    SOCKET device = Dial();
    std::string half = Announcement(good);
    ASSERT_TRUE(SendBytes(device, half.substr(0, half.size() / 2)));
    closesocket(device);
    sockets_.pop_back();
    EXPECT_TRUE(WaitForOutput(&link_, "sent only part of its information packet", kWait, mark))
        << OutputSince(mark);
    EXPECT_FALSE(LinkFileExists(&link_));
}

TEST_F(LinkManager, PingsAnEchoingDeviceAndLetsASilentOneGo)
{
    Start({"--ping-interval", "300"});
    SOCKET device = Announce();
    size_t mark = OutputOf(&link_).size();
    // Six pings echoed: more than three intervals, so an echo keeps it.
    for (int ping = 0; ping < 6; ++ping) {
        bool ok = false;
        std::string word = ReceiveBytes(device, 4, kWait, &ok);
        ASSERT_TRUE(ok) << ping;
        EXPECT_EQ(U32Of(word), 0x12345678u);
        ASSERT_TRUE(SendBytes(device, word));
    }
    EXPECT_EQ(OutputSince(mark).find("disconnected"), std::string::npos) << OutputSince(mark);
    EXPECT_TRUE(LinkFileExists(&link_));
    // Then silent: three more pings, no answer, and it has gone.
    ASSERT_TRUE(WaitForOutput(&link_, "PsPC 'Casio E-105' disconnected (no answer to three pings)", kWait, mark))
        << OutputSince(mark);
    EXPECT_TRUE(WaitForLinkFile(&link_, false, kWait));
    // Exactly three went out after the last echo, then the link closed.
    std::string unanswered;
    for (int reads = 0; reads < 10; ++reads) {
        bool ok = false;
        std::string word = ReceiveBytes(device, 4, kWait, &ok);
        if (!ok) break;
        unanswered += word;
    }
    EXPECT_EQ(unanswered, std::string("\x78\x56\x34\x12\x78\x56\x34\x12\x78\x56\x34\x12"));
}

// The transcript's device, announced: the line the link manager prints.
const char kTranscriptConnected[] = "PsPC 'PsPC' (Palm PC2, Windows CE 2.11) connected";

// A locked device sends its 0, its challenge and its packet without waiting;
// the link manager asks for the password, answers it with the transcript's
// bytes, and takes the reply and the pings' echoes. (Every way the network
// may cut the announcement and the echoes is fed to their walks in
// DeviceAnnouncement and DeviceEchoes.)
TEST_F(LinkManager, FollowsTheLockedTranscript)
{
    Start({"--ping-interval", "1000"});
    SOCKET device = Dial();
    ASSERT_NE(device, INVALID_SOCKET);
    ASSERT_TRUE(SendBytes(device, LockedAnnouncement()));
    ASSERT_TRUE(WaitForOutput(&link_, "The PsPC at 127.0.0.1 is locked.\nPassword: ", kWait)) << OutputOf(&link_);
    WriteInput(&link_, "abc\n");
    bool ok = false;
    EXPECT_EQ(Shown(ReceiveBytes(device, 10, kWait, &ok)), Shown(Hex(kRowAnswer)));
    ASSERT_TRUE(SendBytes(device, Hex(kRowRight)));
    ASSERT_TRUE(WaitForOutput(&link_, kTranscriptConnected, kWait)) << OutputOf(&link_);
    // Then the pings, each echoed.
    for (int ping = 0; ping < 2; ++ping) {
        std::string word = ReceiveBytes(device, 4, kWait, &ok);
        ASSERT_TRUE(ok) << ping;
        EXPECT_EQ(Shown(word), Shown(Hex(kRowPing)));
        ASSERT_TRUE(SendBytes(device, word));
    }
    EXPECT_EQ(OutputOf(&link_).find("disconnected"), std::string::npos) << OutputOf(&link_);
    ExpectPasswordNowhere(L"abc");
}

// Headers the transcript allows around the packet: any number of 0s, a
// challenge of key 0 (not locked), a challenge after the packet (ignored).
TEST_F(LinkManager, TakesTheHeadersAroundThePacketAsTheTranscriptSays)
{
    Start();
    struct { const char *what; std::string bytes; bool locked; } cases[] = {
        {"unlocked", UnlockedAnnouncement(), false},
        {"many 0s first", Hex("00000000 00000000 00000000") + UnlockedAnnouncement(), false},
        {"a challenge of key 0", Hex(kRowZero) + Hex("00020000") + Hex(kRowLength) + Hex(kRowPacket), false},
        {"a challenge after the packet", UnlockedAnnouncement() + Hex(kRowChallenge), false},
        {"locked", LockedAnnouncement(), true},
    };
    for (const auto &c : cases) {
        size_t mark = OutputOf(&link_).size();
        SOCKET device = Dial();
        ASSERT_NE(device, INVALID_SOCKET) << c.what;
        ASSERT_TRUE(SendBytes(device, c.bytes)) << c.what;
        if (c.locked) {
            ASSERT_TRUE(WaitForOutput(&link_, "Password: ", kWait, mark)) << c.what << OutputSince(mark);
            WriteInput(&link_, "abc\n");
            bool ok = false;
            EXPECT_EQ(Shown(ReceiveBytes(device, 10, kWait, &ok)), Shown(Hex(kRowAnswer))) << c.what;
            ASSERT_TRUE(SendBytes(device, Hex(kRowRight)));
        }
        ASSERT_TRUE(WaitForOutput(&link_, kTranscriptConnected, kWait, mark)) << c.what << OutputSince(mark);
        EXPECT_EQ(OutputSince(mark).find("Password:") != std::string::npos, c.locked) << c.what;
        closesocket(device);
        sockets_.pop_back();
        ASSERT_TRUE(WaitForOutput(&link_, "disconnected", kWait, mark)) << c.what;
    }
}

// A password typed as a line of UTF-8 travels as UTF-16, every byte XORed:
// "Trés-42" with key 0x5A, worked out by hand.
TEST_F(LinkManager, UnlocksALockedDeviceAndItsSessions)
{
    unsigned short rapiPort = 0;
    SOCKET rapi = Keep(OpenLoopbackListener(&rapiPort));
    Start({"--rapi-port", std::to_string(rapiPort)});
    const std::wstring password = L"Tr\x00e9s-42";
    // T 54, r 72, é e9 00, s 73, - 2d, 4 34, 2 32, the NUL; each byte ^ 5a.
    const std::string want = Hex("1000 0e5a 285a b35a 295a 775a 6e5a 685a 5a5a");
    SOCKET device = Dial();
    ASSERT_TRUE(SendBytes(device, Hex(kRowZero) + Hex("5a020000") + Hex(kRowLength) + Hex(kRowPacket)));
    ASSERT_TRUE(WaitForOutput(&link_, "The PsPC at 127.0.0.1 is locked.\nPassword: ", kWait)) << OutputOf(&link_);
    WriteInput(&link_, "Tr\xc3\xa9s-42\r\n");
    bool ok = false;
    EXPECT_EQ(Shown(ReceiveBytes(device, want.size(), kWait, &ok)), Shown(want));
    ASSERT_TRUE(ok);
    ASSERT_TRUE(SendBytes(device, Hex(kRowRight)));
    ASSERT_TRUE(WaitForOutput(&link_, kTranscriptConnected, kWait)) << OutputOf(&link_);

    // The device's reply on its RAPI port: one byte, two, or one and a late second.
    struct Case {
        const char *what;
        std::string reply;
        std::string late;
    } cases[] = {
        {"one byte", Hex(kRapiRightOneByte), ""},
        {"two bytes", Hex(kRapiRightTwoBytes), ""},
        {"one byte, then the second late", Hex(kRapiRightOneByte), std::string(1, '\0')},
    };
    for (const Case &c : cases) {
        SOCKET client = OpenSession(Token());
        SOCKET session = Keep(AcceptLoopback(rapi, kWait));
        ASSERT_NE(session, INVALID_SOCKET) << c.what;
        EXPECT_EQ(Shown(ReceiveBytes(session, want.size(), kWait, &ok)), Shown(want)) << c.what;
        ASSERT_TRUE(SendBytes(session, c.reply));
        EXPECT_EQ(StatusOf(client), 0u) << c.what;
        if (!c.late.empty()) {
            ASSERT_TRUE(SendBytes(session, c.late));
            // The late byte must not reach the client as the start of a reply.
            EXPECT_EQ(ReceiveBytes(client, 1, 500, &ok), "") << c.what;
        }
        std::string request = Hex("08000000 1d000000 04000000");
        ASSERT_TRUE(SendBytes(client, request));
        EXPECT_EQ(ReceiveBytes(session, request.size(), kWait, &ok), request) << c.what;
        std::string reply = Hex("0c000000 00000000 00000000 00100000");
        ASSERT_TRUE(SendBytes(session, reply));
        EXPECT_EQ(ReceiveBytes(client, reply.size(), kWait, &ok), reply) << c.what;
        closesocket(client);
        EXPECT_TRUE(ClosedWithin(session, kWait)) << c.what;
    }
    ExpectPasswordNowhere(password);
    ExpectPasswordNowhere(L"s-42");
    (void)device;
}

TEST_F(LinkManager, TellsAWrongPasswordAndAsksAgainOnTheSameLink)
{
    unsigned short rapiPort = 0;
    SOCKET rapi = Keep(OpenLoopbackListener(&rapiPort));
    Start({"--rapi-port", std::to_string(rapiPort)});
    SOCKET device = Dial();
    ASSERT_TRUE(SendBytes(device, LockedAnnouncement()));
    bool ok = false;
    size_t mark = WaitPast("Password: ", 0);
    ASSERT_NE(mark, std::string::npos);
    WriteInput(&link_, "abd\n");
    EXPECT_EQ(Shown(ReceiveBytes(device, 10, kWait, &ok)), Shown(Hex(kRowWrongAnswer)));
    ASSERT_TRUE(SendBytes(device, Hex(kRowWrong)));
    ASSERT_NE(WaitPast("Wrong password.\nPassword: ", mark), std::string::npos);
    WriteInput(&link_, "abc\n");
    EXPECT_EQ(Shown(ReceiveBytes(device, 10, kWait, &ok)), Shown(Hex(kRowAnswer)));
    ASSERT_TRUE(SendBytes(device, Hex(kRowRight)));
    ASSERT_TRUE(WaitForOutput(&link_, kTranscriptConnected, kWait)) << OutputOf(&link_);

    // A session whose password the device refuses.
    SOCKET client = OpenSession(Token());
    SOCKET session = Keep(AcceptLoopback(rapi, kWait));
    ASSERT_NE(session, INVALID_SOCKET);
    EXPECT_EQ(Shown(ReceiveBytes(session, 10, kWait, &ok)), Shown(Hex(kRowAnswer)));
    ASSERT_TRUE(SendBytes(session, Hex(kRowWrong)));
    EXPECT_EQ(StatusOf(client), 3u);
    EXPECT_TRUE(ClosedWithin(client, kWait));
    EXPECT_TRUE(ClosedWithin(session, kWait));
    ExpectPasswordNowhere(L"abc");
    ExpectPasswordNowhere(L"abd");
}

// A program that asks for the device while its password is asked for holds
// the file's token already: the relay proves it, takes the client's proof,
// says once that a program waits (however often the client asks again) and
// closes it unanswered, with nothing sent to the device; a wrong proof is
// refused as ever. Once the password is right the same token opens a session.
TEST_F(LinkManager, SaysOnceThatAProgramWaitsWhileThePasswordIsAskedFor)
{
    const std::string line = "Relay: setup.exe (or another RAPI program) is waiting for the PsPC: type its "
                             "password and press Enter.";
    unsigned short rapiPort = 0;
    SOCKET rapi = Keep(OpenLoopbackListener(&rapiPort));
    Start({"--rapi-port", std::to_string(rapiPort)});
    SOCKET device = Dial();
    ASSERT_TRUE(SendBytes(device, LockedAnnouncement()));
    size_t mark = WaitPast("Password: ", 0);
    ASSERT_NE(mark, std::string::npos);
    ASSERT_TRUE(WaitForLinkFile(&link_, true, kWait));
    EXPECT_EQ(LinkFileValue(&link_, "device"), "PsPC");
    const std::string token = Token();
    for (int asked = 0; asked < 6; ++asked) {
        SOCKET client = OpenSession(token);
        EXPECT_TRUE(ClosedUnanswered(client, kWait)) << asked;
    }
    SOCKET impostor = OpenSession(std::string(32, '0'));
    EXPECT_EQ(StatusOf(impostor), 1u);
    ASSERT_TRUE(WaitForOutput(&link_, "Relay: a client that did not prove the token was refused.", kWait, mark))
        << OutputSince(mark);
    std::string said = OutputSince(mark);
    EXPECT_EQ(said.find(line), said.rfind(line)) << said;
    ASSERT_NE(said.find(line), std::string::npos) << said;
    EXPECT_EQ(AcceptLoopback(rapi, 0), INVALID_SOCKET) << "a session reached the device before its password";
    bool ok = false;
    EXPECT_TRUE(NothingToRead(device));

    WriteInput(&link_, "abc\n");
    EXPECT_EQ(Shown(ReceiveBytes(device, 10, kWait, &ok)), Shown(Hex(kRowAnswer)));
    ASSERT_TRUE(SendBytes(device, Hex(kRowRight)));
    ASSERT_TRUE(WaitForOutput(&link_, kTranscriptConnected, kWait)) << OutputOf(&link_);
    EXPECT_EQ(Token(), token);
    SOCKET client = OpenSession(token);
    SOCKET session = Keep(AcceptLoopback(rapi, kWait));
    ASSERT_NE(session, INVALID_SOCKET);
    EXPECT_EQ(Shown(ReceiveBytes(session, 10, kWait, &ok)), Shown(Hex(kRowAnswer)));
    ASSERT_TRUE(SendBytes(session, Hex(kRapiRightOneByte)));
    EXPECT_EQ(StatusOf(client), 0u);
}

// Wrong after wrong, more often than any limit a device might have: the user
// is asked again each time, until the device goes.
TEST_F(LinkManager, AsksAgainUntilTheDeviceGoes)
{
    Start();
    SOCKET device = Dial();
    ASSERT_TRUE(SendBytes(device, LockedAnnouncement()));
    bool ok = false;
    size_t at = WaitPast("Password: ", 0);
    for (int i = 0; i < 4 && at != std::string::npos; ++i) {
        WriteInput(&link_, "abd\n");
        EXPECT_EQ(Shown(ReceiveBytes(device, 10, kWait, &ok)), Shown(Hex(kRowWrongAnswer))) << i;
        ASSERT_TRUE(SendBytes(device, Hex(kRowWrong)));
        at = WaitPast("Wrong password.\nPassword: ", at);
    }
    ASSERT_NE(at, std::string::npos);
    size_t mark = OutputOf(&link_).size();
    closesocket(device);
    sockets_.pop_back();
    EXPECT_TRUE(WaitForOutput(&link_, "The PsPC at 127.0.0.1 closed its link after the wrong password.", kWait, mark))
        << OutputSince(mark);
    EXPECT_EQ(OutputOf(&link_).find("connected"), std::string::npos);
    EXPECT_FALSE(LinkFileExists(&link_));
    // The next device is taken.
    Announce();
}

// A send the peer no longer takes gives up rather than hold the test.
void GiveUpStalledSends(SOCKET s)
{
    DWORD sendLimitMs = 2000;
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&sendLimitMs), sizeof(sendLimitMs));
}

// A device that sends 0 headers without end, until its link is closed.
DWORD WINAPI FloodZeros(LPVOID parameter)
{
    SOCKET device = static_cast<SOCKET>(reinterpret_cast<UINT_PTR>(parameter));
    const std::string zeros(4096, '\0');
    for (int sends = 0; sends < 100000 && SendBytes(device, zeros); ++sends) {
    }
    return 0;
}

// The device's flood of 0 headers, on a thread of its own.
HANDLE StartFloodingZeros(SOCKET device)
{
    GiveUpStalledSends(device);
    return CreateThread(NULL, 0, FloodZeros, reinterpret_cast<LPVOID>(static_cast<UINT_PTR>(device)), 0, NULL);
}

// A device that sends bytes while its password is asked for, then closes:
// the close is seen behind them and the prompt ends.
TEST_F(LinkManager, ADeviceThatClosesDuringThePromptEndsIt)
{
    Start();
    SOCKET device = Dial();
    ASSERT_TRUE(SendBytes(device, LockedAnnouncement()));
    ASSERT_TRUE(WaitForOutput(&link_, "Password: ", kWait)) << OutputOf(&link_);
    size_t mark = OutputOf(&link_).size();
    ASSERT_TRUE(SendBytes(device, Hex("00000000 00000000 37020000 0102")));
    closesocket(device);
    sockets_.pop_back();
    EXPECT_TRUE(WaitForOutput(&link_, "The PsPC at 127.0.0.1 went away while its password was asked for.", kWait,
                              mark))
        << OutputSince(mark);
    // The prompt is over: the next device is taken.
    Announce();
}

// A device that floods while its password is asked for is dropped, rather
// than drained for minutes while every other device is turned away.
TEST_F(LinkManager, ADeviceThatFloodsDuringThePromptIsDropped)
{
    Start();
    SOCKET device = Dial();
    ASSERT_TRUE(SendBytes(device, LockedAnnouncement()));
    ASSERT_TRUE(WaitForOutput(&link_, "Password: ", kWait)) << OutputOf(&link_);
    HANDLE flood = StartFloodingZeros(device);
    ASSERT_TRUE(flood);
    EXPECT_TRUE(WaitForOutput(&link_, "would not stop sending while its password was asked for; it was dropped.", kWait))
        << OutputOf(&link_);
    EXPECT_EQ(WaitForSingleObject(flood, kWait), WAIT_OBJECT_0);
    CloseHandle(flood);
    Announce();
}

// A device that floods 0 headers meets the announcement limit like a silent
// one (a read that finds bytes waiting completes at once, so the limit is
// looked at on every pass), and the next device is taken once it is dropped.
TEST_F(LinkManager, AFloodOfZeroHeadersMeetsTheAnnouncementLimit)
{
    Start({"--ping-interval", "250"});
    SOCKET device = Dial();
    ASSERT_NE(device, INVALID_SOCKET);
    HANDLE flood = StartFloodingZeros(device);
    ASSERT_TRUE(flood);
    ULONGLONG start = GetTickCount64();
    EXPECT_TRUE(WaitForOutput(&link_, "The PsPC at 127.0.0.1 did not announce itself in time; it was dropped.", kWait))
        << OutputOf(&link_);
    ULONGLONG dropped = GetTickCount64() - start;
    // The limit is four ping intervals: a flood keeps the device no longer
    // than a few limits (a silent one, exactly one).
    const ULONGLONG limitMs = 4 * 250;
    EXPECT_LT(dropped, 8 * limitMs) << "a flood kept the device for " << dropped / limitMs << " limits";
    Announce();
    EXPECT_EQ(WaitForSingleObject(flood, kWait), WAIT_OBJECT_0);
    CloseHandle(flood);
}

TEST_F(LinkManager, RelaysASessionOnlyWithTheToken)
{
    unsigned short rapiPort = 0;
    SOCKET rapi = Keep(OpenLoopbackListener(&rapiPort));
    Start({"--rapi-port", std::to_string(rapiPort)});
    // No device, no token that opens anything: the hello is refused as one
    // the relay cannot reach a device for.
    EXPECT_EQ(StatusOf(OpenSession(std::string(32, 'a'))), 2u);

    SOCKET device = Announce();
    std::string token = Token();
    ASSERT_EQ(token.size(), 32u);
    std::string wrong = token;
    wrong[31] = wrong[31] == '0' ? '1' : '0';
    for (const std::string &other : {wrong, token.substr(0, 31), token + "0"})
        EXPECT_EQ(StatusOf(OpenSession(other)), 1u) << other;

    // The right token: a session of its own, bytes both ways unchanged, larger
    // than any one read.
    SOCKET client = OpenSession(token);
    SOCKET session = Keep(AcceptLoopback(rapi, kWait));
    ASSERT_NE(session, INVALID_SOCKET);
    EXPECT_EQ(StatusOf(client), 0u);
    bool ok = false;
    std::string up = PatternBytes(100000, 1);
    std::string down = PatternBytes(70000, 2);
    ASSERT_TRUE(SendBytes(client, up));
    EXPECT_TRUE(SameBytes(ReceiveBytes(session, up.size(), kWait, &ok), up));
    ASSERT_TRUE(SendBytes(session, down));
    EXPECT_TRUE(SameBytes(ReceiveBytes(client, down.size(), kWait, &ok), down));
    // Two sessions at once.
    SOCKET second = OpenSession(token);
    SOCKET secondSession = Keep(AcceptLoopback(rapi, kWait));
    ASSERT_NE(secondSession, INVALID_SOCKET);
    EXPECT_EQ(StatusOf(second), 0u);
    ASSERT_TRUE(SendBytes(second, "two"));
    EXPECT_EQ(ReceiveBytes(secondSession, 3, kWait, &ok), "two");

    // A client that says nothing is dropped.
    SOCKET silent = Keep(DialLoopback(link_.relayPort));
    EXPECT_TRUE(ClosedWithin(silent, 30000));

    // When the device goes, its sessions go with it, and so does its token.
    size_t mark = OutputOf(&link_).size();
    closesocket(device);
    EXPECT_TRUE(WaitForOutput(&link_, "disconnected", kWait, mark));
    EXPECT_TRUE(ClosedWithin(client, kWait));
    EXPECT_TRUE(ClosedWithin(session, kWait));
    EXPECT_TRUE(ClosedWithin(second, kWait));
    // With no device the hello is refused as one the relay cannot reach.
    EXPECT_EQ(StatusOf(OpenSession(token)), 2u);
}

TEST_F(LinkManager, SaysWhenTheDevicesRapiPortDoesNotAnswer)
{
    // Port 1 (tcpmux): served by nothing here, and outside the range the
    // system takes its own ports from, so a connection there can never meet
    // another test's socket, nor itself.
    Start({"--rapi-port", "1"});
    Announce();
    SOCKET client = OpenSession(Token());
    EXPECT_EQ(StatusOf(client), 2u);
    EXPECT_TRUE(ClosedWithin(client, kWait));
    EXPECT_TRUE(WaitForOutput(&link_, "did not answer", kWait));
}

TEST_F(LinkManager, TakesOneDeviceAtATimeFromItsAddressOnly)
{
    Start();
    SOCKET first = Announce();
    size_t mark = OutputOf(&link_).size();
    SOCKET second = Dial();
    ASSERT_TRUE(SendBytes(second, Announcement(InfoPacket(L"Other"))));
    EXPECT_TRUE(WaitForOutput(&link_, "A second PsPC at 127.0.0.1 was turned away: one device at a time.", kWait, mark));
    EXPECT_TRUE(ClosedWithin(second, kWait));
    EXPECT_EQ(LinkFileValue(&link_, "device"), "Casio E-105");
    (void)first;
}

// The device's address named: a device dialling from anywhere else is refused.
TEST_F(LinkManager, RefusesADeviceFromAnotherAddress)
{
    // A documentation address: no computer has it, so it may be named without the unsafe option.
    StartOnLoopbackWith({"--device", "198.51.100.7"});
    ExpectDialRefused("198.51.100.7");
}

// Without --device it takes a device only from the serial PPP link's far
// end. (Where it listens by default, the link's own end, is not tried here:
// the tests listen on loopback only.)
TEST_F(LinkManager, ByDefaultTakesADeviceOnlyFromTheSerialLinksFarEnd)
{
    StartOnLoopbackWith({});
    ExpectDialRefused("192.168.131.201");
}

TEST_F(LinkManager, EndOfInputEndsItAndTakesTheFileAway)
{
    Start();
    SOCKET device = Announce();
    ASSERT_TRUE(LinkFileExists(&link_));
    EXPECT_EQ(EndLink(&link_), 0);
    std::string seen = link_.seen;
    EXPECT_NE(seen.find("PsPC 'Casio E-105' disconnected (the link manager ended)"), std::string::npos) << seen;
    EXPECT_NE(seen.find("pspc-link ended."), std::string::npos) << seen;
    EXPECT_FALSE(LinkFileExists(&link_));
    EXPECT_TRUE(ClosedWithin(device, kWait));
}

// The handshake has one bound for the whole of it: a client that does not
// prove the token within it is closed unanswered, within a few bounds. A
// client that sends the token itself, as the relay's first version had it, is
// refused at once.
TEST_F(LinkManager, GivesTheWholeHandshakeOneBoundAndNeverTakesTheToken)
{
    unsigned short rapiPort = 0;
    SOCKET rapi = Keep(OpenLoopbackListener(&rapiPort));
    Start({"--rapi-port", std::to_string(rapiPort)});
    Announce();
    std::string token = Token();
    ASSERT_EQ(token.size(), 32u);

    SOCKET old = Keep(DialLoopback(link_.relayPort));
    std::string hello;
    PutU32(&hello, 32);
    ASSERT_TRUE(SendBytes(old, hello + token));
    bool ok = false;
    EXPECT_EQ(ReceiveBytes(old, 8, kWait, &ok), std::string("\x04\0\0\0\x01\0\0\0", 8));
    EXPECT_TRUE(ClosedWithin(old, kWait));

    SOCKET slow = Keep(DialLoopback(link_.relayPort));
    ULONGLONG start = GetTickCount64();
    hello.clear();
    PutU32(&hello, 36);
    PutU32(&hello, 2);
    ASSERT_TRUE(SendBytes(slow, hello + PatternBytes(32, 7)));
    ASSERT_TRUE(ReceiveBytes(slow, 4 + 64, kWait, &ok).size() == 4 + 64 && ok);
    // The client never proves the token: the relay gives up on it at its
    // bound, with nothing more said, and no session reaches the device.
    EXPECT_TRUE(ClosedUnanswered(slow, kWait)) << "a handshake past its bound was kept open";
    ULONGLONG closedAfter = GetTickCount64() - start;
    const ULONGLONG boundMs = 1000;  // the relay's, for a whole handshake (link/README.md)
    EXPECT_LT(closedAfter, 5 * boundMs) << "closed after " << closedAfter / boundMs << " bounds";
    EXPECT_EQ(Keep(AcceptLoopback(rapi, 0)), INVALID_SOCKET);
    EXPECT_EQ(StatusOf(OpenSession(token)), 0u) << "the relay no longer serves";
}

// One side of a session kept busy for a bounded time: sending without end, or
// reading whatever comes.
struct BusySide {
    SOCKET socket;
    volatile LONG stop;
    ULONGLONG until;
    volatile LONG received;  // bytes read by the side that drains
};

DWORD WINAPI FloodUntilStopped(LPVOID parameter)
{
    BusySide *side = static_cast<BusySide *>(parameter);
    const std::string chunk(65536, 'F');
    while (!side->stop && GetTickCount64() < side->until && SendBytes(side->socket, chunk)) {
    }
    return 0;
}

DWORD WINAPI DrainUntilStopped(LPVOID parameter)
{
    BusySide *side = static_cast<BusySide *>(parameter);
    bool ok = true;
    while (ok && !side->stop && GetTickCount64() < side->until) {
        std::string got = ReceiveBytes(side->socket, 4096, 2000, &ok);
        InterlockedExchangeAdd(&side->received, static_cast<LONG>(got.size()));
    }
    return 0;
}

// A device that never stops sending must not keep the client's bytes from it.
TEST_F(LinkManager, RelaysTheClientsBytesWhileTheDeviceFloodsTheSession)
{
    unsigned short rapiPort = 0;
    SOCKET rapi = Keep(OpenLoopbackListener(&rapiPort));
    Start({"--rapi-port", std::to_string(rapiPort)});
    Announce();
    SOCKET client = OpenSession(Token());
    SOCKET session = Keep(AcceptLoopback(rapi, kWait));
    ASSERT_NE(session, INVALID_SOCKET);
    ASSERT_EQ(StatusOf(client), 0u);
    GiveUpStalledSends(session);
    ULONGLONG until = GetTickCount64() + 2 * kWait;
    BusySide flood = {session, 0, until, 0};
    BusySide drain = {client, 0, until, 0};
    HANDLE threads[2] = {CreateThread(NULL, 0, FloodUntilStopped, &flood, 0, NULL),
                         CreateThread(NULL, 0, DrainUntilStopped, &drain, 0, NULL)};
    ASSERT_TRUE(threads[0] && threads[1]);
    // The client sends once the device's flood comes through to it.
    ASSERT_TRUE(WaitUntil([&] { return drain.received >= 65536; }, kWait)) << "the device's flood never came";
    ASSERT_TRUE(SendBytes(client, "request"));
    bool ok = false;
    EXPECT_EQ(ReceiveBytes(session, 7, kWait, &ok), "request") << "the client's bytes did not get through";
    flood.stop = drain.stop = 1;
    EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, kWait), WAIT_OBJECT_0);
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);
}

}  // namespace
