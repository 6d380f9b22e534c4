// The RAPI provider of the emulated PsPC. Device path \Windows\x is the file
// <device folder>\Windows\x; pspc.ini in the device folder describes the device
// and the faults it plays; calls.log beside it records every call.
#include "emulator.h"

#include "../platform/rapi_abi.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

namespace {

// A handle carries its slot number in the low 8 bits (see FreeSlot and FindOpenFile), so this may
// grow to 256 at most.
const int kMaxOpenFiles = 64;
// Room for the "\\?\" prefix, the device folder and a device path, the last two each below
// MAX_PATH: 4 + 259 + 259 characters fit with a terminator.
const int kHostPathSize = 1024;
const WCHAR kProfileName[] = L"pspc.ini";
const WCHAR kLogName[] = L"calls.log";
const WCHAR kAssetTool[] = L"\\Windows\\CreateAssetFile.exe";
const WCHAR kAssetFile[] = L"\\Windows\\vdxAssetData.dat";
const DWORD kAssetRecordOffset = 2556;

// One handle given out to the caller, together with the host file behind it. The slot counts as
// taken while `value` is not 0; the other fields keep stale contents after a close and mean
// nothing then.
struct DeviceFile {
    HANDLE    value;      // what the caller holds; 0 for a free slot
    HANDLE    host;
    WCHAR     path[MAX_PATH];
    // Access and share stay as the caller asked for them. SharingAllows, OpenForWriting and the
    // access checks of reads and writes judge by these, not by how the host file was opened.
    DWORD     access;
    DWORD     share;
    // Kept up to date by WriteDeviceFile, so growth can be charged to the storage without asking
    // the host.
    ULONGLONG size;
    // Mirrors the host handle's own file pointer, which is what ReadFile and WriteFile really use.
    // Both have to advance by the same number of bytes.
    ULONGLONG position;
};

// Everything below is guarded by s_lock.
CRITICAL_SECTION s_lock;
Profile s_profile;
WCHAR s_deviceDir[MAX_PATH];     // full path, no trailing backslash
WCHAR s_profilePath[MAX_PATH];
WCHAR s_logPath[MAX_PATH];
BOOL s_connected;
LONG s_generation;               // a new connection request or the end of one
// The caller's structure, not a copy: ConnectLater writes the outcome into it, so it has to stay
// valid until the connection is completed or CeRapiUninit clears this pointer.
RAPIINIT *s_pendingInit;
// Calls counted by Admit since the last CeRapiInitEx. The first call is number 1, and the
// profile's call numbers are compared with this.
DWORD s_calls;
// Bytes written through all handles together since the last CeRapiInitEx; the write faults of the
// profile trigger on this total, not on one file's size.
ULONGLONG s_bytesWritten;
// Measured from the folder by MeasureDevice and adjusted by each write, truncation and delete in
// between, so a write need not walk the folder.
ULONGLONG s_usedBytes;
ULONGLONG s_filledBytes;         // storage the device's own activity took
DeviceFile s_files[kMaxOpenFiles];
DWORD s_handleSerial;
ULONGLONG s_paceDebtUs;          // bandwidth time owed but not yet slept

void Lock() { EnterCriticalSection(&s_lock); }
void Unlock() { LeaveCriticalSection(&s_lock); }

BOOL SamePath(const WCHAR *a, const WCHAR *b)
{
    return _wcsicmp(a, b) == 0;
}

BOOL Listed(const WCHAR (*paths)[MAX_PATH], int count, const WCHAR *path)
{
    for (int i = 0; i < count; ++i)
        if (SamePath(paths[i], path)) return TRUE;
    return FALSE;
}

BOOL InRom(const WCHAR *path) { return Listed(s_profile.rom, s_profile.romCount, path); }
BOOL InUse(const WCHAR *path) { return Listed(s_profile.inUse, s_profile.inUseCount, path); }

// ---- Device paths ---------------------------------------------------------

BOOL IsForbiddenChar(WCHAR c)
{
    // A zero character would match the string's terminator in wcschr, but the test for values
    // below 32 catches it first. "/" is refused because Windows takes it for a separator, ":"
    // because it marks a drive or a stream.
    return c < 32 || wcschr(L"/:*?\"<>|", c) != NULL;
}

// Only an absolute device path below the root passes: no drive, no second
// root, no "." or ".." steps, nothing the desktop would reinterpret.
BOOL DevicePathIsSafe(const WCHAR *path)
{
    if (!path || path[0] != L'\\' || path[1] == L'\\' || path[1] == 0) return FALSE;
    size_t length = wcslen(path);
    // Keeps the path short enough for DeviceFile::path and the profile's path lists, which are
    // filled with wcscpy.
    if (length >= MAX_PATH) return FALSE;
    const WCHAR *component = path + 1;
    for (;;) {
        const WCHAR *end = component;
        while (*end && *end != L'\\') {
            if (IsForbiddenChar(*end)) return FALSE;
            ++end;
        }
        size_t size = end - component;
        // An empty component comes from a doubled or a trailing backslash: "\Windows\\x" and
        // "\Windows\" both end here.
        if (size == 0) return FALSE;
        // Besides "." and "..", this refuses names such as "a.dat.", which ordinary Windows path
        // handling would trim to "a.dat" and so give one file two names.
        if (component[size - 1] == L'.' || component[size - 1] == L' ') return FALSE;
        if (!*end) break;
        component = end + 1;
    }
    // The emulator's own files are not part of the device.
    return !SamePath(path + 1, kProfileName) && !SamePath(path + 1, kLogName);
}

// Turns a device path into the host path, in `host` with room for kHostPathSize characters. With
// the device folder D:\dev, "\Windows\a.dat" becomes "\\?\D:\dev\Windows\a.dat". On failure
// `error` is set and `host` must not be used.
BOOL HostPathFor(const WCHAR *devicePath, WCHAR *host, DWORD *error)
{
    if (!DevicePathIsSafe(devicePath)) {
        *error = ERROR_INVALID_NAME;
        return FALSE;
    }
    // The "\\?\" prefix lifts the MAX_PATH limit of the host's file calls. It goes before a drive
    // path only, since a network path would need another form of it.
    BOOL driveForm = s_deviceDir[0] && s_deviceDir[1] == L':';
    int n = _snwprintf(host, kHostPathSize, L"%ls%ls%ls", driveForm ? L"\\\\?\\" : L"",
                       s_deviceDir, devicePath);
    // _snwprintf returns a negative number when the text is cut, and exactly kHostPathSize when
    // there was no room left for the terminator; neither result is a usable string.
    if (n < 0 || n >= kHostPathSize) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return FALSE;
    }
    return TRUE;
}

// ---- Storage --------------------------------------------------------------

ULONGLONG FolderBytes(const WCHAR *folder, BOOL isRoot)
{
    WCHAR pattern[kHostPathSize];
    // Adds up the file sizes below the folder, going down into each subfolder. A folder that
    // cannot be listed counts as 0.
    if (_snwprintf(pattern, kHostPathSize, L"%ls\\*", folder) < 0) return 0;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) return 0;
    ULONGLONG total = 0;
    do {
        // Both entries lead back to folders already being counted; following them would recurse
        // without end.
        if (!wcscmp(entry.cFileName, L".") || !wcscmp(entry.cFileName, L"..")) continue;
        // The log grows with each call, so counting it would slowly eat the device's free storage.
        if (isRoot && (SamePath(entry.cFileName, kProfileName) || SamePath(entry.cFileName, kLogName)))
            continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            WCHAR child[kHostPathSize];
            if (_snwprintf(child, kHostPathSize, L"%ls\\%ls", folder, entry.cFileName) > 0)
                total += FolderBytes(child, FALSE);
        } else {
            total += (static_cast<ULONGLONG>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return total;
}

// Replaces the running total with what the folder holds now. s_deviceDir must be resolved first.
void MeasureDevice()
{
    WCHAR root[kHostPathSize];
    BOOL driveForm = s_deviceDir[1] == L':';
    _snwprintf(root, kHostPathSize, L"%ls%ls", driveForm ? L"\\\\?\\" : L"", s_deviceDir);
    s_usedBytes = FolderBytes(root, TRUE);
}

// What is left of the store, stopped at 0 because the unsigned difference would wrap: a store of
// 1000 with 900 used and 200 filled leaves 0, not a huge number.
ULONGLONG FreeBytes()
{
    ULONGLONG used = s_usedBytes + s_filledBytes;
    return used >= s_profile.storeSize ? 0 : s_profile.storeSize - used;
}

// A missing file and a folder both give 0, so callers can use the result as "storage given back"
// without testing for existence.
ULONGLONG HostFileSize(const WCHAR *host)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(host, GetFileExInfoStandard, &data)) return 0;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
    return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// ---- Open files -----------------------------------------------------------

DeviceFile *FindOpenFile(HANDLE value)
{
    // Undoes FreeSlot's packing: 0x0301 is slot 1 with serial 3. Comparing the whole value refuses
    // an old handle whose slot has since been given out again under another serial.
    ULONG_PTR index = reinterpret_cast<ULONG_PTR>(value) & 0xFF;
    if (index >= kMaxOpenFiles || !value || s_files[index].value != value) return NULL;
    return &s_files[index];
}

void CloseAllFiles()
{
    for (DeviceFile &file : s_files) {
        if (!file.value) continue;
        CloseHandle(file.host);
        file.value = 0;
    }
}

BOOL OpenForWriting(const WCHAR *path)
{
    for (const DeviceFile &file : s_files)
        if (file.value && (file.access & GENERIC_WRITE) && SamePath(file.path, path)) return TRUE;
    return FALSE;
}

// Share modes as the device honours them, between the handles it has given out.
BOOL SharingAllows(const WCHAR *path, DWORD access, DWORD share)
{
    for (const DeviceFile &file : s_files) {
        if (!file.value || !SamePath(file.path, path)) continue;
        // The rule works both ways: the new access must be allowed by each open handle's share
        // mode, and each open handle's access by the new share mode. A handle open for reading
        // with FILE_SHARE_READ thus blocks a request to write, and also a request to read that
        // shares nothing.
        if ((access & GENERIC_READ) && !(file.share & FILE_SHARE_READ)) return FALSE;
        if ((access & GENERIC_WRITE) && !(file.share & FILE_SHARE_WRITE)) return FALSE;
        if ((file.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return FALSE;
        if ((file.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return FALSE;
    }
    return TRUE;
}

// Finds a free slot and takes it at once by giving it a handle value. The caller must then fill in
// the rest, or set `value` back to 0 if the open fails.
DeviceFile *FreeSlot()
{
    for (int i = 0; i < kMaxOpenFiles; ++i)
        if (!s_files[i].value) {
            s_handleSerial = (s_handleSerial + 1) & 0xFFFFF;
            // Serial 0 in slot 0 would make the handle 0, which marks a free slot, so the serial
            // wraps from 0xFFFFF to 1. Twenty bits of serial above eight bits of slot keep the
            // handle within 32 bits.
            if (!s_handleSerial) s_handleSerial = 1;
            s_files[i].value = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>((s_handleSerial << 8) | i));
            return &s_files[i];
        }
    return NULL;
}

// ---- The link -------------------------------------------------------------

void DropLink()
{
    // Ends the connection as the caller sees it: later calls fail in Admit and the old handles are
    // gone. Raising the generation makes a ConnectLater that is still asleep do nothing when it
    // wakes.
    s_connected = FALSE;
    CloseAllFiles();
    ++s_generation;
}

// Time the link takes: a latency per call and the bandwidth for `bytes`.
// Slept outside the lock, so other threads and CeRapiUninit are not held up.
void Pace(DWORD bytes)
{
    // Called before Lock in the exports. The time depends on the bytes asked for, not on those
    // moved, and is also spent on a call that Admit then refuses.
    Lock();
    DWORD latency = s_profile.latencyMs;
    DWORD bandwidth = s_profile.bandwidth;
    ULONGLONG owedUs = 0;
    if (bandwidth && bytes) {
        s_paceDebtUs += static_cast<ULONGLONG>(bytes) * 1000000ull / bandwidth;
        // Sleep takes whole milliseconds, so the remainder is carried over to later calls. At
        // 500000 bytes a second, 1001 bytes owe 2002 us: 2 ms are slept now and 2 us stay as debt.
        // Without this, many small blocks would cost no time at all.
        owedUs = s_paceDebtUs / 1000 * 1000;
        s_paceDebtUs -= owedUs;
    }
    Unlock();
    DWORD sleepMs = latency + static_cast<DWORD>(owedUs / 1000);
    if (sleepMs) Sleep(sleepMs);
}

// Counts the call and decides whether the link carries it. A hung link keeps
// the caller forever (without the lock); a dropped link refuses it.
BOOL Admit(const char *name, DWORD *error)
{
    // Expects s_lock to be held and returns with it held. Refused calls are counted too, so a
    // call's number does not depend on the outcome of earlier ones.
    ++s_calls;
    // With a limit of 3, calls 1 to 3 pass and the fourth hangs. The line is logged and flushed
    // here because the caller never gets as far as its own LogCall.
    if (s_profile.hangAfterCalls != kNever && s_calls > s_profile.hangAfterCalls) {
        LogCall(name, "", "hung", 0);
        FlushCallLog();
        Unlock();
        Sleep(INFINITE);
    }
    if (s_profile.dropAfterCalls != kNever && s_calls > s_profile.dropAfterCalls && s_connected)
        DropLink();
    // Something on the device itself takes storage, as between two questions.
    if (s_profile.fillAfterCalls != kNever && s_calls == s_profile.fillAfterCalls + 1)
        s_filledBytes = s_profile.fillBytes;
    // Tested after the drop above, so the very call that breaks the link is already refused.
    if (!s_connected) {
        *error = ERROR_NOT_CONNECTED;
        return FALSE;
    }
    for (int i = 0; i < s_profile.failCallCount; ++i)
        if (s_profile.failCalls[i] == s_calls) {
            *error = ERROR_GEN_FAILURE;
            return FALSE;
        }
    return TRUE;
}

// Reports the outcome of a connection request. Both the state and hrRapiInit have to be set before
// the event, since the waiting caller may read them as soon as it is signalled.
void CompleteConnection(RAPIINIT *init, ConnectMode mode)
{
    s_connected = mode == kConnectOk;
    init->hrRapiInit = s_connected ? S_OK : E_FAIL;
    SetEvent(init->heRapiInit);
}

DWORD WINAPI ConnectLater(LPVOID parameter)
{
    // The thread carries the number of the request that started it. If that was 6 and CeRapiUninit
    // or a new CeRapiInitEx has since made it 7, the request is over and its structure must not be
    // touched.
    LONG generation = static_cast<LONG>(reinterpret_cast<LONG_PTR>(parameter));
    Lock();
    DWORD delay = s_profile.connectDelayMs;
    Unlock();
    // Slept without the lock, so that the caller can make calls or give up by CeRapiUninit in the
    // meantime.
    Sleep(delay);
    Lock();
    if (generation == s_generation && s_pendingInit) {
        CompleteConnection(s_pendingInit, s_profile.connect);
        LogCall("(connected)", "", s_connected ? "1" : "0", 0);
    }
    Unlock();
    return 0;
}

// The device folder: PSPC_DEVICE_DIR, or "device" beside this DLL. A device
// folder that does not exist yet is made, with \Windows and \Temp.
void ResolveDeviceFolder()
{
    WCHAR named[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"PSPC_DEVICE_DIR", named, MAX_PATH);
    // A length of MAX_PATH or more means the value did not fit in the buffer; it is then treated
    // like an unset variable.
    if (length == 0 || length >= MAX_PATH) {
        HMODULE self = NULL;
        // Looking the module up by the address of a function in it gives this DLL; a plain NULL
        // handle would give the folder of the program that loaded it. The reference count is left
        // alone, so there is nothing to release.
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&ResolveDeviceFolder), &self);
        length = GetModuleFileNameW(self, named, MAX_PATH);
        WCHAR *slash = wcsrchr(named, L'\\');
        if (slash) wcscpy(slash + 1, L"device");
    }
    // A full path keeps the folder the same even if the program changes its current directory
    // later.
    if (!GetFullPathNameW(named, MAX_PATH, s_deviceDir, NULL)) wcscpy(s_deviceDir, named);
    // Stopping at three characters keeps the backslash of a drive root: "D:" alone would mean the
    // current folder of that drive.
    length = static_cast<DWORD>(wcslen(s_deviceDir));
    while (length > 3 && s_deviceDir[length - 1] == L'\\') s_deviceDir[--length] = 0;
    if (GetFileAttributesW(s_deviceDir) == INVALID_FILE_ATTRIBUTES) {
        WCHAR folder[MAX_PATH + 16];
        CreateDirectoryW(s_deviceDir, NULL);
        _snwprintf(folder, MAX_PATH + 16, L"%ls\\Windows", s_deviceDir);
        CreateDirectoryW(folder, NULL);
        _snwprintf(folder, MAX_PATH + 16, L"%ls\\Temp", s_deviceDir);
        CreateDirectoryW(folder, NULL);
    }
    _snwprintf(s_profilePath, MAX_PATH, L"%ls\\%ls", s_deviceDir, kProfileName);
    _snwprintf(s_logPath, MAX_PATH, L"%ls\\%ls", s_deviceDir, kLogName);
}

// ---- Operations, run under the lock after Admit ---------------------------

HANDLE CreateDeviceFile(const WCHAR *path, DWORD access, DWORD share, DWORD disposition,
                        DWORD attributes, DWORD *error)
{
    // The checks run from the path itself to ROM, modules in use, sharing and free slots, and the
    // first that fails decides the error. The host is touched only once they have all passed.
    WCHAR host[kHostPathSize];
    if (!HostPathFor(path, host, error)) return INVALID_HANDLE_VALUE;
    // These two dispositions empty an existing file even when the caller asks for read access
    // only, so they count as writing.
    BOOL writes = (access & GENERIC_WRITE) || disposition == CREATE_ALWAYS ||
                  disposition == TRUNCATE_EXISTING;
    if (writes && InRom(path)) {
        *error = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    if (writes && InUse(path)) {
        *error = ERROR_SHARING_VIOLATION;
        return INVALID_HANDLE_VALUE;
    }
    if (!SharingAllows(path, access, share)) {
        *error = ERROR_SHARING_VIOLATION;
        return INVALID_HANDLE_VALUE;
    }
    DeviceFile *slot = FreeSlot();
    if (!slot) {
        *error = ERROR_TOO_MANY_OPEN_FILES;
        return INVALID_HANDLE_VALUE;
    }
    // Has to be read before the open, which may empty the file.
    ULONGLONG oldSize = HostFileSize(host);
    // The host file is shared for everything because SharingAllows has already decided the matter
    // by the device's rules; stricter host modes would add refusals of their own.
    HANDLE file = CreateFileW(host, access & (GENERIC_READ | GENERIC_WRITE),
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              disposition, attributes, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        slot->value = 0;
        return INVALID_HANDLE_VALUE;
    }
    LARGE_INTEGER size = {};
    GetFileSizeEx(file, &size);
    // Books the storage that a truncation gave back: a file of 5000 bytes opened with
    // CREATE_ALWAYS is now 0 bytes long and frees 5000.
    if (static_cast<ULONGLONG>(size.QuadPart) < oldSize) s_usedBytes -= oldSize - size.QuadPart;
    slot->host = file;
    wcscpy(slot->path, path);
    slot->access = access;
    slot->share = share;
    slot->size = size.QuadPart;
    slot->position = 0;
    return slot->value;
}

// Writes at the handle's position after applying the profile's write faults and the storage limit.
// `written` can be above 0 even when the result is FALSE, as a write fault may strike in the
// middle of a block.
BOOL WriteDeviceFile(HANDLE handle, const void *buffer, DWORD count, DWORD *written, DWORD *error)
{
    *written = 0;
    DeviceFile *file = FindOpenFile(handle);
    if (!file || !(file->access & GENERIC_WRITE)) {
        *error = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (count == 0) return TRUE;
    DWORD toWrite = count;
    BOOL failAfter = FALSE;
    ULONGLONG failLimit = s_profile.writeFailAfterBytes;
    ULONGLONG shortLimit = s_profile.shortWriteAfterBytes;
    // A limit of 0 switches the fault off. With a limit of 1000 and 900 bytes already written, a
    // block of 200 has 100 bytes written and then fails. The short write below moves the same 100
    // bytes but reports success, and it applies only when this fault does not.
    if (failLimit && s_bytesWritten + count > failLimit) {
        toWrite = s_bytesWritten >= failLimit ? 0 : static_cast<DWORD>(failLimit - s_bytesWritten);
        failAfter = TRUE;
    } else if (shortLimit && s_bytesWritten + count > shortLimit) {
        toWrite = s_bytesWritten >= shortLimit ? 0 : static_cast<DWORD>(shortLimit - s_bytesWritten);
    }
    ULONGLONG end = file->position + toWrite;
    // Only bytes beyond the present end cost storage: at position 10 in a file of 50 bytes,
    // writing 60 ends at 70 and costs 20. If those do not fit, the whole block is refused and
    // nothing is written.
    ULONGLONG growth = end > file->size ? end - file->size : 0;
    if (growth > FreeBytes()) {
        *error = ERROR_DISK_FULL;
        return FALSE;
    }
    DWORD done = 0;
    if (toWrite && !WriteFile(file->host, buffer, toWrite, &done, NULL)) {
        *error = GetLastError();
        return FALSE;
    }
    file->position += done;
    if (file->position > file->size) {
        s_usedBytes += file->position - file->size;
        file->size = file->position;
    }
    s_bytesWritten += done;
    *written = done;
    // Reported only now, so the part before the limit is really in the file and in the totals.
    if (failAfter) {
        *error = ERROR_WRITE_FAULT;
        return FALSE;
    }
    return TRUE;
}

BOOL ReadDeviceFile(HANDLE handle, void *buffer, DWORD count, DWORD *got, DWORD *error)
{
    *got = 0;
    DeviceFile *file = FindOpenFile(handle);
    if (!file || !(file->access & GENERIC_READ)) {
        *error = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (!ReadFile(file->host, buffer, count, got, NULL)) {
        *error = GetLastError();
        return FALSE;
    }
    // Keeps the position in step with the host's file pointer, so that a later write through this
    // handle works out its growth correctly. At the end of the file the read succeeds with 0
    // bytes.
    file->position += *got;
    return TRUE;
}

BOOL DeleteDeviceFile(const WCHAR *path, DWORD *error)
{
    WCHAR host[kHostPathSize];
    if (!HostPathFor(path, host, error)) return FALSE;
    if (InRom(path)) {
        *error = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    // Files open only for reading do not stop a delete; a module in use does, though it may still
    // be moved (see MoveDeviceFile).
    if (InUse(path) || OpenForWriting(path)) {
        *error = ERROR_SHARING_VIOLATION;
        return FALSE;
    }
    // The size cannot be asked for any more once the file is gone.
    ULONGLONG size = HostFileSize(host);
    if (!DeleteFileW(host)) {
        *error = GetLastError();
        return FALSE;
    }
    // Stopped at 0, as the folder may have been changed from outside since it was last measured
    // and the unsigned total would wrap.
    s_usedBytes = s_usedBytes > size ? s_usedBytes - size : 0;
    return TRUE;
}

// A module in use follows its file to the new path.
void RenameInUse(const WCHAR *from, const WCHAR *to)
{
    for (int i = 0; i < s_profile.inUseCount; ++i)
        if (SamePath(s_profile.inUse[i], from)) wcscpy(s_profile.inUse[i], to);
}

// A module in use may be renamed, unlike deleted or overwritten, which frees its old path for a
// new file. The storage total stays as it is, since the file only changes its place within the
// device folder.
BOOL MoveDeviceFile(const WCHAR *from, const WCHAR *to, DWORD *error)
{
    WCHAR hostFrom[kHostPathSize];
    WCHAR hostTo[kHostPathSize];
    if (!HostPathFor(from, hostFrom, error) || !HostPathFor(to, hostTo, error)) return FALSE;
    if (InRom(from)) {
        *error = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    if (OpenForWriting(from)) {
        *error = ERROR_SHARING_VIOLATION;
        return FALSE;
    }
    // MoveFileW does not replace an existing file, so a target that is already there fails with
    // the host's error.
    if (!MoveFileW(hostFrom, hostTo)) {
        *error = GetLastError();
        return FALSE;
    }
    // Only after the host's move has succeeded; otherwise the profile would protect a path where
    // the module is not.
    RenameInUse(from, to);
    return TRUE;
}

// The asset tool writes the profile's record at byte 2556 of its data file.
void WriteAssetFile()
{
    if (s_profile.assetFile != kAssetWrite) return;
    WCHAR host[kHostPathSize];
    DWORD error;
    if (!HostPathFor(kAssetFile, host, &error)) return;
    ULONGLONG oldSize = HostFileSize(host);
    HANDLE file = CreateFileW(host, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    // Static to keep 64 KB off the stack; the lock guards it. It is cleared on each run, so
    // everything around the record is zero.
    static BYTE content[64 * 1024];
    // The profile's size is cut to the buffer: 100000 becomes 65536.
    DWORD size = s_profile.assetFileSize < sizeof(content) ? s_profile.assetFileSize : sizeof(content);
    ZeroMemory(content, sizeof(content));
    for (int i = 0; i < kRecordUnits; ++i) {
        DWORD at = kAssetRecordOffset + 2 * i;
        // Each unit is stored low byte first: a first unit of 0x1234 puts 0x34 at offset 2556 and
        // 0x12 at 2557.
        content[at] = static_cast<BYTE>(s_profile.recordUnits[i] & 0xFF);
        content[at + 1] = static_cast<BYTE>(s_profile.recordUnits[i] >> 8);
    }
    DWORD written = 0;
    WriteFile(file, content, size, &written, NULL);
    CloseHandle(file);
    // Takes the replaced file out of the total and adds the new one. The old size is subtracted
    // only as far as the total reaches, to keep it from wrapping.
    s_usedBytes = s_usedBytes - (oldSize < s_usedBytes ? oldSize : s_usedBytes) + written;
}

// Starts no host process. The asset tool is the one program known here, and its whole effect is
// the file WriteAssetFile leaves; any other path is reported as not found.
BOOL StartDeviceProcess(const WCHAR *app, PROCESS_INFORMATION *info, DWORD *error)
{
    if (!app || !SamePath(app, kAssetTool)) {
        *error = ERROR_FILE_NOT_FOUND;
        return FALSE;
    }
    if (s_profile.toolStartFails) {
        *error = ERROR_BAD_EXE_FORMAT;
        return FALSE;
    }
    // The file is finished before the call returns, so a caller that looks for it at once finds
    // the result.
    WriteAssetFile();
    if (info) {
        // Made-up values that stand for no host object, so they must not be passed to the host's
        // own process functions.
        info->hProcess = reinterpret_cast<HANDLE>(0x7001);
        info->hThread = reinterpret_cast<HANDLE>(0x7002);
        info->dwProcessId = 0x7003;
        info->dwThreadId = 0x7004;
    }
    return TRUE;
}

// ---- Logging helpers ------------------------------------------------------

const char *BoolText(BOOL value) { return value ? "1" : "0"; }

void HandleText(HANDLE handle, char *out, int size)
{
    // Prints the low 32 bits: handles from FreeSlot fit in them, and INVALID_HANDLE_VALUE shows as
    // 0xFFFFFFFF.
    snprintf(out, size, "0x%08lX", static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(handle)));
}

// The log line of a block read or write: what was asked, and what was moved.
void LogBlockCall(const char *name, HANDLE handle, DWORD count, BOOL done, const char *movedKey,
                  DWORD moved, DWORD error)
{
    char handleText[32], arguments[96], result[48];
    HandleText(handle, handleText, sizeof(handleText));
    snprintf(arguments, sizeof(arguments), "handle=%s\tcount=%lu", handleText, count);
    snprintf(result, sizeof(result), "%s\t%s=%lu", BoolText(done), movedKey, moved);
    LogCall(name, arguments, result, error);
}

}  // namespace

// ---- Exports ---------------------------------------------------------------

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/)
{
    if (reason == DLL_PROCESS_ATTACH) {
        // Each export takes this lock first, so it has to exist before any of them can be called.
        InitializeCriticalSection(&s_lock);
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        FlushCallLog();
    }
    return TRUE;
}

HRESULT WINAPI CeRapiInitEx(RAPIINIT *init)
{
    Lock();
    // A wrong structure is refused before anything changes, so a connection that is already up
    // stays up.
    if (!init || init->cbSize != sizeof(RAPIINIT)) {
        Unlock();
        return E_INVALIDARG;
    }
    // Comes first, so that the old connection's files are closed and a delayed completion is
    // called off before the folder and the profile are replaced.
    DropLink();
    // The order matters: this sets the paths from which the profile is read and the log opened,
    // and the folder that MeasureDevice walks.
    ResolveDeviceFolder();
    ReadProfile(s_profilePath, &s_profile);
    OpenCallLog(s_logPath);
    s_calls = 0;
    s_bytesWritten = 0;
    s_paceDebtUs = 0;
    s_filledBytes = 0;
    MeasureDevice();
    // A manual-reset event, so it stays signalled once the outcome is known. It must exist before
    // CompleteConnection or ConnectLater can set it.
    init->heRapiInit = CreateEventW(NULL, TRUE, FALSE, NULL);
    init->hrRapiInit = E_PENDING;
    s_pendingInit = init;
    // With kConnectNever the event stays unsignalled and hrRapiInit stays E_PENDING, so a caller
    // needs a time limit of its own.
    if (s_profile.connect != kConnectNever) {
        if (s_profile.connectDelayMs == 0) {
            CompleteConnection(init, s_profile.connect);
        } else {
            // The new thread gets the current generation as a plain number, which needs no memory
            // to be kept for it. Closing the handle does not stop the thread.
            HANDLE later = CreateThread(NULL, 0, ConnectLater,
                                        reinterpret_cast<LPVOID>(static_cast<LONG_PTR>(s_generation)), 0, NULL);
            if (later) CloseHandle(later);
        }
    }
    char arguments[64];
    snprintf(arguments, sizeof(arguments), "cbSize=%lu", init->cbSize);
    LogCall("CeRapiInitEx", arguments, s_connected ? "connected" : "pending", 0);
    Unlock();
    return S_OK;
}

HRESULT WINAPI CeRapiUninit(void)
{
    Lock();
    DropLink();
    // From here on the caller may release its structure, as ConnectLater no longer reaches it.
    s_pendingInit = NULL;
    LogCall("CeRapiUninit", "", "0", 0);
    Unlock();
    return S_OK;
}

BOOL WINAPI CeCreateProcess(LPCWSTR app, LPCWSTR commandLine, LPSECURITY_ATTRIBUTES,
                            LPSECURITY_ATTRIBUTES, BOOL, DWORD flags, LPVOID, LPWSTR,
                            LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info)
{
    Pace(0);
    Lock();
    DWORD error = 0;
    // The operation runs only if Admit lets the call through; either of them sets `error`, and the
    // call is logged whatever the outcome. The other exports follow the same pattern.
    BOOL started = Admit("CeCreateProcess", &error) && StartDeviceProcess(app, info, &error);
    char appText[600], lineText[600], arguments[1400];
    PathForLog(app, appText, sizeof(appText));
    PathForLog(commandLine, lineText, sizeof(lineText));
    snprintf(arguments, sizeof(arguments), "app=%s\tcmdline=%s\tflags=0x%lX\tcb=%lu\tsiflags=0x%lX\tshow=%u",
             appText, lineText, flags, startup ? startup->cb : 0, startup ? startup->dwFlags : 0,
             startup ? startup->wShowWindow : 0);
    // Logged while the lock is still held, so the lines stand in the order in which the calls were
    // counted.
    LogCall("CeCreateProcess", arguments, BoolText(started), error);
    Unlock();
    // Set last, because the logging and locking before it may change the thread's error. Success
    // sets it to 0.
    SetLastError(error);
    return started;
}

HANDLE WINAPI CeCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                           DWORD disposition, DWORD attributes, HANDLE)
{
    Pace(0);
    Lock();
    DWORD error = 0;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (Admit("CeCreateFile", &error))
        file = CreateDeviceFile(path, access, share, disposition, attributes, &error);
    char pathText[600], handleText[32], arguments[800];
    PathForLog(path, pathText, sizeof(pathText));
    HandleText(file, handleText, sizeof(handleText));
    snprintf(arguments, sizeof(arguments), "path=%s\taccess=0x%08lX\tshare=0x%lX\tdisposition=%lu\tattributes=0x%lX",
             pathText, access, share, disposition, attributes);
    LogCall("CeCreateFile", arguments, handleText, error);
    Unlock();
    SetLastError(error);
    return file;
}

DWORD WINAPI CeGetFileSize(HANDLE handle, LPDWORD sizeHigh)
{
    Pace(0);
    Lock();
    DWORD error = 0;
    // The low half doubles as the failure result. A file whose size really ends in 0xFFFFFFFF is
    // told apart by a last error of 0.
    DWORD low = 0xFFFFFFFF;
    if (Admit("CeGetFileSize", &error)) {
        DeviceFile *file = FindOpenFile(handle);
        if (file) {
            // A size of 0x100000002 gives 2 here and 1 in `sizeHigh`, which is left untouched on
            // failure.
            low = static_cast<DWORD>(file->size);
            if (sizeHigh) *sizeHigh = static_cast<DWORD>(file->size >> 32);
        } else {
            error = ERROR_INVALID_HANDLE;
        }
    }
    char handleText[32], arguments[64], result[32];
    HandleText(handle, handleText, sizeof(handleText));
    snprintf(arguments, sizeof(arguments), "handle=%s", handleText);
    snprintf(result, sizeof(result), "%lu", low);
    LogCall("CeGetFileSize", arguments, result, error);
    Unlock();
    SetLastError(error);
    return low;
}

BOOL WINAPI CeReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD got, LPOVERLAPPED)
{
    Pace(count);
    Lock();
    DWORD error = 0;
    DWORD done = 0;
    BOOL read = Admit("CeReadFile", &error) && ReadDeviceFile(handle, buffer, count, &done, &error);
    // Set on failure as well, so the caller does not read an old count; a refused call gives 0.
    if (got) *got = done;
    LogBlockCall("CeReadFile", handle, count, read, "read", done, error);
    Unlock();
    SetLastError(error);
    return read;
}

BOOL WINAPI CeWriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED)
{
    Pace(count);
    Lock();
    DWORD error = 0;
    DWORD done = 0;
    BOOL wrote = Admit("CeWriteFile", &error) && WriteDeviceFile(handle, buffer, count, &done, &error);
    // After a write fault this holds the bytes that did reach the file, although the result is
    // FALSE.
    if (written) *written = done;
    LogBlockCall("CeWriteFile", handle, count, wrote, "written", done, error);
    Unlock();
    SetLastError(error);
    return wrote;
}

BOOL WINAPI CeCloseHandle(HANDLE handle)
{
    Pace(0);
    Lock();
    DWORD error = 0;
    BOOL closed = FALSE;
    if (Admit("CeCloseHandle", &error)) {
        DeviceFile *file = FindOpenFile(handle);
        if (file) {
            // The host handle is closed before the slot is freed, as FreeSlot may hand the slot
            // out again as soon as `value` is 0.
            CloseHandle(file->host);
            file->value = 0;
            closed = TRUE;
        } else {
            error = ERROR_INVALID_HANDLE;
        }
    }
    char handleText[32], arguments[64];
    HandleText(handle, handleText, sizeof(handleText));
    snprintf(arguments, sizeof(arguments), "handle=%s", handleText);
    LogCall("CeCloseHandle", arguments, BoolText(closed), error);
    Unlock();
    SetLastError(error);
    return closed;
}

BOOL WINAPI CeDeleteFile(LPCWSTR path)
{
    Pace(0);
    Lock();
    DWORD error = 0;
    BOOL deleted = Admit("CeDeleteFile", &error) && DeleteDeviceFile(path, &error);
    char pathText[600], arguments[620];
    PathForLog(path, pathText, sizeof(pathText));
    snprintf(arguments, sizeof(arguments), "path=%s", pathText);
    LogCall("CeDeleteFile", arguments, BoolText(deleted), error);
    Unlock();
    SetLastError(error);
    return deleted;
}

BOOL WINAPI CeMoveFile(LPCWSTR existingPath, LPCWSTR newPath)
{
    Pace(0);
    Lock();
    DWORD error = 0;
    BOOL moved = Admit("CeMoveFile", &error) && MoveDeviceFile(existingPath, newPath, &error);
    char fromText[600], toText[600], arguments[1220];
    PathForLog(existingPath, fromText, sizeof(fromText));
    PathForLog(newPath, toText, sizeof(toText));
    snprintf(arguments, sizeof(arguments), "from=%s\tto=%s", fromText, toText);
    LogCall("CeMoveFile", arguments, BoolText(moved), error);
    Unlock();
    SetLastError(error);
    return moved;
}

// Free storage is the store size less what the device folder holds, read
// afresh, so a test or a user may change either between two questions.
BOOL WINAPI CeGetStoreInformation(STORE_INFORMATION *info)
{
    Pace(0);
    Lock();
    DWORD error = 0;
    BOOL answered = Admit("CeGetStoreInformation", &error);
    if (answered && s_profile.storeQueryFails) {
        error = ERROR_GEN_FAILURE;
        answered = FALSE;
    }
    if (answered && info) {
        // Only the store size is read again; the faults and lists stay as CeRapiInitEx read them.
        // Both this and the measuring must come before FreeBytes, which works from their results
        // and still subtracts what fillAfterCalls took.
        ReadStoreSize(s_profilePath, &s_profile.storeSize);
        MeasureDevice();
        info->dwStoreSize = s_profile.storeSize;
        info->dwFreeSize = static_cast<DWORD>(FreeBytes());
    }
    char result[64];
    snprintf(result, sizeof(result), "%s\tstore=%lu\tfree=%lu", BoolText(answered),
             answered && info ? info->dwStoreSize : 0, answered && info ? info->dwFreeSize : 0);
    LogCall("CeGetStoreInformation", "", result, error);
    Unlock();
    SetLastError(error);
    return answered;
}

}  // extern "C"
