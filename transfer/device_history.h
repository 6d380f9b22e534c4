// What the journal says of each device path: folded from its records, in
// order. Plain data and functions; the worker's thread alone uses them.
#ifndef SETUP_DEVICE_HISTORY_H
#define SETUP_DEVICE_HISTORY_H

#include <windows.h>

#include "journal_record.h"

// Files in the order they were moved; at most kKeptFilesMax.
struct KeptList {
    KeptFile *files;
    int count;
    int capacity;
};

// One device path setup has touched, and the files it keeps for it.
struct PathHistory {
    WCHAR path[MAX_PATH];
    WCHAR key[MAX_PATH];  // the path in capitals: the device's names ignore case
    BOOL wasEmpty;        // the path held no file before the component's first install
    BOOL ownKnown;        // the program's own file is (or was last seen) at the path
    FileIdentity own;
    // Kept files, in the order they were moved: originals in \Temp\, the
    // program's own old file at a scratch name while a new one is written.
    KeptList kept;
    // Begun and not closed: moves announced (each may or may not have been
    // made), a copy into the path, a restore of it.
    KeptList pending;
    // A copy begun and not ended, or the path seen cut short or without its file.
    BOOL copyOpen;
    BOOL restoreOpen;
    // What the copy begun and not ended was about to write, where its
    // beginning says: a path found holding it whole holds the program's own.
    BOOL begunKnown;
    FileIdentity begun;
    // The path's copyOpen before the copy began, which an undone copy gives back.
    BOOL openBeforeCopy;
    // This run has looked at the path (the journal does not keep this).
    BOOL reachedThisRun;
};

// FALSE when the list is full or no memory is left.
BOOL AddKept(KeptList *list, const KeptFile &file);
void RemoveKept(KeptList *list, int index);
void EmptyKept(KeptList *list);

// The histories, in the order their paths first appear in the journal.
struct DeviceHistory {
    PathHistory *paths;
    int count;
    int capacity;
};

void ClearHistory(DeviceHistory *history);
// The path's history, or NULL when the journal does not know it.
PathHistory *FindHistory(DeviceHistory *history, const WCHAR *path);
// FALSE for a record naming a place setup never writes to (outside
// \Windows\<name>, its scratch and \Temp\): not one of its own.
BOOL RecordNamesSetupsPlaces(const JournalRecord &record);
// FALSE when there is no room for another path.
BOOL ApplyRecord(DeviceHistory *history, const JournalRecord &record);

// A path's history is open when something began that the journal has not
// seen end: it must be looked at before it is trusted.
BOOL HistoryIsOpen(const PathHistory &path);
// Open in a way that may have cut the path's own file short or taken it: a
// copy or restore begun there, or a move of its file (a backup moved on
// within \Temp\ leaves the path as it was, wherever that move ended).
BOOL HistoryMayHaveCutThePath(const PathHistory &path);
// The path's history as a state record: what it is once looked at.
void StateRecordOf(const PathHistory &path, JournalRecord *record);
// The move announced for `kept` made: it is now at its target (an original
// back at its home is no longer kept).
BOOL CommitMove(PathHistory *path, const KeptFile &move);
// The oldest original whose home is the path itself, or NULL.
const KeptFile *FirstOriginalOf(const PathHistory &path);
// The kept file at `current`, or NULL.
KeptFile *KeptAt(PathHistory *path, const WCHAR *current);

#endif
