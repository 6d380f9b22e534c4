// The device probe: on its own thread while the Setup Options dialog waits.
// Every failure closes the link and ends the run; the user is told where the
// link or the device itself is the problem.
#include "device_probe.h"

#include "asset_record.h"
#include "../options/memory_figures.h"
#include "../options/options_dialog.h"
#include "../platform/rapi.h"
#include "../resources/resource.h"
#include "../transfer/journal.h"
#include "../ui/texts.h"
#include "../ui/window.h"

char g_szLanguageFolder[32];
volatile LONG g_probeStage;

namespace {

// The probe's pause before it waits for the link. It orders nothing: the
// dialog has issued the connection request before it starts the probe. It
// keeps the run's timing: a failed connection is reported half a second after
// the dialog opened at the soonest, and a device that never answers is given
// up 10.5 s after it opened.
const DWORD kPauseBeforeLinkWaitMs = 500;

void CloseLinkAndEndRun()
{
    CeRapiUninit();
    EndRun(kExitNoDevice);
}

// No link: the user is told why, and the dialog closes with the run.
void EndRunWithoutLink(TextId why)
{
    g_probeStage = kProbeFinished;
    CeRapiUninit();
    ShowError(g_hOptionsDlg, why);
    SendMessageA(g_hOptionsDlg, WM_CLOSE, 0, 0);
    EndRun(kExitNoDevice);
}

// A wait that fails, or a request that completed with a failure, is no link.
BOOL WaitForLink()
{
    DWORD waited = WaitForSingleObject(g_rapiInit.heRapiInit, kLinkLostAfterMs);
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

// What the asset data file says of the device.
enum Identification { kIdentified, kUnreadable, kWrongVersion, kWrongLanguage };

// Checks the device in the open asset data file; on success the language
// folder is chosen and the figures are filled. Shows nothing: the probe tells
// the user once it has finished with the device.
Identification IdentifyDevice(HANDLE assetFile)
{
    if (CeGetFileSize(assetFile, NULL) == 0xFFFFFFFF) return kUnreadable;
    char record[kAssetRecordUnits + 1];
    if (!ReadAssetRecord(assetFile, record)) return kUnreadable;
    if (!VersionIsAccepted(record)) return kWrongVersion;
    const char *folder = LanguageFolderFor(record);
    if (!folder) return kWrongLanguage;
    lstrcpynA(g_szLanguageFolder, folder, sizeof(g_szLanguageFolder));
    UpdateMemoryFigures(g_hOptionsDlg);
    return kIdentified;
}

// The probe's last word, once no device call of its own is left; FALSE when
// the dialog has given the link up meanwhile and already ended the run.
BOOL FinishProbe()
{
    return InterlockedCompareExchange(&g_probeStage, kProbeFinished, kProbeOnLink) ==
           kProbeOnLink;
}

void ActOnIdentification(Identification outcome)
{
    if (outcome == kIdentified) {
        EnableOptionsDialog(g_hOptionsDlg);
        return;
    }
    if (outcome == kWrongVersion) ShowError(g_hOptionsDlg, IDS_WRONG_VERSION);
    if (outcome == kWrongLanguage) ShowError(g_hOptionsDlg, IDS_WRONG_LANGUAGE);
    CloseLinkAndEndRun();
}

}  // namespace

BOOL AbandonProbe()
{
    return InterlockedCompareExchange(&g_probeStage, kProbeAbandoned, kProbeOnLink) ==
           kProbeOnLink;
}

DWORD WINAPI DeviceProbe(LPVOID /*unused*/)
{
    // Without a provider no device can ever answer: the user is told at once
    // what to install, not sent to check a cable after the wait.
    if (!RapiProviderLoaded()) {
        EndRunWithoutLink(IDS_NO_LINK_SOFTWARE);
        return 0;
    }
    Sleep(kPauseBeforeLinkWaitMs);
    if (!WaitForLink()) {
        EndRunWithoutLink(IDS_CANNOT_CONNECT);
        return 0;
    }
    g_probeStage = kProbeOnLink;
    Identification outcome = kUnreadable;
    if (StartAssetTool()) {
        HANDLE assetFile = CeCreateFile(kAssetFile, GENERIC_READ, FILE_SHARE_READ, NULL,
                                        OPEN_EXISTING, 0, NULL);
        if (assetFile != INVALID_HANDLE_VALUE) {
            outcome = IdentifyDevice(assetFile);
            CeCloseHandle(assetFile);
        }
    }
    // A restore reads the journal while the probe's watch still covers its calls.
    if (outcome == kIdentified && g_restoreRun) ReadDeviceJournal(FALSE);
    if (FinishProbe()) ActOnIdentification(outcome);
    return 0;
}
