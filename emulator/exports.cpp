// The eleven functions of the emulated device, exported by rapi.dll and called
// by the wire front of pspc-device.exe. Every one but the two connection calls
// goes through the same frame, CallThroughLink.
#include "exports.h"

#include "asset_tool.h"
#include "call_gate.h"
#include "call_log.h"
#include "connection.h"
#include "device_folder.h"
#include "file_system.h"
#include "find_files.h"
#include "profile.h"
#include "storage.h"

namespace {

// One call through the link: the link's time, then under the lock the call is
// counted and admitted by the fault rules, `operate` runs (it sets the error
// when it fails), `describe` fills the log line's arguments and results beyond
// the default (1 or 0), the line is logged, and the error becomes the caller's
// last error.
template <typename Operate, typename Describe>
BOOL CallThroughLink(const char *name, DWORD bytes, Operate operate, Describe describe)
{
    Pace(bytes);
    Lock();
    DWORD error = 0;
    BOOL done = Admit(name, &error) && operate(&error);
    CallText text = {};
    SetResult(&text, "%s", BoolText(done));
    describe(&text, done);
    LogCall(name, text.arguments, text.result, error);
    DWORD pauseMs = PauseDue();
    Unlock();
    if (pauseMs) PauseForTester(pauseMs);
    SetLastError(error);
    return done;
}

// A block read or write: the link's time includes the bandwidth for `count`,
// and the log line says what was asked and what was moved.
template <typename Move>
BOOL BlockCall(const char *name, const char *movedKey, HANDLE handle, DWORD count, LPDWORD moved, Move move)
{
    DWORD done = 0;
    BOOL ok = CallThroughLink(name, count,
        [&](DWORD *error) { return move(&done, error); },
        [&](CallText *text, BOOL result) {
            AddHandleArgument(text, handle);
            AddArgument(text, "count=%lu", count);
            SetResult(text, "%s\t%s=%lu", BoolText(result), movedKey, done);
        });
    if (moved) *moved = done;
    return ok;
}

// What the device says of itself to a status tool: a MIPS palm-size PC
// (processor 4000, as it announces), on its cradle, batteries full.
const DWORD kPageSize = 4096;
const DWORD kProgramMemoryPages = 1024;   // 4 MiB of program memory
const WORD kArchitectureMips = 1;
const DWORD kProcessorMips = 4000;
const DWORD kPlatformWindowsCe = 3;
const DWORD kUnknownTime = 0xFFFFFFFF;
const DWORD kMyDocuments = 5;
const WCHAR kMyDocumentsPath[] = L"\\My Documents";

}  // namespace

extern "C" {

HRESULT WINAPI CeRapiInitEx(RAPIINIT *init)
{
    if (!init || init->cbSize != sizeof(RAPIINIT)) return E_INVALIDARG;
    Lock();
    RequestConnection(init);
    Unlock();
    return S_OK;
}

HRESULT WINAPI CeRapiUninit(void)
{
    Lock();
    EndConnection();
    Unlock();
    return S_OK;
}

BOOL WINAPI CeCreateProcess(LPCWSTR app, LPCWSTR commandLine, LPSECURITY_ATTRIBUTES,
                            LPSECURITY_ATTRIBUTES, BOOL, DWORD flags, LPVOID, LPWSTR,
                            LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info)
{
    return CallThroughLink("CeCreateProcess", 0,
        [&](DWORD *error) { return StartDeviceProcess(app, info, error); },
        [&](CallText *text, BOOL) {
            AddPathArgument(text, "app", app);
            AddPathArgument(text, "cmdline", commandLine);
            AddArgument(text, "flags=0x%lX\tcb=%lu\tsiflags=0x%lX\tshow=%u", flags,
                        startup ? startup->cb : 0, startup ? startup->dwFlags : 0,
                        startup ? startup->wShowWindow : 0);
        });
}

HANDLE WINAPI CeCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                           DWORD disposition, DWORD attributes, HANDLE)
{
    HANDLE file = INVALID_HANDLE_VALUE;
    CallThroughLink("CeCreateFile", 0,
        [&](DWORD *error) {
            file = CreateDeviceFile(path, access, share, disposition, attributes, error);
            return file != INVALID_HANDLE_VALUE;
        },
        [&](CallText *text, BOOL) {
            AddPathArgument(text, "path", path);
            AddArgument(text, "access=0x%08lX\tshare=0x%lX\tdisposition=%lu\tattributes=0x%lX", access,
                        share, disposition, attributes);
            SetHandleResult(text, file);
        });
    return file;
}

DWORD WINAPI CeGetFileSize(HANDLE handle, LPDWORD sizeHigh)
{
    DWORD low = 0xFFFFFFFF;
    CallThroughLink("CeGetFileSize", 0,
        [&](DWORD *error) {
            ULONGLONG size = 0;
            if (!DeviceFileSize(handle, &size, error)) return FALSE;
            low = static_cast<DWORD>(size);
            if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
            return TRUE;
        },
        [&](CallText *text, BOOL) {
            AddHandleArgument(text, handle);
            SetResult(text, "%lu", low);
        });
    return low;
}

BOOL WINAPI CeReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD got, LPOVERLAPPED)
{
    return BlockCall("CeReadFile", "read", handle, count, got, [&](DWORD *done, DWORD *error) {
        return ReadDeviceFile(handle, buffer, count, done, error);
    });
}

BOOL WINAPI CeWriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED)
{
    return BlockCall("CeWriteFile", "written", handle, count, written, [&](DWORD *done, DWORD *error) {
        return WriteDeviceFile(handle, buffer, count, done, error);
    });
}

BOOL WINAPI CeCloseHandle(HANDLE handle)
{
    return CallThroughLink("CeCloseHandle", 0,
        [&](DWORD *error) { return CloseProgramHandle(handle) || CloseDeviceFile(handle, error); },
        [&](CallText *text, BOOL) { AddHandleArgument(text, handle); });
}

BOOL WINAPI CeDeleteFile(LPCWSTR path)
{
    return CallThroughLink("CeDeleteFile", 0,
        [&](DWORD *error) { return DeleteDeviceFile(path, error); },
        [&](CallText *text, BOOL) { AddPathArgument(text, "path", path); });
}

BOOL WINAPI CeMoveFile(LPCWSTR existingPath, LPCWSTR newPath)
{
    return CallThroughLink("CeMoveFile", 0,
        [&](DWORD *error) { return MoveDeviceFile(existingPath, newPath, error); },
        [&](CallText *text, BOOL) {
            AddPathArgument(text, "from", existingPath);
            AddPathArgument(text, "to", newPath);
        });
}

// The store size is read again from the profile, and what the device folder
// holds measured again, so a test or a user may change either between two questions.
BOOL WINAPI CeGetStoreInformation(STORE_INFORMATION *info)
{
    return CallThroughLink("CeGetStoreInformation", 0,
        [&](DWORD *error) {
            if (g_profile.storeQueryFails) {
                *error = ERROR_GEN_FAILURE;
                return FALSE;
            }
            if (info) {
                if (!ReadStoreSizeAgain()) {
                    *error = ERROR_INVALID_DATA;
                    return FALSE;
                }
                info->dwStoreSize = g_profile.storeSize;
                info->dwFreeSize = static_cast<DWORD>(FreeBytes());
            }
            return TRUE;
        },
        [&](CallText *text, BOOL answered) {
            SetResult(text, "%s\tstore=%lu\tfree=%lu", BoolText(answered),
                      answered && info ? info->dwStoreSize : 0, answered && info ? info->dwFreeSize : 0);
        });
}

}  // extern "C"

HANDLE CeFindFirstFile(LPCWSTR pattern, WireFindData *found)
{
    HANDLE find = INVALID_HANDLE_VALUE;
    ZeroMemory(found, sizeof(*found));
    CallThroughLink("CeFindFirstFile", 0,
        [&](DWORD *error) {
            find = FindFirstDeviceFile(pattern, found, error);
            return find != INVALID_HANDLE_VALUE;
        },
        [&](CallText *text, BOOL) {
            AddPathArgument(text, "path", pattern);
            SetHandleResult(text, find);
        });
    return find;
}

BOOL CeFindClose(HANDLE find)
{
    return CallThroughLink("CeFindClose", 0,
        [&](DWORD *error) { return CloseDeviceFind(find, error); },
        [&](CallText *text, BOOL) { AddHandleArgument(text, find); });
}

BOOL CeFindAllFiles(LPCWSTR pattern, DWORD flags, std::vector<WireFindData> *found)
{
    found->clear();
    return CallThroughLink("CeFindAllFiles", 0,
        [&](DWORD *error) { return FindAllDeviceFiles(pattern, flags, found, error); },
        [&](CallText *text, BOOL done) {
            AddPathArgument(text, "path", pattern);
            AddArgument(text, "flags=0x%lX", flags);
            SetResult(text, "%s\tcount=%lu", BoolText(done), static_cast<unsigned long>(found->size()));
        });
}

BOOL CeCreateDirectory(LPCWSTR path)
{
    return CallThroughLink("CeCreateDirectory", 0,
        [&](DWORD *error) { return CreateDeviceFolder(path, error); },
        [&](CallText *text, BOOL) { AddPathArgument(text, "path", path); });
}

BOOL CeRemoveDirectory(LPCWSTR path)
{
    return CallThroughLink("CeRemoveDirectory", 0,
        [&](DWORD *error) { return RemoveDeviceFolder(path, error); },
        [&](CallText *text, BOOL) { AddPathArgument(text, "path", path); });
}

BOOL CeCopyFile(LPCWSTR from, LPCWSTR to, BOOL failIfExists)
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
BOOL CeGetSystemMemoryDivision(DWORD *storePages, DWORD *ramPages, DWORD *pageSize)
{
    return CallThroughLink("CeGetSystemMemoryDivision", 0,
        [&](DWORD *error) {
            if (!ReadStoreSizeAgain()) {
                *error = ERROR_INVALID_DATA;
                return FALSE;
            }
            *storePages = g_profile.storeSize / kPageSize;
            *ramPages = kProgramMemoryPages;
            *pageSize = kPageSize;
            return TRUE;
        },
        [&](CallText *text, BOOL done) {
            SetResult(text, "%s\tstore_pages=%lu\tram_pages=%lu", BoolText(done), done ? *storePages : 0,
                      done ? *ramPages : 0);
        });
}

BOOL CeGetSystemInfo(WireSystemInfo *info)
{
    return CallThroughLink("CeGetSystemInfo", 0,
        [&](DWORD *) {
            ZeroMemory(info, sizeof(*info));
            info->architecture = kArchitectureMips;
            info->pageSize = kPageSize;
            info->lowestAddress = 0x10000;
            info->highestAddress = 0x7FFFFFFF;
            info->processorMask = 1;
            info->processors = 1;
            info->processorType = kProcessorMips;
            info->allocationGranularity = 0x10000;
            info->level = 4;
            return TRUE;
        },
        [&](CallText *, BOOL) {});
}

BOOL CeGetVersionEx(WireVersion *version)
{
    return CallThroughLink("CeGetVersionEx", 0,
        [&](DWORD *) {
            ZeroMemory(version, sizeof(*version));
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

BOOL CeGetSystemPowerStatusEx(WirePowerStatus *power, BOOL refresh)
{
    return CallThroughLink("CeGetSystemPowerStatusEx", 0,
        [&](DWORD *) {
            ZeroMemory(power, sizeof(*power));
            power->acLine = 1;
            power->batteryFlag = 1;
            power->batteryPercent = 100;
            power->lifeTime = power->fullLifeTime = kUnknownTime;
            power->backupFlag = 1;
            power->backupPercent = 100;
            power->backupLifeTime = power->backupFullLifeTime = kUnknownTime;
            return TRUE;
        },
        [&](CallText *text, BOOL) { AddArgument(text, "refresh=%d", refresh ? 1 : 0); });
}

DWORD CeGetSpecialFolderPath(DWORD folder, DWORD roomBytes, WCHAR (&path)[MAX_PATH])
{
    DWORD units = 0;
    path[0] = 0;
    CallThroughLink("CeGetSpecialFolderPath", 0,
        [&](DWORD *error) {
            if (folder != kMyDocuments) {
                *error = ERROR_INVALID_PARAMETER;
                return FALSE;
            }
            DWORD length = static_cast<DWORD>(wcslen(kMyDocumentsPath));
            if ((length + 1) * 2 > roomBytes) {
                *error = ERROR_INSUFFICIENT_BUFFER;
                return FALSE;
            }
            wcscpy(path, kMyDocumentsPath);
            units = length;
            return TRUE;
        },
        [&](CallText *text, BOOL) {
            AddArgument(text, "folder=%lu\troom=%lu", folder, roomBytes);
            SetResult(text, "%lu", units);
        });
    return units;
}

BOOL RefuseCall(const char *name, DWORD error)
{
    return CallThroughLink(name, 0,
        [&](DWORD *failure) {
            *failure = error;
            return FALSE;
        },
        [&](CallText *text, BOOL) { AddArgument(text, "request=refused"); });
}
