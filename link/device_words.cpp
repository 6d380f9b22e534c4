/*
 * Reads announcements and echoes out of bytes already received, never waiting for more; the caller
 * adds bytes to the same source and calls again.
 */
#include "device_words.h"

AnnouncementStep WalkAnnouncement(WireSource *unread, AnnouncementWalk *walk)
{
    while (walk->packetBytes == 0) {
        if (SourceLeft(unread) < kHeaderBytes) return kAnnouncementNeedsMore;
        DWORD header = GetHeader(unread);
        switch (KindOfHeader(header)) {
        case kHeaderNothing:
            break;
        case kHeaderChallenge:
            walk->key = ChallengeKey(header);
            break;
        case kHeaderTooShort:
            return kAnnouncementTooShort;
        case kHeaderPacket:
            walk->packetBytes = header;
            break;
        }
    }
    // packetBytes outlives the call, so a retry skips the headers and checks only the packet's
    // length.
    if (SourceLeft(unread) < walk->packetBytes) return kAnnouncementNeedsMore;
    return DecodeInfoPacket(GetRaw(unread, walk->packetBytes), walk->packetBytes, &walk->info)
               ? kAnnouncementWhole
               : kAnnouncementOutside;
}

BOOL TakeEchoes(WireSource *unread)
{
    BOOL echoed = FALSE;
    // No stop at the first echo, so the whole words behind it are used up too.
    while (SourceLeft(unread) >= kPingBytes)
        if (GetPing(unread)) echoed = TRUE;
    return echoed;
}
