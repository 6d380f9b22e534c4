// One emulated device kept across many runs, in process: the device's own
// files, the component's releases, a run of the copy or the restore (whole,
// cut, cancelled or failing at call k) and what the run ends by telling the
// user.
#ifndef TESTS_HISTORY_HISTORY_FIXTURE_H
#define TESTS_HISTORY_HISTORY_FIXTURE_H

#include <windows.h>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

// The journal setup keeps on the device.
extern const char kJournalFile[];

// A release of the component: the folder it is started in holds
// <language>\Serial\ with these files.
struct Release {
    std::string name;            // as the tests' messages call it: "v1", "v2", "German"
    std::string language;        // the language folder
    std::string assetLanguage;   // what the device's asset record says then
    std::vector<std::pair<std::string, std::string>> files;   // name, bytes
    std::string tree;            // the folder the run is started in
};

enum StepKind { kInstall, kRestore };
enum StepFault {
    kWhole,      // nothing goes wrong
    kCutAt,      // the link drops after call k (drop_after_calls = k)
    kCancelAt,   // the user presses Cancel as call k returns (pause_at_call = k)
    kFailAt,     // call k fails, the link stays (fail_calls = k)
    kLiedTo,     // the device lies (the run's profile says how): it need not succeed
};
struct Step {
    StepKind kind;
    int release;        // the release installed, or the folder a restore is started in
    StepFault fault;
    DWORD k;
};
std::string StepText(const Step &step, const std::vector<Release> &releases);

// What the run tells the user once the Transfer dialog has ended.
enum Ending {
    kEndsQuietly,        // nothing
    kEndsWithReset,      // press RESET (after the count of failed files, if any)
    kEndsIncomplete,     // the copy of a file is incomplete: run setup again
    kEndsCancelled,      // cancelled after a change: run setup again, or restore
    kEndsUnreadRecord,   // the journal could not be read: nothing changed
    kEndsNoRecord,       // restore: no record of an installation
    kEndsRestoreUnfinished,   // restore: not every file is back, restore again
};
const char *EndingText(Ending ending);

struct Outcome {
    bool ended = false;          // the worker ended within its time
    Ending ending = kEndsQuietly;
    std::string incompleteFile;  // the device path 11024 names
    long failedFiles = 0;
    long changedSince = 0;       // restore: files left as they are because they changed
    DWORD calls = 0;             // the device calls the run made
    std::vector<Call> log;       // and their lines in the call log
    // The component path whose change was in flight when the link was lost:
    // the device may or may not have made it (over the wire its answer can be
    // lost), so the run cannot know and may name the path incomplete.
    std::string changeInFlight;
};

// Every file and folder below the device's \Windows and \Temp, by device path
// (a folder's path ends in a backslash and holds no bytes).
typedef std::map<std::string, std::string> DeviceImage;
// The image without the journal.
DeviceImage WithoutJournal(DeviceImage image);

class HistoryDevice {
public:
    // The device's own \Windows\serial.dll F (40960 bytes), \Windows\serialui.dll
    // G and \Windows\untouched.dll, and with `olderFileInTemp` a file of its own
    // at \Temp\serial.dll; the releases v1, v2 (and a file only it has) and German.
    HistoryDevice(const std::string &folder, bool olderFileInTemp);

    const std::vector<Release> &Releases() const { return releases_; }
    const std::string &Folder() const { return device_; }
    std::string Host(const std::string &devicePath) const { return device_ + devicePath; }
    DeviceImage Image() const;
    // Makes \Windows and \Temp hold exactly this image.
    void SetImage(const DeviceImage &image);

    // One run on its own connection, with `profile` lines added to the step's own.
    Outcome Run(const Step &step, const std::string &profile = "");

private:
    std::string device_;
    std::vector<Release> releases_;
    int runs_ = 0;
};

// The device paths of every release's files, and the bytes a path is known to
// hold whole: the device's own file there, any release's file of that name.
class HistoryOracle {
public:
    HistoryOracle(const DeviceImage &factory, const std::vector<Release> &releases);

    // The guarantees after a step, given the device before and after it: every
    // original whole somewhere, \Temp\ never robbed by an install, each
    // component path as it was or as the step meant it, and the run's last
    // message true. Failure explains every guarantee broken.
    testing::AssertionResult Check(const Step &step, const DeviceImage &before, const DeviceImage &after,
                                   const Outcome &outcome);
    // The device exactly as before the first install: \Windows\, \Temp\, no journal.
    testing::AssertionResult AsBeforeTheFirstInstall(const DeviceImage &image) const;

    // What the bytes are, for messages: "F", "v2 serialui.dll", "20480 bytes of v1 serial.dll"...
    std::string Name(const std::string &path, const std::string &bytes) const;
    std::string Show(const DeviceImage &image) const;
    const std::vector<std::string> &ComponentPaths() const { return paths_; }
    const DeviceImage &Factory() const { return factory_; }

private:
    bool Whole(const std::string &path, const std::string &bytes) const;
    std::string Target(const Step &step, const std::string &path, const DeviceImage &before, bool *present) const;

    DeviceImage factory_;
    std::vector<Release> releases_;
    std::vector<std::string> paths_;
    // What each path last held whole: a file (its bytes), or none. A path
    // meant to hold a file that holds none has lost it.
    std::map<std::string, bool> settled_;
    std::map<std::string, std::string> settledBytes_;
};

// A device and its oracle: each run checked as it is made.
class CheckedHistory {
public:
    CheckedHistory(const std::string &folder, bool olderFileInTemp);
    // The device as `image` has it before the first run the oracle sees.
    CheckedHistory(const std::string &folder, const DeviceImage &image);
    // Runs and checks the step (a failure is reported, naming the runs so
    // far); false once a guarantee is broken.
    bool Run(const Step &step, const std::string &profile = "", Outcome *outcome = nullptr);

    HistoryDevice device;
    HistoryOracle oracle;
    std::string runs;   // what was run, for the messages
};

#endif
