// What a device says on the connection manager's port, read over the bytes
// that have come so far: plain functions, so that every way the network may
// cut them can be fed to them.
#ifndef LINK_DEVICE_WORDS_H
#define LINK_DEVICE_WORDS_H

#include <windows.h>

#include "protocol/connection_manager.h"
#include "protocol/wire_bytes.h"

// The headers a device sends before and with its information packet, walked
// over the bytes that have come so far, in whatever pieces the network makes:
// what is read is taken from `unread`, a part of a header or of the packet
// stays there until the rest comes.
enum AnnouncementStep {
    kAnnouncementNeedsMore,
    kAnnouncementWhole,     // walk->info holds the packet
    kAnnouncementTooShort,  // a packet's length that no packet has
    kAnnouncementOutside,   // a packet whose strings point outside it
};
struct AnnouncementWalk {
    BYTE key;           // the last challenge's key; 0 while none came (not locked)
    DWORD packetBytes;  // the packet's length once its header came, else 0
    DeviceInfo info;
};
AnnouncementStep WalkAnnouncement(WireSource *unread, AnnouncementWalk *walk);
// Whether the words whole in `unread` hold the ping's echo: anything else is
// ignored, and a part of a word stays unread until the rest comes.
BOOL TakeEchoes(WireSource *unread);

#endif
