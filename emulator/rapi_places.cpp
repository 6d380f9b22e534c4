// Which place of the RAPI port a newcomer takes.
#include "rapi_places.h"

BOOL MayGiveWay(const RapiPlace &place, ULONGLONG now)
{
    // Times are unsigned: were `now` before `idleSince`, the subtraction below would wrap to a
    // huge idle time and pass.
    if (place.guarded || place.inHand || now < place.idleSince) return FALSE;
    ULONGLONG moment = place.answered ? kMomentBetweenCallsMs : kMomentToSpeakMs;
    return now - place.idleSince >= moment;
}

int PlaceForANewcomer(const RapiPlace *places, int count, ULONGLONG now)
{
    int chosen = -1;
    for (int i = 0; i < count; ++i) {
        const RapiPlace &place = places[i];
        if (place.ticket == 0) return i;
        // On a tie the lower index stays; the scan goes on, as a free place further along still
        // wins.
        if (MayGiveWay(place, now) && (chosen < 0 || place.idleSince < places[chosen].idleSince)) chosen = i;
    }
    return chosen;
}
