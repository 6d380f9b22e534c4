// The install journal's records: what setup did to each device path, written
// before it does it. A record checks itself (its length, its place in the
// chain and a SHA-256 check over it and the record before), so a record cut
// short by a lost link, and everything after it, reads as never written.
// docs/journal.md gives the layout byte by byte.
#ifndef SETUP_JOURNAL_RECORD_H
#define SETUP_JOURNAL_RECORD_H

#include <windows.h>

#include "../crypto/system_hash.h"

const WCHAR kJournalPath[] = L"\\Temp\\vdxSetup.dat";

const BYTE kJournalMagic0 = 'V';
const BYTE kJournalMagic1 = 'J';
const DWORD kJournalHeaderSize = 12;
const DWORD kJournalCheckSize = 8;
const DWORD kJournalRecordMax = 0xFFFF;
// The most an install lets the journal grow to; a restore may take it on to
// the most that is read, so that a full journal can still be undone.
const DWORD kJournalMaxSize = 4 * 1024 * 1024;
const DWORD kJournalReadLimit = 8 * 1024 * 1024;
// The most backups one device path may keep in \Temp\ (<name>, <name>.1, ...).
const int kKeptFilesMax = 16;

enum JournalKind : BYTE {
    kRecordMove = 1,           // a file is moving from one path to another
    kRecordCopyBegins = 2,     // a copy into the device path begins
    kRecordCopyEnds = 3,       // the device path holds the program's own file
    kRecordCopyUndone = 4,     // the copy was undone: the path and \Temp\ as before it
    kRecordDeleted = 5,        // the program's own file at a path was deleted
    kRecordState = 6,          // the path's whole history, as looked at
    kRecordRestoreBegins = 7,  // the path is being put back as before the first install
};

// Flags of a move.
const BYTE kMoveOfOriginal = 1;   // a file of the device's own, not one the program wrote
// Flags of a copy's beginning and of a state.
const BYTE kPathWasEmpty = 1;     // the path held no file before the component's first install
const BYTE kStateOwnKnown = 2;    // the state names the program's own file at the path
const BYTE kStateCutShort = 4;    // the path holds a cut-short copy of the program's, or lost its file

// A file told by what it holds.
struct FileIdentity {
    DWORD size;
    Sha256Digest hash;
};

// A file the journal keeps track of in \Temp\ (an original) or beside the
// device path (the program's own old file while a new one is written).
struct KeptFile {
    BYTE original;                // 1: the device's own; 0: the program's own
    WCHAR home[MAX_PATH];         // where it was before setup moved it
    WCHAR current[MAX_PATH];      // where it is now
    FileIdentity file;
};

// One record, decoded. Which fields count depends on the kind.
struct JournalRecord {
    JournalKind kind;
    BYTE flags;
    WCHAR path[MAX_PATH];         // the device path the record is about
    WCHAR from[MAX_PATH];         // a move's source, a deleted file's path
    WCHAR to[MAX_PATH];           // a move's target
    FileIdentity file;            // a move's or a deleted file's, what a copy writes, a state's own file
    // A copy's beginning: `file` is what the copy is about to write. A
    // beginning written by an earlier release gives nothing.
    BOOL writesKnown;
    int keptCount;                // a state's kept files
    KeptFile kept[kKeptFilesMax];
};

// Writes one record as the journal's record number `sequence`, after a record
// whose check was `previousCheck` (zeros before the first). Returns its size,
// 0 when it does not fit in `capacity` or the hash fails; `check` gets its check.
DWORD EncodeJournalRecord(const JournalRecord &record, DWORD sequence,
                          const BYTE previousCheck[kJournalCheckSize], BYTE *out, DWORD capacity,
                          BYTE check[kJournalCheckSize]);

// Reads the record at the start of `bytes` as record number `sequence` after
// `previousCheck`: its size (and its check), or 0 when it is cut short,
// damaged, out of its place in the chain or not one of ours.
DWORD DecodeJournalRecord(const BYTE *bytes, DWORD size, DWORD sequence,
                          const BYTE previousCheck[kJournalCheckSize], JournalRecord *record,
                          BYTE check[kJournalCheckSize]);

BOOL SameIdentity(const FileIdentity &a, const FileIdentity &b);
// Device paths are told apart without regard to case, as the device does.
BOOL SameDevicePath(const WCHAR *a, const WCHAR *b);

#endif
