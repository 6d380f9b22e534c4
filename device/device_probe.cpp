// The device probe: on its own thread while the Setup Options dialog waits.
// Every failure closes the link and ends the run; the user is told only where
// the device itself is the problem.
#include "device_probe.h"

#include "asset_record.h"
#include "../app/shell.h"
#include "../app/texts.h"
#include "../options/memory_figures.h"
#include "../options/options_dialog.h"
#include "../platform/rapi.h"
#include "../resources/resource.h"

char g_szLanguageFolder[32];

namespace {

const DWORD kPauseMs = 500;
const DWORD kConnectWaitMs = 10000;

void ShowProbeError(UINT textId)
{
    MessageBoxA(g_hOptionsDlg, Text(textId), Text(IDS_ERROR), MB_OK);
}

void CloseLinkAndEndRun()
{
    CeRapiUninit();
    EndRun();
}

// A wait that fails, or a request that completed with a failure, is no link.
BOOL WaitForLink()
{
    DWORD waited = WaitForSingleObject(g_rapiInit.heRapiInit, kConnectWaitMs);
    return waited == WAIT_OBJECT_0 && SUCCEEDED(g_rapiInit.hrRapiInit);
}

BOOL StartAssetTool()
{
    STARTUPINFOW startup = {};
    static_assert(sizeof(startup) == 68, "STARTUPINFO of 32-bit Windows");
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION process = {};
    return CeCreateProcess(kAssetTool, L"", NULL, NULL, FALSE, 0, NULL, NULL, &startup,
                           &process);
}

// Reads the record from the open asset data file; FALSE when the read fails or
// stops short of the record's end.
BOOL ReadAssetRecord(HANDLE file, char record[kAssetRecordUnits + 1])
{
    BYTE buffer[kAssetReadSize] = {};
    DWORD got = 0;
    if (!CeReadFile(file, buffer, kAssetReadSize, &got, NULL) || got < kAssetRecordEnd)
        return FALSE;
    DecodeAssetRecord(buffer + kAssetRecordOffset, record);
    return TRUE;
}

void EnableOptionsControls()
{
    HWND dialog = g_hOptionsDlg;
    BOOL serialChecked = SendMessageA(GetDlgItem(dialog, IDC_SERIAL), BM_GETCHECK, 0, 0) != 0;
    EnableWindow(GetDlgItem(dialog, IDOK), serialChecked);
    EnableWindow(GetDlgItem(dialog, IDCANCEL), TRUE);
    EnableWindow(GetDlgItem(dialog, IDC_INVERT_SELECTIONS), TRUE);
    EnableWindow(GetDlgItem(dialog, IDC_SERIAL), TRUE);
}

// Checks the device in the open asset data file; on success the language
// folder is chosen and the figures are filled. Shows the refusal itself.
BOOL IdentifyDevice(HANDLE assetFile)
{
    if (CeGetFileSize(assetFile, NULL) == 0xFFFFFFFF) return FALSE;
    char record[kAssetRecordUnits + 1];
    if (!ReadAssetRecord(assetFile, record)) return FALSE;
    if (!VersionIsAccepted(record)) {
        ShowProbeError(IDS_WRONG_VERSION);
        return FALSE;
    }
    const char *folder = LanguageFolderFor(record);
    if (!folder) {
        ShowProbeError(IDS_WRONG_LANGUAGE);
        return FALSE;
    }
    lstrcpynA(g_szLanguageFolder, folder, sizeof(g_szLanguageFolder));
    UpdateMemoryFigures(g_hOptionsDlg);
    return TRUE;
}

}  // namespace

DWORD WINAPI DeviceProbe(LPVOID /*unused*/)
{
    Sleep(kPauseMs);
    if (!WaitForLink()) {
        CeRapiUninit();
        ShowProbeError(IDS_CANNOT_CONNECT);
        SendMessageA(g_hOptionsDlg, WM_CLOSE, 0, 0);
        EndRun();
        return 0;
    }
    if (!StartAssetTool()) {
        CloseLinkAndEndRun();
        return 0;
    }
    HANDLE assetFile = CeCreateFile(kAssetFile, GENERIC_READ, FILE_SHARE_READ, NULL,
                                    OPEN_EXISTING, 0, NULL);
    if (assetFile == INVALID_HANDLE_VALUE) {
        CloseLinkAndEndRun();
        return 0;
    }
    BOOL identified = IdentifyDevice(assetFile);
    CeCloseHandle(assetFile);
    if (!identified) {
        CloseLinkAndEndRun();
        return 0;
    }
    EnableOptionsControls();
    return 0;
}
