// The asset tool and the asset file it writes.
#include "asset_tool.h"

#include "call_gate.h"
#include "device_folder.h"
#include "profile.h"
#include "storage.h"

namespace {

// Program handles live in a range of their own, apart from files and finds;
// a start hands out a new pair, process then thread.
const DWORD kFirstProgramHandle = 0x70000000;
const int kMostProgramHandles = 16;
struct ProgramHandle {
    HANDLE value;  // NULL: a free slot
    int link;      // the link whose start gave it out
};
ProgramHandle s_programHandles[kMostProgramHandles];
DWORD s_programSerial;

HANDLE NewProgramHandle()
{
    s_programSerial = (s_programSerial + 1) & 0xFFFFFF;
    ProgramHandle handle = {reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(kFirstProgramHandle | s_programSerial)),
                            ThisLinkNumber()};
    for (ProgramHandle &slot : s_programHandles)
        if (!slot.value) {
            slot = handle;
            return handle.value;
        }
    // All slots held by handles never closed: the oldest is dropped.
    for (int i = 1; i < kMostProgramHandles; ++i) s_programHandles[i - 1] = s_programHandles[i];
    s_programHandles[kMostProgramHandles - 1] = handle;
    return handle.value;
}

// The profile's record at its offset, in a file of the profile's size (a size
// below the record's end cuts the record short).
void WriteAssetFile()
{
    if (g_profile.assetFile != kAssetWrite) return;
    WCHAR host[kHostPathSize];
    DWORD error;
    if (!HostPathFor(kAssetFile, host, &error)) return;
    HANDLE file = CreateFileW(host, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    static BYTE content[64 * 1024];
    DWORD size = g_profile.assetFileSize < sizeof(content) ? g_profile.assetFileSize : sizeof(content);
    ZeroMemory(content, sizeof(content));
    for (int i = 0; i < kAssetRecordUnits; ++i) {
        DWORD at = kAssetRecordOffset + 2 * i;
        content[at] = static_cast<BYTE>(g_profile.recordUnits[i] & 0xFF);
        content[at + 1] = static_cast<BYTE>(g_profile.recordUnits[i] >> 8);
    }
    DWORD written = 0;
    WriteFile(file, content, size, &written, NULL);
    CloseHandle(file);
    DeviceWroteFiles();
}

}  // namespace

BOOL StartDeviceProcess(const WCHAR *app, PROCESS_INFORMATION *info, DWORD *error)
{
    if (!app || !SamePath(app, kAssetTool)) {
        *error = ERROR_FILE_NOT_FOUND;
        return FALSE;
    }
    if (g_profile.toolStartFails) {
        *error = ERROR_BAD_EXE_FORMAT;
        return FALSE;
    }
    WriteAssetFile();
    if (info) {
        info->hProcess = NewProgramHandle();
        info->hThread = NewProgramHandle();
        info->dwProcessId = 0x7003;
        info->dwThreadId = 0x7004;
    }
    return TRUE;
}

BOOL CloseProgramHandle(HANDLE handle)
{
    for (ProgramHandle &slot : s_programHandles)
        if (slot.value && slot.value == handle && slot.link == ThisLinkNumber()) {
            slot.value = NULL;
            return TRUE;
        }
    return FALSE;
}

void CloseProgramHandlesOf(int link)
{
    for (ProgramHandle &slot : s_programHandles)
        if (slot.link == link) slot.value = NULL;
}
