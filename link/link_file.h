// The relay's file in the user's profile (%USERPROFILE%\pspc-link.txt): the
// relay's port, the session token and the device's name, for the provider.
// Its layout is the wire's (protocol/relay_file.h); here is where it is kept.
#ifndef LINK_LINK_FILE_H
#define LINK_LINK_FILE_H

#include <windows.h>

#include <string>

#include "protocol/file_privacy.h"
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

// The file's full path from USERPROFILE; FALSE when there is none.
BOOL LinkFilePath(WCHAR (&path)[MAX_PATH]);

// Whether a file this program makes is its user's alone: Wine makes files
// with the umask of the process that opens them for us (its server), and a
// Win32 program cannot set Unix modes. FALSE when it is not, or cannot be
// told; *umask gets the mask when it could be read (else 0xFFFFFFFF).
BOOL NewFilesArePrivate(DWORD *umask);

// Whether the folder the file goes in (the profile) is this user's alone:
// whoever else may write it could put a file of their own in place of ours.
// `folder` gets its path (empty when there is none).
Privacy PrivacyOfLinkFolder(WCHAR (&folder)[MAX_PATH]);

// Written whole under a temporary name, then renamed over the file through
// the handle this program keeps open, so that a reader never sees half of
// it. The file goes when that handle closes: at RemoveLinkFile, or when the
// process ends in any way (Wine's server closes its handles then). FALSE,
// with nothing left behind, when it cannot be written or others could read it.
BOOL WriteLinkFile(const std::string &text);
// Removes this program's own file, never one another program wrote.
void RemoveLinkFile();

#endif
