// The real pspc-link.exe reading the echoes of its pings: each a word that
// may come in any pieces, read whole from the device's link. The test plays
// the transcript's device on 127.0.0.1.
#include <gtest/gtest.h>

#include <vector>

#include "tests/link/test_sockets.h"
#include "tests/protocol/transcript.h"
#include "tests/support/link_process.h"
#include "tests/support/test_support.h"

namespace {

const DWORD kWait = 15000;
const char kConnected[] = "PsPC 'PsPC' (Palm PC2, Windows CE 2.11) connected";
const char kGone[] = "PsPC 'PsPC' disconnected (no answer to three pings)";

class LinkPings : public testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    void TearDown() override
    {
        if (device_ != INVALID_SOCKET) closesocket(device_);
        if (started_) EndLink(&link_);
    }
    // The link manager, and the transcript's unlocked device announced to it.
    void Announce()
    {
        ASSERT_TRUE(StartLink(&link_, FreshTestFolder("profile"), {"--ping-interval", "300"})) << OutputOf(&link_);
        started_ = true;
        device_ = DialLoopback(link_.devicePort);
        ASSERT_NE(device_, INVALID_SOCKET);
        ASSERT_TRUE(SendBytes(device_, UnlockedAnnouncement()));
        ASSERT_TRUE(WaitForOutput(&link_, kConnected, kWait)) << OutputOf(&link_);
    }
    // The next ping, then `answer`.
    void AnswerPing(const std::string &answer, const char *what)
    {
        bool ok = false;
        std::string word = ReceiveBytes(device_, 4, kWait, &ok);
        ASSERT_TRUE(ok) << "no ping before " << what << ": the answers before it were not taken as echoes\n"
                        << OutputOf(&link_);
        ASSERT_EQ(Shown(word), Shown(Hex(kRowPing))) << what;
        ASSERT_TRUE(SendBytes(device_, answer)) << what;
    }

    LinkProcess link_ = {};
    bool started_ = false;
    SOCKET device_ = INVALID_SOCKET;
};

}  // namespace

// The echo, alone or after a word that is not it, keeps the device for three
// pings running: were it not read as the echo, the link manager would drop
// the device at the next ping. An answer that is not the echo lets it go.
// (Every way the network may cut the echo is fed to its walk in
// DeviceEchoes.AreTakenOnlyWhenAWholeWordIsTheEcho.)
TEST_F(LinkPings, AnEchoKeepsTheDeviceAndNothingElseDoes)
{
    ASSERT_NO_FATAL_FAILURE(Announce());
    std::string echo = Hex(kRowPing);
    struct { const char *what; std::string answer; } cases[] = {
        {"alone", echo},
        {"after a word that is not it", Hex("00000000") + echo},
    };
    for (const auto &c : cases)
        for (int ping = 0; ping < 3; ++ping) ASSERT_NO_FATAL_FAILURE(AnswerPing(c.answer, c.what));
    // A ping more came, so the last three echoes were taken.
    ASSERT_NO_FATAL_FAILURE(AnswerPing(echo, "the ping after them"));
    EXPECT_EQ(OutputOf(&link_).find("disconnected"), std::string::npos) << OutputOf(&link_);

    // The echo's bytes the other way round are no echo.
    size_t mark = OutputOf(&link_).size();
    for (int ping = 0; ping < 3; ++ping) ASSERT_NO_FATAL_FAILURE(AnswerPing(Hex("12345678"), "reversed"));
    EXPECT_TRUE(WaitForOutput(&link_, kGone, kWait, mark)) << OutputOf(&link_);
}
