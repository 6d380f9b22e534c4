// One file to the device, with the journal written ahead of every change:
// what is at the device path is read whole and told by its size and SHA-256
// against what the journal says setup wrote there, so the device's own file
// is always backed up, the program's own is replaced, and nothing in the
// device's \Temp\ folder is ever deleted or written over.
#include "copy_to_device.h"

#include "device_files.h"
#include "journal.h"
#include "journal_write.h"
#include "transfer_dialog.h"
#include "../platform/rapi.h"
#include "../platform/text_format.h"
#include "../resources/resource.h"

#include <string.h>

BYTE g_copyBuffer[kCopyBlockSize];
BYTE g_deviceBuffer[kCopyBlockSize];
char g_szIncompleteFile[MAX_PATH];
volatile LONG g_incompleteFileKnown;
char g_szFileInFlight[MAX_PATH];
volatile LONG g_fileInFlight;
volatile LONG g_deviceChanged;

namespace {

// The program's own old file waits beside its path while the new one is written.
const WCHAR kScratchEnding[] = L".vdxold";

// How one copy went, for its caller.
enum CopyOutcome {
    kCopied,        // the path holds the source whole
    kFailedWhole,   // failed, the path as it was
    kStopped,       // Cancel before or during it; the path as it was
    kLeftCutShort,  // the path holds a cut-short copy or lost its file
    kPathTaken,     // a path that looked empty held a file after all: looked at again
};

// ANSI to the device's UTF-16, terminator included; FALSE when it does not fit.
BOOL ToDeviceText(const char *text, WCHAR (&out)[MAX_PATH])
{
    return MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, -1, out, MAX_PATH) != 0;
}

// From the first change of its copy until the copy is whole or undone, the
// device path is the file in flight: a dialog that ends without the worker
// (a hung call) leaves it as it is then.
void BeginChangingDeviceFile(const char *devicePath)
{
    lstrcpynA(g_szFileInFlight, devicePath, MAX_PATH);
    InterlockedExchange(&g_fileInFlight, 1);
}

void EndChangingDeviceFile()
{
    InterlockedExchange(&g_fileInFlight, 0);
}

HANDLE CreateNewDeviceFile(const WCHAR *path)
{
    return CeCreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, NULL);
}

HANDLE CreateDeviceFileOver(const WCHAR *path)
{
    return CeCreateFile(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, NULL);
}

void ShowFileInTransferDialog(const char *sourcePath, const char *devicePath)
{
    char toText[MAX_PATH];
    FormatText(toText, sizeof(toText), "WCE:\\%s", devicePath);  // cut to fit
    SetDlgItemTextA(g_hTransferDlg, IDC_FROM_FIELD, sourcePath);
    SetDlgItemTextA(g_hTransferDlg, IDC_TO_FIELD, toText);
}

// Strictly alternating reads and writes of one block; the final empty read is
// passed on as an empty write. A write the device reports short has failed,
// and so has a copy the user cancelled after its block in flight. `written`
// gets what the device was sent; `everyByte` says whether all of the source
// went, which may be so when only the final empty write failed.
BOOL CopyBlocks(HANDLE source, HANDLE destination, FileIdentity *written, BOOL *everyByte)
{
    *everyByte = FALSE;
    SystemSha256 hash;
    if (!BeginSha256(&hash)) return FALSE;
    DWORD total = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(source, g_copyBuffer, kCopyBlockSize, &got, NULL) ||
            !AddToSha256(&hash, g_copyBuffer, got))
            break;
        if (got == 0) {
            written->size = total;
            *everyByte = FinishSha256(&hash, &written->hash);
            DWORD wrote = 0;
            return *everyByte && CeWriteFile(destination, g_copyBuffer, 0, &wrote, NULL) && wrote == 0;
        }
        // Cancel stops before the next block: a file whose last block went
        // is finished, not left whole yet unclosed to be named.
        if (g_cancelRequested) break;
        DWORD wrote = 0;
        if (!CeWriteFile(destination, g_copyBuffer, got, &wrote, NULL) || wrote != got) break;
        total += got;
    }
    AbandonSha256(&hash);
    return FALSE;
}

// The moves of one copy, made in order and undone in reverse.
struct MoveStep {
    const WCHAR *from;
    const WCHAR *to;
};

// How the new content went, from a destination already created.
enum WriteResult {
    kWrittenWhole,       // written and closed: the journal says so
    kEveryByteUnclosed,  // every byte sent, then the last empty write or the close failed
    kNotWritten,         // a block failed, or Cancel came
};

// The path holds the program's new file whole: the journal says so, or at
// least the run knows it, and the next run finds it open and looks.
void RecordCopyEnded(const CopyPaths &paths, const FileIdentity &written)
{
    InterlockedExchange(&g_deviceChanged, 1);
    static JournalRecord ends;
    RecordAbout(&ends, kRecordCopyEnds, paths.deviceText);
    ends.file = written;
    JournalOrRemember(ends);
}

WriteResult WriteAndRecord(HANDLE source, HANDLE destination, const CopyPaths &paths, FileIdentity *written)
{
    ShowFileInTransferDialog(paths.source, paths.device);
    BOOL everyByte = FALSE;
    BOOL copied = CopyBlocks(source, destination, written, &everyByte);
    BOOL closed = CeCloseHandle(destination);
    if (copied && closed) {
        RecordCopyEnded(paths, *written);
        return kWrittenWhole;
    }
    return everyByte ? kEveryByteUnclosed : kNotWritten;
}


// A copy's beginning names what it is about to write, so that a run after
// a cut that came once every byte was written finds the path whole.
void CopyBeginsRecord(JournalRecord *record, const CopyPaths &paths, BYTE flags = 0)
{
    RecordAbout(record, kRecordCopyBegins, paths.deviceText);
    record->flags = flags;
    record->file = paths.writes;
    record->writesKnown = TRUE;
}

BOOL JournalCopyBegins(const CopyPaths &paths, BYTE flags)
{
    static JournalRecord record;
    CopyBeginsRecord(&record, paths, flags);
    return JournalAhead(&record, 1);
}

// Undoes the moves made so far, last first; FALSE when one cannot be undone.
BOOL UndoMoves(const MoveStep *moves, int made)
{
    for (int i = made - 1; i >= 0; --i)
        if (!CeMoveFile(moves[i].to, moves[i].from)) return FALSE;
    return TRUE;
}

// A copy that failed or was cancelled after it changed the device: the new
// file deleted and every move undone, so the path and \Temp\ are as they
// were; the journal says so. When a step of it fails, the path is left cut
// short or without its file, and the journal still says the copy is open.
CopyOutcome UndoCopy(const CopyPaths &paths, const MoveStep *moves, int made, BOOL created)
{
    BOOL undone = (!created || CeDeleteFile(paths.deviceText)) && UndoMoves(moves, made);
    if (!undone) return kLeftCutShort;
    static JournalRecord record;
    RecordAbout(&record, kRecordCopyUndone, paths.deviceText);
    JournalOrRemember(record);
    return g_cancelRequested ? kStopped : kFailedWhole;
}

// A copy that failed after it wrote: undone where it can be. Where the undo
// cannot finish but every byte went (only the last empty write or the close
// failed), the path holds the new file whole: a failed file, not a cut-short one.
CopyOutcome AfterWriting(const CopyPaths &paths, const MoveStep *moves, int made, BOOL overCutShortCopy,
                         WriteResult result, const FileIdentity &written)
{
    if (result == kWrittenWhole) return kCopied;
    CopyOutcome undone = overCutShortCopy ? kLeftCutShort : UndoCopy(paths, moves, made, TRUE);
    if (undone != kLeftCutShort || result != kEveryByteUnclosed) return undone;
    RecordCopyEnded(paths, written);
    return kFailedWhole;
}

// The moves, then the device path created afresh and written. A move that
// fails changed nothing (the device either made it or not; a file still at
// its source shows which).
CopyOutcome MoveAsideAndWrite(HANDLE source, const CopyPaths &paths, const MoveStep *moves, int count,
                              BOOL overCutShortCopy)
{
    BeginChangingDeviceFile(paths.device);
    // Over a cut-short copy there is nothing better to put back: it stays cut short.
    if (overCutShortCopy && g_cancelRequested) return kLeftCutShort;
    for (int i = 0; i < count; ++i) {
        if (g_cancelRequested) return UndoCopy(paths, moves, i, FALSE);
        if (!CeMoveFile(moves[i].from, moves[i].to)) {
            if (DeviceFileOpens(moves[i].from)) return UndoCopy(paths, moves, i, FALSE);
            // Its answer lost, perhaps: made after all where the target holds it.
            if (DeviceFileOpens(moves[i].to)) return UndoCopy(paths, moves, i + 1, FALSE);
            // Neither to be seen: on a lost link the move may have been made,
            // and the path may have lost its file; the journal still says so.
            // A backup moved on within \Temp\ (always the first move) leaves
            // the path as it was, wherever it went.
            if (!LinkAnswers() && SameDevicePath(moves[i].from, paths.deviceText)) return kLeftCutShort;
            return UndoCopy(paths, moves, i, FALSE);
        }
    }
    if (g_cancelRequested) return UndoCopy(paths, moves, count, FALSE);
    HANDLE destination = CreateDeviceFileOver(paths.deviceText);
    if (destination == INVALID_HANDLE_VALUE)
        return overCutShortCopy ? kLeftCutShort : UndoCopy(paths, moves, count, FALSE);
    FileIdentity written;
    WriteResult result = WriteAndRecord(source, destination, paths, &written);
    return AfterWriting(paths, moves, count, overCutShortCopy, result, written);
}

// A path that holds nothing (looked at twice): the file created new, the
// journal written first. Where CREATE_NEW finds a file after all (a look
// that failed, a file made meanwhile), the journal takes back what it said
// and the path is looked at again.
CopyOutcome CopyIntoEmptyPath(HANDLE source, const CopyPaths &paths)
{
    static JournalRecord before;
    PathHistory *path = HistoryOf(paths.deviceText);
    if (path)
        StateRecordOf(*path, &before);
    else
        RecordAbout(&before, kRecordState, paths.deviceText);
    if (!JournalCopyBegins(paths, path ? 0 : kPathWasEmpty)) return kFailedWhole;
    BeginChangingDeviceFile(paths.device);
    if (g_cancelRequested) return UndoCopy(paths, NULL, 0, FALSE);
    HANDLE destination = CreateNewDeviceFile(paths.deviceText);
    if (destination == INVALID_HANDLE_VALUE) {
        if (!DeviceFileOpens(paths.deviceText)) return UndoCopy(paths, NULL, 0, FALSE);
        EndChangingDeviceFile();
        return JournalAhead(&before, 1) ? kPathTaken : kFailedWhole;
    }
    FileIdentity written;
    WriteResult result = WriteAndRecord(source, destination, paths, &written);
    return AfterWriting(paths, NULL, 0, FALSE, result, written);
}

// The name in \Temp\ where the device's own file goes: \Temp\<name> when
// free, else \Temp\<name> moves on to the first free \Temp\<name>.1, .2, ...
// `shift` gets that name, empty when none is needed. FALSE when no name is
// free or the file at \Temp\<name> cannot be read.
BOOL PlanBackup(const CopyPaths &paths, FileIdentity *atBackup, WCHAR (&shift)[MAX_PATH])
{
    shift[0] = L'\0';
    DeviceFileLook look;
    if (LookAtDeviceFile(paths.backupText, INVALID_HANDLE_VALUE, &look) != kLooked) return FALSE;
    if (!look.present) return TRUE;
    *atBackup = look.file;
    PathHistory *path = HistoryOf(paths.deviceText);
    if (path && path->kept.count + 2 > kKeptFilesMax) return FALSE;
    for (int k = 1; k < kKeptFilesMax; ++k) {
        WCHAR suffix[16];
        wsprintfW(suffix, L".%d", k);
        if (lstrlenW(paths.backupText) + lstrlenW(suffix) >= MAX_PATH) return FALSE;
        lstrcpyW(shift, paths.backupText);
        lstrcatW(shift, suffix);
        if (!DeviceFileOpens(shift)) return TRUE;
    }
    shift[0] = L'\0';
    return FALSE;
}

// The device's own file, backed up: the journal first says where every file
// goes, then the moves are made and the new file written.
CopyOutcome BackUpAndWrite(HANDLE source, const CopyPaths &paths, const DeviceFileLook &look)
{
    FileIdentity atBackup = {};
    WCHAR shift[MAX_PATH];
    if (!PlanBackup(paths, &atBackup, shift)) return kFailedWhole;
    static JournalRecord records[3];
    MoveStep moves[2];
    int count = 0;
    if (shift[0]) {
        MoveRecord(&records[count], paths.deviceText, paths.backupText, shift, atBackup, TRUE);
        moves[count++] = {paths.backupText, shift};
    }
    MoveRecord(&records[count], paths.deviceText, paths.deviceText, paths.backupText, look.file, TRUE);
    moves[count++] = {paths.deviceText, paths.backupText};
    CopyBeginsRecord(&records[count], paths);
    if (g_cancelRequested) return kStopped;
    if (!JournalAhead(records, count + 1)) return kFailedWhole;
    return MoveAsideAndWrite(source, paths, moves, count, FALSE);
}

// The program's own file, replaced: it waits at a scratch name beside its
// path while the new one is written, and is deleted once that is whole.
CopyOutcome ReplaceOwnFile(HANDLE source, const CopyPaths &paths, const DeviceFileLook &look)
{
    WCHAR scratch[MAX_PATH];
    if (lstrlenW(paths.deviceText) + lstrlenW(kScratchEnding) >= MAX_PATH) return kFailedWhole;
    lstrcpyW(scratch, paths.deviceText);
    lstrcatW(scratch, kScratchEnding);
    if (DeviceFileOpens(scratch)) return kFailedWhole;
    static JournalRecord records[2];
    MoveRecord(&records[0], paths.deviceText, paths.deviceText, scratch, look.file, FALSE);
    CopyBeginsRecord(&records[1], paths);
    if (g_cancelRequested) return kStopped;
    if (!JournalAhead(records, 2)) return kFailedWhole;
    MoveStep move = {paths.deviceText, scratch};
    CopyOutcome outcome = MoveAsideAndWrite(source, paths, &move, 1, FALSE);
    if (outcome == kCopied && CeDeleteFile(scratch)) JournalDeleted(paths.deviceText, scratch, look.file);
    return outcome;
}

// A cut-short copy of the program's own: written over, its original stays
// where the journal has it.
CopyOutcome WriteOverCutShortCopy(HANDLE source, const CopyPaths &paths)
{
    if (g_cancelRequested) return kStopped;
    if (!JournalCopyBegins(paths, 0)) return kLeftCutShort;
    return MoveAsideAndWrite(source, paths, NULL, 0, TRUE);
}

// A leading part of the file where the journal knows nothing of the path is
// the copy an earlier setup could not finish, and the file in \Temp\<name>
// its original, which the journal takes over before the copy goes on.
CopyOutcome AdoptEarlierCutShortCopy(HANDLE source, const CopyPaths &paths, const DeviceFileLook &atPath,
                                     const DeviceFileLook &backup)
{
    static JournalRecord records[2];
    RecordAbout(&records[0], kRecordState, paths.deviceText);
    records[0].flags = kStateCutShort;
    records[0].keptCount = 1;
    records[0].kept[0].original = 1;
    lstrcpynW(records[0].kept[0].home, paths.deviceText, MAX_PATH);
    lstrcpynW(records[0].kept[0].current, paths.backupText, MAX_PATH);
    records[0].kept[0].file = backup.file;
    CopyBeginsRecord(&records[1], paths);
    if (g_cancelRequested || !JournalAhead(records, 2)) return kLeftCutShort;
    CopyOutcome outcome = MoveAsideAndWrite(source, paths, NULL, 0, TRUE);
    if (outcome != kLeftCutShort || !DeviceFileIs(paths.deviceText, atPath.file)) return outcome;
    // Untouched, and not to be written (a file in ROM, say): no copy of an
    // earlier setup, which could write it. The journal forgets the guess.
    static JournalRecord forget;
    RecordAbout(&forget, kRecordState, paths.deviceText);
    JournalOrRemember(forget);
    return g_cancelRequested ? kStopped : kFailedWhole;
}

// What the path holds, told by the journal where it knows the path and by
// the bytes where the device had no journal, and the copy that follows.
CopyOutcome CopyByHistory(HANDLE source, const CopyPaths &paths, const DeviceFileLook &look)
{
    PathHistory *path = HistoryOf(paths.deviceText);
    if (!look.present) {
        CopyOutcome outcome = CopyIntoEmptyPath(source, paths);
        // An empty path whose original is in \Temp\ lost its file, unless
        // the failed copy left its new file whole there after all (every
        // byte went, the close failed, the undo could not delete it).
        path = HistoryOf(paths.deviceText);
        if ((outcome == kFailedWhole || outcome == kStopped) && path && !path->wasEmpty &&
            FirstOriginalOf(*path) && !path->ownKnown)
            return kLeftCutShort;
        return outcome;
    }
    if (look.sameAsSource) {
        // Already in place: the journal learns it is the program's own where it knows the path.
        if (path && (!path->ownKnown || !SameIdentity(path->own, look.file) || path->copyOpen)) {
            path->ownKnown = TRUE;
            path->own = look.file;
            path->copyOpen = FALSE;
            JournalState(*path);
        }
        ShowFileInTransferDialog(paths.source, paths.device);
        return kCopied;
    }
    if (path && path->ownKnown && SameIdentity(path->own, look.file) && !path->copyOpen)
        return ReplaceOwnFile(source, paths, look);
    if (path && path->copyOpen) return WriteOverCutShortCopy(source, paths);
    // A path the journal does not know, holding a leading part of the file
    // (a byte at least: an empty file is all a device that lies about a size
    // shows, and is backed up, never written over) while \Temp\<name> holds
    // a file: an earlier setup's cut-short copy, named should it stay so.
    if (!path && look.leadingPart && look.file.size > 0) {
        DeviceFileLook backup;
        FileMatch atBackup = LookTwiceAtDeviceFile(paths.backupText, &backup);
        if (atBackup == kFileUnknown) return backup.present ? kLeftCutShort : kFailedWhole;
        if (atBackup == kFileDiffers) return AdoptEarlierCutShortCopy(source, paths, look, backup);
    }
    return BackUpAndWrite(source, paths, look);
}

// The first file left incomplete is the one the user is told of.
void NoteIncompleteFile(const char *devicePath)
{
    if (g_incompleteFileKnown) return;
    lstrcpynA(g_szIncompleteFile, devicePath, MAX_PATH);
    InterlockedExchange(&g_incompleteFileKnown, 1);
}

// The journal read before the first file: one that cannot be read stops
// every change; a device with no journal gets one.
BOOL JournalAllowsChanges()
{
    if (g_journal.status == kJournalNotRead) ReadDeviceJournal(TRUE);
    return g_journal.status == kJournalReady || g_journal.status == kJournalImpossible;
}

// A path the run could not look at (or settle) keeps its history: a copy
// or a restore begun and not closed may have left it cut short or without
// its file; one settled is open only when seen so.
BOOL StillCutShort(const WCHAR *devicePath)
{
    PathHistory *path = HistoryOf(devicePath);
    return path && HistoryMayHaveCutThePath(*path);
}

// The source read whole, from its start and back to it: the size and
// SHA-256 of what the copy will write. FALSE for a file of 4 GiB or more.
BOOL IdentifySource(HANDLE source, FileIdentity *file)
{
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(source, &size) || size.HighPart != 0) return FALSE;
    SystemSha256 hash;
    if (!BeginSha256(&hash)) return FALSE;
    DWORD total = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(source, g_copyBuffer, kCopyBlockSize, &got, NULL) || !AddToSha256(&hash, g_copyBuffer, got)) {
            AbandonSha256(&hash);
            return FALSE;
        }
        if (got == 0) break;
        total += got;
    }
    file->size = total;
    return FinishSha256(&hash, &file->hash) && SetFilePointer(source, 0, NULL, FILE_BEGIN) == 0;
}

// What is at the path, then the copy that fits it. A path that shows no file
// is looked at once more, and the link asked whether it answers: an open
// that failed once, or a lost link, must not be taken for an empty path.
CopyOutcome LookAndCopy(HANDLE source, const CopyPaths &paths)
{
    DeviceFileLook look;
    LookResult looked = LookAtDeviceFile(paths.deviceText, source, &look);
    if (looked == kLooked && !look.present) looked = LookAtDeviceFile(paths.deviceText, source, &look);
    if (looked == kLookCancelled) return kStopped;
    if (looked == kLookFailed || (!look.present && !LinkAnswers())) return kFailedWhole;
    if (!SettleHistory(paths.deviceText, look) || !DeleteLeftoverScratch(paths.deviceText)) {
        // Not settled: an empty path whose original is in \Temp\ has lost its file all the same.
        PathHistory *path = HistoryOf(paths.deviceText);
        BOOL lost = !look.present && path && !path->wasEmpty && FirstOriginalOf(*path);
        return lost ? kLeftCutShort : kFailedWhole;
    }
    return CopyByHistory(source, paths, look);
}

}  // namespace

const char *IncompleteDeviceFile()
{
    if (g_incompleteFileKnown) return g_szIncompleteFile;
    if (g_fileInFlight) return g_szFileInFlight;
    return NULL;
}

BOOL FormCopyPaths(const char *sourcePath, const char *devicePath, const char *fileName,
                   CopyPaths *paths)
{
    char backupPath[MAX_PATH];
    paths->source = sourcePath;
    paths->device = devicePath;
    return lstrlenA(sourcePath) < MAX_PATH &&
           FormatText(backupPath, sizeof(backupPath), "\\Temp\\%s", fileName) &&
           ToDeviceText(devicePath, paths->deviceText) && ToDeviceText(backupPath, paths->backupText);
}

HANDLE OpenCopySource(const char *sourcePath)
{
    return CreateFileA(sourcePath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, NULL);
}

int SendSourceToDevice(HANDLE source, const CopyPaths &paths)
{
    CopyOutcome outcome = kFailedWhole;
    CopyPaths copy = paths;
    if (JournalAllowsChanges() && IdentifySource(source, &copy.writes)) {
        for (int look = 0; look < 2; ++look) {
            outcome = LookAndCopy(source, copy);
            if (outcome != kPathTaken) break;
        }
        if (outcome == kPathTaken) outcome = kFailedWhole;
    }
    // A file the run could not reach, or reached and could not finish, is
    // named where the journal shows it cut short.
    if (outcome == kLeftCutShort || (outcome != kCopied && StillCutShort(paths.deviceText)))
        NoteIncompleteFile(paths.device);
    if (PathHistory *path = HistoryOf(paths.deviceText)) path->reachedThisRun = TRUE;
    EndChangingDeviceFile();
    CloseHandle(source);
    if (outcome == kStopped) return 0;
    return outcome == kCopied ? 1 : 0;
}

int CopyFileToDevice(const char *sourcePath, const char *devicePath, const char *fileName)
{
    CopyPaths paths;
    if (!FormCopyPaths(sourcePath, devicePath, fileName, &paths)) return 0;
    HANDLE source = OpenCopySource(sourcePath);
    if (source == INVALID_HANDLE_VALUE) return 0;
    // A file named like a desktop device (NUL.txt, COM1.txt) opens that device,
    // whose read gives nothing or never ends: only a file on disk is copied.
    if (GetFileType(source) != FILE_TYPE_DISK) {
        CloseHandle(source);
        return 0;
    }
    return SendSourceToDevice(source, paths);
}

void NoteCutShortPathsNotReached()
{
    for (int i = 0; i < g_journal.history.count;) {
        WCHAR devicePath[MAX_PATH];
        lstrcpynW(devicePath, g_journal.history.paths[i].path, MAX_PATH);
        PathHistory *path = &g_journal.history.paths[i];
        BOOL open = !path->reachedThisRun && HistoryIsOpen(*path);
        // Looked at and settled by what it holds, where the link answers,
        // after a Cancel too (a cancelled run names only what it finds cut
        // short): a copy cut once its last byte was written left the file whole.
        if (open && g_journal.status == kJournalReady) {
            DeviceFileLook look;
            InterlockedExchange(&g_lookingPastCancel, 1);
            if (LookTwiceAtDeviceFile(devicePath, &look) != kFileUnknown) SettleHistory(devicePath, look);
            InterlockedExchange(&g_lookingPastCancel, 0);
            path = HistoryOf(devicePath);
            // As before the first install, it is forgotten: the next path is at i now.
            if (!path) continue;
            open = HistoryIsOpen(*path);
        }
        open = open && HistoryMayHaveCutThePath(*path);
        char narrow[MAX_PATH];
        if (open && WideCharToMultiByte(CP_ACP, 0, devicePath, -1, narrow, MAX_PATH, NULL, NULL))
            NoteIncompleteFile(narrow);
        ++i;
    }
}
