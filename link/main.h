// What pspc-link's main sets for the device's thread and the relay's sessions.
#ifndef LINK_MAIN_H
#define LINK_MAIN_H

#include <windows.h>

#include "link_options.h"

extern LinkOptions g_options;       // set by main before any thread starts
extern HANDLE g_quit;               // manual-reset: set by Ctrl+C or the end of input
extern unsigned short g_relayPort;  // set by main once the relay listens

#endif
