// The eleven functions of the RAPI ABI as the emulated device serves them:
// rapi.dll exports them, and the wire front of pspc-device.exe calls them for
// setup.exe's requests. Every one but the two connection calls goes through
// the same frame, CallThroughLink.
#include "../platform/provider_exports.h"

#include "asset_tool.h"
#include "call_frame.h"
#include "connection.h"
#include "device_folder.h"
#include "file_system.h"
#include "profile.h"
#include "storage.h"

namespace {

// A block read or write: the link's time includes the bandwidth for `count`,
// and the log line says what was asked and what was moved.
template <typename Move>
BOOL BlockCall(const char *name, const char *movedKey, HANDLE handle, DWORD count, LPDWORD moved, Move move)
{
    // The count is kept in a local variable because callers may pass no pointer for it, and the
    // log line needs it either way.
    DWORD done = 0;
    // `count` goes to the frame as the size of the transfer; the calls here that move no block
    // pass 0.
    BOOL ok = CallThroughLink(name, count,
        [&](DWORD *error) { return move(&done, error); },
        [&](CallText *text, BOOL result) {
            AddHandleArgument(text, handle);
            AddArgument(text, "count=%lu", count);
            SetResult(text, "%s\t%s=%lu", BoolText(result), movedKey, done);
        });
    // Copied out whether or not the call succeeded, so after a failure the caller reads what
    // `move` reported, or 0, and not an old value.
    if (moved) *moved = done;
    return ok;
}

}  // namespace

extern "C" {

HRESULT WINAPI CeRapiInitEx(RAPIINIT *init)
{
    // The size check comes before the lock and the request, so a missing or wrongly sized
    // structure changes nothing in the connection.
    if (!init || init->cbSize != sizeof(RAPIINIT)) return E_INVALIDARG;
    Lock();
    // The outcome of the request is not returned here: S_OK says only that it was taken. RAPI
    // callers learn the result from the event and the result code in RAPIINIT.
    RequestConnection(init);
    Unlock();
    return S_OK;
}

HRESULT WINAPI CeRapiUninit(void)
{
    Lock();
    // Ended under the same lock that CeRapiInitEx takes, so a request and an end from two threads
    // cannot overlap.
    EndConnection();
    Unlock();
    return S_OK;
}

BOOL WINAPI CeCreateProcess(LPCWSTR app, LPCWSTR commandLine, LPSECURITY_ATTRIBUTES,
                            LPSECURITY_ATTRIBUTES, BOOL, DWORD flags, LPVOID, LPWSTR,
                            LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info)
{
    // Only `app` and `info` reach the device. The command line, the flags and the startup fields
    // are just logged, and a null `startup` is logged as zeros.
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
            // The security attributes and the template handle have no names in the signature
            // because they are not used; the other arguments go on to the device and into the log.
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
    // This value means failure to the caller, as with GetFileSize in Win32, and stays unless the
    // size is read.
    DWORD low = 0xFFFFFFFF;
    CallThroughLink("CeGetFileSize", 0,
        [&](DWORD *error) {
            ULONGLONG size = 0;
            if (!DeviceFileSize(handle, &size, error)) return FALSE;
            // The 64-bit size is split in two: 0x100000005 gives a low half of 5 and a high half
            // of 1. A caller that passes no `sizeHigh` gets the low half alone, and on failure
            // `sizeHigh` is not touched.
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
    // The lambda binds the handle and the buffer, so BlockCall needs to know only the count. The
    // overlapped argument is ignored.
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
    // One export closes both kinds of handle. CloseProgramHandle is tried first, and only when it
    // returns FALSE does CloseDeviceFile run and supply the error, so a handle closed by the first
    // never reaches the second.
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
            // This fault is checked before `info`, so it also fails a call that passes no
            // structure.
            if (g_profile.storeQueryFails) {
                *error = ERROR_GEN_FAILURE;
                return FALSE;
            }
            // Without a structure the call succeeds and the profile is not read again.
            if (info) {
                if (!ReadStoreSizeAgain()) {
                    *error = ERROR_INVALID_DATA;
                    return FALSE;
                }
                // Both figures are filled in only after the re-read has succeeded, so a profile
                // that cannot be read leaves the structure unchanged.
                info->dwStoreSize = g_profile.storeSize;
                info->dwFreeSize = static_cast<DWORD>(FreeBytes());
            }
            return TRUE;
        },
        [&](CallText *text, BOOL answered) {
            // `info` is read only when the call was answered and the pointer is not null;
            // otherwise both figures are logged as 0.
            SetResult(text, "%s\tstore=%lu\tfree=%lu", BoolText(answered),
                      answered && info ? info->dwStoreSize : 0, answered && info ? info->dwFreeSize : 0);
        });
}

}  // extern "C"
