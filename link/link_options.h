// The link manager's command line.
#ifndef LINK_LINK_OPTIONS_H
#define LINK_LINK_OPTIONS_H

#include <winsock2.h>
#include <windows.h>

struct LinkOptions {
    IN_ADDR listenAddress;    // where the device dials in (the desktop's end of the link)
    unsigned short listenPort;
    BOOL anyDevice;           // TRUE: a device may dial in from any address
    IN_ADDR deviceAddress;    // otherwise only from this one
    BOOL unsafeLocalDevice;   // TRUE: `any` or an address of this computer is allowed
    unsigned short rapiPort;  // the device's RAPI port
    unsigned short relayPort; // 0: any free port on 127.0.0.1
    DWORD pingIntervalMs;
    BOOL showHelp;
};

void DefaultLinkOptions(LinkOptions *options);
// FALSE with a one-line reason in `error` when the command line is wrong.
BOOL ParseLinkOptions(int argc, char **argv, LinkOptions *options, char *error, size_t size);
extern const char kLinkUsage[];
// Whether an address is one of this computer's (loopback, or one a socket
// here can be bound to): any local user can dial from it.
BOOL IsLocalAddress(const IN_ADDR &address);
// FALSE with the reason when the device address is `any` or local without
// --unsafe-local-device: any user of this computer could pose as the device
// and be given its password. Winsock must have started.
BOOL DeviceAddressAllowed(const LinkOptions &options, char *error, size_t size);

#endif
