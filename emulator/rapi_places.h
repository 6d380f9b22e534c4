// The places of the device's RAPI port: which connection gives way when a
// newcomer finds all of them taken. Plain functions over the table, which
// wire_front.cpp keeps under its lock.
#ifndef EMULATOR_RAPI_PLACES_H
#define EMULATOR_RAPI_PLACES_H

#include <winsock2.h>
#include <windows.h>

const int kMostRapiConnections = 16;
// A new connection's time to speak: a client speaks at once.
const ULONGLONG kMomentToSpeakMs = 500;
// A connection that has been answered is idle only this long after its last
// reply: a client between two calls of a run is not.
const ULONGLONG kMomentBetweenCallsMs = 1000;

// One connection's place. Idle: no request in hand, since `idleSince` (its
// accept, or its last reply sent).
struct RapiPlace {
    SOCKET socket;
    ULONGLONG idleSince;
    BOOL answered;  // it has had a reply
    BOOL inHand;    // a request partly received, being served, or its reply being sent
    BOOL guarded;   // it gave a locked device's right password
    LONG ticket;    // 0: free
};

// Whether the connection may be closed for a newcomer at `now`: idle past its
// moment, and not guarded.
BOOL MayGiveWay(const RapiPlace &place, ULONGLONG now);
// A free place; else the one idle longest of those that may give way; -1
// when there is none.
int PlaceForANewcomer(const RapiPlace *places, int count, ULONGLONG now);

#endif
