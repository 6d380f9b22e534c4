// Which connection of the device's RAPI port gives way to a newcomer.
#include <gtest/gtest.h>

#include "emulator/rapi_places.h"

#include <vector>

namespace {

const ULONGLONG kNow = 1000000;

struct Held {
    ULONGLONG idleMs;  // since its accept, or its last reply
    BOOL answered;
    BOOL inHand;
    BOOL guarded;
};

struct Case {
    const char *what;
    std::vector<Held> held;  // every other place of the 16 is held too, in hand
    int expected;
};

int Choose(const std::vector<Held> &held)
{
    RapiPlace places[kMostRapiConnections];
    for (int i = 0; i < kMostRapiConnections; ++i) {
        Held h = i < static_cast<int>(held.size()) ? held[i] : Held{60000, TRUE, TRUE, FALSE};
        places[i] = {INVALID_SOCKET, kNow - h.idleMs, h.answered, h.inHand, h.guarded, i + 1};
    }
    return PlaceForANewcomer(places, kMostRapiConnections, kNow);
}

TEST(RapiPlaces, TheConnectionIdleLongestGivesWayWhateverItSentBefore)
{
    const Case cases[] = {
        {"one silent past its half second", {{499, FALSE, FALSE, FALSE}, {500, FALSE, FALSE, FALSE}}, 1},
        {"of two silent, the one idle longer", {{700, FALSE, FALSE, FALSE}, {900, FALSE, FALSE, FALSE}}, 1},
        {"one answered, idle a second since its reply", {{999, TRUE, FALSE, FALSE}, {1000, TRUE, FALSE, FALSE}}, 1},
        {"answered and idle longer than a silent one", {{600, FALSE, FALSE, FALSE}, {30000, TRUE, FALSE, FALSE}}, 1},
        {"a silent one past its moment before an answered one within its own",
         {{900, TRUE, FALSE, FALSE}, {600, FALSE, FALSE, FALSE}}, 1},
        {"a request in hand is never cut", {{90000, TRUE, TRUE, FALSE}, {2000, TRUE, FALSE, FALSE}}, 1},
        {"the right password keeps it", {{90000, TRUE, FALSE, TRUE}, {2000, FALSE, FALSE, FALSE}}, 1},
        {"none may give way", {{90000, FALSE, FALSE, TRUE}, {400, FALSE, FALSE, FALSE}, {900, TRUE, FALSE, FALSE}}, -1},
    };
    for (const Case &c : cases) EXPECT_EQ(c.expected, Choose(c.held)) << c.what;
}

TEST(RapiPlaces, AFreePlaceIsTakenBeforeAnyoneGivesWay)
{
    RapiPlace places[kMostRapiConnections];
    for (int i = 0; i < kMostRapiConnections; ++i)
        places[i] = {INVALID_SOCKET, kNow - 60000, TRUE, FALSE, FALSE, i + 1};
    places[9].ticket = 0;
    EXPECT_EQ(9, PlaceForANewcomer(places, kMostRapiConnections, kNow));
}

}  // namespace
