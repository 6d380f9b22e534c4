// The floor of setup.exe's copy: the least remote calls that leave the device
// as setup.exe's copy leaves it, told beforehand what the device holds, in a
// process started and linked as setup.exe's is. Each file is read from the
// desktop in setup.exe's 4096-byte blocks and sent as setup.exe sends it (the
// last, empty read passed on as an empty write); nothing else: no window or
// dialog, no journal, no look at a path whose content is known, no size
// asked, no hash, no check of a name. Its calls are a part of setup.exe's, in
// the same order, so setup.exe's copy can never rightly be faster.
//
// Started by the bench in a component tree, with the device folder in
// PSPC_DEVICE_DIR: floor.exe new|replaced|rerun, for a device whose
// \Windows\ holds none of the component's files, an older version of each
// (moved into \Temp\, then the new file written), or the component's own
// copies (each read whole and compared, nothing written). Exit code 0 when the device holds
// every file, 1 when one did not arrive or differs, 2 when it could not run.
#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "device/device_probe.h"
#include "floor_start.h"
#include "options/memory_figures.h"
#include "platform/rapi.h"
#include "platform/text_format.h"
#include "transfer/copy_to_device.h"
#include "transfer/transfer_worker.h"

namespace {

enum FloorState { kFloorNewFiles, kFloorReplacedFiles, kFloorRerun };

std::string g_folder;                 // .\English\Serial\ as setup.exe forms it
std::vector<std::string> g_names;     // the component's files, in the search's order
BYTE g_block[kCopyBlockSize];
BYTE g_deviceBlock[kCopyBlockSize];

// Each file of setup.exe's search, its name in the code page as it comes.
BOOL ListFile(const char *folder, const WCHAR *wideName, void * /*context*/)
{
    char name[MAX_PATH];
    g_folder = folder;
    if (WideCharToMultiByte(CP_ACP, 0, wideName, -1, name, MAX_PATH, NULL, NULL)) g_names.push_back(name);
    return TRUE;
}

// The source's blocks to an open device file, the last empty read as an
// empty write; the device file is closed.
BOOL SendBlocks(HANDLE source, HANDLE target)
{
    BOOL sent = FALSE;
    for (;;) {
        DWORD got = 0, wrote = 0;
        if (!ReadFile(source, g_block, kCopyBlockSize, &got, NULL) ||
            !CeWriteFile(target, g_block, got, &wrote, NULL) || wrote != got)
            break;
        if (got == 0) {
            sent = TRUE;
            break;
        }
    }
    return CeCloseHandle(target) && sent;
}

// The device file read in the source's blocks and compared with it.
BOOL SameOnDevice(HANDLE source, const WCHAR *devicePath)
{
    HANDLE file = CeCreateFile(devicePath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    BOOL same = TRUE;
    for (;;) {
        DWORD got = 0, fromDevice = 0;
        if (!ReadFile(source, g_block, kCopyBlockSize, &got, NULL)) same = FALSE;
        if (!same || got == 0) break;
        if (!CeReadFile(file, g_deviceBlock, got, &fromDevice, NULL) || fromDevice != got ||
            memcmp(g_block, g_deviceBlock, got) != 0) {
            same = FALSE;
            break;
        }
    }
    return CeCloseHandle(file) && same;
}

BOOL CopyListedFile(const char *name, FloorState state)
{
    char sourcePath[MAX_PATH], devicePath[MAX_PATH];
    CopyPaths paths;
    if (!FormComponentFilePaths(g_folder.c_str(), name, sourcePath, devicePath) ||
        !FormCopyPaths(sourcePath, devicePath, name, &paths))
        return FALSE;
    HANDLE source = OpenCopySource(sourcePath);
    if (source == INVALID_HANDLE_VALUE) return FALSE;
    BOOL done = FALSE;
    if (state == kFloorRerun) {
        done = SameOnDevice(source, paths.deviceText);
    } else {
        HANDLE target = INVALID_HANDLE_VALUE;
        if (state == kFloorNewFiles)
            target = CeCreateFile(paths.deviceText, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        else if (CeMoveFile(paths.deviceText, paths.backupText))
            target = CeCreateFile(paths.deviceText, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
        done = target != INVALID_HANDLE_VALUE && SendBlocks(source, target);
    }
    CloseHandle(source);
    return done;
}

BOOL StateNamed(const char *text, FloorState *state)
{
    if (!lstrcmpA(text, "new")) *state = kFloorNewFiles;
    else if (!lstrcmpA(text, "replaced")) *state = kFloorReplacedFiles;
    else if (!lstrcmpA(text, "rerun")) *state = kFloorRerun;
    else return FALSE;
    return TRUE;
}

}  // namespace

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR commandLine, int /*showState*/)
{
    FloorState state;
    if (!commandLine || !StateNamed(commandLine, &state)) return 2;
    RestrictDllSearchToSystemFolder();
    if (!FormatText(g_szLanguageFolder, sizeof(g_szLanguageFolder), "%s", "English")) return 2;
    VisitComponentFiles(kComponentName, ListFile, NULL);
    if (g_folder.empty() || !ConnectAsSetupDoes()) return 2;
    int failures = 0;
    for (const std::string &name : g_names)
        if (!CopyListedFile(name.c_str(), state)) ++failures;
    CeRapiUninit();
    return failures ? 1 : 0;
}
