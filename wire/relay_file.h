// The link manager's relay, as the provider finds and opens it. The link
// manager writes %USERPROFILE%\pspc-link.txt once it knows a device:
//   port=N        the relay's port on 127.0.0.1
//   token=HEX     32 lowercase hex digits (16 random bytes)
//   device=NAME   the device's name
// (CRLF or LF lines, key=value). A connection to the relay starts with
// [u32 32][the 32 token characters]; the relay answers a u32: 0 when it has
// reached the device's port 990 and given its password, then the device's RAPI
// bytes flow through it both ways; otherwise one of the refusals below.
#ifndef WIRE_RELAY_FILE_H
#define WIRE_RELAY_FILE_H

#include <windows.h>

#include "rapi_wire.h"

// The relay's answer to a session's hello, a u32: the link manager sends it,
// the provider reads it.
enum RelayAnswer {
    kRelayConnected = 0,
    kRelayBadToken = 1,
    kRelayDeviceUnreachable = 2,
    kRelayWrongPassword = 3,
};

const DWORD kRelayFileMaxBytes = 4096;
const DWORD kRelayTokenChars = 32;
const DWORD kRelayDeviceNameMax = 63;

struct RelayInfo {
    WORD port;
    char token[kRelayTokenChars + 1];
    char device[kRelayDeviceNameMax + 1];
};

// FALSE unless the text holds a port of 1 to 65535 and a token of exactly 32
// lowercase hex digits; a device name that does not fit, or a line of a key
// not known, is passed over. The text need not end in a NUL.
BOOL ParseRelayFile(const char *text, DWORD size, RelayInfo *info);
// The relay file's path: PSPC_LINK_FILE when set (test equipment: a test
// plays the relay under a file of its own), else %USERPROFILE%\pspc-link.txt.
BOOL RelayFilePath(WCHAR path[MAX_PATH]);
// Reads and parses the relay file; FALSE while there is none or it does not parse.
BOOL ReadRelayFile(RelayInfo *info);
// The relay's first frame: [u32 32][32 token characters].
void EncodeRelayHello(WireSink *sink, const char *token);
// The connection request's result for a relay's refusal.
HRESULT RelayRefusalResult(DWORD answer);

#endif
