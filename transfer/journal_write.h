// The records a copy or a restore writes ahead of its changes, each one
// call: the journal on the device, or, where \Temp\ cannot hold one, the
// run's history in memory alone.
#ifndef SETUP_JOURNAL_WRITE_H
#define SETUP_JOURNAL_WRITE_H

#include <windows.h>

#include "device_files.h"
#include "journal.h"

// The run's history of the path, or NULL; it moves in memory when a path is added.
PathHistory *HistoryOf(const WCHAR *path);
// FALSE when the records could not be written: the change they announce is not made.
BOOL JournalAhead(const JournalRecord *records, int count);
void RecordAbout(JournalRecord *record, JournalKind kind, const WCHAR *path);
void MoveRecord(JournalRecord *record, const WCHAR *path, const WCHAR *from, const WCHAR *to,
                const FileIdentity &file, BOOL original);
// What the run made sure of after a change (a copy whole, a copy undone):
// journaled where it can be, and known to the run either way. A journal
// that misses it still shows the change open, and the next run looks.
void JournalOrRemember(const JournalRecord &record);
BOOL JournalOne(JournalKind kind, const WCHAR *path, BYTE flags = 0);
BOOL JournalDeleted(const WCHAR *path, const WCHAR *deleted, const FileIdentity &file);
BOOL JournalState(const PathHistory &path);

// A path whose history is open (a run cut short, a restore begun), looked at
// and written down as it is: where each announced move went, and whether the
// path holds the program's own file whole, the device's own still in place,
// or a cut-short copy. FALSE when that cannot be journaled.
BOOL SettleHistory(const WCHAR *devicePath, const DeviceFileLook &look);
// The program's own old files left beside the path by a run cut short,
// deleted; FALSE when one cannot be looked at or deleted.
BOOL DeleteLeftoverScratch(const WCHAR *devicePath);

#endif
