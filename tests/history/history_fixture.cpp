#include <gtest/gtest.h>

#include "history_fixture.h"

#include "journal_reader.h"

#include "platform/rapi_abi.h"
#include "resources/resource.h"
#include "tests/support/test_support.h"
#include "transfer/journal.h"
#include "transfer/transfer_worker.h"

#include <algorithm>
#include <set>
#include <sstream>

const char kJournalFile[] = "\\Temp\\vdxSetup.dat";

namespace {

const DWORD kRunTimeoutMs = 60000;
const int kLanguageFolderRoom = 32;   // g_szLanguageFolder

bool IsFolderPath(const std::string &path) { return !path.empty() && path.back() == '\\'; }
bool InTemp(const std::string &path) { return path.compare(0, 6, "\\Temp\\") == 0; }
bool SamePathText(const std::string &a, const std::string &b) { return lstrcmpiA(a.c_str(), b.c_str()) == 0; }

void AddFolderToImage(const std::string &host, const std::string &devicePath, DeviceImage *image)
{
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(LongPathOf(host + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = Narrow(entry.cFileName);
        if (name == "." || name == "..") continue;
        std::string path = devicePath + "\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            (*image)[path + "\\"] = "";
            AddFolderToImage(host + "\\" + name, path, image);
        } else {
            (*image)[path] = ReadBytes(host + "\\" + name);
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

// The Transfer dialog's stand-in: its From and To fields, on this thread.
HWND MakeTransferDialogStandIn()
{
    HWND dialog = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 100, 100, NULL, NULL, NULL, NULL);
    CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 10, 10, dialog, reinterpret_cast<HMENU>(IDC_FROM_FIELD),
                    NULL, NULL);
    CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 10, 10, dialog, reinterpret_cast<HMENU>(IDC_TO_FIELD),
                    NULL, NULL);
    return dialog;
}

// Pumps this thread's messages (the worker's field updates and its closing
// message) until the worker ends; at the device's pause, presses Cancel and
// lets the device go on.
bool RunToTheEnd(HANDLE worker, const DevicePause &pause, volatile LONG *cancelRequested)
{
    DWORD start = GetTickCount();
    for (;;) {
        HANDLE waits[2] = {worker, pause.reached};
        DWORD count = pause.reached ? 2 : 1;
        DWORD woke = MsgWaitForMultipleObjects(count, waits, FALSE, 1000, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) return true;
        if (count == 2 && woke == WAIT_OBJECT_0 + 1) {
            InterlockedExchange(cancelRequested, 1);
            SetEvent(pause.answered);
        }
        MSG message;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        if (GetTickCount() - start > kRunTimeoutMs) return false;
    }
}

// The program's logic loaded afresh (setuprun.dll beside the test program):
// what a run reads and writes, found by name.
struct SetupRun {
    HMODULE module = NULL;
    HRESULT (*rapiInitEx)(RAPIINIT *) = nullptr;
    HRESULT (*rapiUninit)() = nullptr;
    LPTHREAD_START_ROUTINE transferWorker = nullptr;
    LPTHREAD_START_ROUTINE restoreWorker = nullptr;
    TransferEnding (*endingOfTransfer)() = nullptr;
    const char *(*incompleteDeviceFile)() = nullptr;
    void (*readDeviceJournal)(BOOL) = nullptr;
    BOOL (*deleteDeviceJournal)() = nullptr;
    DeviceJournal *journal = nullptr;
    BOOL *restoreRun = nullptr;
    volatile LONG *changedSinceCount = nullptr;
    HWND *transferDialog = nullptr;
    volatile LONG *cancelRequested = nullptr;
    volatile LONG *serialSelected = nullptr;
    char *languageFolder = nullptr;
    volatile LONG *failedFileCount = nullptr;
    volatile LONG *transferDone = nullptr;

    template <typename T> bool Find(void *(*symbol)(const char *), const char *name, T *field)
    {
        *field = reinterpret_cast<T>(symbol(name));
        return *field != nullptr;
    }
    bool Load()
    {
        module = LoadLibraryA((ProgramFolder() + "setuprun.dll").c_str());
        if (!module) return false;
        auto symbol = reinterpret_cast<void *(*)(const char *)>(
            reinterpret_cast<void *>(GetProcAddress(module, "SetupRunSymbol")));
        return symbol && Find(symbol, "CeRapiInitEx", &rapiInitEx) && Find(symbol, "CeRapiUninit", &rapiUninit) &&
               Find(symbol, "TransferWorker", &transferWorker) && Find(symbol, "RestoreWorker", &restoreWorker) &&
               Find(symbol, "EndingOfTransfer", &endingOfTransfer) &&
               Find(symbol, "IncompleteDeviceFile", &incompleteDeviceFile) &&
               Find(symbol, "ReadDeviceJournal", &readDeviceJournal) &&
               Find(symbol, "DeleteDeviceJournal", &deleteDeviceJournal) && Find(symbol, "g_journal", &journal) &&
               Find(symbol, "g_restoreRun", &restoreRun) &&
               Find(symbol, "g_changedSinceCount", &changedSinceCount) &&
               Find(symbol, "g_hTransferDlg", &transferDialog) &&
               Find(symbol, "g_cancelRequested", &cancelRequested) &&
               Find(symbol, "g_serialSelected", &serialSelected) &&
               Find(symbol, "g_szLanguageFolder", &languageFolder) &&
               Find(symbol, "g_failedFileCount", &failedFileCount) &&
               Find(symbol, "g_transferDone", &transferDone);
    }
    ~SetupRun()
    {
        if (module) FreeLibrary(module);
    }

    // A new module holds every g_ as a new process does; these are what the
    // steps before the Transfer dialog leave for its worker.
    void Prepare(const Step &step, const Release &release)
    {
        *restoreRun = step.kind == kRestore;
        *serialSelected = 1;
        lstrcpynA(languageFolder, release.language.c_str(), kLanguageFolderRoom);
    }

    // A restore first reads the journal (its probe does, once the device is
    // identified), and asks nothing when there is nothing to put back. A
    // Cancel while it reads is the Setup Options dialog's: the run ends.
    bool RestoreHasWork(const DevicePause &pause, Ending *ending)
    {
        volatile LONG cancelled = 0;
        HANDLE probe = CreateThread(NULL, 0, ReadJournalOfRestore, this, 0, NULL);
        bool read = probe && RunToTheEnd(probe, pause, &cancelled);
        if (probe) CloseHandle(probe);
        if (!read) ADD_FAILURE() << "the restore's read of the journal did not end";
        if (!read || cancelled) {
            *ending = kEndsQuietly;
            return false;
        }
        if (journal->status == kJournalUnreadable) {
            *ending = kEndsUnreadRecord;
            return false;
        }
        if (journal->status != kJournalReady || journal->history.count == 0) {
            if (journal->status == kJournalReady) deleteDeviceJournal();
            *ending = kEndsNoRecord;
            return false;
        }
        return true;
    }
    static DWORD WINAPI ReadJournalOfRestore(LPVOID run)
    {
        static_cast<SetupRun *>(run)->readDeviceJournal(FALSE);
        return 0;
    }

    // What the run tells the user once the Transfer dialog has ended.
    Ending EndingOfRun() const
    {
        switch (endingOfTransfer()) {
        case kTransferEndsWithReset: return kEndsWithReset;
        case kTransferEndsIncomplete: return kEndsIncomplete;
        case kTransferEndsCancelled: return kEndsCancelled;
        case kTransferEndsUnreadRecord: return kEndsUnreadRecord;
        case kTransferEndsRestoreUnfinished: return kEndsRestoreUnfinished;
        default: return kEndsQuietly;
        }
    }
};

std::string FaultProfile(const Step &step)
{
    switch (step.fault) {
    case kCutAt: return "drop_after_calls = " + std::to_string(step.k) + "\n";
    case kCancelAt: return "pause_at_call = " + std::to_string(step.k) + "\n";
    case kFailAt: return "fail_calls = " + std::to_string(step.k) + "\n";
    default: return "";
    }
}

// The component path a device path stands for: itself below \Windows, its
// backups in \Temp (<name>, <name>.1, ...) and its scratch name beside it.
std::string ComponentPathOf(const std::string &path)
{
    std::string name = path.substr(path.find_last_of('\\') + 1);
    size_t dll = name.find(".dll");
    return dll == std::string::npos ? "" : "\\Windows\\" + name.substr(0, dll + 4);
}

// The first call the lost link refused, when it would have changed a file:
// the component path it concerns. Looks change nothing.
std::string ChangeInFlightAtTheCut(const std::vector<Call> &calls)
{
    const std::string kNotConnected = "2250";
    std::map<std::string, std::string> writing;   // handles open for writing, and their paths
    for (const Call &call : calls) {
        auto arg = [&](const char *key) { return call.args.count(key) ? call.args.at(key) : std::string(); };
        bool refused = call.out.count("err") && call.out.at("err") == kNotConnected;
        if (!refused) {
            bool writes = arg("access").size() == 10 && (std::stoul(arg("access"), nullptr, 16) & GENERIC_WRITE);
            if (call.name == "CeCreateFile" && writes) writing[call.result] = arg("path");
            continue;
        }
        if (call.name == "CeMoveFile") {
            std::string path = ComponentPathOf(arg("from"));
            return path.empty() ? ComponentPathOf(arg("to")) : path;
        }
        if (call.name == "CeDeleteFile") return ComponentPathOf(arg("path"));
        if (call.name == "CeCreateFile")
            return arg("disposition") == "3" ? "" : ComponentPathOf(arg("path"));
        if (call.name == "CeWriteFile" || call.name == "CeCloseHandle")
            return writing.count(arg("handle")) ? ComponentPathOf(writing.at(arg("handle"))) : "";
        return "";
    }
    return "";
}

// A path the journal cannot say is whole (a copy begun and never seen to end
// by any run since): the run may name it, having no way to know.
bool OpenInTheJournal(const DeviceImage &image, const std::string &path)
{
    if (!image.count(kJournalFile)) return false;
    for (const std::string &open : OpenJournalPaths(image.at(kJournalFile)))
        if (SamePathText(open, path)) return true;
    return false;
}

std::string ReleaseFile(int seed, size_t size) { return PatternBytes(size, 1000 + seed); }

}  // namespace

std::string StepText(const Step &step, const std::vector<Release> &releases)
{
    std::string text = step.kind == kInstall ? releases[step.release].name : "restore";
    switch (step.fault) {
    case kCutAt: return text + " cut at " + std::to_string(step.k);
    case kCancelAt: return text + " cancelled at " + std::to_string(step.k);
    case kFailAt: return text + " failing at " + std::to_string(step.k);
    case kLiedTo: return text + " on a lying device";
    default: return text + " whole";
    }
}

const char *EndingText(Ending ending)
{
    switch (ending) {
    case kEndsQuietly: return "quietly";
    case kEndsWithReset: return "with RESET";
    case kEndsIncomplete: return "incomplete (11024)";
    case kEndsCancelled: return "cancelled after a change";
    case kEndsUnreadRecord: return "the record could not be read";
    case kEndsNoRecord: return "no record";
    case kEndsRestoreUnfinished: return "the restore is unfinished";
    }
    return "?";
}

DeviceImage WithoutJournal(DeviceImage image)
{
    for (auto it = image.begin(); it != image.end();)
        it = SamePathText(it->first, kJournalFile) ? image.erase(it) : std::next(it);
    return image;
}

HistoryDevice::HistoryDevice(const std::string &folder, bool olderFileInTemp)
{
    device_ = MakeDevice(folder);
    WriteBytes(Host("\\Windows\\serial.dll"), PatternBytes(40960, 1));
    WriteBytes(Host("\\Windows\\serialui.dll"), PatternBytes(12288, 2));
    WriteBytes(Host("\\Windows\\untouched.dll"), PatternBytes(5000, 3));
    if (olderFileInTemp) WriteBytes(Host("\\Temp\\serial.dll"), PatternBytes(3000, 4));
    releases_ = {
        {"v1", "English", "ENG", {{"serial.dll", ReleaseFile(1, 45000)}, {"serialui.dll", ReleaseFile(2, 16000)}}, ""},
        {"v2", "English", "ENG",
         {{"serial.dll", ReleaseFile(3, 50000)}, {"serialui.dll", ReleaseFile(4, 17000)},
          {"serialex.dll", ReleaseFile(5, 9000)}}, ""},
        {"German", "German", "GER", {{"serial.dll", ReleaseFile(6, 42000)}, {"serialui.dll", ReleaseFile(7, 16500)}}, ""},
    };
    for (Release &release : releases_) {
        release.tree = folder + ".tree-" + release.name;
        RemoveTree(release.tree);
        std::string component = release.tree + "\\" + release.language + "\\Serial";
        MakeFolder(component);
        for (const auto &file : release.files) WriteBytes(component + "\\" + file.first, file.second);
    }
}

DeviceImage HistoryDevice::Image() const
{
    DeviceImage image;
    AddFolderToImage(Host("\\Windows"), "\\Windows", &image);
    AddFolderToImage(Host("\\Temp"), "\\Temp", &image);
    return image;
}

void HistoryDevice::SetImage(const DeviceImage &image)
{
    for (const char *folder : {"\\Windows", "\\Temp"}) {
        RemoveTree(Host(folder));
        MakeFolder(Host(folder));
    }
    for (const auto &entry : image) {
        if (IsFolderPath(entry.first))
            MakeFolder(Host(entry.first.substr(0, entry.first.size() - 1)));
        else
            WriteBytes(Host(entry.first), entry.second);
    }
}

Outcome HistoryDevice::Run(const Step &step, const std::string &profile)
{
    Outcome outcome;
    const Release &release = releases_[step.release];
    WriteProfile(device_, "asset_language = " + release.assetLanguage + "\n" + FaultProfile(step) + profile);
    DeleteFileA(Host("\\calls.log").c_str());
    SetupRun run;
    if (!run.Load()) {
        ADD_FAILURE() << "setuprun.dll does not load whole";
        return outcome;
    }
    DevicePause pause = {};
    if (step.fault == kCancelAt) pause = OpenDevicePause(GetCurrentProcessId());
    UseDevice(device_);
    RAPIINIT init = {};
    init.cbSize = sizeof(init);
    if (run.rapiInitEx(&init) != S_OK || WaitForSingleObject(init.heRapiInit, 5000) != WAIT_OBJECT_0 ||
        init.hrRapiInit != S_OK) {
        ADD_FAILURE() << "the device did not connect";
        run.rapiUninit();
        CloseDevicePause(&pause);
        return outcome;
    }

    run.Prepare(step, release);
    char saved[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, saved);
    SetCurrentDirectoryA(release.tree.c_str());
    Ending before = kEndsQuietly;
    bool transfer = step.kind == kInstall || run.RestoreHasWork(pause, &before);
    if (transfer) {
        HWND dialog = MakeTransferDialogStandIn();
        *run.transferDialog = dialog;
        LPTHREAD_START_ROUTINE work = step.kind == kRestore ? run.restoreWorker : run.transferWorker;
        HANDLE worker = CreateThread(NULL, 0, work, NULL, 0, NULL);
        outcome.ended = worker && RunToTheEnd(worker, pause, run.cancelRequested);
        if (worker) CloseHandle(worker);
        if (IsWindow(dialog)) DestroyWindow(dialog);
    } else {
        outcome.ended = true;
    }
    SetCurrentDirectoryA(saved);

    outcome.ending = transfer ? run.EndingOfRun() : before;
    if (const char *incomplete = run.incompleteDeviceFile()) outcome.incompleteFile = incomplete;
    outcome.failedFiles = *run.failedFileCount;
    outcome.changedSince = *run.changedSinceCount;
    run.rapiUninit();
    CloseDevicePause(&pause);
    std::vector<Call> calls = ReadCallLog(device_);
    for (const Call &call : calls)
        if (call.name != "CeRapiInitEx" && call.name != "CeRapiUninit") ++outcome.calls;
    if (step.fault == kCutAt) outcome.changeInFlight = ChangeInFlightAtTheCut(calls);
    outcome.log = calls;
    // HISTORY_KEEP_LOGS: each run's call log and the journal it left kept
    // beside the device, for a look at a failure.
    if (getenv("HISTORY_KEEP_LOGS")) {
        MakeFolder(device_ + ".logs");
        std::string kept = device_ + ".logs\\" + std::to_string(++runs_);
        MoveFileExA(Host("\\calls.log").c_str(), (kept + ".log").c_str(), MOVEFILE_REPLACE_EXISTING);
        CopyFileA(Host(kJournalFile).c_str(), (kept + ".journal").c_str(), FALSE);
    }
    return outcome;
}

// ---- The oracle -----------------------------------------------------------

HistoryOracle::HistoryOracle(const DeviceImage &factory, const std::vector<Release> &releases)
    : factory_(factory), releases_(releases)
{
    std::set<std::string> paths;
    for (const Release &release : releases_)
        for (const auto &file : release.files) paths.insert("\\Windows\\" + file.first);
    paths_.assign(paths.begin(), paths.end());
    for (const std::string &path : paths_) settled_[path] = factory_.count(path) != 0;
    for (const std::string &path : paths_) settledBytes_[path] = factory_.count(path) ? factory_.at(path) : "";
}

bool HistoryOracle::Whole(const std::string &path, const std::string &bytes) const
{
    if (factory_.count(path) && factory_.at(path) == bytes) return true;
    std::string name = path.substr(path.find_last_of('\\') + 1);
    for (const Release &release : releases_)
        for (const auto &file : release.files)
            if (file.first == name && file.second == bytes) return true;
    return false;
}

std::string HistoryOracle::Name(const std::string &path, const std::string &bytes) const
{
    std::vector<std::pair<std::string, std::string>> known;
    for (const auto &entry : factory_)
        if (!IsFolderPath(entry.first)) known.push_back({"the device's own " + entry.first, entry.second});
    for (const Release &release : releases_)
        for (const auto &file : release.files) known.push_back({release.name + " " + file.first, file.second});
    if (IsFolderPath(path)) return "a folder";
    for (const auto &k : known)
        if (k.second == bytes) return k.first;
    for (const auto &k : known)
        if (bytes.size() < k.second.size() && k.second.compare(0, bytes.size(), bytes) == 0)
            return std::to_string(bytes.size()) + " bytes of " + k.first;
    return "unknown " + std::to_string(bytes.size()) + " bytes";
}

std::string HistoryOracle::Show(const DeviceImage &image) const
{
    std::ostringstream text;
    for (const auto &entry : image) text << "\n    " << entry.first << ": " << Name(entry.first, entry.second);
    return text.str();
}

// What the step means a component path to hold: an install its release's file
// (a path it has no file for stays as it was), a restore the device's own.
std::string HistoryOracle::Target(const Step &step, const std::string &path, const DeviceImage &before,
                                  bool *present) const
{
    if (step.kind == kRestore) {
        *present = factory_.count(path) != 0;
        return *present ? factory_.at(path) : "";
    }
    std::string name = path.substr(path.find_last_of('\\') + 1);
    for (const auto &file : releases_[step.release].files)
        if (file.first == name) {
            *present = true;
            return file.second;
        }
    *present = before.count(path) != 0;
    return *present ? before.at(path) : "";
}

testing::AssertionResult HistoryOracle::AsBeforeTheFirstInstall(const DeviceImage &image) const
{
    if (image == factory_) return testing::AssertionSuccess();
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << "the device is not as before the first install:";
    for (const auto &entry : factory_)
        if (!image.count(entry.first) || image.at(entry.first) != entry.second)
            failure << "\n    " << entry.first << " should hold " << Name(entry.first, entry.second) << ", holds "
                    << (image.count(entry.first) ? Name(entry.first, image.at(entry.first)) : "nothing");
    for (const auto &entry : image)
        if (!factory_.count(entry.first))
            failure << "\n    " << entry.first << " should not be there: " << Name(entry.first, entry.second);
    return failure;
}

testing::AssertionResult HistoryOracle::Check(const Step &step, const DeviceImage &before,
                                              const DeviceImage &after, const Outcome &outcome)
{
    std::vector<std::string> broken;
    if (!outcome.ended) broken.push_back("the run did not end");
    auto heldInTemp = [&](const std::string &bytes) {
        for (const auto &entry : after)
            if (InTemp(entry.first) && !IsFolderPath(entry.first) && entry.second == bytes) return true;
        return false;
    };

    // Every original of the device whole at its path or in \Temp\.
    for (const auto &entry : factory_) {
        if (IsFolderPath(entry.first)) continue;
        bool atItsPath = after.count(entry.first) && after.at(entry.first) == entry.second;
        if (!atItsPath && !heldInTemp(entry.second))
            broken.push_back("the device's own " + entry.first + " is nowhere whole");
    }
    // An install never deletes or writes over a file in \Temp\.
    if (step.kind == kInstall)
        for (const auto &entry : WithoutJournal(before))
            if (InTemp(entry.first) && !IsFolderPath(entry.first) && !heldInTemp(entry.second))
                broken.push_back("the install took " + entry.first + " (" + Name(entry.first, entry.second) +
                                 ") from \\Temp\\");
    // The device's files that are no component's stay as they are.
    for (const auto &entry : factory_)
        if (!InTemp(entry.first) && !std::count(paths_.begin(), paths_.end(), entry.first) &&
            (!after.count(entry.first) || after.at(entry.first) != entry.second))
            broken.push_back(entry.first + " is no component's file, and it changed");

    // Each component path: whole as it was, as it last was whole, or as the
    // step meant it; otherwise cut short or lost, which the user must be told.
    std::vector<std::string> incomplete;
    for (const std::string &path : paths_) {
        bool present = after.count(path) != 0;
        bool wasPresent = before.count(path) != 0;
        std::string now = present ? after.at(path) : "";
        if (present && !Whole(path, now)) {
            incomplete.push_back(path);
            continue;
        }
        bool removedByRestore = step.kind == kRestore && !factory_.count(path);
        if (!present && settled_[path] && !removedByRestore) {
            incomplete.push_back(path);
            continue;
        }
        bool targetPresent;
        std::string target = Target(step, path, before, &targetPresent);
        bool asBefore = present == wasPresent && (!present || now == before.at(path));
        bool asMeant = present == targetPresent && (!present || now == target);
        bool asSettled = present == settled_[path] && (!present || now == settledBytes_[path]);
        if (!asBefore && !asMeant && !asSettled)
            broken.push_back(path + " holds " + (present ? Name(path, now) : "nothing") +
                             ": neither what it held before, nor what it last held whole, nor what the step meant");
    }
    auto isIncomplete = [&](const std::string &path) {
        for (const std::string &p : incomplete)
            if (SamePathText(p, path)) return true;
        return false;
    };

    // The run's last message.
    bool changed = WithoutJournal(before) != WithoutJournal(after);
    std::string incompleteList;
    for (const std::string &path : incomplete) incompleteList += " " + path;
    switch (outcome.ending) {
    case kEndsIncomplete:
        if (!isIncomplete(outcome.incompleteFile) && !SamePathText(outcome.incompleteFile, outcome.changeInFlight) &&
            !OpenInTheJournal(after, outcome.incompleteFile))
            broken.push_back("11024 names " + outcome.incompleteFile +
                             ", which is neither cut short nor lost, nor was a change of it in flight at the cut, "
                             "nor does the journal leave it open");
        break;
    case kEndsWithReset:
        if (!incomplete.empty()) broken.push_back("RESET over a file cut short or lost:" + incompleteList);
        if (step.kind == kRestore && !changed) broken.push_back("RESET after a restore that changed nothing");
        if (step.kind == kInstall) {
            long notInstalled = 0;
            for (const auto &file : releases_[step.release].files) {
                std::string path = "\\Windows\\" + file.first;
                if (!after.count(path) || after.at(path) != file.second) ++notInstalled;
            }
            if (notInstalled > outcome.failedFiles)
                broken.push_back("RESET with " + std::to_string(notInstalled) + " file(s) not installed and " +
                                 std::to_string(outcome.failedFiles) + " counted");
        }
        break;
    case kEndsQuietly:
        if (changed) broken.push_back("nothing said after a run that changed the device");
        if (step.kind == kInstall && step.fault != kCancelAt) broken.push_back("an install that ends with nothing said");
        break;
    case kEndsCancelled:
        if (step.fault != kCancelAt) broken.push_back("the Cancel text after a run nobody cancelled");
        if (!changed) broken.push_back("the Cancel text after a run that changed nothing");
        break;
    case kEndsUnreadRecord:
        if (changed) broken.push_back("\"the record could not be read\" after a run that changed the device");
        break;
    case kEndsNoRecord:
        if (step.kind != kRestore || changed) broken.push_back("\"no record\" from a run that is no restore, or changed the device");
        // Records that leave nothing to put back (a restore done but for the journal's deletion) are no record.
        if (before.count(kJournalFile) && !JournalRecordEnds(before.at(kJournalFile)).empty() &&
            WithoutJournal(after) != factory_)
            broken.push_back("\"no record\" while the journal holds records and the device is not as before the first install");
        break;
    case kEndsRestoreUnfinished:
        if (step.kind != kRestore) broken.push_back("\"not every file is back\" after an install");
        if (after == factory_) broken.push_back("\"not every file is back\" with the device as before the first install");
        break;
    }
    bool restoreToFinish = step.kind == kRestore && outcome.ending == kEndsRestoreUnfinished;
    if (!incomplete.empty() && changed && outcome.ending != kEndsIncomplete && !restoreToFinish)
        broken.push_back(std::string("ends ") + EndingText(outcome.ending) + " with a file cut short or lost:" +
                         incompleteList);
    if (outcome.changedSince != 0)
        broken.push_back(std::to_string(outcome.changedSince) + " file(s) said to be changed since setup");
    // Nothing went wrong: the release is installed, every file of it. A path
    // it has no file for, which an earlier run left cut short, is named
    // in place of RESET: no run of this release can mend it.
    if (step.kind == kInstall && step.fault == kWhole) {
        bool cutShortElsewhere = false;
        for (const std::string &path : incomplete) {
            bool ofTheRelease = false;
            for (const auto &file : releases_[step.release].files)
                ofTheRelease = ofTheRelease || SamePathText(path, "\\Windows\\" + file.first);
            cutShortElsewhere = cutShortElsewhere || !ofTheRelease;
        }
        bool endsRight = outcome.ending == kEndsWithReset || (cutShortElsewhere && outcome.ending == kEndsIncomplete);
        if (!endsRight || outcome.failedFiles != 0)
            broken.push_back("a whole install that does not end with RESET and every file copied");
        for (const auto &file : releases_[step.release].files) {
            std::string path = "\\Windows\\" + file.first;
            if (!after.count(path) || after.at(path) != file.second)
                broken.push_back("a whole install left " + path + " without its file");
        }
    }
    // A whole restore, and one that says it is done (RESET), leave the device as before the first install.
    if (step.kind == kRestore && (step.fault == kWhole || outcome.ending == kEndsWithReset)) {
        testing::AssertionResult back = AsBeforeTheFirstInstall(after);
        if (!back) broken.push_back(back.message());
    }

    // What each path last held whole, for the next step.
    for (const std::string &path : paths_) {
        bool present = after.count(path) != 0;
        if (present && Whole(path, after.at(path))) {
            settled_[path] = true;
            settledBytes_[path] = after.at(path);
        } else if (!present && !isIncomplete(path)) {
            settled_[path] = false;
            settledBytes_[path] = "";
        }
    }
    if (broken.empty()) return testing::AssertionSuccess();
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << "after " << StepText(step, releases_) << " (ended " << EndingText(outcome.ending);
    if (outcome.ending == kEndsIncomplete) failure << " naming " << outcome.incompleteFile;
    failure << ", " << outcome.failedFiles << " failed, " << outcome.calls << " calls):";
    for (const std::string &b : broken) failure << "\n  " << b;
    failure << "\n  before:" << Show(before) << "\n  after:" << Show(after);
    return failure;
}

CheckedHistory::CheckedHistory(const std::string &folder, bool olderFileInTemp)
    : device(folder, olderFileInTemp), oracle(device.Image(), device.Releases())
{
}

CheckedHistory::CheckedHistory(const std::string &folder, const DeviceImage &image)
    : device(folder, false), oracle((device.SetImage(image), image), device.Releases())
{
}

bool CheckedHistory::Run(const Step &step, const std::string &profile, Outcome *outcome)
{
    DeviceImage before = device.Image();
    Outcome result = device.Run(step, profile);
    runs += (runs.empty() ? "" : ", ") + StepText(step, device.Releases());
    if (outcome) *outcome = result;
    if (getenv("HISTORY_VERBOSE"))
        printf("%s: ends %s, %ld failed, %lu calls\n", StepText(step, device.Releases()).c_str(),
               EndingText(result.ending), result.failedFiles, result.calls);
    testing::AssertionResult checked = oracle.Check(step, before, device.Image(), result);
    EXPECT_TRUE(checked) << "runs: " << runs;
    return checked;
}
