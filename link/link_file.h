// The relay's file in the user's profile (%USERPROFILE%\pspc-link.txt): the
// relay's port, the session token and the device's name, for the provider.
#ifndef LINK_LINK_FILE_H
#define LINK_LINK_FILE_H

#include <windows.h>

#include <string>

const int kTokenChars = 32;
typedef char SessionToken[kTokenChars + 1];

// 16 bytes from the system's random source as 32 lowercase hex characters.
BOOL MakeSessionToken(SessionToken token);
// Compares in a time that does not depend on where the texts differ.
BOOL TokensMatch(const char *offered, const char *expected, int length);

// The device's name made safe for one line of the file or the console: UTF-8,
// with every control character (a line break included) shown as '?'.
std::string PrintableName(const WCHAR *name);
std::string LinkFileText(unsigned short port, const char *token, const WCHAR *deviceName);

// The file's full path from USERPROFILE; FALSE when there is none.
BOOL LinkFilePath(WCHAR (&path)[MAX_PATH]);
// Written whole under a temporary name, then moved over the file, so that a
// reader never sees half of it.
BOOL WriteLinkFile(const std::string &text);
void RemoveLinkFile();

#endif
