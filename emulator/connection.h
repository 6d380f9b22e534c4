// The connection: what CeRapiInitEx and CeRapiUninit do to the device. A
// request finds the device folder, reads the profile, opens the call log and
// completes as the profile's `connect` and `connect_delay_ms` say; a device
// folder that cannot be resolved whole completes the request with a failure,
// with nothing written anywhere.
#ifndef EMULATOR_CONNECTION_H
#define EMULATOR_CONNECTION_H

#include "../platform/rapi_abi.h"

// Both under the link's lock.
void RequestConnection(RAPIINIT *init);
void EndConnection();

#endif
