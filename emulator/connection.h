// The connection: what CeRapiInitEx and CeRapiUninit do to the device. A
// request finds the device folder, makes it usable, opens the call log, reads
// the profile and completes as the profile's `connect` and `connect_delay_ms`
// say. A device it cannot use (a folder that cannot be resolved whole, made or
// written, a call log that cannot be written, a profile with a problem)
// completes the request at once with a failure and says why.
#ifndef EMULATOR_CONNECTION_H
#define EMULATOR_CONNECTION_H

#include "../platform/rapi_abi.h"

// Both under the link's lock.
void RequestConnection(RAPIINIT *init);
void EndConnection();

#endif
