// The install journal on the device, \Temp\vdxSetup.dat: read whole before
// a run's first change, then written ahead of each change through one handle
// the run keeps open. Only the thread that copies (or restores) uses it.
#ifndef SETUP_JOURNAL_H
#define SETUP_JOURNAL_H

#include <windows.h>

#include "device_history.h"
#include "journal_record.h"

enum JournalStatus {
    kJournalNotRead,     // not read yet this run
    kJournalReady,       // read (or made new); records can be added
    kJournalUnreadable,  // there, but it could not be read: the run changes nothing
    kJournalImpossible,  // \Temp\ cannot hold one, or its name holds a file not setup's:
                         // the copy goes by the bytes alone and writes no journal
    kJournalCancelled,   // Cancel came while it was read: nothing changed
};

// The run's journal: what the device's one says, and how to add to it.
struct DeviceJournal {
    JournalStatus status;
    HANDLE file;           // open for reading and writing, or INVALID_HANDLE_VALUE
    BOOL inStep;           // the device file holds `bytes` and the handle stands at its end
    BYTE *bytes;           // every valid record, as on the device
    DWORD size;
    DWORD capacity;
    DWORD nextSequence;
    BYTE lastCheck[kJournalCheckSize];
    DWORD sizeLimit;       // how far this run may let it grow
    DeviceHistory history;
};

// Written and read by the worker (or the restore's probe) only.
extern DeviceJournal g_journal;

// Reads the device's journal whole, or (`makeWhereMissing`) makes an empty
// one where there is none; sets g_journal.status. A cut-short or damaged
// record and all after it count as never written. Without a journal and
// without making one, the status is kJournalImpossible with no history.
void ReadDeviceJournal(BOOL makeWhereMissing);
// Folds a journal's bytes as they were read: the valid records' length, the
// count of records and the last one's check. `folded` is FALSE when a valid
// record could not be held (no memory left).
DWORD FoldJournalBytes(const BYTE *bytes, DWORD size, DeviceHistory *history, DWORD *records,
                       BYTE lastCheck[kJournalCheckSize], BOOL *folded);
// Adds records to the device's journal, in one write; they count (and the
// history has them) only when the write went through.
BOOL AppendJournal(const JournalRecord *records, int count);
// Whether the device still answers: the journal's size asked through its
// handle (or the store, where the run has no journal open). A path that
// shows no file counts as empty only while the link answers.
BOOL LinkAnswers();
// Closes the journal's handle; the run's history stays until it is cleared.
void CloseDeviceJournal();
// Closes and deletes the journal: the restore's last step.
BOOL DeleteDeviceJournal();
// Forgets everything: the next run reads afresh.
void ResetJournal();

#endif
