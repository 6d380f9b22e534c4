#include "memory_figures.h"

#include "../device/device_probe.h"
#include "../platform/rapi.h"
#include "../platform/text_format.h"
#include "../resources/resource.h"

DWORD g_componentKB;

DWORD KBFromBytes(ULONGLONG bytes)
{
    ULONGLONG kb = bytes >> 10;
    return kb > 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<DWORD>(kb);
}

BOOL FormComponentPath(char *path, int size, const char *component)
{
    return FormatText(path, size, "%s\\%s", g_szLanguageFolder, component);
}

BOOL FormComponentFolder(char *folder, int size, const char *component)
{
    char path[MAX_PATH];
    return FormComponentPath(path, sizeof(path), component) &&
           FormatText(folder, size, ".\\%s\\", path);
}

void VisitComponentFiles(const char *component, ComponentFileVisitor visit, void *context)
{
    char folder[MAX_PATH];
    char ansiPattern[MAX_PATH];
    WCHAR pattern[MAX_PATH];
    if (!FormComponentFolder(folder, sizeof(folder), component) ||
        !FormatText(ansiPattern, sizeof(ansiPattern), "%s*.*", folder) ||
        !MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, ansiPattern, -1, pattern, MAX_PATH))
        return;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    BOOL goOn = TRUE;
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            goOn = visit(folder, entry.cFileName, context);
    } while (goOn && FindNextFileW(search, &entry));
    FindClose(search);
}

namespace {

BOOL NoteFileAndStop(const char * /*folder*/, const WCHAR * /*name*/, void *found)
{
    *static_cast<BOOL *>(found) = TRUE;
    return FALSE;
}

}  // namespace

// Sees the folder as the worker will: a folder that holds no file leaves the
// worker nothing to copy, whatever sub-folders it has.
BOOL ComponentFolderHoldsAFile(const char *component)
{
    BOOL found = FALSE;
    VisitComponentFiles(component, NoteFileAndStop, &found);
    return found;
}

ULONGLONG ComputeComponentSize(const char *component)
{
    char folder[100];
    char pattern[100];
    if (!FormComponentFolder(folder, sizeof(folder), component) ||
        !FormatText(pattern, sizeof(pattern), "%s*.*", folder))
        return 0;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) return 0;
    ULONGLONG total = 0;
    do {
        // A plain folder adds nothing; an entry with further bits counts as
        // reported (a folder reports 0 bytes). The worker, unlike the figures,
        // passes over every folder, so that none is ever reported as a failed
        // file; the two agree on every byte that is copied.
        if (entry.dwFileAttributes != FILE_ATTRIBUTE_DIRECTORY)
            total += (static_cast<ULONGLONG>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return total;
}

BOOL ReadFreeStorageKB(DWORD *freeKB)
{
    STORE_INFORMATION store = {};
    BOOL read = CeGetStoreInformation(&store);
    *freeKB = read ? KBFromBytes(store.dwFreeSize) : 0;
    return read;
}

void UpdateMemoryFigures(HWND dialog)
{
    g_componentKB = KBFromBytes(ComputeComponentSize(kComponentName));
    SetDlgItemInt(dialog, IDC_COMPONENT_SIZE, g_componentKB, FALSE);
    SetDlgItemInt(dialog, IDC_MEMORY_NEEDED, g_componentKB, FALSE);
    DWORD freeKB;
    ReadFreeStorageKB(&freeKB);
    SetDlgItemInt(dialog, IDC_MEMORY_AVAILABLE, freeKB, FALSE);
}
