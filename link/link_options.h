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
    unsigned short rapiPort;  // the device's RAPI port
    unsigned short relayPort; // 0: any free port on 127.0.0.1
    DWORD pingIntervalMs;
    BOOL showHelp;
};

void DefaultLinkOptions(LinkOptions *options);
// FALSE with a one-line reason in `error` when the command line is wrong.
BOOL ParseLinkOptions(int argc, char **argv, LinkOptions *options, char *error, size_t size);
extern const char kLinkUsage[];

#endif
