// The headless demo: the device's history as a user makes it, each run of
// setup.exe worked as a person would. An install of the component's first
// release, an upgrade to its second, then setup.exe /restore, which puts the
// device back as it was before the first install. It prints each step as it
// happens and, after each run, what the device holds, and keeps a copy of the
// device before the first run and after each (OUTPUT\before, after-install,
// after-upgrade, after-restore: their \Windows\ and \Temp\). Screenshots go to
// OUTPUT\screenshots: the install's three windows and the restore's question,
// Transfer dialog and final warning. It prints each picture's name and size;
// with --verbose also what the picture check measured: how the picture was
// taken, the close box and each text.
// Usage: demo_runner [--verbose] RELEASE1 RELEASE2 DEVICE OUTPUT [SETUP_EXE]
// (RELEASE2 "-": the install alone, for a test that needs one whole run)
// (SETUP_EXE: another setup.exe, such as the one beside the wire provider).
//
// With DEMO_SHOOT_EARLY=1 (for the demo's test) each screenshot is taken the
// moment its window shows, its thread held still meanwhile: a picture of a
// window that has not yet painted, which the picture check must refuse.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "driver.h"
#include "resources/resource.h"
#include "screenshot.h"

namespace {

const DWORD kPaintedMs = 20000;
const DWORD kRunMs = 120000;
const char kWarningCaption[] = "Warning";
const char kErrorCaption[] = "Error";

bool g_verbose;  // set by main from --verbose; read by the picture reports

bool ShootingEarly()
{
    const char *early = getenv("DEMO_SHOOT_EARLY");
    return early && strcmp(early, "1") == 0;
}

struct Caught {
    DWORD pid;
    const char *caption;
    HWND window;
};

BOOL CALLBACK MatchCaption(HWND window, LPARAM parameter)
{
    Caught *caught = reinterpret_cast<Caught *>(parameter);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != caught->pid || WindowText(window) != caught->caption) return TRUE;
    caught->window = window;
    return FALSE;
}

// A window of the run caught the moment it shows: found while it is still
// being made, hidden, then watched without a pause.
HWND CatchWindow(SetupRun *run, const char *caption, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    Caught caught = {run->pid, caption, NULL};
    while (!caught.window) {
        if (GetTickCount() - start >= timeoutMs) return NULL;
        EnumWindows(MatchCaption, reinterpret_cast<LPARAM>(&caught));
        if (!caught.window) Sleep(0);
    }
    while (!IsWindowVisible(caught.window)) {
        if (!IsWindow(caught.window) || GetTickCount() - start >= timeoutMs) return NULL;
    }
    return caught.window;
}

// Saves the picture and says whether its close box is drawn as on Windows and
// whether each of its texts is drawn.
bool Report(HWND window, const Picture &picture, const std::vector<ControlSeen> &controls, bool onTop,
            const std::string &folder, const char *name)
{
    if (!SavePng(picture, folder + "\\" + name)) {
        printf("  could not save %s\n", name);
        return false;
    }
    printf("  screenshot %s (%d by %d)\n", name, picture.width, picture.height);
    if (!onTop || !WindowOnTop(window)) {
        printf("  %s: another window lies over the one pictured\n", name);
        return false;
    }
    std::string measured;
    bool cross = CloseBoxShowsCross(window, picture, &measured);
    std::vector<std::string> lines;
    bool texts = TextsDrawn(picture, controls, &lines);
    if (!g_verbose) {
        if (!cross || !texts) printf("  %s fails the picture check (--verbose says why)\n", name);
        return cross && texts;
    }
    printf("  %s: close box %s (%s)\n", name, cross ? "drawn as a cross" : "NOT drawn as a cross", measured.c_str());
    std::string missing;
    for (const std::string &line : lines) {
        printf("  %s: text %s\n", name, line.c_str());
        if (line.find(": NOT drawn") != std::string::npos) missing += (missing.empty() ? "" : "; ") + line;
    }
    if (texts)
        printf("  %s: every text drawn\n", name);
    else
        printf("  %s: text NOT drawn in %s\n", name, missing.c_str());
    return cross && texts;
}

bool Shoot(SetupRun *run, HWND window, const std::string &folder, const char *name)
{
    bool onTop = WindowOnTop(window);
    Picture picture;
    std::vector<ControlSeen> controls;
    std::string how;
    if (!CapturePainted(window, run->process, kPaintedMs, &picture, &controls, &how)) {
        printf("  %s: no picture: %s\n", name, how.c_str());
        return false;
    }
    if (g_verbose) printf("  %s: %s\n", name, how.c_str());
    return Report(window, picture, controls, onTop, folder, name);
}

// Holds the window's thread while the picture is taken, and says which of
// its texts had not been painted yet.
bool ShootEarly(HWND window, const std::string &folder, const char *name)
{
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, GetWindowThreadProcessId(window, NULL));
    if (!thread || SuspendThread(thread) == static_cast<DWORD>(-1)) {
        printf("  %s: could not hold the window's thread\n", name);
        if (thread) CloseHandle(thread);
        return false;
    }
    std::vector<ControlSeen> controls = SeeControls(window);
    std::string unpainted;
    for (const ControlSeen &control : controls) {
        if (!control.text.empty() && GetUpdateRect(control.window, NULL, FALSE))
            unpainted += (unpainted.empty() ? "\"" : ", \"") + control.text + "\"";
    }
    Picture picture;
    bool captured = CaptureWindow(window, &picture);
    ResumeThread(thread);
    CloseHandle(thread);
    if (!captured) {
        printf("  could not capture %s\n", name);
        return false;
    }
    if (g_verbose) {
        if (unpainted.empty())
            printf("  %s: taken early, but every text had been painted\n", name);
        else
            printf("  %s: taken early, before these texts were painted: %s\n", name, unpainted.c_str());
    }
    return Report(window, picture, controls, true, folder, name);
}

// ---- The device -----------------------------------------------------------

const char *const kDeviceFolders[] = {"Windows", "Temp"};

// What the device's \Windows\ and \Temp\ hold, each file with its size.
void PrintDevice(const std::string &device, const char *when)
{
    printf("The device holds %s:\n", when);
    for (const char *folder : kDeviceFolders) {
        printf("  \\%s\\\n", folder);
        for (const std::string &entry : Listing(device + "\\" + folder)) {
            size_t space = entry.rfind(' ');
            if (space == std::string::npos) continue;   // a folder
            printf("    %s\t%s bytes\n", entry.substr(0, space).c_str(), entry.substr(space + 1).c_str());
        }
    }
}

void CopyFolder(const std::string &from, const std::string &to)
{
    MakeFolder(to);
    for (const std::string &entry : Listing(from)) {
        size_t space = entry.rfind(' ');
        if (space == std::string::npos) continue;
        std::string name = entry.substr(0, space);
        CopyFileA((from + "\\" + name).c_str(), (to + "\\" + name).c_str(), FALSE);
    }
}

// The device's \Windows\ and \Temp\ as they are now, kept in `copy`.
void KeepDevice(const std::string &device, const std::string &copy)
{
    RemoveTree(copy);
    for (const char *folder : kDeviceFolders) CopyFolder(device + "\\" + folder, copy + "\\" + folder);
}

// ---- The runs -------------------------------------------------------------

// Why a run failed, or NULL.
const char *FailureOf(const RunEnd &end)
{
    return !end.started           ? "setup.exe did not start"
           : !end.optionsShown    ? "no Setup Options dialog"
           : !end.pressedOk       ? "the device was not identified"
           : !end.errors.empty()  ? "setup.exe showed an error"
           : !end.warned          ? "no final warning"
           : end.exitCode != 0    ? "setup.exe did not end well"
                                  : NULL;
}

// One install worked as a person would: OK, then the final warning answered.
// With `shots` each of its three windows is pictured there.
bool Install(const std::string &tree, const std::string &device, const std::string &exe, const std::string &shots)
{
    bool early = ShootingEarly();
    bool pictured = !shots.empty();
    SetupRun run;
    RunSteps steps;
    steps.exe = exe;
    steps.readyMs = 30000;
    steps.warningMs = kRunMs;
    if (early && pictured) {
        steps.catchWindow = [](SetupRun *run, const std::string &caption, DWORD timeoutMs) {
            return CatchWindow(run, caption.c_str(), timeoutMs);
        };
        steps.optionsShown = [&](HWND options) { ShootEarly(options, shots, "1-setup-options.png"); };
    }
    steps.optionsReady = [&](HWND options) {
        Settle(options);
        printf("Setup Options: component %s KB, needed %s KB, available %s KB\n",
               ControlText(options, IDC_COMPONENT_SIZE).c_str(), ControlText(options, IDC_MEMORY_NEEDED).c_str(),
               ControlText(options, IDC_MEMORY_AVAILABLE).c_str());
        if (pictured && !early) Shoot(&run, options, shots, "1-setup-options.png");
        printf("  pressing OK\n");
    };
    steps.transferShown = [&](HWND transfer) {
        if (pictured && early) ShootEarly(transfer, shots, "2-transfer.png");
        // To is filled after From, so a To that shows means both do.
        if (WaitUntil([&] { return !ControlText(transfer, IDC_TO_FIELD).empty(); }, 30000)) {
            printf("Transfer: %s -> %s\n", ControlText(transfer, IDC_FROM_FIELD).c_str(),
                   ControlText(transfer, IDC_TO_FIELD).c_str());
            if (pictured && !early) Shoot(&run, transfer, shots, "2-transfer.png");
        }
    };
    steps.error = [](const MessageBoxSeen &box) { printf("Error: %s\n", box.text.c_str()); };
    steps.warning = [&](const MessageBoxSeen &box) {
        if (pictured && early) ShootEarly(box.box, shots, "3-final-warning.png");
        printf("Final warning: %s\n", box.text.c_str());
        if (pictured && !early) Shoot(&run, box.box, shots, "3-final-warning.png");
        printf("  answering OK\n");
    };
    RunEnd end = DriveRun(&run, tree, device, steps);
    KillIfRunning(&run);
    const char *failure = FailureOf(end);
    if (failure) printf("demo: %s\n", failure);
    return !failure;
}

// A window of the run with this caption once it shows, or NULL when an error
// shows, the run ends or the time runs out first; `instead` (when given) ends
// the wait too. Early pictures catch it the moment it shows.
HWND AwaitRestoreWindow(SetupRun *run, const char *caption, DWORD timeoutMs, const char *instead = NULL)
{
    if (ShootingEarly() && !instead) return CatchWindow(run, caption, timeoutMs);
    HWND found = NULL;
    WaitUntil([&] {
        return (found = FindRunWindow(run, caption)) != NULL || (instead && FindRunWindow(run, instead)) ||
               FindRunWindow(run, kErrorCaption) || WaitForSingleObject(run->process, 0) == WAIT_OBJECT_0;
    }, timeoutMs);
    return found;
}

void Photograph(SetupRun *run, HWND window, const std::string &shots, const char *name)
{
    if (ShootingEarly())
        ShootEarly(window, shots, name);
    else
        Shoot(run, window, shots, name);
}

// The run's next box captioned Warning, read, printed after `label` and
// pictured; false when none came.
bool SeeBox(SetupRun *run, DWORD timeoutMs, const char *label, const std::string &shots, const char *name,
            MessageBoxSeen *seen)
{
    HWND box = AwaitRestoreWindow(run, kWarningCaption, timeoutMs);
    if (!box) return false;
    ReadMessageBox(box, seen);
    printf("%s: %s\n", label, seen->text.c_str());
    Photograph(run, box, shots, name);
    return true;
}

// setup.exe /restore worked as a person would: its question pictured and
// answered Yes, its Transfer dialog pictured as it puts a file back, its
// final warning pictured and answered.
bool Restore(const std::string &tree, const std::string &device, const std::string &exe, const std::string &shots)
{
    SetupRun run;
    if (!StartSetup(&run, tree, device, exe, "/restore")) {
        printf("demo: setup.exe did not start\n");
        return false;
    }
    const char *failure = NULL;
    MessageBoxSeen question, warning;
    if (!SeeBox(&run, kAppearMs * 2, "Question", shots, "4-restore-question.png", &question)) {
        failure = "no question whether to put the device back";
    } else {
        printf("  answering Yes\n");
        PostMessageA(question.box, WM_COMMAND, IDYES, 0);
        if (!WaitUntil([&] { return !IsWindow(question.box); }, 10000)) failure = "the question did not go";
    }
    // The Transfer dialog may open and close between two looks: the final
    // warning that comes first ends the wait for it.
    HWND transfer = failure ? NULL : AwaitRestoreWindow(&run, kTransferCaption, kAppearMs, kWarningCaption);
    if (transfer) {
        if (ShootingEarly()) ShootEarly(transfer, shots, "5-restore-transfer.png");
        // Pictured as it puts a file back, its From field naming the backup
        // (a file the component added is deleted with an empty From); To is
        // filled after From.
        if (WaitUntil([&] {
                return !IsWindow(transfer) || (!ControlText(transfer, IDC_FROM_FIELD).empty() &&
                                               !ControlText(transfer, IDC_TO_FIELD).empty());
            }, 30000) && IsWindow(transfer)) {
            printf("Restore: %s -> %s\n", ControlText(transfer, IDC_FROM_FIELD).c_str(),
                   ControlText(transfer, IDC_TO_FIELD).c_str());
            if (!ShootingEarly()) Shoot(&run, transfer, shots, "5-restore-transfer.png");
        }
    }
    if (!failure) {
        if (!SeeBox(&run, kRunMs, "Final warning", shots, "6-restore-final-warning.png", &warning)) {
            failure = "no final warning";
        } else {
            printf("  answering OK\n");
            AnswerMessageBox(warning);
        }
    }
    MessageBoxSeen error;
    if (WaitForMessageBox(&run, kErrorCaption, &error, 0)) {
        printf("Error: %s\n", error.text.c_str());
        failure = "setup.exe showed an error";
        AnswerMessageBox(error);
    }
    DWORD code = WaitForExit(&run);
    KillIfRunning(&run);
    if (!failure && !transfer) failure = "no Transfer dialog";
    if (!failure && code != 0) failure = "setup.exe did not end well";
    if (failure) printf("demo: %s\n", failure);
    return !failure;
}

}  // namespace

int main(int argc, char **argv)
{
    g_verbose = argc > 1 && strcmp(argv[1], "--verbose") == 0;
    if (g_verbose) {
        --argc;
        ++argv;
    }
    if (argc != 5 && argc != 6) {
        printf("usage: demo_runner [--verbose] RELEASE1 RELEASE2 DEVICE OUTPUT [SETUP_EXE]\n"
               "       (RELEASE2 \"-\": the install alone)\n");
        return 2;
    }
    std::string first = argv[1], second = argv[2], device = argv[3], output = argv[4];
    std::string exe = argc == 6 ? argv[5] : "";
    std::string shots = output + "\\screenshots";
    MakeFolder(shots);
    KeepDevice(device, output + "\\before");

    printf("1. Install: the component's first release, from %s\n", first.c_str());
    if (!Install(first, device, exe, shots)) return 1;
    PrintDevice(device, "after the install");
    KeepDevice(device, output + "\\after-install");
    if (second == "-") return 0;

    printf("\n2. Upgrade: the component's second release, from %s\n", second.c_str());
    if (!Install(second, device, exe, "")) return 1;
    PrintDevice(device, "after the upgrade");
    KeepDevice(device, output + "\\after-upgrade");

    printf("\n3. Restore: setup.exe /restore puts the device back as before the first install\n");
    if (!Restore(second, device, exe, shots)) return 1;
    PrintDevice(device, "after the restore");
    KeepDevice(device, output + "\\after-restore");
    return 0;
}
