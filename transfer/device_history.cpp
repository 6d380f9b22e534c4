#include "device_history.h"

#include <string.h>
#include <wchar.h>

namespace {

void KeyOf(const WCHAR *path, WCHAR (&key)[MAX_PATH])
{
    lstrcpynW(key, path, MAX_PATH);
    CharUpperBuffW(key, lstrlenW(key));
}

// Doubles an array's room (from `first` items), keeping what it holds.
template <typename Item>
BOOL Grow(Item **items, int *capacity, int first)
{
    int grown = *capacity ? 2 * *capacity : first;
    SIZE_T bytes = static_cast<SIZE_T>(grown) * sizeof(Item);
    void *block = *items ? HeapReAlloc(GetProcessHeap(), 0, *items, bytes) : HeapAlloc(GetProcessHeap(), 0, bytes);
    if (!block) return FALSE;
    *items = static_cast<Item *>(block);
    *capacity = grown;
    return TRUE;
}

PathHistory *AddHistory(DeviceHistory *history, const WCHAR *path)
{
    if (history->count == history->capacity && !Grow(&history->paths, &history->capacity, 16)) return NULL;
    PathHistory *added = &history->paths[history->count++];
    ZeroMemory(added, sizeof(*added));
    lstrcpynW(added->path, path, MAX_PATH);
    KeyOf(path, added->key);
    return added;
}

void FreeHistory(PathHistory *path)
{
    EmptyKept(&path->kept);
    EmptyKept(&path->pending);
    if (path->kept.files) HeapFree(GetProcessHeap(), 0, path->kept.files);
    if (path->pending.files) HeapFree(GetProcessHeap(), 0, path->pending.files);
    path->kept.files = path->pending.files = NULL;
    path->kept.capacity = path->pending.capacity = 0;
}

// A state that keeps nothing and names no file of the program's is a path
// as it was before the first install: the journal forgets it.
BOOL StateForgetsPath(const JournalRecord &record)
{
    return record.keptCount == 0 && !(record.flags & (kStateOwnKnown | kStateCutShort));
}

void ForgetHistory(DeviceHistory *history, PathHistory *path)
{
    int index = static_cast<int>(path - history->paths);
    FreeHistory(path);
    for (int i = index + 1; i < history->count; ++i) history->paths[i - 1] = history->paths[i];
    --history->count;
}

BOOL ApplyState(PathHistory *path, const JournalRecord &record)
{
    path->wasEmpty = (record.flags & kPathWasEmpty) != 0;
    path->ownKnown = (record.flags & kStateOwnKnown) != 0;
    path->own = record.file;
    EmptyKept(&path->kept);
    EmptyKept(&path->pending);
    path->copyOpen = (record.flags & kStateCutShort) != 0;
    path->restoreOpen = FALSE;
    path->begunKnown = FALSE;
    path->openBeforeCopy = FALSE;
    for (int i = 0; i < record.keptCount; ++i)
        if (!AddKept(&path->kept, record.kept[i])) return FALSE;
    return TRUE;
}

// Every move announced since the path was last closed was made: the copy
// that followed them ended whole.
BOOL CommitPendingMoves(PathHistory *path)
{
    BOOL kept = TRUE;
    for (int i = 0; i < path->pending.count; ++i) kept = CommitMove(path, path->pending.files[i]) && kept;
    EmptyKept(&path->pending);
    return kept;
}

}  // namespace

BOOL AddKept(KeptList *list, const KeptFile &file)
{
    if (list->count == kKeptFilesMax + 2) return FALSE;
    if (list->count == list->capacity && !Grow(&list->files, &list->capacity, 2)) return FALSE;
    list->files[list->count++] = file;
    return TRUE;
}

void RemoveKept(KeptList *list, int index)
{
    for (int i = index + 1; i < list->count; ++i) list->files[i - 1] = list->files[i];
    --list->count;
}

void EmptyKept(KeptList *list)
{
    list->count = 0;
}

void ClearHistory(DeviceHistory *history)
{
    for (int i = 0; i < history->count; ++i) FreeHistory(&history->paths[i]);
    if (history->paths) HeapFree(GetProcessHeap(), 0, history->paths);
    ZeroMemory(history, sizeof(*history));
}

PathHistory *FindHistory(DeviceHistory *history, const WCHAR *path)
{
    WCHAR key[MAX_PATH];
    KeyOf(path, key);
    for (int i = 0; i < history->count; ++i)
        if (wcscmp(history->paths[i].key, key) == 0) return &history->paths[i];
    return NULL;
}

namespace {

BOOL StartsWith(const WCHAR *path, const WCHAR *folder)
{
    int length = lstrlenW(folder);
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, path, length, folder, length) == CSTR_EQUAL &&
           lstrlenW(path) > length;
}

BOOL InSetupsFolders(const WCHAR *place)
{
    return StartsWith(place, L"\\Windows\\") || StartsWith(place, L"\\Temp\\");
}

}  // namespace

// Setup writes only to \Windows\<name>, its scratch beside it and \Temp\.
BOOL RecordNamesSetupsPlaces(const JournalRecord &record)
{
    if (!StartsWith(record.path, L"\\Windows\\") || wcschr(record.path + 9, L'\\')) return FALSE;
    if (record.kind == kRecordMove && !(InSetupsFolders(record.from) && InSetupsFolders(record.to))) return FALSE;
    if (record.kind == kRecordDeleted && !InSetupsFolders(record.from)) return FALSE;
    for (int i = 0; record.kind == kRecordState && i < record.keptCount; ++i)
        if (!InSetupsFolders(record.kept[i].home) || !InSetupsFolders(record.kept[i].current)) return FALSE;
    return TRUE;
}

BOOL ApplyRecord(DeviceHistory *history, const JournalRecord &record)
{
    PathHistory *path = FindHistory(history, record.path);
    if (!path) {
        if (record.kind == kRecordState && StateForgetsPath(record)) return TRUE;
        path = AddHistory(history, record.path);
        if (!path) return FALSE;
        // Known from the first record: a path first met as a new file's held none.
        path->wasEmpty = record.kind == kRecordCopyBegins && (record.flags & kPathWasEmpty);
    }
    switch (record.kind) {
    case kRecordMove: {
        KeptFile move;
        move.original = (record.flags & kMoveOfOriginal) ? 1 : 0;
        lstrcpynW(move.home, record.from, MAX_PATH);
        lstrcpynW(move.current, record.to, MAX_PATH);
        move.file = record.file;
        if (!AddKept(&path->pending, move)) return FALSE;
        break;
    }
    case kRecordCopyBegins:
        path->openBeforeCopy = path->copyOpen;
        path->copyOpen = TRUE;
        path->begunKnown = record.writesKnown;
        path->begun = record.file;
        break;
    case kRecordCopyEnds:
        if (!CommitPendingMoves(path)) return FALSE;
        path->ownKnown = TRUE;
        path->own = record.file;
        path->copyOpen = FALSE;
        path->restoreOpen = FALSE;
        path->begunKnown = FALSE;
        path->openBeforeCopy = FALSE;
        break;
    case kRecordCopyUndone:
        // As before the copy: a path cut short or without its file stays so.
        EmptyKept(&path->pending);
        path->copyOpen = path->openBeforeCopy;
        path->begunKnown = FALSE;
        path->openBeforeCopy = FALSE;
        break;
    case kRecordDeleted:
        for (int i = 0; i < path->kept.count; ++i)
            if (SameDevicePath(path->kept.files[i].current, record.from) &&
                SameIdentity(path->kept.files[i].file, record.file)) {
                RemoveKept(&path->kept, i);
                break;
            }
        if (SameDevicePath(record.from, path->path) && path->ownKnown &&
            SameIdentity(path->own, record.file))
            path->ownKnown = FALSE;
        break;
    case kRecordState:
        if (StateForgetsPath(record)) {
            ForgetHistory(history, path);
            return TRUE;
        }
        if (!ApplyState(path, record)) return FALSE;
        break;
    case kRecordRestoreBegins:
        path->restoreOpen = TRUE;
        break;
    }
    return TRUE;
}

BOOL HistoryIsOpen(const PathHistory &path)
{
    return path.pending.count > 0 || path.copyOpen || path.restoreOpen;
}

BOOL HistoryMayHaveCutThePath(const PathHistory &path)
{
    if (path.copyOpen || path.restoreOpen) return TRUE;
    for (int i = 0; i < path.pending.count; ++i)
        if (SameDevicePath(path.pending.files[i].home, path.path) ||
            SameDevicePath(path.pending.files[i].current, path.path))
            return TRUE;
    return FALSE;
}

void StateRecordOf(const PathHistory &path, JournalRecord *record)
{
    ZeroMemory(record, sizeof(*record));
    record->kind = kRecordState;
    record->flags = static_cast<BYTE>((path.wasEmpty ? kPathWasEmpty : 0) |
                                      (path.ownKnown ? kStateOwnKnown : 0) |
                                      (path.copyOpen ? kStateCutShort : 0));
    lstrcpynW(record->path, path.path, MAX_PATH);
    record->file = path.own;
    record->keptCount = path.kept.count < kKeptFilesMax ? path.kept.count : kKeptFilesMax;
    for (int i = 0; i < record->keptCount; ++i) record->kept[i] = path.kept.files[i];
}

BOOL CommitMove(PathHistory *path, const KeptFile &move)
{
    KeptFile *kept = KeptAt(path, move.home);
    if (kept && SameIdentity(kept->file, move.file)) {
        lstrcpynW(kept->current, move.current, MAX_PATH);
        if (SameDevicePath(kept->home, kept->current))
            RemoveKept(&path->kept, static_cast<int>(kept - path->kept.files));
        return TRUE;
    }
    // The program's own file leaving its path is no longer at it.
    if (!move.original && SameDevicePath(move.home, path->path)) path->ownKnown = FALSE;
    // A file going back where it was is no longer kept anywhere else.
    if (SameDevicePath(move.home, move.current)) return TRUE;
    return path->kept.count < kKeptFilesMax && AddKept(&path->kept, move);
}

const KeptFile *FirstOriginalOf(const PathHistory &path)
{
    for (int i = 0; i < path.kept.count; ++i)
        if (path.kept.files[i].original && SameDevicePath(path.kept.files[i].home, path.path))
            return &path.kept.files[i];
    return NULL;
}

KeptFile *KeptAt(PathHistory *path, const WCHAR *current)
{
    for (int i = 0; i < path->kept.count; ++i)
        if (SameDevicePath(path->kept.files[i].current, current)) return &path->kept.files[i];
    return NULL;
}
