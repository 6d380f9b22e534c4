#include "journal.h"

#include "copy_to_device.h"
#include "transfer_dialog.h"
#include "../platform/rapi.h"

#include <string.h>

DeviceJournal g_journal = {kJournalNotRead, INVALID_HANDLE_VALUE, FALSE, NULL, 0, 0, 0, {}, kJournalMaxSize, {}};

namespace {

HANDLE OpenJournalFile(DWORD disposition)
{
    return CeCreateFile(kJournalPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                        disposition, FILE_ATTRIBUTE_NORMAL, NULL);
}

BOOL Reserve(DWORD size)
{
    if (size <= g_journal.capacity) return TRUE;
    DWORD capacity = g_journal.capacity ? g_journal.capacity : 4096;
    while (capacity < size) capacity *= 2;
    void *grown = g_journal.bytes ? HeapReAlloc(GetProcessHeap(), 0, g_journal.bytes, capacity)
                                  : HeapAlloc(GetProcessHeap(), 0, capacity);
    if (!grown) return FALSE;
    g_journal.bytes = static_cast<BYTE *>(grown);
    g_journal.capacity = capacity;
    return TRUE;
}

// The whole file through the open handle, never past the size the device
// gives, and a read past it that must give nothing: a device that lies about
// the size cannot hide records or make up their end.
BOOL ReadWholeJournal(HANDLE file, DWORD *size)
{
    DWORD high = 0;
    DWORD reported = CeGetFileSize(file, &high);
    if (reported == 0xFFFFFFFF || high != 0 || reported > kJournalReadLimit || !Reserve(reported + 1))
        return FALSE;
    for (DWORD at = 0; at < reported;) {
        if (g_cancelRequested) return FALSE;
        DWORD block = reported - at < kCopyBlockSize ? reported - at : kCopyBlockSize;
        DWORD got = 0;
        if (!CeReadFile(file, g_journal.bytes + at, block, &got, NULL) || got != block) return FALSE;
        at += got;
    }
    DWORD past = 0;
    if (!CeReadFile(file, g_deviceBuffer, 1, &past, NULL) || past != 0) return FALSE;
    *size = reported;
    return TRUE;
}

// Writes bytes in blocks of at most a copy block; a short write has failed.
BOOL WriteJournalBytes(const BYTE *bytes, DWORD size)
{
    for (DWORD at = 0; at < size;) {
        DWORD block = size - at < kCopyBlockSize ? size - at : kCopyBlockSize;
        DWORD written = 0;
        if (!CeWriteFile(g_journal.file, bytes + at, block, &written, NULL) || written != block)
            return FALSE;
        at += block;
    }
    return TRUE;
}

// Back in step with the device: the file opened from its start and every
// valid record written again over the same bytes, so a record cut short by
// an earlier write is overwritten by the next one.
BOOL ReturnToStep()
{
    if (g_journal.inStep) return TRUE;
    CloseDeviceJournal();
    g_journal.file = OpenJournalFile(OPEN_EXISTING);
    if (g_journal.file == INVALID_HANDLE_VALUE) g_journal.file = OpenJournalFile(CREATE_NEW);
    if (g_journal.file == INVALID_HANDLE_VALUE) return FALSE;
    g_journal.inStep = WriteJournalBytes(g_journal.bytes, g_journal.size);
    return g_journal.inStep;
}

}  // namespace

DWORD FoldJournalBytes(const BYTE *bytes, DWORD size, DeviceHistory *history, DWORD *records,
                       BYTE lastCheck[kJournalCheckSize], BOOL *folded)
{
    memset(lastCheck, 0, kJournalCheckSize);
    *records = 0;
    *folded = TRUE;
    DWORD at = 0;
    static JournalRecord record;   // large; only the worker's thread reads a journal
    for (;;) {
        BYTE check[kJournalCheckSize];
        DWORD length = DecodeJournalRecord(bytes + at, size - at, *records, lastCheck, &record, check);
        if (length == 0 || !RecordNamesSetupsPlaces(record)) return at;
        if (!ApplyRecord(history, record)) {
            *folded = FALSE;
            return at;
        }
        memcpy(lastCheck, check, kJournalCheckSize);
        at += length;
        ++*records;
    }
}

// Where the device has no journal, one is made; a first try that fails may
// be a call that failed once, so each is tried twice before \Temp\ is taken
// to be unable to hold one.
void ReadDeviceJournal(BOOL makeWhereMissing)
{
    ResetJournal();
    HANDLE file = INVALID_HANDLE_VALUE;
    BOOL made = FALSE;
    for (int attempt = 0; attempt < 2 && file == INVALID_HANDLE_VALUE; ++attempt) {
        file = OpenJournalFile(OPEN_EXISTING);
        if (file != INVALID_HANDLE_VALUE || !makeWhereMissing) continue;
        file = OpenJournalFile(CREATE_NEW);
        made = file != INVALID_HANDLE_VALUE;
    }
    if (file == INVALID_HANDLE_VALUE) {
        // One there that will not open to be written (or two failed calls) is not ignored.
        HANDLE there = CeCreateFile(kJournalPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, NULL);
        if (there != INVALID_HANDLE_VALUE) CeCloseHandle(there);
        g_journal.status = there != INVALID_HANDLE_VALUE ? kJournalUnreadable : kJournalImpossible;
        return;
    }
    g_journal.file = file;
    DWORD fileSize = 0;
    if (!made && !ReadWholeJournal(file, &fileSize)) {
        CloseDeviceJournal();
        g_journal.status = g_cancelRequested ? kJournalCancelled : kJournalUnreadable;
        return;
    }
    // A file of that name whose first bytes are not a record's is not setup's:
    // never written over, never deleted.
    if (fileSize > 0 && (g_journal.bytes[0] != kJournalMagic0 || (fileSize > 1 && g_journal.bytes[1] != kJournalMagic1))) {
        CloseDeviceJournal();
        g_journal.status = kJournalImpossible;
        return;
    }
    DWORD records = 0;
    BOOL folded = TRUE;
    g_journal.size = FoldJournalBytes(g_journal.bytes, fileSize, &g_journal.history, &records,
                                      g_journal.lastCheck, &folded);
    // A journal this run cannot hold in memory is not cut: nothing is changed.
    if (!folded) {
        CloseDeviceJournal();
        g_journal.status = kJournalUnreadable;
        return;
    }
    g_journal.nextSequence = records;
    g_journal.inStep = g_journal.size == fileSize;
    g_journal.status = kJournalReady;
}

BOOL AppendJournal(const JournalRecord *records, int count)
{
    if (g_journal.status != kJournalReady) return FALSE;
    DWORD start = g_journal.size, end = start;
    DWORD sequence = g_journal.nextSequence;
    BYTE check[kJournalCheckSize];
    memcpy(check, g_journal.lastCheck, kJournalCheckSize);
    for (int i = 0; i < count; ++i) {
        if (!Reserve(end + kJournalRecordMax)) return FALSE;
        DWORD length = EncodeJournalRecord(records[i], sequence, check, g_journal.bytes + end,
                                           g_journal.capacity - end, check);
        if (length == 0 || end + length > g_journal.sizeLimit) return FALSE;
        end += length;
        ++sequence;
    }
    if (!ReturnToStep() || !WriteJournalBytes(g_journal.bytes + start, end - start)) {
        g_journal.inStep = FALSE;
        return FALSE;
    }
    for (int i = 0; i < count; ++i) ApplyRecord(&g_journal.history, records[i]);
    g_journal.size = end;
    g_journal.nextSequence = sequence;
    memcpy(g_journal.lastCheck, check, kJournalCheckSize);
    return TRUE;
}

BOOL LinkAnswers()
{
    if (g_journal.file != INVALID_HANDLE_VALUE) {
        DWORD high = 0;
        return CeGetFileSize(g_journal.file, &high) != 0xFFFFFFFF;
    }
    STORE_INFORMATION store;
    return CeGetStoreInformation(&store);
}

void CloseDeviceJournal()
{
    if (g_journal.file != INVALID_HANDLE_VALUE) CeCloseHandle(g_journal.file);
    g_journal.file = INVALID_HANDLE_VALUE;
    g_journal.inStep = FALSE;
}

BOOL DeleteDeviceJournal()
{
    CloseDeviceJournal();
    return CeDeleteFile(kJournalPath);
}

void ResetJournal()
{
    CloseDeviceJournal();
    ClearHistory(&g_journal.history);
    if (g_journal.bytes) HeapFree(GetProcessHeap(), 0, g_journal.bytes);
    BYTE zero[kJournalCheckSize] = {};
    g_journal.bytes = NULL;
    g_journal.size = g_journal.capacity = 0;
    g_journal.nextSequence = 0;
    memcpy(g_journal.lastCheck, zero, kJournalCheckSize);
    g_journal.status = kJournalNotRead;
    g_journal.sizeLimit = kJournalMaxSize;
}
