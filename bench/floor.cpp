// The floor of setup.exe's copy: a program set up as setup.exe is for its
// Transfer step (setup.exe's own Transfer dialog, modal, its copying thread
// started when the dialog opens, the provider loaded by the same loader) whose
// thread copies each file with setup.exe's own functions, so it makes exactly
// the remote calls setup.exe makes, in the same order, and sends the same two
// field updates. It leaves out only what setup.exe does besides: the search of
// the component folder (setup.exe's search lists the names before the link
// opens), the checks of each name and of the source's type. So setup.exe's
// copy can never rightly be faster than this one.
//
// Started by the bench in a component tree, with the device folder in
// PSPC_DEVICE_DIR: floor.exe [language], English by default. Exit code 0 when
// every file arrived, 1 when one did not, 2 when it could not run.
#include <windows.h>

#include <string>
#include <vector>

#include "device/device_probe.h"
#include "floor_start.h"
#include "options/memory_figures.h"
#include "platform/rapi.h"
#include "platform/text_format.h"
#include "resources/resource.h"
#include "transfer/copy_to_device.h"
#include "transfer/journal.h"
#include "transfer/transfer_dialog.h"
#include "transfer/transfer_worker.h"
#include "ui/texts.h"
#include "ui/window.h"

namespace {

// Written by WinMain before the dialog opens; read by the copying thread.
std::string g_folder;                     // .\<language>\Serial\ as setup.exe forms it
std::vector<std::string> g_names;         // the component's files, in the search's order
// Counted by the thread; read by WinMain after the dialog.
LONG g_floorFailures;

// Each file of setup.exe's search, its name in the code page as it comes.
BOOL ListFile(const char *folder, const WCHAR *wideName, void * /*context*/)
{
    char name[MAX_PATH];
    g_folder = folder;
    if (WideCharToMultiByte(CP_ACP, 0, wideName, -1, name, MAX_PATH, NULL, NULL)) g_names.push_back(name);
    return TRUE;
}

// setup.exe's copy of one file, without its checks of the name and of the
// source's type.
BOOL CopyListedFile(const char *name)
{
    char sourcePath[MAX_PATH], devicePath[MAX_PATH];
    CopyPaths paths;
    if (!FormComponentFilePaths(g_folder.c_str(), name, sourcePath, devicePath) ||
        !FormCopyPaths(sourcePath, devicePath, name, &paths))
        return FALSE;
    HANDLE source = OpenCopySource(sourcePath);
    return source != INVALID_HANDLE_VALUE && SendSourceToDevice(source, paths);
}

// Started by setup.exe's Transfer dialog in place of its worker: the
// device's journal read before the first file and closed after the last, as
// setup.exe's worker does.
DWORD WINAPI FloorWorker(LPVOID /*unused*/)
{
    ReadDeviceJournal(TRUE);
    for (const std::string &name : g_names)
        if (!CopyListedFile(name.c_str())) ++g_floorFailures;
    CloseDeviceJournal();
    EndTransferWorker();
    return 0;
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

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR commandLine, int /*showState*/)
{
    RestrictDllSearchToSystemFolder();
    LoadTexts();
    const char *language = commandLine && *commandLine ? commandLine : "English";
    if (!FormatText(g_szLanguageFolder, sizeof(g_szLanguageFolder), "%s", language)) return 2;
    VisitComponentFiles(kComponentName, ListFile, NULL);
    if (g_folder.empty()) return 2;
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_OPTIONS), NULL, ShownOnceProc, 0);
    if (!ConnectAsSetupDoes()) return 2;
    INT_PTR result = DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_TRANSFER), NULL, TransferDlgProc,
                                     reinterpret_cast<LPARAM>(FloorWorker));
    CeRapiUninit();
    if (result != 1 || !g_workerEnded) return 2;
    return g_floorFailures ? 1 : 0;
}
