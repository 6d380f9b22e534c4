// The floor of setup.exe's copy: a program set up as setup.exe is for its
// Transfer step (setup.exe's own dialog template, modal, its copying thread
// started when the dialog opens, the provider loaded by the same loader) whose
// thread makes exactly the remote calls setup.exe makes for each file, in the
// same order, and sends the same two field updates. It leaves out only what
// setup.exe does besides: the search of the component folder (the names are
// listed before the link opens), the checks of each name and of the source's
// type. So setup.exe's copy can never rightly be faster than this one.
//
// Started by the bench in a component tree, with the device folder in
// PSPC_DEVICE_DIR: floor.exe [language], English by default. Exit code 0 when
// every file arrived, 1 when one did not, 2 when it could not run.
#include <windows.h>

#include <string>
#include <vector>

#include "app/shell.h"
#include "app/texts.h"
#include "platform/rapi.h"
#include "platform/text_format.h"
#include "resources/resource.h"

namespace {

const DWORD kBlockSize = 4096;
const DWORD kConnectMs = 10000;

// Written by main before the dialog opens; read by the copying thread.
char g_folder[MAX_PATH];                  // .\<language>\Serial\ as setup.exe forms it
std::vector<std::string> g_names;         // the component's files, in the search's order
// Written when the dialog opens, before the thread starts; read by the thread.
HWND g_hFloorDlg;
// Set by the thread before its closing WM_CLOSE; read by the dialog.
volatile LONG g_floorEnded;
// Counted by the thread; read by main after the dialog.
LONG g_floorFailures;
// The one buffer every block passes through, as in setup.exe.
BYTE g_block[kBlockSize];

// The same restriction setup.exe places on the DLLs the platform loads for it.
void RestrictDllSearchToSystemFolder()
{
    typedef BOOL (WINAPI *SetDefaultDllDirectoriesProc)(DWORD);
    SetDefaultDllDirectoriesProc setDirectories = reinterpret_cast<SetDefaultDllDirectoriesProc>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                                "SetDefaultDllDirectories")));
    if (setDirectories) setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// The files of the component folder in the order setup.exe's wide search
// returns them, folders left out; FALSE when the folder cannot be searched.
BOOL ListComponentFiles()
{
    WCHAR pattern[MAX_PATH];
    char ansiPattern[MAX_PATH];
    if (!FormatText(ansiPattern, sizeof(ansiPattern), "%s*.*", g_folder) ||
        !MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, ansiPattern, -1, pattern, MAX_PATH))
        return FALSE;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) return FALSE;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        char name[MAX_PATH];
        if (WideCharToMultiByte(CP_ACP, 0, entry.cFileName, -1, name, MAX_PATH, NULL, NULL))
            g_names.push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return TRUE;
}

// ---- The copy of one file: setup.exe's remote calls, in its order ----------

HANDLE OpenDeviceFile(const WCHAR *path, DWORD access, DWORD disposition)
{
    return CeCreateFile(path, access, FILE_SHARE_READ, NULL, disposition, FILE_ATTRIBUTE_NORMAL, NULL);
}

// A file already at the device path: the existence test, the older backup
// deleted, the file moved into \Temp\, and the device path created again.
HANDLE ReplaceExistingFile(const WCHAR *path, const WCHAR *backupPath, BOOL *movedAside)
{
    *movedAside = FALSE;
    HANDLE test = OpenDeviceFile(path, GENERIC_READ, OPEN_EXISTING);
    if (test == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    CeCloseHandle(test);
    CeDeleteFile(backupPath);
    if (!CeMoveFile(path, backupPath)) return INVALID_HANDLE_VALUE;
    HANDLE file = OpenDeviceFile(path, GENERIC_WRITE, CREATE_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) {
        CeMoveFile(backupPath, path);
        return INVALID_HANDLE_VALUE;
    }
    *movedAside = TRUE;
    return file;
}

// The two synchronous round trips to the dialog's thread setup.exe makes per file.
void ShowFile(const char *sourcePath, const char *devicePath)
{
    char toText[MAX_PATH];
    FormatText(toText, sizeof(toText), "WCE:\\%s", devicePath);
    SetDlgItemTextA(g_hFloorDlg, IDC_FROM_FIELD, sourcePath);
    SetDlgItemTextA(g_hFloorDlg, IDC_TO_FIELD, toText);
}

// Alternating reads and writes of one block, the final empty read passed on
// as an empty write.
BOOL CopyBlocks(HANDLE source, HANDLE destination)
{
    for (;;) {
        DWORD got = 0, written = 0;
        if (!ReadFile(source, g_block, kBlockSize, &got, NULL)) return FALSE;
        if (!CeWriteFile(destination, g_block, got, &written, NULL) || written != got) return FALSE;
        if (got == 0) return TRUE;
    }
}

BOOL CopyOneFile(const char *name)
{
    char sourcePath[MAX_PATH], devicePath[MAX_PATH], backupPath[MAX_PATH];
    WCHAR deviceText[MAX_PATH], backupText[MAX_PATH];
    if (!FormatText(sourcePath, sizeof(sourcePath), "%s%s", g_folder, name) ||
        !FormatText(devicePath, sizeof(devicePath), "\\Windows\\%s", name) ||
        !FormatText(backupPath, sizeof(backupPath), "\\Temp\\%s", name) ||
        !MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, devicePath, -1, deviceText, MAX_PATH) ||
        !MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, backupPath, -1, backupText, MAX_PATH))
        return FALSE;
    HANDLE source = CreateFileA(sourcePath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (source == INVALID_HANDLE_VALUE) return FALSE;
    BOOL movedAside = FALSE;
    HANDLE destination = OpenDeviceFile(deviceText, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    if (destination == INVALID_HANDLE_VALUE)
        destination = ReplaceExistingFile(deviceText, backupText, &movedAside);
    if (destination == INVALID_HANDLE_VALUE) {
        CloseHandle(source);
        return FALSE;
    }
    ShowFile(sourcePath, devicePath);
    BOOL copied = CopyBlocks(source, destination);
    CeCloseHandle(destination);
    CloseHandle(source);
    if (!copied) {
        CeDeleteFile(deviceText);
        if (movedAside) CeMoveFile(backupText, deviceText);
    }
    return copied;
}

DWORD WINAPI FloorWorker(LPVOID /*unused*/)
{
    for (const std::string &name : g_names)
        if (!CopyOneFile(name.c_str())) ++g_floorFailures;
    g_floorEnded = 1;
    SendMessageA(g_hFloorDlg, WM_CLOSE, 0, 0);
    return 0;
}

// ---- The dialog: setup.exe's template 102, opened as setup.exe opens it -----

BOOL s_workerStarted;   // only the dialog's thread reads or writes it

void OnInitDialog(HWND dialog)
{
    SetWindowTextA(dialog, Text(IDS_TRANSFER_CAPTION));
    SetDlgItemTextA(dialog, IDC_FROM_LABEL, Text(IDS_FROM));
    SetDlgItemTextA(dialog, IDC_TO_LABEL, Text(IDS_TO));
    SetDlgItemTextA(dialog, IDCANCEL, Text(IDS_CANCEL));
    g_hFloorDlg = dialog;
    CenterWindow(dialog);
    HANDLE worker = CreateThread(NULL, 0, FloorWorker, NULL, 0, NULL);
    if (worker) {
        s_workerStarted = TRUE;
        CloseHandle(worker);
    }
}

// The thread's closing WM_CLOSE arrives as Cancel; a Cancel of the user's
// while it copies is not taken, so the copy measured is always whole.
INT_PTR CALLBACK FloorDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM /*lParam*/)
{
    switch (message) {
    case WM_INITDIALOG:
        OnInitDialog(dialog);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL && (g_floorEnded || !s_workerStarted)) EndDialog(dialog, 1);
        return TRUE;
    default:
        return FALSE;
    }
}

// ---- The process as setup.exe's is when its copy starts ------------------

// setup.exe copies in a process that has already shown and painted a dialog
// in the same font, its Setup Options dialog; a process's first window costs
// Wine several milliseconds more to show and paint, which would otherwise
// fall on the floor's first file. So the floor shows that dialog, template
// 101, until it has been painted: a timer comes only after every paint due.
const UINT_PTR kPaintedTimer = 1;
const UINT kPaintedTimerMs = 100;

INT_PTR CALLBACK ShownOnceProc(HWND dialog, UINT message, WPARAM wParam, LPARAM /*lParam*/)
{
    switch (message) {
    case WM_INITDIALOG:
        SetWindowTextA(dialog, Text(IDS_OPTIONS_CAPTION));
        CenterWindow(dialog);
        SetTimer(dialog, kPaintedTimer, kPaintedTimerMs, NULL);
        return TRUE;
    case WM_TIMER:
        if (wParam != kPaintedTimer) return FALSE;
        KillTimer(dialog, kPaintedTimer);
        EndDialog(dialog, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

// The link opened as setup.exe leaves it for its copy: connected and answered.
BOOL Connect()
{
    RAPIINIT init = {};
    init.cbSize = sizeof(init);
    if (FAILED(CeRapiInitEx(&init))) return FALSE;
    return WaitForSingleObject(init.heRapiInit, kConnectMs) == WAIT_OBJECT_0 &&
           SUCCEEDED(init.hrRapiInit);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR commandLine, int /*showState*/)
{
    RestrictDllSearchToSystemFolder();
    LoadTexts();
    const char *language = commandLine && *commandLine ? commandLine : "English";
    if (!FormatText(g_folder, sizeof(g_folder), ".\\%s\\Serial\\", language) || !ListComponentFiles())
        return 2;
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_OPTIONS), NULL, ShownOnceProc, 0);
    if (!Connect()) return 2;
    INT_PTR result = DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_TRANSFER), NULL, FloorDlgProc, 0);
    CeRapiUninit();
    if (result != 1 || !g_floorEnded) return 2;
    return g_floorFailures ? 1 : 0;
}
