// The remote calls the emulated device serves on the wire beyond the eleven,
// for its other clients; each is logged under its remote function's name.
#include "device_calls.h"

#include "call_frame.h"
#include "file_system.h"
#include "find_files.h"
#include "profile.h"
#include "storage.h"

namespace {

// What the device says of itself to a status tool: a MIPS palm-size PC
// (processor 4000, as it announces), on its cradle, batteries full.
const DWORD kPageSize = 4096;
// 1024 pages of kPageSize (4096) bytes make 4,194,304 bytes, so a change to either constant
// changes the memory reported.
const DWORD kProgramMemoryPages = 1024;   // 4 MiB of program memory
const WORD kArchitectureMips = 1;
const DWORD kProcessorMips = 4000;
const DWORD kPlatformWindowsCe = 3;
const DWORD kUnknownTime = 0xFFFFFFFF;
const DWORD kMyDocuments = 5;
const WCHAR kMyDocumentsPath[] = L"\\My Documents";

}  // namespace

HANDLE RemoteFindFirstFile(LPCWSTR pattern, WireFindData *found)
{
    // Starts as the failure value, and only the device lambda replaces it, so the log line and the
    // return value show the same handle.
    HANDLE find = INVALID_HANDLE_VALUE;
    // Cleared before the call goes out, so nothing the caller had in the record earlier is taken
    // for a found entry.
    ZeroMemory(found, sizeof(*found));
    CallThroughLink("CeFindFirstFile", 0,
        [&](DWORD *error) {
            find = FindFirstDeviceFile(pattern, found, error);
            // The frame wants a BOOL while the search gives a handle; comparing with
            // INVALID_HANDLE_VALUE turns one into the other.
            return find != INVALID_HANDLE_VALUE;
        },
        [&](CallText *text, BOOL) {
            AddPathArgument(text, "path", pattern);
            SetHandleResult(text, find);
        });
    return find;
}

BOOL RemoteFindClose(HANDLE find)
{
    return CallThroughLink("CeFindClose", 0,
        [&](DWORD *error) { return CloseDeviceFind(find, error); },
        [&](CallText *text, BOOL) { AddHandleArgument(text, find); });
}

BOOL RemoteFindAllFiles(LPCWSTR pattern, DWORD flags, std::vector<WireFindData> *found)
{
    // A vector used for an earlier search is emptied first, so its old entries add nothing to the
    // list or to the logged count.
    found->clear();
    return CallThroughLink("CeFindAllFiles", 0,
        [&](DWORD *error) { return FindAllDeviceFiles(pattern, flags, found, error); },
        [&](CallText *text, BOOL done) {
            AddPathArgument(text, "path", pattern);
            AddArgument(text, "flags=0x%lX", flags);
            // The count is taken from the vector once the search has run, and a successful search
            // without matches logs count=0.
            SetResult(text, "%s\tcount=%lu", BoolText(done), static_cast<unsigned long>(found->size()));
        });
}

BOOL RemoteCreateDirectory(LPCWSTR path)
{
    return CallThroughLink("CeCreateDirectory", 0,
        [&](DWORD *error) { return CreateDeviceFolder(path, error); },
        [&](CallText *text, BOOL) { AddPathArgument(text, "path", path); });
}

BOOL RemoteRemoveDirectory(LPCWSTR path)
{
    return CallThroughLink("CeRemoveDirectory", 0,
        [&](DWORD *error) { return RemoveDeviceFolder(path, error); },
        [&](CallText *text, BOOL) { AddPathArgument(text, "path", path); });
}

BOOL RemoteCopyFile(LPCWSTR from, LPCWSTR to, BOOL failIfExists)
{
    return CallThroughLink("CeCopyFile", 0,
        [&](DWORD *error) { return CopyDeviceFile(from, to, failIfExists, error); },
        [&](CallText *text, BOOL) {
            AddPathArgument(text, "from", from);
            AddPathArgument(text, "to", to);
            AddArgument(text, "failifexists=%d", failIfExists ? 1 : 0);
        });
}

// The store's pages are the profile's store size; program memory is fixed.
BOOL RemoteGetSystemMemoryDivision(DWORD *storePages, DWORD *ramPages, DWORD *pageSize)
{
    return CallThroughLink("CeGetSystemMemoryDivision", 0,
        [&](DWORD *error) {
            // The store size is refreshed before the division, so each answer follows the profile
            // as it is now. The division drops a part page: a store of 10,000 bytes gives 10000 /
            // 4096 = 2 pages.
            if (!ReadStoreSizeAgain()) {
                *error = ERROR_INVALID_DATA;
                return FALSE;
            }
            *storePages = g_profile.storeSize / kPageSize;
            *ramPages = kProgramMemoryPages;
            *pageSize = kPageSize;
            // The three outputs are set only on the path to this line; a failed re-read leaves the
            // caller's variables as they were.
            return TRUE;
        },
        [&](CallText *text, BOOL done) {
            // On failure the outputs may never have been set, so the log prints 0 instead of
            // reading them.
            SetResult(text, "%s\tstore_pages=%lu\tram_pages=%lu", BoolText(done), done ? *storePages : 0,
                      done ? *ramPages : 0);
        });
}

BOOL RemoteGetSystemInfo(WireSystemInfo *info)
{
    return CallThroughLink("CeGetSystemInfo", 0,
        [&](DWORD *) {
            // The whole record is zeroed first, so a field not assigned below reaches the client
            // as 0.
            ZeroMemory(info, sizeof(*info));
            info->architecture = kArchitectureMips;
            info->pageSize = kPageSize;
            // The lowest address and the allocation granularity are both 0x10000, 64 KiB; the
            // highest address is the last byte below 2 GiB.
            info->lowestAddress = 0x10000;
            info->highestAddress = 0x7FFFFFFF;
            // The mask has one bit for each processor, so 1 (bit 0 alone) must agree with the
            // count of one below.
            info->processorMask = 1;
            info->processors = 1;
            info->processorType = kProcessorMips;
            info->allocationGranularity = 0x10000;
            info->level = 4;
            return TRUE;
        },
        [&](CallText *, BOOL) {});
}

BOOL RemoteGetVersionEx(WireVersion *version)
{
    return CallThroughLink("CeGetVersionEx", 0,
        [&](DWORD *) {
            ZeroMemory(version, sizeof(*version));
            // The version comes from the profile, not from constants here, so a different OS
            // version needs no change in this function.
            version->major = g_profile.osMajor;
            version->minor = g_profile.osMinor;
            version->build = g_profile.osBuild;
            version->platform = kPlatformWindowsCe;
            return TRUE;
        },
        [&](CallText *text, BOOL) {
            SetResult(text, "1\tversion=%lu.%lu.%lu", version->major, version->minor, version->build);
        });
}

// The answer is the same whatever `refresh` says; the flag is only written to the log.
BOOL RemoteGetSystemPowerStatusEx(WirePowerStatus *power, BOOL refresh)
{
    return CallThroughLink("CeGetSystemPowerStatusEx", 0,
        [&](DWORD *) {
            ZeroMemory(power, sizeof(*power));
            power->acLine = 1;
            power->batteryFlag = 1;
            power->batteryPercent = 100;
            // No running time is given as an estimate: the main and the backup battery both report
            // the unknown value for remaining and full life.
            power->lifeTime = power->fullLifeTime = kUnknownTime;
            power->backupFlag = 1;
            power->backupPercent = 100;
            power->backupLifeTime = power->backupFullLifeTime = kUnknownTime;
            return TRUE;
        },
        [&](CallText *text, BOOL) { AddArgument(text, "refresh=%d", refresh ? 1 : 0); });
}

DWORD RemoteGetSpecialFolderPath(DWORD folder, DWORD roomBytes, WCHAR (&path)[MAX_PATH])
{
    DWORD units = 0;
    // An empty string is in place before any check, so a refused folder or too little room leaves
    // a terminated path.
    path[0] = 0;
    CallThroughLink("CeGetSpecialFolderPath", 0,
        [&](DWORD *error) {
            if (folder != kMyDocuments) {
                *error = ERROR_INVALID_PARAMETER;
                return FALSE;
            }
            DWORD length = static_cast<DWORD>(wcslen(kMyDocumentsPath));
            // `roomBytes` counts bytes while `length` counts 2-byte units without the NUL. "\My
            // Documents" has 13 units, so (13 + 1) * 2 = 28 bytes are needed: 28 passes and 27
            // fails.
            if ((length + 1) * 2 > roomBytes) {
                *error = ERROR_INSUFFICIENT_BUFFER;
                return FALSE;
            }
            wcscpy(path, kMyDocumentsPath);
            // Set only once the path is copied, so a length other than 0 means that `path` holds
            // the folder.
            units = length;
            return TRUE;
        },
        [&](CallText *text, BOOL) {
            AddArgument(text, "folder=%lu\troom=%lu", folder, roomBytes);
            // The result logged is the length returned to the client, not a BOOL, so a failure
            // shows as 0.
            SetResult(text, "%lu", units);
        });
    return units;
}

BOOL RefuseCall(const char *name, DWORD error)
{
    // No device function runs here: the lambda only hands over the caller's error and fails, while
    // the frame treats the call like any other of that name.
    return CallThroughLink(name, 0,
        [&](DWORD *failure) {
            *failure = error;
            return FALSE;
        },
        [&](CallText *text, BOOL) { AddArgument(text, "request=refused"); });
}
