// The Setup Options dialog: the component, its memory figures, and the way on
// (OK, only while the device has room) or out (Cancel).
#include "options_dialog.h"

#include "memory_figures.h"
#include "../device/device_probe.h"
#include "../platform/text_format.h"
#include "../resources/resource.h"
#include "../ui/texts.h"
#include "../ui/window.h"

HWND g_hOptionsDlg;
RAPIINIT g_rapiInit;
volatile LONG g_serialSelected;

namespace {

// A device that stops answering must not trap the user: a probe call or the
// OK question unanswered for kLinkLostAfterMs counts as a lost link.
const UINT_PTR kLinkWatchTimer = 1;
// The free-storage question's answer: wParam TRUE when it was read, lParam the KB.
const UINT WM_FREE_STORAGE_ANSWER = WM_APP + 1;

// Only the UI thread reads or writes these: the OK question in progress.
BOOL s_questionOut;
DWORD s_questionAskedAt;
// What a Cancel ends the run with: cancelled, or why the last OK was refused.
RunExitCode s_cancelEndsWith = kExitCancelled;

const ControlText kOptionsTexts[] = {
    {IDC_COMPONENTS_GROUP, IDS_SELECT_COMPONENTS},
    {IDC_SERIAL, IDS_SERIAL},
    {IDC_MEMORY_NEEDED_LABEL, IDS_MEMORY_NEEDED},
    {IDC_MEMORY_AVAILABLE_LABEL, IDS_MEMORY_AVAILABLE},
    {IDC_INVERT_SELECTIONS, IDS_INVERT_SELECTIONS},
    {IDOK, IDS_OK},
    {IDCANCEL, IDS_CANCEL},
};

BOOL SerialChecked(HWND dialog)
{
    return SendMessageA(GetDlgItem(dialog, IDC_SERIAL), BM_GETCHECK, 0, 0) != 0;
}

void ShowMemoryNeeded(HWND dialog, BOOL serialChecked)
{
    SetDlgItemInt(dialog, IDC_MEMORY_NEEDED, serialChecked ? g_componentKB : 0, FALSE);
}

// Without the probe nothing would ever enable a way out: let the user cancel.
void StartDeviceProbe(HWND dialog)
{
    HANDLE probe = CreateThread(NULL, 0, DeviceProbe, NULL, 0, NULL);
    if (probe)
        CloseHandle(probe);
    else
        EnableWindow(GetDlgItem(dialog, IDCANCEL), TRUE);
}

void OnInitDialog(HWND dialog)
{
    SetDialogTexts(dialog, IDS_OPTIONS_CAPTION, kOptionsTexts, ARRAYSIZE(kOptionsTexts));
    CenterWindow(dialog);
    g_hOptionsDlg = dialog;
    // The request comes first, so the probe never reads an event not yet stored.
    g_rapiInit.cbSize = sizeof(g_rapiInit);
    CeRapiInitEx(&g_rapiInit);
    StartDeviceProbe(dialog);
    SendMessageA(GetDlgItem(dialog, IDC_SERIAL), BM_SETCHECK, BST_CHECKED, 0);
    SetTimer(dialog, kLinkWatchTimer, kLinkWatchPeriodMs, NULL);
}

// The focus goes to OK once the dialog can be used (to Serial when OK cannot
// be pressed), so Enter and Space work at once. A disabled control loses the
// focus, so this follows every enabling. Sent, it reaches the dialog's thread
// from the probe's as well.
void FocusTheWayOn(HWND dialog)
{
    HWND ok = GetDlgItem(dialog, IDOK);
    HWND target = IsWindowEnabled(ok) ? ok : GetDlgItem(dialog, IDC_SERIAL);
    SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(target), TRUE);
}

void EnableChoices(HWND dialog, BOOL enable)
{
    EnableWindow(GetDlgItem(dialog, IDOK), enable && SerialChecked(dialog));
    EnableWindow(GetDlgItem(dialog, IDCANCEL), enable);
    EnableWindow(GetDlgItem(dialog, IDC_INVERT_SELECTIONS), enable);
    EnableWindow(GetDlgItem(dialog, IDC_SERIAL), enable);
    if (enable) FocusTheWayOn(dialog);
}

// Short-lived thread: asks the device for its free storage so that the UI
// thread keeps its modal loop, and its watch, while the device answers.
DWORD WINAPI AskFreeStorage(LPVOID dialog)
{
    DWORD freeKB;
    BOOL known = ReadFreeStorageKB(&freeKB);
    PostMessageA(static_cast<HWND>(dialog), WM_FREE_STORAGE_ANSWER, known, freeKB);
    return 0;
}

// Names the folder the component was looked for in, and the current folder
// it lies below: a setup started in the wrong folder finds nothing to install.
void ShowComponentNotFound(HWND dialog)
{
    char path[MAX_PATH];
    WCHAR widePath[MAX_PATH];
    WCHAR current[MAX_PATH];
    WCHAR format[kTextSize];
    WCHAR message[1024];
    FormComponentPath(path, sizeof(path), kComponentName);
    if (!MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, MAX_PATH)) widePath[0] = L'\0';
    // The current folder stays wide: its name may lie outside the code page.
    DWORD length = GetCurrentDirectoryW(MAX_PATH, current);
    if (length == 0 || length >= MAX_PATH) lstrcpyW(current, L".");
    WideText(IDS_COMPONENT_NOT_FOUND, format, kTextSize);
    const WCHAR *fields[] = {widePath, current, widePath};
    FormatTextW(message, 1024, format, fields, 3);
    ShowErrorTextW(dialog, message);
}

// With Serial chosen, whether its folder holds no file; the user is told where
// it was looked for.
BOOL ChosenComponentMissing(HWND dialog)
{
    if (!SerialChecked(dialog) || ComponentFolderHoldsAFile(kComponentName)) return FALSE;
    s_cancelEndsWith = kExitNoRoomOrComponent;
    ShowComponentNotFound(dialog);
    return TRUE;
}

// OK first looks for the component on this desktop: without it nothing can be
// installed, whatever the device says. Then it asks the device afresh; the
// dialog waits for the answer with every choice disabled, so the link has one
// caller at a time.
void OnOk(HWND dialog)
{
    if (ChosenComponentMissing(dialog)) return;
    HANDLE question = CreateThread(NULL, 0, AskFreeStorage, dialog, 0, NULL);
    if (!question) {
        s_cancelEndsWith = kExitNoDevice;
        ShowError(dialog, IDS_CANNOT_CONNECT);
        return;
    }
    CloseHandle(question);
    s_questionOut = TRUE;
    s_questionAskedAt = GetTickCount();
    EnableChoices(dialog, FALSE);
}

// Accepts only while the memory needed, as shown, is less than the free storage
// the device reports now. Storage that cannot be read shows 0 and is refused
// as a link problem. The component is looked for again: it may have gone
// while the device answered, and then nothing would be installed.
void OnFreeStorageAnswer(HWND dialog, BOOL known, DWORD freeKB)
{
    if (!s_questionOut) return;  // given up as a lost link already
    s_questionOut = FALSE;
    EnableChoices(dialog, TRUE);
    SetDlgItemInt(dialog, IDC_MEMORY_AVAILABLE, freeKB, FALSE);
    UINT available = GetDlgItemInt(dialog, IDC_MEMORY_AVAILABLE, NULL, FALSE);
    UINT needed = GetDlgItemInt(dialog, IDC_MEMORY_NEEDED, NULL, FALSE);
    if (known && needed < available) {
        if (ChosenComponentMissing(dialog)) return;
        g_serialSelected = SerialChecked(dialog) ? 1 : 0;
        EndDialog(dialog, 0);
        return;
    }
    s_cancelEndsWith = known ? kExitNoRoomOrComponent : kExitNoDevice;
    ShowError(dialog, known ? IDS_STORAGE_NOT_ENOUGH : IDS_CANNOT_CONNECT);
}

// The thread still in its call is left to the end of the process.
void EndRunOnLostLink(HWND dialog)
{
    KillTimer(dialog, kLinkWatchTimer);
    s_questionOut = FALSE;
    CeRapiUninit();
    SetRunExitCode(kExitNoDevice);
    ShowError(dialog, IDS_CANNOT_CONNECT);
    EndDialog(dialog, 1);
}

BOOL QuestionUnanswered()
{
    return s_questionOut && GetTickCount() - s_questionAskedAt >= kLinkLostAfterMs;
}

BOOL ProbeCallUnanswered()
{
    return g_probeStage == kProbeOnLink && DeviceCallUnansweredMs() >= kLinkLostAfterMs &&
           AbandonProbe();
}

void OnLinkWatch(HWND dialog)
{
    if (QuestionUnanswered() || ProbeCallUnanswered()) EndRunOnLostLink(dialog);
}

void OnSerial(HWND dialog)
{
    BOOL checked = SerialChecked(dialog);
    ShowMemoryNeeded(dialog, checked);
    EnableWindow(GetDlgItem(dialog, IDOK), checked);
}

void OnInvertSelections(HWND dialog)
{
    BOOL checked = !SerialChecked(dialog);
    SendMessageA(GetDlgItem(dialog, IDC_SERIAL), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    EnableWindow(GetDlgItem(dialog, IDOK), checked);
    ShowMemoryNeeded(dialog, checked);
}

// A Cancel after a refused OK ends the run with the refusal's reason: the
// user gave up because of it.
void OnCancel(HWND dialog)
{
    SetRunExitCode(s_cancelEndsWith);
    EndDialog(dialog, 1);
}

// Wine turns Escape, the close box and WM_CLOSE into command 2 even while
// Cancel is disabled; a disabled control's command is not the user's.
BOOL CommandFromDisabledControl(HWND dialog, int id)
{
    HWND control = GetDlgItem(dialog, id);
    return control && !IsWindowEnabled(control);
}

void OnCommand(HWND dialog, int id)
{
    if (CommandFromDisabledControl(dialog, id)) return;
    switch (id) {
    case IDOK:                  OnOk(dialog); break;
    case IDCANCEL:              OnCancel(dialog); break;
    case IDC_SERIAL:            OnSerial(dialog); break;
    case IDC_INVERT_SELECTIONS: OnInvertSelections(dialog); break;
    default:                    break;
    }
}

}  // namespace

void EnableOptionsDialog(HWND dialog)
{
    // A restore asks nothing of the component: the identified device is all it needs.
    if (g_restoreRun) {
        PostMessageA(dialog, kMsgDeviceReadyToRestore, 0, 0);
        return;
    }
    EnableChoices(dialog, TRUE);
}

INT_PTR CALLBACK OptionsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        OnInitDialog(dialog);
        return TRUE;
    case WM_COMMAND:
        OnCommand(dialog, LOWORD(wParam));
        return TRUE;
    case kMsgDeviceReadyToRestore:
        EndDialog(dialog, 0);
        return TRUE;
    case WM_TIMER:
        if (wParam != kLinkWatchTimer) return FALSE;
        OnLinkWatch(dialog);
        return TRUE;
    case WM_FREE_STORAGE_ANSWER:
        OnFreeStorageAnswer(dialog, static_cast<BOOL>(wParam), static_cast<DWORD>(lParam));
        return TRUE;
    default:
        return FALSE;
    }
}
