// Whether a file that grants the device, and the folder it lies in, are this
// user's alone: the one check the link manager makes of what it writes and
// the provider of what it reads, as a reader of a secret key checks the file's
// owner and mode before trusting it.
//
// Under Wine a file's access list is made from its Unix owner and mode: the
// owner is this user's account when the file's owner is the user running Wine
// and another account otherwise, and the mode's bits for other users show as
// an entry for everyone. The group's bits are not shown at all, so a folder or
// a file shared with a group is taken as its owner's (a private group, as
// `useradd` makes one, holds no one else).
#ifndef PROTOCOL_FILE_PRIVACY_H
#define PROTOCOL_FILE_PRIVACY_H

#include <windows.h>

enum Privacy {
    kPrivate,
    kNotOurs,          // owned by another user
    kOpenToOthers,     // a file others may read or write, a folder others may write
    kPrivacyUnknown,   // the access list could not be read
};

// The open file (opened with READ_CONTROL): this user's, and nothing granted
// to anyone else.
Privacy PrivacyOfFile(HANDLE file);
// The folder: this user's, and no one else may add, remove or rename entries
// in it (who could put a file of their own in place of ours).
Privacy PrivacyOfFolder(const WCHAR *folder);
// The folder part of `path` (everything before its last backslash) into
// `folder`; FALSE when there is none.
BOOL FolderOf(const WCHAR *path, WCHAR (&folder)[MAX_PATH]);
// The Unix path Wine maps `path` to, for a message that says how to fix a
// mode (UTF-8); the Windows path itself where Wine does not say.
void HostPathText(const WCHAR *path, char *text, size_t size);

#endif
