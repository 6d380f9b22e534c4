// Drives the real setup.exe as a user would: starts it in a component tree
// with an emulated device, finds its windows, reads them, presses buttons and
// answers message boxes. Every wait is bounded; a run still going when its
// test ends is terminated.
#ifndef TESTS_E2E_DRIVER_H
#define TESTS_E2E_DRIVER_H

#include <windows.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/catalogue.h"
#include "tests/support/test_support.h"
#include "ui/window.h"

// The captions the run's windows take from the catalogue.
const char *const kOptionsCaption = TextOf(IDS_OPTIONS_CAPTION);
const char *const kTransferCaption = TextOf(IDS_TRANSFER_CAPTION);
const char *const kErrorCaption = TextOf(IDS_ERROR);
const char *const kWarningCaption = TextOf(IDS_WARNING);
const DWORD kAppearMs = 30000;     // a window of a starting program under Wine
const DWORD kExitMs = 30000;

struct SetupRun {
    HANDLE process = NULL;
    DWORD pid = 0;
    std::set<std::string> captionsSeen;   // every visible window of the run, by caption
};

// Starts `exe` (setup.exe beside the tests by default) with `tree` as its
// current folder and `device` as the emulator's device folder.
bool StartSetup(SetupRun *run, const std::string &tree, const std::string &device,
                const std::string &exe = "", const std::string &arguments = "");
// The same with a current folder whose name the code page may not hold.
bool StartSetupW(SetupRun *run, const std::wstring &tree, const std::string &device,
                 const std::string &exe = "", const std::string &arguments = "");
// Ends a run that is still going; returns whether it had to.
bool KillIfRunning(SetupRun *run);

// A visible top-level window of the run with this caption, or NULL.
HWND FindRunWindow(SetupRun *run, const std::string &caption);
HWND WaitForRunWindow(SetupRun *run, const std::string &caption, DWORD timeoutMs = kAppearMs);
HWND FindRunWindowOfClass(SetupRun *run, const std::string &className);

std::string WindowText(HWND window);
std::wstring WindowTextW(HWND window);
std::string ControlText(HWND dialog, int id);
bool ControlEnabled(HWND dialog, int id);
bool Checked(HWND dialog, int id);
RECT WindowRect(HWND window);

// A user's actions on the run's windows.
void Press(HWND dialog, int id);
void PressEscape(HWND dialog);
void PressCloseBox(HWND dialog);
// A key pressed and let go where the keyboard's focus is, through the
// dialog's own keyboard handling (Tab, Space).
void PressKey(HWND dialog, WORD key);
// The control of the dialog's thread that has the keyboard focus, or NULL.
HWND FocusOf(HWND dialog);
// Waits until every message posted to the dialog before this call was handled.
bool Settle(HWND dialog);

struct MessageBoxSeen {
    HWND box = NULL;
    HWND owner = NULL;
    std::string caption;
    std::string text;
};
// Reads a message box that shows.
void ReadMessageBox(HWND box, MessageBoxSeen *seen);
// Waits for a message box with this caption, reads it, and leaves it open.
bool WaitForMessageBox(SetupRun *run, const std::string &caption, MessageBoxSeen *seen,
                       DWORD timeoutMs = kAppearMs);
// Presses the box's OK and waits for it to go.
bool AnswerMessageBox(const MessageBoxSeen &seen);

// Waits for the run to end, noting every window it shows meanwhile; returns
// its exit code, or STILL_ACTIVE after terminating a run that did not end.
DWORD WaitForExit(SetupRun *run, DWORD timeoutMs = kExitMs);
// setup.exe's exit code for an ending, as the process reports it.
constexpr DWORD ExitCode(RunExitCode code) { return static_cast<DWORD>(code); }

// What differs between the drivers of a whole run, each step's hook called
// before the driver's own action on that window; an empty hook does nothing.
struct RunSteps {
    // How each of the three windows of the run is awaited; by default the
    // driver polls, answering every error message meanwhile.
    std::function<HWND(SetupRun *run, const std::string &caption, DWORD timeoutMs)> catchWindow;
    std::function<void(HWND options)> optionsShown;
    std::function<void(HWND options)> optionsReady;      // the probe done, before OK is pressed
    std::function<void(HWND transfer)> transferShown;
    std::function<void(const MessageBoxSeen &box)> error;      // before it is answered
    std::function<void(const MessageBoxSeen &box)> warning;    // the final warning, before it is answered
    std::string exe;            // the setup.exe to start; empty: the one beside the tests
    DWORD readyMs = 40000;      // from the dialog to the probe's end
    DWORD warningMs = 90000;    // from OK to the final warning
};

struct RunEnd {
    bool started = false;
    bool optionsShown = false;
    bool pressedOk = false;
    bool transferShown = false;
    bool warned = false;                 // the final warning was answered
    std::string warning;                 // its text
    std::vector<std::string> errors;     // the texts of the error messages, in order
    DWORD exitCode = STILL_ACTIVE;
};

// Takes one run of setup.exe from its start to its end as a user would: waits
// for the Setup Options dialog and for the probe to enable it, presses OK,
// answers every error message and the final warning, and waits for the exit.
// An error while the dialog stays open after OK is answered with Cancel.
RunEnd DriveRun(SetupRun *run, const std::string &tree, const std::string &device,
                const RunSteps &steps = RunSteps());

// Whether the emulator has logged a call that never returns.
bool SawHungCall(const std::string &device);

// A component tree: <tree>\<language>\Serial\<name> for each file given.
void AddComponentFile(const std::string &tree, const std::string &language,
                      const std::string &name, const std::string &bytes);

#endif
