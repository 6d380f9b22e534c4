// What the link manager puts in the relay file (protocol/relay_file.h keeps
// the file itself: its path, its layout, its writer and its reader): the
// session's token and the device's name made safe to show.
#ifndef LINK_LINK_FILE_H
#define LINK_LINK_FILE_H

#include <windows.h>

#include <string>

#include "protocol/relay_file.h"

typedef RelayToken SessionToken;

// 16 bytes from the system's random source as 32 lowercase hex characters.
BOOL MakeSessionToken(SessionToken token);

// The device's name made safe for one line of the file or the console: UTF-8,
// with every control character (a line break included), every bidirectional
// control, every zero-width character and every half of a surrogate pair
// without its other half shown as '?'.
std::string PrintableName(const WCHAR *name);
std::string LinkFileText(unsigned short port, const char *token, const WCHAR *deviceName);

#endif
