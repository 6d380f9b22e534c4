/*
 * Starts a setup process and steers it from outside through its window handles, process id and
 * process handle. Lookups enumerate the top-level windows, keep those of the run's pid and, when
 * searching by caption, also record each visible caption in the SetupRun, so waiting doubles as
 * logging. Actions are mostly posted messages that return at once, so callers poll for the effect.
 * DriveRun chains the stages from start to exit code and fills a RunEnd as each is reached;
 * StartSetup or StartSetupW must have succeeded before the waits can work.
 */
#include "driver.h"

#include "resources/resource.h"

#include <vector>

namespace {

// One scan's query and answer, handed to MatchWindow through the LPARAM. A non-empty className
// selects the search by class, and caption is then ignored.
struct Search {
    SetupRun *run;
    std::string caption;
    std::string className;
    HWND found;
};

// Returning TRUE continues the enumeration and FALSE stops it. Only a class match stops early.
BOOL CALLBACK MatchWindow(HWND window, LPARAM parameter)
{
    Search *search = reinterpret_cast<Search *>(parameter);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != search->run->pid) return TRUE;
    if (!search->className.empty()) {
        char name[64] = {};
        GetClassNameA(window, name, sizeof(name));
        if (search->className == name) {
            search->found = window;
            return FALSE;
        }
        return TRUE;
    }
    // Visibility matters only to the caption search; the class search above also finds hidden
    // windows.
    if (!IsWindowVisible(window)) return TRUE;
    std::string caption = WindowText(window);
    // Noted before the comparison, and the enumeration goes on after a match, so one scan records
    // every visible window of the run. The first match is the one kept.
    search->run->captionsSeen.insert(caption);
    if (!search->caption.empty() && caption == search->caption && !search->found) search->found = window;
    return TRUE;
}

HWND Scan(SetupRun *run, const std::string &caption, const std::string &className)
{
    Search search = {run, caption, className, NULL};
    // EnumWindows returns only after the last callback, so a local Search can be passed by
    // address.
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace

bool StartSetup(SetupRun *run, const std::string &tree, const std::string &device,
                const std::string &exe, const std::string &arguments)
{
    return StartSetupW(run, Wide(tree), device, exe, arguments);
}

bool StartSetupW(SetupRun *run, const std::wstring &tree, const std::string &device,
                 const std::string &exe, const std::string &arguments)
{
    std::string program = exe.empty() ? ProgramFolder() + "setup.exe" : exe;
    UseDevice(device);
    // The quotes keep a program path with spaces as one argument: C:\a b\setup.exe with /x becomes
    // "C:\a b\setup.exe" /x.
    std::wstring commandLine =
        L"\"" + Wide(program) + L"\"" + (arguments.empty() ? L"" : L" " + Wide(arguments));
    // CreateProcessW may write to its command line, so it gets a writable copy. The iterators
    // leave out the terminator, hence the push_back.
    std::vector<WCHAR> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(Wide(program).c_str(), line.data(), NULL, NULL, FALSE, CREATE_SUSPENDED,
                        NULL, tree.c_str(), &startup, &info))
        return false;
    // Every run ends with this test program: a run left behind would hold the
    // one-run lock against every later test.
    AssignProcessToJobObject(JobOfThisTestProgram(), info.hProcess);
    // Resumed only now, so that the program runs none of its code before it is assigned to the
    // job.
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    // The run keeps this handle until KillIfRunning closes it. While it is open, Windows cannot
    // give the pid to another process, which MatchWindow relies on.
    run->process = info.hProcess;
    run->pid = info.dwProcessId;
    run->captionsSeen.clear();
    return true;
}

bool KillIfRunning(SetupRun *run)
{
    if (!run->process) return false;
    // A zero time-out only polls: WAIT_TIMEOUT means the process has not ended.
    bool running = WaitForSingleObject(run->process, 0) == WAIT_TIMEOUT;
    if (running) {
        TerminateProcess(run->process, 99);
        // TerminateProcess returns before the process is gone, so its end is awaited, for ten
        // seconds at most.
        WaitForSingleObject(run->process, 10000);
    }
    CloseHandle(run->process);
    // With the handle cleared, a second call returns false instead of closing it twice.
    run->process = NULL;
    return running;
}

// An empty caption matches no window, but the scan still records the captions it sees.
HWND FindRunWindow(SetupRun *run, const std::string &caption)
{
    return Scan(run, caption, "");
}

HWND WaitForRunWindow(SetupRun *run, const std::string &caption, DWORD timeoutMs)
{
    HWND found = NULL;
    WaitUntil([&] { return (found = FindRunWindow(run, caption)) != NULL; }, timeoutMs);
    return found;
}

HWND FindRunWindowOfClass(SetupRun *run, const std::string &className)
{
    return Scan(run, "", className);
}

std::string WindowText(HWND window)
{
    // Text beyond 1023 bytes is cut off, and a failed read leaves the empty string.
    char text[1024] = {};
    GetWindowTextA(window, text, sizeof(text));
    return text;
}

std::wstring WindowTextW(HWND window)
{
    WCHAR text[1024] = {};
    GetWindowTextW(window, text, 1024);
    return text;
}

std::string ControlText(HWND dialog, int id)
{
    return WindowText(GetDlgItem(dialog, id));
}

bool ControlEnabled(HWND dialog, int id)
{
    return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE;
}

bool Checked(HWND dialog, int id)
{
    DWORD_PTR state = 0;
    // Sent with a five-second limit so that a hung dialog cannot block the test. With no answer,
    // state keeps its initial 0 and the box counts as unchecked.
    SendMessageTimeoutA(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, &state);
    return state == BST_CHECKED;
}

RECT WindowRect(HWND window)
{
    RECT rect = {};
    GetWindowRect(window, &rect);
    return rect;
}

void Press(HWND dialog, int id)
{
    // Posted rather than sent: a click that opens a modal box would otherwise hold the caller
    // until that box closed.
    PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

void PressEscape(HWND dialog)
{
    // The low word is the repeat count 1 and the next byte Escape's scan code 1. The key-up adds
    // the top two bits, for a key that was down and is being released.
    PostMessageA(dialog, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    PostMessageA(dialog, WM_KEYUP, VK_ESCAPE, 0xC0010001);
}

void PressCloseBox(HWND dialog)
{
    PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
}

HWND FocusOf(HWND dialog)
{
    // GetFocus would see only the calling thread's focus; this asks about the dialog's thread. The
    // call fails unless cbSize is set.
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(dialog, NULL), &info)) return NULL;
    return info.hwndFocus;
}

void PressKey(HWND dialog, WORD key)
{
    HWND focus = FocusOf(dialog);
    HWND target = focus ? focus : dialog;
    // For Tab, scan code 0x0F gives 0x000F0001 for the key-down and 0xC00F0001 for the key-up.
    LPARAM scan = static_cast<LPARAM>(MapVirtualKeyA(key, MAPVK_VK_TO_VSC)) << 16;
    PostMessageA(target, WM_KEYDOWN, key, scan | 1);
    PostMessageA(target, WM_KEYUP, key, scan | 0xC0000001);
}

// Messages posted to one thread are handled in order: once a highlight posted
// to the Cancel button shows, everything posted before it was handled.
bool Settle(HWND dialog)
{
    HWND cancel = GetDlgItem(dialog, IDCANCEL);
    auto pushed = [cancel] {
        DWORD_PTR state = 0;
        // A sent message can overtake posted ones, so getting an answer proves nothing about the
        // queue; only the pushed state set by the posted BM_SETSTATE does.
        SendMessageTimeoutA(cancel, BM_GETSTATE, 0, 0, SMTO_ABORTIFHUNG, 5000, &state);
        return (state & BST_PUSHED) != 0;
    };
    PostMessageA(cancel, BM_SETSTATE, TRUE, 0);
    bool handled = WaitUntil(pushed, 10000);
    // Posted even after a time-out, so that the button does not stay highlighted.
    PostMessageA(cancel, BM_SETSTATE, FALSE, 0);
    return handled && WaitUntil([&] { return !pushed(); }, 10000);
}

void ReadMessageBox(HWND box, MessageBoxSeen *seen)
{
    seen->box = box;
    seen->owner = GetWindow(box, GW_OWNER);
    seen->caption = WindowText(box);
    seen->text = ControlText(box, 0xFFFF);
}

bool WaitForMessageBox(SetupRun *run, const std::string &caption, MessageBoxSeen *seen,
                       DWORD timeoutMs)
{
    HWND box = WaitForRunWindow(run, caption, timeoutMs);
    if (!box) return false;
    ReadMessageBox(box, seen);
    return true;
}

bool AnswerMessageBox(const MessageBoxSeen &seen)
{
    PostMessageA(seen.box, WM_COMMAND, IDOK, 0);
    // A box that is hidden but not yet destroyed counts as gone.
    return WaitUntil([&] { return !IsWindow(seen.box) || !IsWindowVisible(seen.box); }, 10000);
}

DWORD WaitForExit(SetupRun *run, DWORD timeoutMs)
{
    bool ended = WaitUntil([&] {
        // Called only for its side effect of recording captions; the empty caption finds nothing.
        FindRunWindow(run, "");
        return WaitForSingleObject(run->process, 0) == WAIT_OBJECT_0;
    }, timeoutMs);
    if (!ended) {
        // This also closes the handle, so the exit code 99 given by the termination is never
        // reported; the caller gets STILL_ACTIVE.
        KillIfRunning(run);
        return STILL_ACTIVE;
    }
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(run->process, &code);
    return code;
}

namespace {

bool Ended(SetupRun *run)
{
    return WaitForSingleObject(run->process, 0) == WAIT_OBJECT_0;
}

// An error message of the run, if one shows: noted, shown to the hook and
// answered; after OK, a Setup Options dialog still open cannot go on and is
// cancelled.
void AnswerAnyError(SetupRun *run, const RunSteps &steps, RunEnd *end)
{
    MessageBoxSeen box;
    if (!WaitForMessageBox(run, kErrorCaption, &box, 0)) return;
    HWND options = FindRunWindow(run, kOptionsCaption);
    end->errors.push_back(box.text);
    if (steps.error) steps.error(box);
    AnswerMessageBox(box);
    // Before OK was pressed, the error is answered but the dialog is left open.
    if (options && end->pressedOk) Press(options, IDCANCEL);
}

// Waits until `condition` holds, answering error messages meanwhile; false
// when the run ended or the time ran out first.
bool AwaitAnswering(SetupRun *run, const RunSteps &steps, RunEnd *end,
                    const std::function<bool()> &condition, DWORD timeoutMs)
{
    // Kept apart from WaitUntil's result, because the poll also stops when the run has ended. The
    // condition is tested first, so it wins if both hold in the same pass.
    bool met = false;
    WaitUntil([&] {
        if ((met = condition())) return true;
        AnswerAnyError(run, steps, end);
        return Ended(run);
    }, timeoutMs);
    return met;
}

// A window of the run, or NULL when it did not come, or `instead` came first.
HWND AwaitWindow(SetupRun *run, const RunSteps &steps, RunEnd *end, const std::string &caption,
                 DWORD timeoutMs, const std::string &instead = "")
{
    // With this hook, `instead` is ignored and no error messages are answered here; both become
    // the hook's concern.
    if (steps.catchWindow) return steps.catchWindow(run, caption, timeoutMs);
    HWND found = NULL;
    AwaitAnswering(run, steps, end, [&] {
        found = FindRunWindow(run, caption);
        // If only `instead` shows, the wait ends with found still NULL, which tells the caller
        // that the awaited window was missed.
        return found || (!instead.empty() && FindRunWindow(run, instead));
    }, timeoutMs);
    return found;
}

// From OK to the final warning answered. The Transfer dialog may open and
// close between two looks: a warning that comes first ends the wait for it.
void DriveFromOk(SetupRun *run, const RunSteps &steps, RunEnd *end)
{
    HWND transfer = AwaitWindow(run, steps, end, kTransferCaption, kAppearMs, kWarningCaption);
    if (transfer) {
        end->transferShown = true;
        if (steps.transferShown) steps.transferShown(transfer);
    }
    // If the warning cut short the wait above, it is still open and is found here.
    HWND warning = AwaitWindow(run, steps, end, kWarningCaption, steps.warningMs);
    if (!warning) return;
    MessageBoxSeen box;
    ReadMessageBox(warning, &box);
    end->warning = box.text;
    if (steps.warning) steps.warning(box);
    end->warned = AnswerMessageBox(box);
}

}  // namespace

RunEnd DriveRun(SetupRun *run, const std::string &tree, const std::string &device,
                const RunSteps &steps)
{
    RunEnd end;
    // A failed start returns the defaults: started false and exitCode STILL_ACTIVE.
    if (!StartSetup(run, tree, device, steps.exe)) return end;
    end.started = true;
    HWND options = AwaitWindow(run, steps, &end, kOptionsCaption, kAppearMs);
    if (options) {
        end.optionsShown = true;
        if (steps.optionsShown) steps.optionsShown(options);
        // The Serial box is the last control the probe enables.
        if (AwaitAnswering(run, steps, &end, [&] { return ControlEnabled(options, IDC_SERIAL); },
                           steps.readyMs)) {
            if (steps.optionsReady) steps.optionsReady(options);
            Press(options, IDOK);
            // Must be set before DriveFromOk starts polling, since AnswerAnyError cancels the
            // dialog only when it is true.
            end.pressedOk = true;
            DriveFromOk(run, steps, &end);
        }
    }
    // Reached after every successful start, even when a stage was missed. A run that is stuck is
    // then terminated once kExitMs has passed.
    end.exitCode = WaitForExit(run);
    return end;
}

void AddComponentFile(const std::string &tree, const std::string &language,
                      const std::string &name, const std::string &bytes)
{
    std::string folder = tree + "\\" + language + "\\Serial";
    MakeFolder(folder);
    WriteBytes(folder + "\\" + name, bytes);
}

bool SawHungCall(const std::string &device)
{
    // One hung call anywhere in the log is enough; an empty log gives false.
    for (const Call &call : ReadCallLog(device))
        if (call.result == "hung") return true;
    return false;
}
