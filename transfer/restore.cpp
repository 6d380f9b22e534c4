// The way back: for each path of the journal, its original moved home (the
// program's own file there deleted first) or the file the component added
// deleted, and every file setup moved on in \Temp\ moved back. Each step is
// journaled before it is made, so a restore cut at any call is finished by
// the next; the journal goes last.
#include "restore.h"

#include "device_files.h"
#include "journal.h"
#include "journal_write.h"
#include "transfer_dialog.h"
#include "copy_to_device.h"
#include "transfer_worker.h"
#include "../platform/rapi.h"
#include "../resources/resource.h"

volatile LONG g_changedSinceCount;
char g_szChangedSinceFile[MAX_PATH];

namespace {

enum StepResult { kStepDone, kStepFailed };

void NoteChangedSince(const WCHAR *devicePath)
{
    if (InterlockedIncrement(&g_changedSinceCount) == 1 &&
        !WideCharToMultiByte(CP_ACP, 0, devicePath, -1, g_szChangedSinceFile, MAX_PATH, NULL, NULL))
        g_szChangedSinceFile[0] = '\0';
}

void ShowRestoreStep(const WCHAR *from, const WCHAR *to)
{
    WCHAR toText[MAX_PATH + 8];
    lstrcpyW(toText, L"WCE:\\");
    lstrcpynW(toText + 5, to, MAX_PATH);
    SetDlgItemTextW(g_hTransferDlg, IDC_FROM_FIELD, from);
    SetDlgItemTextW(g_hTransferDlg, IDC_TO_FIELD, toText);
}

// Announces a move home, then makes it: the program's own file at the target
// (`deleteFirst`) deleted first.
StepResult MoveHome(const WCHAR *devicePath, const KeptFile &kept, BOOL deleteFirst)
{
    static JournalRecord records[2];
    RecordAbout(&records[0], kRecordRestoreBegins, devicePath);
    MoveRecord(&records[1], devicePath, kept.current, kept.home, kept.file, kept.original);
    if (!JournalAhead(records, 2)) return kStepFailed;
    ShowRestoreStep(kept.current, kept.home);
    if (deleteFirst && !CeDeleteFile(kept.home)) return kStepFailed;
    if (!CeMoveFile(kept.current, kept.home)) return kStepFailed;
    InterlockedExchange(&g_deviceChanged, 1);
    // Home now, and no longer kept; the path's forgetting writes it down.
    PathHistory *path = HistoryOf(devicePath);
    KeptFile move = kept;
    lstrcpynW(move.home, kept.current, MAX_PATH);
    lstrcpynW(move.current, kept.home, MAX_PATH);
    CommitMove(path, move);
    EmptyKept(&path->pending);
    return kStepDone;
}

StepResult DeleteAddedFile(const WCHAR *devicePath)
{
    if (!JournalOne(kRecordRestoreBegins, devicePath)) return kStepFailed;
    ShowRestoreStep(L"", devicePath);
    if (!CeDeleteFile(devicePath)) return kStepFailed;
    InterlockedExchange(&g_deviceChanged, 1);
    return kStepDone;
}

// The path itself: its first original back, or the added file gone. A path
// that holds neither the program's own file nor its original, or whose
// original changed or is gone, is left as it is and named.
StepResult RestorePathItself(const WCHAR *devicePath, const DeviceFileLook &look)
{
    PathHistory *path = HistoryOf(devicePath);
    BOOL programsOwn = look.present && ((path->ownKnown && SameIdentity(look.file, path->own)) || path->copyOpen);
    const KeptFile *first = FirstOriginalOf(*path);
    if (first) {
        KeptFile original = *first;
        if (look.present && SameIdentity(look.file, original.file)) return kStepDone;
        FileMatch kept = MatchDeviceFile(original.current, original.file);
        if (kept == kFileUnknown) return kStepFailed;
        if ((look.present && !programsOwn) || kept != kFileMatches) {
            NoteChangedSince(devicePath);
            return kStepDone;
        }
        return MoveHome(devicePath, original, look.present);
    }
    if (!path->wasEmpty || !look.present) return kStepDone;
    if (!programsOwn) {
        NoteChangedSince(devicePath);
        return kStepDone;
    }
    return DeleteAddedFile(devicePath);
}

// Files setup moved on in \Temp\ to make room go back to their names, the
// last moved first, where the name is free and the file is what it was.
StepResult RestoreMovedBackups(const WCHAR *devicePath)
{
    for (;;) {
        PathHistory *path = HistoryOf(devicePath);
        const KeptFile *moved = NULL;
        for (int i = path->kept.count - 1; i >= 0 && !moved; --i)
            if (path->kept.files[i].original && !SameDevicePath(path->kept.files[i].home, devicePath))
                moved = &path->kept.files[i];
        if (!moved) return kStepDone;
        KeptFile kept = *moved;
        DeviceFileLook atHome;
        FileMatch home = LookTwiceAtDeviceFile(kept.home, &atHome);
        FileMatch current = MatchDeviceFile(kept.current, kept.file);
        if (home == kFileUnknown || current == kFileUnknown) return kStepFailed;
        if (home == kFileAbsent && current == kFileMatches) {
            if (MoveHome(devicePath, kept, FALSE) != kStepDone) return kStepFailed;
        } else {
            NoteChangedSince(kept.current);
            for (int i = 0; i < path->kept.count; ++i)
                if (SameDevicePath(path->kept.files[i].current, kept.current)) RemoveKept(&path->kept, i);
        }
    }
}

// One path of the journal, put back and then forgotten.
StepResult RestorePath(const WCHAR *devicePath)
{
    DeviceFileLook look;
    if (LookTwiceAtDeviceFile(devicePath, &look) == kFileUnknown || !SettleHistory(devicePath, look) ||
        !DeleteLeftoverScratch(devicePath))
        return kStepFailed;
    // Looked at, the path may be as before the first install: forgotten already.
    if (!HistoryOf(devicePath)) return kStepDone;
    if (RestorePathItself(devicePath, look) != kStepDone) return kStepFailed;
    if (g_cancelRequested) return kStepFailed;
    if (RestoreMovedBackups(devicePath) != kStepDone) return kStepFailed;
    static JournalRecord forget;
    RecordAbout(&forget, kRecordState, devicePath);
    return JournalAhead(&forget, 1) ? kStepDone : kStepFailed;
}

}  // namespace

DWORD WINAPI RestoreWorker(LPVOID /*unused*/)
{
    BOOL finished = g_journal.status == kJournalReady;
    // Undoing must not be kept from a journal an install has filled.
    g_journal.sizeLimit = kJournalReadLimit;
    while (finished && g_journal.history.count > 0) {
        if (g_cancelRequested) {
            finished = FALSE;
            break;
        }
        WCHAR devicePath[MAX_PATH];
        lstrcpynW(devicePath, g_journal.history.paths[0].path, MAX_PATH);
        if (RestorePath(devicePath) != kStepDone) finished = FALSE;
    }
    if (finished && DeleteDeviceJournal()) g_transferDone = 1;
    CloseDeviceJournal();
    EndTransferWorker();
    ExitThread(0);
}
