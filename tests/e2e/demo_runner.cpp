// The headless demo: one whole run of setup.exe worked as a person would, with
// a screenshot of each step. It prints each step as it happens and each
// picture's name and size; with --verbose also what the picture check
// measured: how the picture was taken, the close box and each text.
// Usage: demo_runner [--verbose] TREE DEVICE SCREENSHOT_FOLDER [SETUP_EXE]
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

}  // namespace

int main(int argc, char **argv)
{
    g_verbose = argc > 1 && strcmp(argv[1], "--verbose") == 0;
    if (g_verbose) {
        --argc;
        ++argv;
    }
    if (argc != 4 && argc != 5) {
        printf("usage: demo_runner [--verbose] TREE DEVICE SCREENSHOT_FOLDER [SETUP_EXE]\n");
        return 2;
    }
    std::string tree = argv[1], device = argv[2], shots = argv[3], exe = argc == 5 ? argv[4] : "";
    bool early = ShootingEarly();
    MakeFolder(shots);
    SetupRun run;
    RunSteps steps;
    steps.exe = exe;
    steps.readyMs = 30000;
    steps.warningMs = 120000;
    if (early) {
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
        if (!early) Shoot(&run, options, shots, "1-setup-options.png");
        printf("  pressing OK\n");
    };
    steps.transferShown = [&](HWND transfer) {
        if (early) ShootEarly(transfer, shots, "2-transfer.png");
        // To is filled after From, so a To that shows means both do.
        if (WaitUntil([&] { return !ControlText(transfer, IDC_TO_FIELD).empty(); }, 30000)) {
            printf("Transfer: %s -> %s\n", ControlText(transfer, IDC_FROM_FIELD).c_str(),
                   ControlText(transfer, IDC_TO_FIELD).c_str());
            if (!early) Shoot(&run, transfer, shots, "2-transfer.png");
        }
    };
    steps.error = [](const MessageBoxSeen &box) { printf("Error: %s\n", box.text.c_str()); };
    steps.warning = [&](const MessageBoxSeen &box) {
        if (early) ShootEarly(box.box, shots, "3-final-warning.png");
        printf("Final warning: %s\n", box.text.c_str());
        if (!early) Shoot(&run, box.box, shots, "3-final-warning.png");
        printf("  answering OK\n");
    };
    RunEnd end = DriveRun(&run, tree, device, steps);
    KillIfRunning(&run);
    const char *failure = !end.started      ? "setup.exe did not start"
                        : !end.optionsShown ? "no Setup Options dialog"
                        : !end.pressedOk    ? "the device was not identified"
                        : !end.errors.empty() ? "setup.exe showed an error"
                        : !end.warned       ? "no final warning"
                                            : NULL;
    if (failure) {
        printf("demo: %s\n", failure);
        return 1;
    }
    printf("setup.exe ended with exit code %lu\n", end.exitCode);
    return end.exitCode == 0 ? 0 : 1;
}
