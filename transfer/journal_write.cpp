#include "journal_write.h"

#include "copy_to_device.h"
#include "../platform/rapi.h"

namespace {

// Where a file that may have moved is: the path's own file is `look`; any
// other path is looked at (twice, before it counts as empty).
FileMatch FileAt(const PathHistory &path, const WCHAR *where, const FileIdentity &file, const DeviceFileLook &look)
{
    if (!SameDevicePath(where, path.path)) return MatchDeviceFile(where, file);
    if (!look.present) return kFileAbsent;
    return SameIdentity(look.file, file) ? kFileMatches : kFileDiffers;
}

// Where each move announced and not closed really went: a file at its target
// moved, one still at its source did not; an original found in neither place
// stays recorded at its target, where a restore will miss it and say so.
// `originalAtPath`: an original is still at the path itself. FALSE when a
// look fails: nothing is settled then.
BOOL SettleMoves(PathHistory *path, const DeviceFileLook &look, BOOL *originalAtPath)
{
    *originalAtPath = FALSE;
    const int count = path->pending.count;
    FileMatch atTarget[kKeptFilesMax + 2], atSource[kKeptFilesMax + 2];
    for (int i = 0; i < count; ++i) {
        const KeptFile &move = path->pending.files[i];
        atTarget[i] = FileAt(*path, move.current, move.file, look);
        atSource[i] = atTarget[i] == kFileMatches ? kFileDiffers : FileAt(*path, move.home, move.file, look);
        if (atTarget[i] == kFileUnknown || atSource[i] == kFileUnknown) return FALSE;
    }
    for (int i = 0; i < count; ++i) {
        const KeptFile move = path->pending.files[i];
        if (atTarget[i] == kFileMatches || (atSource[i] != kFileMatches && move.original)) CommitMove(path, move);
        // An original still at the path, or moved back to it by a restore.
        if (move.original && ((atSource[i] == kFileMatches && SameDevicePath(move.home, path->path)) ||
                              (atTarget[i] == kFileMatches && SameDevicePath(move.current, path->path))))
            *originalAtPath = TRUE;
    }
    EmptyKept(&path->pending);
    return TRUE;
}

// A path whose history is open (a run cut short, a restore begun) is looked
// at and written down as it is: the program's own file whole, the device's
// own still there, or a cut-short copy. FALSE when that cannot be journaled.

}  // namespace

// The run's history of the path; it moves in memory when a path is added.
PathHistory *HistoryOf(const WCHAR *path)
{
    return FindHistory(&g_journal.history, path);
}

// Written ahead of a change; without a journal (\Temp\ cannot hold one)
// the run keeps its history in memory alone.
BOOL JournalAhead(const JournalRecord *records, int count)
{
    if (g_journal.status == kJournalImpossible) {
        for (int i = 0; i < count; ++i)
            if (!ApplyRecord(&g_journal.history, records[i])) return FALSE;
        return TRUE;
    }
    return AppendJournal(records, count);
}

void RecordAbout(JournalRecord *record, JournalKind kind, const WCHAR *path)
{
    ZeroMemory(record, sizeof(*record));
    record->kind = kind;
    lstrcpynW(record->path, path, MAX_PATH);
}

void MoveRecord(JournalRecord *record, const WCHAR *path, const WCHAR *from, const WCHAR *to,
                const FileIdentity &file, BOOL original)
{
    RecordAbout(record, kRecordMove, path);
    record->flags = original ? kMoveOfOriginal : 0;
    lstrcpynW(record->from, from, MAX_PATH);
    lstrcpynW(record->to, to, MAX_PATH);
    record->file = file;
}

void JournalOrRemember(const JournalRecord &record)
{
    // Tried twice: a write the device fails once must not leave the path
    // open for every later run.
    if (!JournalAhead(&record, 1) && !JournalAhead(&record, 1)) ApplyRecord(&g_journal.history, record);
}

BOOL JournalOne(JournalKind kind, const WCHAR *path, BYTE flags)
{
    static JournalRecord record;
    RecordAbout(&record, kind, path);
    record.flags = flags;
    return JournalAhead(&record, 1);
}

BOOL JournalDeleted(const WCHAR *path, const WCHAR *deleted, const FileIdentity &file)
{
    static JournalRecord record;
    RecordAbout(&record, kRecordDeleted, path);
    lstrcpynW(record.from, deleted, MAX_PATH);
    record.file = file;
    return JournalAhead(&record, 1);
}

BOOL JournalState(const PathHistory &path)
{
    static JournalRecord record;
    StateRecordOf(path, &record);
    return JournalAhead(&record, 1);
}

BOOL SettleHistory(const WCHAR *devicePath, const DeviceFileLook &look)
{
    PathHistory *path = HistoryOf(devicePath);
    if (!path || !HistoryIsOpen(*path)) return TRUE;
    BOOL originalAtPath = FALSE;
    if (!SettleMoves(path, look, &originalAtPath)) return FALSE;
    // A copy cut after its last byte left the path holding what it began to write, whole.
    BOOL begunWhole = path->copyOpen && path->begunKnown && look.present && SameIdentity(look.file, path->begun);
    BOOL ownWhole = begunWhole || (path->ownKnown && look.present && SameIdentity(look.file, path->own));
    // The path holding one of its originals holds the device's own file.
    for (int i = 0; look.present && i < path->kept.count; ++i)
        if (path->kept.files[i].original && SameDevicePath(path->kept.files[i].home, path->path) &&
            SameIdentity(path->kept.files[i].file, look.file))
            originalAtPath = TRUE;
    // A copy begun and not ended left its path cut short, unless what is
    // there is whole (the program's own file, the device's own still in
    // place) or the path is empty as it was before the first install. An
    // empty path whose original is kept elsewhere has lost its file, however
    // it came to be so (a restore cut between its delete and its move home).
    if (ownWhole || originalAtPath || (!look.present && path->wasEmpty && !FirstOriginalOf(*path)))
        path->copyOpen = FALSE;
    else if (!look.present && !path->wasEmpty && FirstOriginalOf(*path))
        path->copyOpen = TRUE;
    if (begunWhole) path->own = path->begun;
    path->ownKnown = ownWhole;
    path->restoreOpen = FALSE;
    path->begunKnown = FALSE;
    return JournalState(*path);
}

// The program's own old files left beside their path by a run cut short
// (the new one whole by now, or written again below) are deleted.
BOOL DeleteLeftoverScratch(const WCHAR *devicePath)
{
    for (;;) {
        PathHistory *path = HistoryOf(devicePath);
        KeptFile *leftover = NULL;
        for (int i = 0; path && i < path->kept.count && !leftover; ++i)
            if (!path->kept.files[i].original) leftover = &path->kept.files[i];
        if (!leftover) return TRUE;
        KeptFile scratch = *leftover;
        FileMatch there = MatchDeviceFile(scratch.current, scratch.file);
        if (there == kFileUnknown) return FALSE;
        if (there == kFileMatches) {
            if (!CeDeleteFile(scratch.current)) return FALSE;
            InterlockedExchange(&g_deviceChanged, 1);
        }
        if (!JournalDeleted(devicePath, scratch.current, scratch.file)) return FALSE;
    }
}
