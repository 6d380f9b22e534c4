// The handle table: device handles carry a slot index in the low byte and a
// serial above it, so a closed handle does not come back as another file.
#include "handle_table.h"

#include "call_gate.h"
#include "device_folder.h"

namespace {

// Must stay at or below 256, since a handle keeps its slot index in the low byte.
const int kMaxOpenFiles = 64;

DeviceFile s_files[kMaxOpenFiles];
DWORD s_handleSerial;

}  // namespace

DeviceFile *FindOpenFile(HANDLE value)
{
    ULONG_PTR index = reinterpret_cast<ULONG_PTR>(value) & 0xFF;
    if (index >= kMaxOpenFiles || !value || s_files[index].value != value || s_files[index].link != ThisLinkNumber())
        return NULL;
    return &s_files[index];
}

DeviceFile *TakeSlot()
{
    for (int i = 0; i < kMaxOpenFiles; ++i)
        if (!s_files[i].value) {
            s_handleSerial = (s_handleSerial + 1) & 0xFFFFF;
            if (!s_handleSerial) s_handleSerial = 1;
            s_files[i].value = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>((s_handleSerial << 8) | i));
            s_files[i].host = NULL;
            s_files[i].link = ThisLinkNumber();
            return &s_files[i];
        }
    return NULL;
}

void ReleaseSlot(DeviceFile *file)
{
    if (file->host) CloseHandle(file->host);
    file->host = NULL;
    file->value = 0;
}

void CloseFilesOf(int link)
{
    for (DeviceFile &file : s_files)
        if (file.value && file.link == link) ReleaseSlot(&file);
}

BOOL OpenForWriting(const WCHAR *path)
{
    for (const DeviceFile &file : s_files)
        if (file.value && (file.access & GENERIC_WRITE) && SamePath(file.path, path)) return TRUE;
    return FALSE;
}

// Checks both ways against each open handle on the path: what is asked now against the sharing
// granted earlier, then the access already held against the sharing offered now.
BOOL SharingAllows(const WCHAR *path, DWORD access, DWORD share)
{
    for (const DeviceFile &file : s_files) {
        if (!file.value || !SamePath(file.path, path)) continue;
        if ((access & GENERIC_READ) && !(file.share & FILE_SHARE_READ)) return FALSE;
        if ((access & GENERIC_WRITE) && !(file.share & FILE_SHARE_WRITE)) return FALSE;
        if ((file.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return FALSE;
        if ((file.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return FALSE;
    }
    return TRUE;
}
