// An upgrade and a restore against their floors, and the journal's part of a
// first install on the serial cradle's link.
//
// A floor is replayfloor.exe making the remote calls that setup.exe made in a
// rehearsal on a device made alike, read from its call log: the same calls,
// the journal's included, in the same order, and nothing else. Each round
// compares setup.exe's calls with the floor's call by call, and the devices
// they leave file by file, so a floor that stops making setup.exe's calls, or
// a setup.exe that stops making the rehearsal's, ends the bench.
#include "history_bench.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "bench_log.h"
#include "crypto/system_hash.h"
#include "resources/resource.h"
#include "tests/e2e/driver.h"
#include "transfer/journal_record.h"

namespace {

const int kHistoryRounds = 15;
const int kSerialRounds = 3;
const DWORD kRunMs = 900000;
// About setup.exe's start to its copy: the host's file system finishes with
// the device folders just copied (as the copy's pairs wait).
const DWORD kSettleMs = 600;
const char kJournalPath[] = "\\Temp\\vdxSetup.dat";
// The device's asset tool writes this at every probe; setup.exe never does.
const char kAssetFile[] = "Windows\\vdxAssetData.dat";

std::string g_historyWork;   // build\bench\history

// A text of setup.exe's catalogue, as the user reads it.
const char *CatalogueText(unsigned id)
{
#define SETUP_TEXT_WORDS(name, number, words) \
    if (id == number) return words;
    SETUP_TEXTS(SETUP_TEXT_WORDS)
#undef SETUP_TEXT_WORDS
    return "";
}

// ---- Components and devices -------------------------------------------------

// A file of the component, and the device's own file of that name before the
// first install (none where `originalSize` is 0: the component adds it).
struct ComponentFile {
    std::string name;
    size_t size;
    size_t originalSize;
};

// 64 files of 512 KB, the even ones already on the device in a version of its own.
std::vector<ComponentFile> LargeComponent()
{
    std::vector<ComponentFile> files;
    for (int i = 0; i < 64; ++i)
        files.push_back({"file" + std::to_string(i) + ".bin", 512 * 1024, i % 2 == 0 ? 512u * 1024 : 0});
    return files;
}

// The Serial component as a vendor ships it: its two drivers replace the
// device's own, its other files are new.
std::vector<ComponentFile> SerialComponent()
{
    return {{"serial.dll", 49152, 40960},
            {"serialui.dll", 24576, 16384},
            {"serial.inf", 180, 0},
            {"serial.cfg", 40, 0},
            {"readme.txt", 900, 0}};
}

// A release of the component: every file differs from the other release's
// and from the device's own from its first block.
std::string MakeRelease(const std::string &name, const std::vector<ComponentFile> &files, unsigned seed)
{
    std::string tree = g_historyWork + "\\" + name;
    if (FolderExists(tree + "\\English\\Serial")) return tree;
    for (size_t i = 0; i < files.size(); ++i)
        AddComponentFile(tree, "English", files[i].name, PatternBytes(files[i].size, seed + static_cast<unsigned>(i)));
    return tree;
}

// The device before the first install: its own files, no journal.
std::string MakeFactory(const std::string &name, const std::vector<ComponentFile> &files, const std::string &profile)
{
    std::string device = g_historyWork + "\\" + name;
    RemoveTree(device);
    MakeDevice(device, "store_size = 200000000\n" + profile);
    for (size_t i = 0; i < files.size(); ++i)
        if (files[i].originalSize)
            WriteBytes(device + "\\Windows\\" + files[i].name,
                       PatternBytes(files[i].originalSize, 3000 + static_cast<unsigned>(i)));
    return device;
}

void CopyTree(const std::string &from, const std::string &to)
{
    MakeFolder(to);
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((from + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = entry.cFileName;
        if (name == "." || name == "..") continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            CopyTree(from + "\\" + name, to + "\\" + name);
        else
            CopyFileA((from + "\\" + name).c_str(), (to + "\\" + name).c_str(), FALSE);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
}

// A device made as `snapshot` is, without its call log; `profile` replaces
// its profile when given.
std::string DeviceFrom(const std::string &snapshot, const std::string &name, const std::string &profile = "")
{
    std::string device = g_historyWork + "\\" + name;
    RemoveTree(device);
    CopyTree(snapshot, device);
    DeleteFileA((device + "\\calls.log").c_str());
    if (!profile.empty()) WriteProfile(device, "store_size = 200000000\n" + profile);
    return device;
}

// ---- Runs -------------------------------------------------------------------

// A whole install of `tree` by `exe`: OK, then the RESET warning, no error.
bool InstallRun(const std::string &exe, const std::string &tree, const std::string &device)
{
    SetupRun run;
    RunSteps steps;
    steps.exe = exe;
    steps.warningMs = kRunMs;
    RunEnd end = DriveRun(&run, tree, device, steps);
    KillIfRunning(&run);
    bool ok = end.warned && end.warning == CatalogueText(IDS_PRESS_RESET) && end.errors.empty() &&
              end.exitCode == 0;
    if (!ok)
        printf("an install in %s did not go through: %s\n", device.c_str(),
               !end.errors.empty() ? end.errors[0].c_str() : end.warning.c_str());
    return ok;
}

// A message box of the run captioned "Warning"; none when an error shows or
// the run ends first.
bool AwaitWarning(SetupRun *run, MessageBoxSeen *seen, DWORD timeoutMs)
{
    HWND box = NULL;
    WaitUntil([&] {
        return (box = FindRunWindow(run, CatalogueText(IDS_WARNING))) != NULL ||
               FindRunWindow(run, CatalogueText(IDS_ERROR)) != NULL ||
               WaitForSingleObject(run->process, 0) == WAIT_OBJECT_0;
    }, timeoutMs);
    if (!box) return false;
    ReadMessageBox(box, seen);
    return true;
}

// setup.exe /restore as a user makes it: its question answered Yes, then
// the RESET warning.
bool RestoreRun(const std::string &tree, const std::string &device)
{
    SetupRun run;
    MessageBoxSeen question, reset;
    bool ok = StartSetup(&run, tree, device, "", "/restore") && AwaitWarning(&run, &question, kAppearMs * 2) &&
              question.text == CatalogueText(IDS_RESTORE_QUESTION);
    if (ok) {
        PostMessageA(question.box, WM_COMMAND, IDYES, 0);
        ok = WaitUntil([&] { return !IsWindow(question.box); }, 10000);
    }
    ok = ok && AwaitWarning(&run, &reset, kRunMs) && reset.text == CatalogueText(IDS_PRESS_RESET) &&
         AnswerMessageBox(reset) && WaitForExit(&run) == 0;
    KillIfRunning(&run);
    if (!ok) printf("a restore in %s did not go through\n", device.c_str());
    return ok;
}

// replayfloor.exe making the calls of the script in `folder`: its exit code.
DWORD ReplayRun(const std::string &folder, const std::string &device)
{
    SetupRun run;
    if (!StartSetup(&run, g_historyWork, device, ProgramFolder() + "replayfloor.exe", "\"" + folder + "\"")) return 2;
    DWORD code = WaitForExit(&run, kRunMs);
    KillIfRunning(&run);
    return code;
}

// ---- The calls of a run -----------------------------------------------------

// Where a run's calls lie in its log: [first, last), and for a restore the
// call after its journal's read (which the probe makes before the question):
// the restore's own calls begin there.
struct Stretch {
    size_t first = 0, split = 0, last = 0;
    bool ok = false;
};

Stretch CopyStretch(const std::vector<Call> &calls)
{
    Stretch s;
    CopyCallRange(calls, &s.first, &s.last);
    s.split = s.first;
    s.ok = s.last > s.first + 1;
    return s;
}

Stretch RestoreStretch(const std::vector<Call> &calls)
{
    Stretch s;
    size_t none = calls.size();
    s.first = none;
    for (size_t i = 0; i < calls.size() && s.first == none; ++i)
        if (calls[i].name == "CeCreateFile" && calls[i].args.count("path") && calls[i].args.at("path") == kJournalPath)
            s.first = i;
    if (s.first == none) return s;
    const std::string journal = calls[s.first].result;
    for (size_t i = s.first + 1; i < calls.size() && !s.split; ++i)
        if (calls[i].name == "CeReadFile" && calls[i].args.count("handle") && calls[i].args.at("handle") == journal &&
            calls[i].out.count("read") && calls[i].out.at("read") == "0")
            s.split = i + 1;
    s.last = calls.size();
    while (s.last > s.split && calls[s.last - 1].name == "CeRapiUninit") --s.last;
    s.ok = s.split > s.first && s.last > s.split + 1;
    return s;
}

// Seconds of a stretch, each part from its first call's log line to its
// last's (a line is written as its call ends): the restore's wait for the
// user's answer lies between its two parts.
double StretchSeconds(const std::vector<Call> &calls, const Stretch &s)
{
    double seconds = 0;
    if (s.split > s.first + 1) seconds += (calls[s.split - 1].micros - calls[s.first].micros) / 1e6;
    seconds += (calls[s.last - 1].micros - calls[s.split].micros) / 1e6;
    return seconds;
}

DWORD CountOf(const Call &call)
{
    return call.args.count("count") ? static_cast<DWORD>(strtoul(call.args.at("count").c_str(), NULL, 10)) : 0;
}

DWORD MovedBy(const Call &call, const char *key)
{
    return call.out.count(key) ? static_cast<DWORD>(strtoul(call.out.at(key).c_str(), NULL, 10)) : 0;
}

// The journal's own calls: on its path, or on a handle opened there.
std::vector<bool> JournalCalls(const std::vector<Call> &calls)
{
    std::vector<bool> journal(calls.size(), false);
    std::string handle;
    for (size_t i = 0; i < calls.size(); ++i) {
        const Call &call = calls[i];
        if (call.args.count("path") && call.args.at("path") == kJournalPath) {
            journal[i] = true;
            if (call.name == "CeCreateFile" && call.result != "0xFFFFFFFF") handle = call.result;
        } else if (call.args.count("handle") && call.args.at("handle") == handle && !handle.empty()) {
            journal[i] = true;
            if (call.name == "CeCloseHandle") handle.clear();
        }
    }
    return journal;
}

// What the calls [from, to) of a run asked of the link.
struct LinkUse {
    unsigned long long calls = 0, written = 0, read = 0;
    unsigned long long journalCalls = 0, journalWritten = 0, journalRead = 0;
};

LinkUse UseOf(const std::vector<Call> &calls, size_t from, size_t to)
{
    std::vector<bool> journal = JournalCalls(calls);
    LinkUse use;
    for (size_t i = from; i < to; ++i) {
        DWORD written = calls[i].name == "CeWriteFile" ? CountOf(calls[i]) : 0;
        DWORD read = calls[i].name == "CeReadFile" ? CountOf(calls[i]) : 0;
        ++use.calls;
        use.written += written;
        use.read += read;
        if (journal[i]) {
            ++use.journalCalls;
            use.journalWritten += written;
            use.journalRead += read;
        }
    }
    return use;
}

// ---- The floor's script ------------------------------------------------------

std::string HostPath(const std::string &device, const std::string &devicePath) { return device + devicePath; }

// The calls [first, last) of a run as replayfloor.exe's script, and the bytes
// of every write: each from the file it went to as the run left it where that
// still holds them (the component's files, the journal after an upgrade),
// else zeros (the journal that a restore deleted last: what it held is never
// read again). `zeros` gets the count of those.
bool WriteReplay(const std::vector<Call> &calls, const Stretch &s, const std::string &device,
                 const std::string &folder, unsigned long long *zeros)
{
    RemoveTree(folder);
    MakeFolder(folder);
    struct OpenFile {
        std::string path;
        size_t at;
    };
    std::map<std::string, OpenFile> open;
    std::map<std::string, std::string> leftAs;   // device path: what the run left there
    std::string script, writes;
    *zeros = 0;
    for (size_t i = s.first; i < s.last; ++i) {
        const Call &call = calls[i];
        std::string line = call.name;
        for (const auto &field : call.args) line += "\t" + field.first + "=" + field.second;
        line += "\t=> " + call.result;
        for (const auto &field : call.out) line += "\t" + field.first + "=" + field.second;
        script += line + "\n";
        if (call.name == "CeCreateFile" && call.result != "0xFFFFFFFF") {
            std::string path = call.args.at("path");
            open[call.result] = {path, 0};
            if (!leftAs.count(path)) leftAs[path] = ReadBytes(HostPath(device, path));
        } else if (call.name == "CeReadFile" && open.count(call.args.at("handle"))) {
            open[call.args.at("handle")].at += MovedBy(call, "read");
        } else if (call.name == "CeWriteFile") {
            if (!open.count(call.args.at("handle"))) return false;
            OpenFile &file = open[call.args.at("handle")];
            DWORD count = CountOf(call);
            const std::string &left = leftAs[file.path];
            if (left.size() >= file.at + count) {
                writes += left.substr(file.at, count);
            } else {
                writes += std::string(count, '\0');
                *zeros += count;
            }
            file.at += MovedBy(call, "written");
        }
    }
    WriteBytes(folder + "\\calls.txt", script);
    WriteBytes(folder + "\\writes.bin", writes);
    return true;
}

// ---- Where setup.exe's time goes above its floor ------------------------------

// Seconds between the log lines of two calls, summed by the two calls' names
// (a call on the journal's file marked so) over a stretch, leaving out the
// restore's wait for its answer.
typedef std::map<std::string, double> Gaps;

Gaps GapsOf(const std::vector<Call> &calls, const Stretch &s)
{
    std::vector<bool> journal = JournalCalls(calls);
    auto named = [&](size_t i) { return calls[i].name + (journal[i] ? " (journal)" : ""); };
    Gaps gaps;
    for (size_t i = s.first + 1; i < s.last; ++i)
        if (i != s.split || s.split == s.first)
            gaps[named(i - 1) + " to " + named(i)] += (calls[i].micros - calls[i - 1].micros) / 1e6;
    return gaps;
}

std::map<std::string, int> GapCounts(const std::vector<Call> &calls, const Stretch &s)
{
    std::map<std::string, int> counts;
    for (const auto &gap : GapsOf(calls, s)) counts[gap.first] = 0;
    std::vector<bool> journal = JournalCalls(calls);
    auto named = [&](size_t i) { return calls[i].name + (journal[i] ? " (journal)" : ""); };
    for (size_t i = s.first + 1; i < s.last; ++i)
        if (i != s.split || s.split == s.first) ++counts[named(i - 1) + " to " + named(i)];
    return counts;
}

// What setup.exe took above its floor between two calls, round by round.
struct Excess {
    std::map<std::string, std::vector<double>> seconds;
    std::map<std::string, int> counts;   // of such gaps in one run
};

void AddExcess(Excess *excess, const Gaps &setup, const Gaps &floor)
{
    for (const auto &gap : setup)
        excess->seconds[gap.first].push_back(gap.second - (floor.count(gap.first) ? floor.at(gap.first) : 0));
}

// The records of a journal as the device holds it, each checked as setup.exe checks them.
int JournalRecords(const std::string &device)
{
    std::string bytes = ReadBytes(device + kJournalPath);
    static JournalRecord record;   // large
    BYTE previous[kJournalCheckSize] = {}, check[kJournalCheckSize];
    DWORD at = 0;
    int count = 0;
    for (;;) {
        DWORD length = DecodeJournalRecord(reinterpret_cast<const BYTE *>(bytes.data()) + at,
                                           static_cast<DWORD>(bytes.size()) - at, count, previous, &record, check);
        if (length == 0) return count;
        memcpy(previous, check, kJournalCheckSize);
        at += length;
        ++count;
    }
}

// The system's SHA-256 hashes a run begins: one for each device file it
// reads (its size asked), each file it writes, and each journal record it
// reads or writes.
struct HashesBegun {
    int filesRead = 0, filesWritten = 0, recordsRead = 0, recordsWritten = -1;   // -1: not known
    int Total() const { return filesRead + filesWritten + recordsRead + (recordsWritten > 0 ? recordsWritten : 0); }
};

HashesBegun HashesOf(const std::vector<Call> &calls, const Stretch &s, int recordsRead, int recordsWritten)
{
    std::vector<bool> journal = JournalCalls(calls);
    HashesBegun hashes;
    for (size_t i = s.first; i < s.last; ++i) {
        if (journal[i]) continue;
        if (calls[i].name == "CeGetFileSize") ++hashes.filesRead;
        if (calls[i].name == "CeCreateFile" && calls[i].result != "0xFFFFFFFF" &&
            (strtoul(calls[i].args.at("access").c_str(), NULL, 0) & GENERIC_WRITE))
            ++hashes.filesWritten;
    }
    hashes.recordsRead = recordsRead;
    hashes.recordsWritten = recordsWritten;
    return hashes;
}

// Milliseconds to begin and end one of the system's SHA-256 hashes, in a
// process of its own as fresh as setup.exe's (this one has loaded the
// system's crypto already): the process's first, which acquires the context
// every later hash of the process shares, or one after it.
double HashStartMs(bool first)
{
    SetupRun run;
    if (!StartSetup(&run, g_historyWork, g_historyWork, ProgramFolder() + "bench.exe",
                    std::string("--hash-starts ") + (first ? "first" : "later")))
        return 0;
    DWORD nanos = WaitForExit(&run, kRunMs);
    KillIfRunning(&run);
    return nanos == STILL_ACTIVE ? 0 : nanos / 1e6;
}

void PrintExcess(const char *what, const Excess &excess, double total)
{
    std::vector<std::pair<double, std::string>> parts;
    for (const auto &gap : excess.seconds) parts.push_back({Median(gap.second), gap.first});
    std::sort(parts.rbegin(), parts.rend());
    printf("| %s: between | gaps in a run | above the floor, ms (median) | per gap, ms | of setup.exe's excess |\n"
           "|---|---|---|---|---|\n", what);
    for (size_t i = 0; i < parts.size() && i < 5; ++i) {
        int count = excess.counts.count(parts[i].second) ? excess.counts.at(parts[i].second) : 0;
        printf("| %s | %d | %.1f | %.2f | %.0f%% |\n", parts[i].second.c_str(), count, parts[i].first * 1000,
               count ? parts[i].first * 1000 / count : 0.0, total > 0 ? 100 * parts[i].first / total : 0.0);
    }
    printf("\n");
}

// ---- The history in process --------------------------------------------------

// The devices and scripts every round starts from, made once by setup.exe.
struct Rehearsal {
    std::string v1Tree, v2Tree;
    std::string factory, withV1, withV2;   // device snapshots
    std::string upgradeScript, restoreScript;
    std::vector<std::string> upgradeCalls, restoreCalls;
    LinkUse upgradeUse, restoreUse, installUse;
    HashesBegun upgradeHashes, restoreHashes;
    std::map<std::string, int> upgradeGaps, restoreGaps;
    unsigned long long restoreZeros = 0;
    bool ok = false;
};

Rehearsal Rehearse()
{
    Rehearsal r;
    std::vector<ComponentFile> files = LargeComponent();
    r.v1Tree = MakeRelease("release-v1", files, 100);
    r.v2Tree = MakeRelease("release-v2", files, 200);
    r.factory = MakeFactory("factory", files, "");
    std::string setup = ProgramFolder() + "setup.exe";
    // v1 onto the factory device, then v2 over it, then the way back.
    r.withV1 = DeviceFrom(r.factory, "with-v1");
    if (!InstallRun(setup, r.v1Tree, r.withV1)) return r;
    std::vector<Call> calls = ReadCallLog(r.withV1);
    Stretch s = CopyStretch(calls);
    r.installUse = UseOf(calls, s.first, s.last);
    r.withV2 = DeviceFrom(r.withV1, "with-v2");
    if (!InstallRun(setup, r.v2Tree, r.withV2)) return r;
    calls = ReadCallLog(r.withV2);
    s = CopyStretch(calls);
    unsigned long long zeros = 0;
    r.upgradeScript = g_historyWork + "\\upgrade-script";
    if (!s.ok || !WriteReplay(calls, s, r.withV2, r.upgradeScript, &zeros) || zeros) {
        printf("the upgrade's calls could not be written as the floor's script\n");
        return r;
    }
    r.upgradeCalls = RemoteSequence(calls, s.first, s.last);
    r.upgradeUse = UseOf(calls, s.first, s.last);
    r.upgradeGaps = GapCounts(calls, s);
    int recordsOfV1 = JournalRecords(r.withV1);
    r.upgradeHashes = HashesOf(calls, s, recordsOfV1, JournalRecords(r.withV2) - recordsOfV1);
    std::string restored = DeviceFrom(r.withV2, "restored");
    if (!RestoreRun(r.v2Tree, restored)) return r;
    calls = ReadCallLog(restored);
    s = RestoreStretch(calls);
    r.restoreScript = g_historyWork + "\\restore-script";
    if (!s.ok || !WriteReplay(calls, s, restored, r.restoreScript, &r.restoreZeros)) {
        printf("the restore's calls could not be written as the floor's script\n");
        return r;
    }
    r.restoreCalls = RemoteSequence(calls, s.first, s.last);
    r.restoreUse = UseOf(calls, s.first, s.last);
    r.restoreGaps = GapCounts(calls, s);
    // The records it wrote went with the journal, its last call.
    r.restoreHashes = HashesOf(calls, s, JournalRecords(r.withV2), -1);
    std::string difference = DeviceDifference(restored, r.factory, {kAssetFile});
    if (!difference.empty()) {
        printf("the restore did not put the device back as before the first install: %s\n", difference.c_str());
        return r;
    }
    r.ok = true;
    return r;
}

// One round of setup.exe against its floor, and what each took.
struct PairRound {
    double setup = 0, floor = 0;
    Gaps setupGaps, floorGaps;
    bool ok = false;
};

// Both runs on devices made alike, which goes first alternating with the
// round; then their calls against the rehearsal's and their devices against
// each other (and, after a restore, against the device before the first install).
PairRound RunPair(const Rehearsal &r, bool restore, int round)
{
    PairRound pair;
    const std::string &snapshot = restore ? r.withV2 : r.withV1;
    const char *what = restore ? "the restore" : "the upgrade";
    std::string setupDevice = DeviceFrom(snapshot, "pair-setup"), floorDevice = DeviceFrom(snapshot, "pair-floor");
    Sleep(kSettleMs);
    bool ran = true;
    DWORD floorCode = 2;
    for (int turn = 0; turn < 2; ++turn) {
        if ((turn + round) % 2 == 0)
            ran = (restore ? RestoreRun(r.v2Tree, setupDevice)
                           : InstallRun(ProgramFolder() + "setup.exe", r.v2Tree, setupDevice)) && ran;
        else
            floorCode = ReplayRun(restore ? r.restoreScript : r.upgradeScript, floorDevice);
    }
    if (!ran || floorCode != 0) {
        printf("%s: %s\n", what, !ran ? "setup.exe's run failed" : "a call of the floor gave another result than setup.exe's");
        return pair;
    }
    std::vector<Call> setupCalls = ReadCallLog(setupDevice), floorCalls = ReadCallLog(floorDevice);
    Stretch s = restore ? RestoreStretch(setupCalls) : CopyStretch(setupCalls);
    Stretch f = restore ? RestoreStretch(floorCalls) : CopyStretch(floorCalls);
    const std::vector<std::string> &rehearsed = restore ? r.restoreCalls : r.upgradeCalls;
    if (!s.ok || !f.ok || !SameSequences(RemoteSequence(setupCalls, s.first, s.last), rehearsed, what) ||
        !SameSequences(rehearsed, RemoteSequence(floorCalls, f.first, f.last), what))
        return pair;
    // The floor's restore splits where setup.exe's does: the same calls.
    f.split = f.first + (s.split - s.first);
    std::string difference = DeviceDifference(setupDevice, floorDevice);
    if (difference.empty() && restore) difference = DeviceDifference(setupDevice, r.factory, {kAssetFile});
    if (!difference.empty()) {
        printf("%s: the devices do not end as they should: %s\n", what, difference.c_str());
        return pair;
    }
    pair.setup = StretchSeconds(setupCalls, s);
    pair.floor = StretchSeconds(floorCalls, f);
    pair.setupGaps = GapsOf(setupCalls, s);
    pair.floorGaps = GapsOf(floorCalls, f);
    pair.ok = pair.setup > 0 && pair.floor > 0;
    return pair;
}

struct PairFigures {
    Stats setup, floor, ratio;
};

PairFigures FiguresOf(const std::vector<double> &setup, const std::vector<double> &floor)
{
    std::vector<double> ratio;
    for (size_t i = 0; i < setup.size(); ++i) ratio.push_back(setup[i] / floor[i]);
    return {Summarize(setup), Summarize(floor), Summarize(ratio)};
}

void PrintMsRow(const char *what, const Stats &s)
{
    printf("| %s | %.1f | %.1f to %.1f |\n", what, s.median * 1000, s.low * 1000, s.high * 1000);
}

void PrintUse(const char *what, const LinkUse &use)
{
    printf("| %s | %llu | %llu | %llu | %llu | %llu | %llu |\n", what, use.calls, use.read, use.written,
           use.journalCalls, use.journalRead, use.journalWritten);
}

// The hashes a run begins, and what beginning them costs against the time
// setup.exe takes above its floor.
void PrintHashes(const char *what, const HashesBegun &hashes, double firstMs, double laterMs, double excessSeconds)
{
    printf("%s begins %d of the system's SHA-256 hashes: %d for the device files it reads, %d for the files it "
           "writes, %d for the journal's records it reads",
           what, hashes.Total(), hashes.filesRead, hashes.filesWritten, hashes.recordsRead);
    if (hashes.recordsWritten >= 0)
        printf(" and %d for those it writes", hashes.recordsWritten);
    else
        printf(", and one for each it writes (they go with the journal)");
    double ms = hashes.Total() > 0 ? firstMs + (hashes.Total() - 1) * laterMs : 0;
    printf(": the first at %.2f ms and each after it at %.2f us, that is %.1f ms of the %.0f ms it takes above "
           "its floor (medians).\n",
           firstMs, laterMs * 1000, ms, excessSeconds * 1000);
}

void PrintHistory(const Rehearsal &r, const Stats &install, const PairFigures &upgrade, const PairFigures &restore,
                  const Excess &upgradeExcess, const Excess &restoreExcess)
{
    printf("## The device's history: an upgrade and a restore, 64 files, 32 MB, no latency (%d rounds, interleaved)\n\n",
           kHistoryRounds);
    printf("The device holds its own version of every other file (32 of them). v1 was installed over it; the "
           "upgrade installs v2, whose every file differs from v1's and the device's from its first block; the "
           "restore is setup.exe /restore after the upgrade, which puts every original back and deletes the 32 "
           "files the component added. Each floor is replayfloor.exe making the remote calls setup.exe made in a "
           "rehearsal on a device made alike, read from its call log, with every path and every write's bytes "
           "ready before the link opens: the same calls, the journal's included, in the same order, and nothing "
           "else (no dialog, no hash, no decision, no local file).\n\n");
    printf("| run: its remote calls, from the journal's open to the last | median ms | range ms |\n|---|---|---|\n");
    PrintMsRow("setup.exe, a first install of v1 (32 files backed up into \\Temp\\, 32 added)", install);
    PrintMsRow("setup.exe, the upgrade: v1 on the device, v2 installed", upgrade.setup);
    PrintMsRow("floor of the upgrade", upgrade.floor);
    PrintMsRow("setup.exe /restore after the upgrade (its probe's read of the journal, then its calls after Yes)",
               restore.setup);
    PrintMsRow("floor of the restore", restore.floor);
    printf("\nThe floors made setup.exe's remote calls, the same and in the same order as setup.exe's in the "
           "rehearsal and in every round (compared call by call: %zu calls for the upgrade, %zu for the restore), "
           "and left their devices as setup.exe left its, file by file; every restore left \\Windows\\ and "
           "\\Temp\\ as they were before the first install, no journal there.",
           r.upgradeCalls.size(), r.restoreCalls.size());
    if (r.restoreZeros)
        printf(" The restore's floor writes zeros for the journal's %llu bytes that its last call deletes: they "
               "are never read again, and the link's time for a write does not depend on its bytes.",
               r.restoreZeros);
    printf("\n\nsetup.exe / floor, the least round of each: **%.2f** for the upgrade and **%.2f** for the restore "
           "(the floor does strictly less, so 1 or more). Round by round, the median and range: %.2f (%.2f to "
           "%.2f) and %.2f (%.2f to %.2f).\n\n",
           upgrade.setup.low / upgrade.floor.low, restore.setup.low / restore.floor.low, upgrade.ratio.median,
           upgrade.ratio.low, upgrade.ratio.high, restore.ratio.median, restore.ratio.low, restore.ratio.high);
    printf("The upgrade takes %.2f of a first install's time and the restore %.2f (medians).\n\n",
           upgrade.setup.median / install.median, restore.setup.median / install.median);
    printf("| the calls of one run | calls | bytes read | bytes written | of them the journal's: calls | "
           "bytes read | bytes written |\n|---|---|---|---|---|---|---|\n");
    PrintUse("a first install of v1", r.installUse);
    PrintUse("the upgrade", r.upgradeUse);
    PrintUse("the restore", r.restoreUse);
    printf("\nThe upgrade reads each v1 file whole to tell it for the program's own by its size and SHA-256, "
           "and the restore reads both the program's own file and the original it puts back.\n\n");
    printf("Where setup.exe's time goes above its floor's: the time between the log lines of two calls, summed "
           "by the two calls, setup.exe's less the floor's in the same round (medians over the rounds; the five "
           "largest):\n\n");
    PrintExcess("the upgrade", upgradeExcess, upgrade.setup.median - upgrade.floor.median);
    PrintExcess("the restore", restoreExcess, restore.setup.median - restore.floor.median);
    double first = HashStartMs(true), later = HashStartMs(false);
    printf("Wine alone, in a process of its own, beginning and ending one of the system's SHA-256 hashes as "
           "setup.exe does (one CryptoAPI context for the process, acquired by its first hash and shared by "
           "every later one; CryptCreateHash, then CryptDestroyHash) takes %.2f ms for the process's first and "
           "%.2f us for each after it. ",
           first, later * 1000);
    PrintHashes("The upgrade", r.upgradeHashes, first, later, upgrade.setup.median - upgrade.floor.median);
    PrintHashes("The restore", r.restoreHashes, first, later, restore.setup.median - restore.floor.median);
    printf("\n");
}

}  // namespace

bool MeasureAndPrintHistory(const std::string &work)
{
    g_historyWork = work + "\\history";
    MakeFolder(g_historyWork);
    Rehearsal r = Rehearse();
    if (!r.ok) return false;
    std::vector<double> install, upgradeSetup, upgradeFloor, restoreSetup, restoreFloor;
    Excess upgradeExcess, restoreExcess;
    upgradeExcess.counts = r.upgradeGaps;
    restoreExcess.counts = r.restoreGaps;
    for (int round = 0; round < kHistoryRounds; ++round) {
        std::string device = DeviceFrom(r.factory, "first-install");
        Sleep(kSettleMs);
        if (!InstallRun(ProgramFolder() + "setup.exe", r.v1Tree, device)) return false;
        std::vector<Call> calls = ReadCallLog(device);
        install.push_back(StretchSeconds(calls, CopyStretch(calls)));
        PairRound upgrade = RunPair(r, false, round);
        if (!upgrade.ok) return false;
        upgradeSetup.push_back(upgrade.setup);
        upgradeFloor.push_back(upgrade.floor);
        AddExcess(&upgradeExcess, upgrade.setupGaps, upgrade.floorGaps);
        PairRound restore = RunPair(r, true, round);
        if (!restore.ok) return false;
        restoreSetup.push_back(restore.setup);
        restoreFloor.push_back(restore.floor);
        AddExcess(&restoreExcess, restore.setupGaps, restore.floorGaps);
        fprintf(stderr, "history round %d done\n", round + 1);
    }
    PrintHistory(r, Summarize(install), FiguresOf(upgradeSetup, upgradeFloor), FiguresOf(restoreSetup, restoreFloor),
                 upgradeExcess, restoreExcess);
    return true;
}


namespace {

// ---- On the serial cradle's link ------------------------------------------------

// The serial cradle at 115200 baud, as the wire's section has it: ten bits a
// byte, and 8 ms a call for its framing and headers.
const unsigned kSerialLatencyMs = 8;
const unsigned kSerialBandwidth = 11520;

std::string SerialProfile()
{
    return "latency_ms = " + std::to_string(kSerialLatencyMs) + "\nbandwidth = " + std::to_string(kSerialBandwidth) +
           "\n";
}

// The calls a run's time on the link covers, and that time: from the line of
// the call before the stretch (OK's free-storage question; for a restore, the
// probe's last call before the journal's read) to the stretch's last line. A
// restore's first call after Yes begins after the user's answer, which no
// line shows: its call is left out of both.
struct SerialFigures {
    LinkUse use;
    double limit = 0;                  // seconds: the calls' latency and their bytes over the bandwidth
    std::vector<double> seconds;
    std::vector<Call> lastCalls;       // of the last round, for the calls by kind
    Stretch lastStretch;
    bool ran = false;
};

bool AddSerialRound(SerialFigures *f, const std::string &device, bool restore)
{
    std::vector<Call> calls = ReadCallLog(device);
    Stretch s = restore ? RestoreStretch(calls) : CopyStretch(calls);
    if (!s.ok || s.first == 0) return false;
    LinkUse use = UseOf(calls, s.first, s.last);
    double seconds = (calls[s.last - 1].micros - calls[s.first - 1].micros) / 1e6;
    if (restore) {
        LinkUse before = UseOf(calls, s.first, s.split), after = UseOf(calls, s.split + 1, s.last);
        use = before;
        use.calls += after.calls;
        use.read += after.read;
        use.written += after.written;
        use.journalCalls += after.journalCalls;
        use.journalRead += after.journalRead;
        use.journalWritten += after.journalWritten;
        seconds = (calls[s.split - 1].micros - calls[s.first - 1].micros) / 1e6 +
                  (calls[s.last - 1].micros - calls[s.split].micros) / 1e6;
    }
    f->use = use;
    f->limit = use.calls * kSerialLatencyMs / 1000.0 + static_cast<double>(use.read + use.written) / kSerialBandwidth;
    f->seconds.push_back(seconds);
    f->lastCalls = calls;
    f->lastStretch = s;
    f->ran = true;
    return true;
}

// What kind of call a call of a copy is, in the order the table shows them.
const char *const kKinds[] = {
    "the journal's file: opened, its size asked, read, written, closed",
    "a device path opened to be read: a file there",
    "a device path opened to be read: nothing there",
    "a device file created to be written (or tried as new)",
    "a device file's size asked",
    "a device file's block read",
    "a component file's block written",
    "a device file closed",
    "a file moved",
    "a file deleted",
};
const int kKindCount = sizeof(kKinds) / sizeof(kKinds[0]);

int KindOf(const Call &call, bool journal)
{
    if (journal) return 0;
    if (call.name == "CeCreateFile") {
        if (strtoul(call.args.at("access").c_str(), NULL, 0) & GENERIC_WRITE) return 3;
        return call.result == "0xFFFFFFFF" ? 2 : 1;
    }
    if (call.name == "CeGetFileSize") return 4;
    if (call.name == "CeReadFile") return 5;
    if (call.name == "CeWriteFile") return 6;
    if (call.name == "CeCloseHandle") return 7;
    if (call.name == "CeMoveFile") return 8;
    if (call.name == "CeDeleteFile") return 9;
    return -1;
}

struct KindCount {
    unsigned long long calls = 0, bytes = 0;
};

std::vector<KindCount> KindsOf(const SerialFigures &f)
{
    std::vector<KindCount> kinds(kKindCount);
    std::vector<bool> journal = JournalCalls(f.lastCalls);
    for (size_t i = f.lastStretch.first; i < f.lastStretch.last; ++i) {
        int kind = KindOf(f.lastCalls[i], journal[i]);
        if (kind < 0) continue;
        ++kinds[kind].calls;
        const std::string &name = f.lastCalls[i].name;
        if (name == "CeReadFile" || name == "CeWriteFile") kinds[kind].bytes += CountOf(f.lastCalls[i]);
    }
    return kinds;
}

std::string KindText(const KindCount &kind)
{
    if (!kind.calls) return "0";
    return kind.bytes ? std::to_string(kind.calls) + " (" + std::to_string(kind.bytes) + " bytes)"
                      : std::to_string(kind.calls);
}

void PrintSerialRow(const char *what, const SerialFigures &f)
{
    Stats s = Summarize(f.seconds);
    std::vector<double> ratios;
    for (double seconds : f.seconds) ratios.push_back(seconds / f.limit);
    Stats r = Summarize(ratios);
    printf("| %s | %llu | %llu | %llu | %.3f | %.3f (%.3f to %.3f) | **%.3f** (%.3f to %.3f) |\n", what, f.use.calls,
           f.use.written, f.use.read, f.limit, s.median, s.low, s.high, r.median, r.low, r.high);
}

void PrintJournal(const SerialFigures &before, const SerialFigures &install, const SerialFigures &upgrade,
                  const SerialFigures &restore)
{
    printf("## On the serial cradle's link: what the journal adds to a first install (%d rounds)\n\n", kSerialRounds);
    printf("In process, the emulator's link limited as a serial cradle at 115200 baud: latency_ms = %u and "
           "bandwidth = %u (ten bits a byte; 8 ms a call for its framing and headers). The component: serial.dll "
           "of 48 KB and serialui.dll of 24 KB, which replace the device's own (40 KB and 16 KB), and three small "
           "files it adds. The release before the journal is setup.exe built from the commit before the one "
           "that brought the journal in. The limit is computed from the counts: the calls times the latency "
           "plus the bytes read and written over the bandwidth. The time on the emulator's link is measured: "
           "from the line of the call before the run's calls (OK's free-storage question; for the restore, the "
           "probe's last call before it reads the journal) to the last call's line, the restore's wait for its "
           "answer left out (and its first call after Yes, whose start no line shows, from its calls and limit "
           "too).\n\n",
           kSerialLatencyMs, kSerialBandwidth);
    printf("| run | calls | bytes written | bytes read | limit s | on the emulator's link s, median (range) | "
           "run / limit |\n|---|---|---|---|---|---|---|\n");
    if (before.ran) PrintSerialRow("a first install, the release before the journal", before);
    PrintSerialRow("a first install, this release", install);
    PrintSerialRow("an upgrade: v1 on the device, v2 installed", upgrade);
    PrintSerialRow("setup.exe /restore after the upgrade", restore);
    if (!before.ran) {
        printf("\nThe release before the journal was not there to run (scripts/bench builds it from the "
               "repository's history into build/bench-before-journal): what the journal adds is not measured.\n\n");
        return;
    }
    double added = Median(install.seconds) - Median(before.seconds);
    printf("\nThe journal adds to a first install %lld calls (%.0f%%), %lld bytes written and %lld bytes read: "
           "**%.3f s** of the link's limit (%.0f%% more) and %.3f s measured on the emulator's link (%.0f%% more, "
           "medians). Of them, the journal's own file: %llu calls, %llu bytes written, %llu read.\n\n",
           static_cast<long long>(install.use.calls - before.use.calls),
           100.0 * (install.use.calls - before.use.calls) / before.use.calls,
           static_cast<long long>(install.use.written - before.use.written),
           static_cast<long long>(install.use.read - before.use.read), install.limit - before.limit,
           100 * (install.limit - before.limit) / before.limit, added, 100 * added / Median(before.seconds),
           install.use.journalCalls, install.use.journalWritten, install.use.journalRead);
    std::vector<KindCount> was = KindsOf(before), is = KindsOf(install);
    printf("| the calls of a first install | before the journal | this release |\n|---|---|---|\n");
    for (int k = 0; k < kKindCount; ++k)
        if (was[k].calls || is[k].calls)
            printf("| %s | %s | %s |\n", kKinds[k], KindText(was[k]).c_str(), KindText(is[k]).c_str());
    printf("\n");
}

}  // namespace

bool MeasureAndPrintJournal(const std::string &work)
{
    g_historyWork = work + "\\history";
    MakeFolder(g_historyWork);
    std::vector<ComponentFile> files = SerialComponent();
    std::string v1 = MakeRelease("serial-v1", files, 400), v2 = MakeRelease("serial-v2", files, 500);
    std::string setup = ProgramFolder() + "setup.exe";
    std::string before = ProgramFolder() + "..\\bench-before-journal\\setup.exe";
    // The devices each round starts from, made by setup.exe without a limit on the link.
    std::string factory = MakeFactory("serial-factory", files, "");
    std::string withV1 = DeviceFrom(factory, "serial-with-v1"), withV2;
    if (!InstallRun(setup, v1, withV1)) return false;
    withV2 = DeviceFrom(withV1, "serial-with-v2");
    if (!InstallRun(setup, v2, withV2)) return false;
    SerialFigures previous, install, upgrade, restore;
    bool beforeThere = FileExists(before);
    for (int round = 0; round < kSerialRounds; ++round) {
        std::string device;
        if (beforeThere) {
            device = DeviceFrom(factory, "serial-run", SerialProfile());
            if (!InstallRun(before, v1, device) || !AddSerialRound(&previous, device, false)) return false;
        }
        device = DeviceFrom(factory, "serial-run", SerialProfile());
        if (!InstallRun(setup, v1, device) || !AddSerialRound(&install, device, false)) return false;
        device = DeviceFrom(withV1, "serial-run", SerialProfile());
        if (!InstallRun(setup, v2, device) || !AddSerialRound(&upgrade, device, false)) return false;
        device = DeviceFrom(withV2, "serial-run", SerialProfile());
        if (!RestoreRun(v2, device) || !AddSerialRound(&restore, device, true)) return false;
        std::string difference = DeviceDifference(device, factory, {kAssetFile});
        if (!difference.empty()) {
            printf("the restore on the serial link did not put the device back: %s\n", difference.c_str());
            return false;
        }
        fprintf(stderr, "serial link round %d done\n", round + 1);
    }
    PrintJournal(previous, install, upgrade, restore);
    return true;
}

int HashStartNanos(bool first)
{
    const int kTimes = first ? 1 : 256;
    SystemSha256 hash;
    if (!first) {
        if (!BeginSha256(&hash)) return 0;
        AbandonSha256(&hash);
    }
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (int i = 0; i < kTimes; ++i)
        if (BeginSha256(&hash)) AbandonSha256(&hash);
    QueryPerformanceCounter(&end);
    return static_cast<int>(1e9 * (end.QuadPart - start.QuadPart) / frequency.QuadPart / kTimes);
}
