// The headless demo: one whole run of setup.exe worked as a person would, with
// a screenshot of each step. Usage: demo_runner TREE DEVICE SCREENSHOT_FOLDER
#include <stdio.h>

#include "driver.h"
#include "resources/resource.h"
#include "screenshot.h"

namespace {

// Saves the picture and says whether its close box is drawn as on Windows.
bool Shoot(HWND window, const std::string &folder, const char *name)
{
    Picture picture;
    bool onTop = WindowOnTop(window);
    if (!CaptureWindow(window, &picture) || !SavePng(picture, folder + "\\" + name)) {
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
    printf("  %s: close box %s (%s)\n", name, cross ? "drawn as a cross" : "NOT drawn as a cross", measured.c_str());
    return cross;
}

int Fail(SetupRun *run, const char *what)
{
    printf("demo: %s\n", what);
    KillIfRunning(run);
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        printf("usage: demo_runner TREE DEVICE SCREENSHOT_FOLDER\n");
        return 2;
    }
    std::string tree = argv[1], device = argv[2], shots = argv[3];
    MakeFolder(shots);
    SetupRun run;
    if (!StartSetup(&run, tree, device)) return Fail(&run, "setup.exe did not start");

    HWND options = WaitForRunWindow(&run, kOptionsCaption);
    if (!options) return Fail(&run, "no Setup Options dialog");
    if (!WaitUntil([&] { return ControlEnabled(options, IDOK); }, 30000))
        return Fail(&run, "the device was not identified");
    Settle(options);
    printf("Setup Options: component %s KB, needed %s KB, available %s KB\n",
           ControlText(options, IDC_COMPONENT_SIZE).c_str(), ControlText(options, IDC_MEMORY_NEEDED).c_str(),
           ControlText(options, IDC_MEMORY_AVAILABLE).c_str());
    Shoot(options, shots, "1-setup-options.png");
    Press(options, IDOK);

    HWND transfer = WaitForRunWindow(&run, kTransferCaption);
    // To is filled after From, so a To that shows means both do.
    if (transfer && WaitUntil([&] { return !ControlText(transfer, IDC_TO_FIELD).empty(); }, 30000)) {
        printf("Transfer: %s -> %s\n", ControlText(transfer, IDC_FROM_FIELD).c_str(),
               ControlText(transfer, IDC_TO_FIELD).c_str());
        Shoot(transfer, shots, "2-transfer.png");
    }

    MessageBoxSeen box;
    if (!WaitForMessageBox(&run, "Warning", &box, 120000)) {
        if (WaitForMessageBox(&run, "Error", &box, 1000)) printf("Error: %s\n", box.text.c_str());
        return Fail(&run, "no final warning");
    }
    printf("Final warning: %s\n", box.text.c_str());
    Shoot(box.box, shots, "3-final-warning.png");
    AnswerMessageBox(box);
    DWORD code = WaitForExit(&run);
    printf("setup.exe ended with exit code %lu\n", code);
    return code == 0 ? 0 : 1;
}
