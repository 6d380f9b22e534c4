#include "device_files.h"

#include "copy_to_device.h"
#include "journal.h"
#include "transfer_dialog.h"
#include "../platform/rapi.h"

#include <string.h>

volatile LONG g_lookingPastCancel;

namespace {

HANDLE OpenDeviceFileToRead(const WCHAR *path)
{
    return CeCreateFile(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, NULL);
}

// Reads the open device file whole, never past the size it gives, and then
// once more, which must give nothing: a device that lies about the size
// cannot pass another file off as this one. With a source, its bytes are
// compared too. Cancel is looked at between reads.
LookResult ReadDeviceFile(HANDLE file, HANDLE source, DeviceFileLook *look)
{
    DWORD high = 0;
    DWORD size = CeGetFileSize(file, &high);
    if (size == 0xFFFFFFFF || high != 0) return kLookFailed;
    LARGE_INTEGER sourceSize = {};
    if (source != INVALID_HANDLE_VALUE && !GetFileSizeEx(source, &sourceSize)) return kLookFailed;
    BOOL alike = source != INVALID_HANDLE_VALUE && sourceSize.QuadPart >= size;
    SystemSha256 hash;
    if (!BeginSha256(&hash)) return kLookFailed;
    LookResult result = kLooked;
    for (DWORD left = size; left > 0 && result == kLooked;) {
        if (g_cancelRequested && !g_lookingPastCancel) {
            result = kLookCancelled;
            break;
        }
        DWORD block = left < kCopyBlockSize ? left : kCopyBlockSize;
        DWORD got = 0, fromSource = 0;
        if (!CeReadFile(file, g_deviceBuffer, block, &got, NULL) || got != block ||
            !AddToSha256(&hash, g_deviceBuffer, block)) {
            result = kLookFailed;
            break;
        }
        if (alike && (!ReadFile(source, g_copyBuffer, block, &fromSource, NULL) || fromSource != block ||
                      memcmp(g_copyBuffer, g_deviceBuffer, block) != 0))
            alike = FALSE;
        left -= block;
    }
    DWORD past = 0;
    if (result == kLooked && (!CeReadFile(file, g_deviceBuffer, 1, &past, NULL) || past != 0))
        result = kLookFailed;
    if (result != kLooked) {
        AbandonSha256(&hash);
        return result;
    }
    if (!FinishSha256(&hash, &look->file.hash)) return kLookFailed;
    look->file.size = size;
    look->sameAsSource = alike && sourceSize.QuadPart == size;
    look->leadingPart = alike && sourceSize.QuadPart > size;
    return kLooked;
}

}  // namespace

// What is at a device path: nothing, or a file read whole. A source, when
// given, is compared and then read again from its start.
LookResult LookAtDeviceFile(const WCHAR *path, HANDLE source, DeviceFileLook *look)
{
    ZeroMemory(look, sizeof(*look));
    HANDLE file = OpenDeviceFileToRead(path);
    if (file == INVALID_HANDLE_VALUE) return kLooked;
    look->present = TRUE;
    LookResult result = ReadDeviceFile(file, source, look);
    CeCloseHandle(file);
    if (source != INVALID_HANDLE_VALUE && SetFilePointer(source, 0, NULL, FILE_BEGIN) != 0)
        return kLookFailed;
    return result;
}

// TRUE when `path` holds exactly `file`.
BOOL DeviceFileIs(const WCHAR *path, const FileIdentity &file)
{
    DeviceFileLook look;
    return LookAtDeviceFile(path, INVALID_HANDLE_VALUE, &look) == kLooked && look.present &&
           SameIdentity(look.file, file);
}

BOOL DeviceFileOpens(const WCHAR *path)
{
    HANDLE file = OpenDeviceFileToRead(path);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    CeCloseHandle(file);
    return TRUE;
}

FileMatch LookTwiceAtDeviceFile(const WCHAR *path, DeviceFileLook *look)
{
    // A look that failed once is made again while the link answers: one
    // failed call says nothing of the file.
    int emptyLooks = 0;
    for (int failures = 0; emptyLooks < 2;) {
        LookResult looked = LookAtDeviceFile(path, INVALID_HANDLE_VALUE, look);
        if (looked == kLookCancelled) return kFileUnknown;
        if (looked == kLookFailed) {
            if (++failures > 1 || !LinkAnswers()) return kFileUnknown;
            continue;
        }
        if (look->present) return kFileDiffers;
        ++emptyLooks;
    }
    // No file where the link is gone says nothing.
    return LinkAnswers() ? kFileAbsent : kFileUnknown;
}

FileMatch MatchDeviceFile(const WCHAR *path, const FileIdentity &file)
{
    DeviceFileLook look;
    FileMatch found = LookTwiceAtDeviceFile(path, &look);
    if (found == kFileDiffers && SameIdentity(look.file, file)) return kFileMatches;
    return found;
}
