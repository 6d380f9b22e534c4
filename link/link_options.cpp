/*
 * Turns the command line into a LinkOptions and decides whether the configured device address may
 * be used. Parsing starts from the defaults and overwrites them option by option, stopping at the
 * first bad one with a reason in the caller's buffer. The address check is a separate, later step
 * because it may open a socket, so Winsock must be running by then, while parsing needs only the
 * arguments.
 */
#include "link_options.h"

#include "../protocol/connection_manager.h"

#include <ws2tcpip.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>


void DefaultLinkOptions(LinkOptions *options)
{
    memset(options, 0, sizeof(*options));
    inet_pton(AF_INET, "192.168.131.102", &options->listenAddress);
    inet_pton(AF_INET, "192.168.131.201", &options->deviceAddress);
    options->listenPort = kConnectionManagerPort;
    options->rapiPort = 990;
    options->relayPort = 0;
    options->pingIntervalMs = 5000;
}

namespace {

BOOL ParseNumber(const char *text, unsigned long lowest, unsigned long highest,
                 unsigned long *value)
{
    if (!text || !*text) return FALSE;
    for (const char *c = text; *c; ++c)
        if (*c < '0' || *c > '9') return FALSE;
    // Nine digits at most keeps strtoul within a 32-bit unsigned long: 999999999 fits, while ten
    // digits could overflow. Leading zeros count towards the nine.
    if (strlen(text) > 9) return FALSE;
    *value = strtoul(text, NULL, 10);
    return *value >= lowest && *value <= highest;
}

BOOL ParseAddress(const char *text, IN_ADDR *address)
{
    return text && inet_pton(AF_INET, text, address) == 1;
}

}  // namespace

BOOL ParseLinkOptions(int argc, char **argv, LinkOptions *options, char *error, size_t size)
{
    DefaultLinkOptions(options);
    for (int i = 1; i < argc; ++i) {
        const char *name = argv[i];
        // NULL when the option is the last argument; both parsers reject NULL, so a missing value
        // fails like a malformed one.
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        unsigned long number = 0;
        BOOL ok = TRUE;
        if (strcmp(name, "--help") == 0 || strcmp(name, "-h") == 0 || strcmp(name, "/?") == 0) {
            // Parsing goes on after a help flag, so a bad option later in the line still returns
            // FALSE.
            options->showHelp = TRUE;
            continue;
        }
        if (strcmp(name, "--unsafe-local-device") == 0) {
            options->unsafeLocalDevice = TRUE;
            continue;
        }
        if (strcmp(name, "--listen") == 0) {
            ok = ParseAddress(value, &options->listenAddress);
        } else if (strcmp(name, "--port") == 0) {
            ok = ParseNumber(value, 0, 65535, &number);
            // Stored even when out of range (70000 would become 4464), so the options are only
            // meaningful when this function returns TRUE.
            options->listenPort = static_cast<unsigned short>(number);
        } else if (strcmp(name, "--device") == 0) {
            options->anyDevice = value && strcmp(value, "any") == 0;
            ok = options->anyDevice || ParseAddress(value, &options->deviceAddress);
        } else if (strcmp(name, "--rapi-port") == 0) {
            ok = ParseNumber(value, 1, 65535, &number);
            options->rapiPort = static_cast<unsigned short>(number);
        } else if (strcmp(name, "--relay-port") == 0) {
            ok = ParseNumber(value, 0, 65535, &number);
            options->relayPort = static_cast<unsigned short>(number);
        } else if (strcmp(name, "--ping-interval") == 0) {
            ok = ParseNumber(value, 50, 600000, &number);
            options->pingIntervalMs = number;
        } else {
            snprintf(error, size, "unknown option '%.40s' (--help lists them)", name);
            return FALSE;
        }
        if (!ok) {
            snprintf(error, size, "%s needs a valid value (--help says which)", name);
            return FALSE;
        }
        // Steps over the value just used; the flags above take none and continue before this.
        ++i;
    }
    return TRUE;
}

BOOL IsLocalAddress(const IN_ADDR &address)
{
    // s_addr is in network order, so its first byte in memory is the first octet, and all of
    // 127.x.x.x matches.
    BYTE first = reinterpret_cast<const BYTE *>(&address.s_addr)[0];
    if (first == 127 || address.s_addr == htonl(INADDR_ANY)) return TRUE;
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // With no socket to test with, the address counts as local, the stricter answer.
    if (probe == INVALID_SOCKET) return TRUE;
    // The port stays 0, so bind picks a free one and a port in use cannot affect the result.
    sockaddr_in where = {};
    where.sin_family = AF_INET;
    where.sin_addr = address;
    // Only an address of this computer can be bound to.
    BOOL local = bind(probe, reinterpret_cast<sockaddr *>(&where), sizeof(where)) == 0 ||
                 WSAGetLastError() != WSAEADDRNOTAVAIL;
    closesocket(probe);
    return local;
}

BOOL DeviceAddressAllowed(const LinkOptions &options, char *error, size_t size)
{
    if (options.unsafeLocalDevice) return TRUE;
    if (options.anyDevice) {
        snprintf(error, size, "--device any lets any user of this computer pose as the PsPC and be "
                              "given its password; add --unsafe-local-device to take that risk.");
        return FALSE;
    }
    if (!IsLocalAddress(options.deviceAddress)) return TRUE;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &options.deviceAddress, text, sizeof(text));
    snprintf(error, size, "--device %s is an address of this computer: any user of it could pose "
                          "as the PsPC and be given its password; add --unsafe-local-device to take "
                          "that risk.", text);
    return FALSE;
}
