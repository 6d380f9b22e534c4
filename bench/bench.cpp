// Benchmarks of setup.exe against the device emulator, each beside the limit
// it is measured against, in interleaved rounds: the copy against its floor
// (floor.exe: the least remote calls that leave the device as setup.exe's copy
// does, a part of setup.exe's in the same order, checked every round with the
// devices they leave; where setup.exe's time above it goes, by part), against
// the plain block loop through the same emulator, and against a plain local
// copy, for new files, for older versions on the device and for a rerun;
// the start-up against a program that only shows one dialog; the peak working
// set at two component sizes; the time per file at three file counts, split
// into what Wine, the emulator and setup.exe add; the wire (wire_bench.cpp);
// the device's history, an upgrade and a restore against their floors, and
// what the install journal adds to a first install (history_bench.cpp).
// Section names as arguments (transfer, startup, memory, files, wire,
// history, journal) run only those.
#include <windows.h>
#include <psapi.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/rapi.h"
#include "resources/resource.h"
#include "tests/e2e/driver.h"
#include "tests/support/dialog_template.h"
#include "bench_log.h"
#include "crypto/system_hash.h"
#include "history_bench.h"
#include "wire_bench.h"

namespace {

const int kRounds = 5;
// The copies vary by a third from one run to the next on a virtual machine
// (how the threads of a run meet on its processors): more rounds for them,
// and setup.exe is compared with its floor in the least round of each.
const int kCopyRounds = 15;
const wchar_t kTrivialCaption[] = L"Trivial dialog";
const char kSerialFolder[] = "\\English\\Serial\\";

std::string g_work;   // build\bench

// ---- Measuring ------------------------------------------------------------

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) / frequency.QuadPart;
}

LARGE_INTEGER Now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now;
}

// Polls every millisecond: the start-up figures are a few tens of ms apart.
template <typename Condition>
bool PollTightly(Condition condition, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(1);
    }
    return true;
}

// ---- Trees and devices ----------------------------------------------------

// A component tree of `count` files of `size` bytes.
std::string MakeTree(const std::string &name, int count, size_t size)
{
    std::string tree = g_work + "\\" + name;
    if (FolderExists(tree + "\\English\\Serial")) return tree;
    for (int i = 0; i < count; ++i)
        AddComponentFile(tree, "English", "file" + std::to_string(i) + ".bin", PatternBytes(size, i));
    return tree;
}

std::string FreshDevice(const std::string &name)
{
    std::string device = g_work + "\\" + name;
    RemoveTree(device);
    MakeDevice(device, "store_size = 200000000\n");
    return device;
}

std::vector<std::string> ComponentFiles(const std::string &tree)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((tree + kSerialFolder + "*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(entry.cFileName);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return names;
}

// What the device's \Windows\ holds of the component before a copy.
enum DeviceState {
    kNewFiles,        // nothing: each file is created new
    kReplacedFiles,   // an older version of each (its first byte another): compared, then backed up
    kOwnCopies,       // the component's own copies, as after a whole run: read whole, nothing written
};

const char *DeviceStateName(DeviceState state)
{
    return state == kNewFiles ? "new files" : state == kReplacedFiles ? "replaced files" : "a rerun";
}

std::string DeviceIn(DeviceState state, const std::string &name, const std::string &tree)
{
    std::string device = FreshDevice(name);
    if (state == kNewFiles) return device;
    for (const std::string &file : ComponentFiles(tree)) {
        std::string bytes = ReadBytes(tree + kSerialFolder + file);
        if (state == kReplacedFiles && !bytes.empty()) bytes[0] = static_cast<char>(bytes[0] ^ 0x55);
        WriteBytes(device + "\\Windows\\" + file, bytes);
    }
    return device;
}

// ---- The call log -----------------------------------------------------------

// The timed stretch of the copy in a device's call log.
CopySpan SpanFromLog(const std::string &device) { return SpanOfCopy(ReadCallLog(device)); }

// Microseconds, medians over the files of one copy, between the log lines of
// two calls on the files: each line is written as its call ends, and the
// journal's calls between two of them are in their gap.
struct CallGaps {
    double closeToCreate = 0;   // the next source opened (and searched for), the device file created
    double createToWrite = 0;   // where setup.exe shows the file in its From and To fields
    double writeToWrite = 0;
    double writeToClose = 0;
};

CallGaps GapsFromLog(const std::string &device)
{
    std::vector<Call> calls = ReadCallLog(device);
    std::vector<std::string> paths = CallPaths(calls);
    std::vector<double> closeToCreate, createToWrite, writeToWrite, writeToClose;
    // The journal's calls between two calls of the files are in their gap.
    size_t previous = 0;
    for (size_t i = 1; i < calls.size(); ++i) {
        if (paths[i] == "\\Temp\\vdxSetup.dat") continue;
        double gap = static_cast<double>(calls[i].micros - calls[previous].micros);
        const std::string &before = calls[previous].name, &name = calls[i].name;
        previous = i;
        if (before == "CeCloseHandle" && name == "CeCreateFile") closeToCreate.push_back(gap);
        if (before == "CeCreateFile" && name == "CeWriteFile") createToWrite.push_back(gap);
        if (before == "CeWriteFile" && name == "CeWriteFile") writeToWrite.push_back(gap);
        if (before == "CeWriteFile" && name == "CeCloseHandle") writeToClose.push_back(gap);
    }
    return {Median(closeToCreate), Median(createToWrite), Median(writeToWrite), Median(writeToClose)};
}

// Medians of each gap over several copies.
CallGaps MedianGaps(const std::vector<CallGaps> &rounds)
{
    std::vector<double> a, b, c, d;
    for (const CallGaps &g : rounds) {
        a.push_back(g.closeToCreate);
        b.push_back(g.createToWrite);
        c.push_back(g.writeToWrite);
        d.push_back(g.writeToClose);
    }
    return {Median(a), Median(b), Median(c), Median(d)};
}

// ---- The runs measured ------------------------------------------------------

struct RunResult {
    double copySeconds = 0;
    double peakWorkingSetKB = 0;
    bool ok = false;
};

// One whole run of setup.exe, which goes through only when it shows no error:
// OK, then the final warning, where the peak working set is read while the
// process still lives.
RunResult WholeRun(const std::string &tree, const std::string &device)
{
    RunResult result;
    SetupRun run;
    RunSteps steps;
    steps.warningMs = 600000;
    steps.warning = [&](const MessageBoxSeen &) {
        PROCESS_MEMORY_COUNTERS memory = {};
        memory.cb = sizeof(memory);
        GetProcessMemoryInfo(run.process, &memory, sizeof(memory));
        result.peakWorkingSetKB = memory.PeakWorkingSetSize / 1024.0;
    };
    RunEnd end = DriveRun(&run, tree, device, steps);
    KillIfRunning(&run);
    result.ok = end.warned && end.errors.empty() && end.exitCode == 0;
    result.copySeconds = SpanFromLog(device).seconds;
    return result;
}

// The limit under the block rule: the same files through the same emulator
// in 4096-byte blocks, into a device that does not hold them yet.
double BlockLoop(const std::string &tree, const std::string &device)
{
    UseDevice(device);
    RAPIINIT init = {};
    init.cbSize = sizeof(init);
    CeRapiInitEx(&init);
    if (WaitForSingleObject(init.heRapiInit, 10000) != WAIT_OBJECT_0) return 0;
    static BYTE block[4096];
    for (const std::string &name : ComponentFiles(tree)) {
        HANDLE source = CreateFileA((tree + kSerialFolder + name).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        WCHAR path[MAX_PATH];
        MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, ("\\Windows\\" + name).c_str(), -1, path, MAX_PATH);
        HANDLE target = CeCreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        DWORD got = 0, written = 0;
        do {
            ReadFile(source, block, sizeof(block), &got, NULL);
            CeWriteFile(target, block, got, &written, NULL);
        } while (got);
        CeCloseHandle(target);
        CloseHandle(source);
    }
    CeRapiUninit();
    return SpanFromLog(device).seconds;
}

// One run of floor.exe (beside the bench), told what the device holds, in the
// same tree and device state as setup.exe's: whether it went through.
bool FloorRun(const std::string &tree, const std::string &device, const char *state)
{
    SetupRun run;
    if (!StartSetup(&run, tree, device, ProgramFolder() + "floor.exe", state)) return false;
    DWORD code = WaitForExit(&run, 600000);
    KillIfRunning(&run);
    return code == 0;
}

// The machine's limit: CopyFileA of the same files under the same Wine.
double LocalCopy(const std::string &tree, const std::string &target)
{
    RemoveTree(target);
    CreateDirectoryA(target.c_str(), NULL);
    LARGE_INTEGER start = Now();
    for (const std::string &name : ComponentFiles(tree))
        CopyFileA((tree + kSerialFolder + name).c_str(), (target + "\\" + name).c_str(), FALSE);
    return Seconds(start, Now());
}

// setup.exe's desktop side of the copy without the device: the search of the
// component folder, and each file opened and read in blocks.
double HostSourceSide(const std::string &tree)
{
    static BYTE block[4096];
    LARGE_INTEGER start = Now();
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((tree + kSerialFolder + "*.*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return 0;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        HANDLE source = CreateFileA((tree + kSerialFolder + entry.cFileName).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        DWORD got = 0;
        do ReadFile(source, block, sizeof(block), &got, NULL);
        while (got);
        CloseHandle(source);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return Seconds(start, Now());
}

// The emulator's host calls for each new device file, without the emulator:
// creating it, its size, one 1 KB write, closing it; in a folder that fills up as the device's does.
double HostDeviceSide(const std::string &folder, int count)
{
    RemoveTree(folder);
    MakeFolder(folder);
    WCHAR wideFolder[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, wideFolder, MAX_PATH);
    static BYTE block[1024];
    LARGE_INTEGER start = Now();
    for (int i = 0; i < count; ++i) {
        WCHAR host[1024];
        _snwprintf(host, 1024, L"\\\\?\\%ls\\file%d.bin", wideFolder, i);
        HANDLE file = CreateFileW(host, GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
        if (file == INVALID_HANDLE_VALUE) {
            fprintf(stderr, "could not create %ls\n", host);
            return 0;
        }
        LARGE_INTEGER size;
        GetFileSizeEx(file, &size);
        DWORD written = 0;
        WriteFile(file, block, sizeof(block), &written, NULL);
        CloseHandle(file);
    }
    return Seconds(start, Now());
}

// ---- The trivial program ----------------------------------------------------

INT_PTR CALLBACK TrivialProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}

int ShowTrivialDialog()
{
    TemplateDialog dialog = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE, kTrivialCaption,
                             120, 60, NULL, 0, {{kButtonClass, IDOK, 40, 30, 40, 14, BS_DEFPUSHBUTTON, L"OK"}}};
    std::vector<WORD> words = DialogTemplate(dialog);
    DialogBoxIndirectParamA(GetModuleHandleA(NULL), reinterpret_cast<LPCDLGTEMPLATEA>(words.data()), NULL,
                            TrivialProc, 0);
    return 0;
}

// ---- Transfer -------------------------------------------------------------

// Where setup.exe's time goes above the floor's in one copy: each call's time
// is from the log line before it to its own (each line is written as its call
// ends, so a call's time holds the work on the desktop before it). The calls
// the floor leaves out count whole, by what they are for; the calls both make
// count setup.exe's time less the floor's, by where they fall in a file.
enum GapPart {
    kJournalPart,      // the journal's calls: its records, the link asked through its handle
    kLookPart,         // opens that find no file: an empty path looked at twice, \Temp\'s name
    kReadPart,         // a device file read whole: its open, size, blocks, the read past its end, close
    kOtherCallsPart,   // any other call the floor leaves out
    kFirstWritePart,   // the same calls: a file's first write, the From and To fields shown before it
    kFirstCallPart,    // the same calls: a file's first (its name checked; a rerun's last fields shown)
    kBlocksPart,       // the same calls: the rest, each block hashed on the way
    kGapParts
};

const char *const kGapPartNames[kGapParts] = {
    "the journal's calls (its records, the link asked through its handle)",
    "looks that find no file (each empty path twice, \\Temp\\'s name before a backup)",
    "files on the device read whole (open, size, blocks, the read past the end, close)",
    "other calls the floor leaves out",
    "the same calls: a file's first write, after the Transfer dialog's From and To fields are shown",
    "the same calls: a file's first call, after its name's checks (in a rerun, after the last file's fields)",
    "the same calls: the other blocks and closes, each block hashed on the way",
};

const char kJournalFile[] = "\\Temp\\vdxSetup.dat";

GapPart LeftOutPart(const Call &call, const std::string &path)
{
    if (path == kJournalFile) return kJournalPart;
    if (call.name == "CeCreateFile" && call.result == "0xFFFFFFFF") return kLookPart;
    if (call.name == "CeCreateFile" || call.name == "CeGetFileSize" || call.name == "CeReadFile" ||
        call.name == "CeCloseHandle")
        return kReadPart;
    return kOtherCallsPart;
}

double CallSeconds(const std::vector<Call> &calls, size_t i)
{
    return (calls[i].micros - calls[i - 1].micros) / 1e6;
}

// The parts of setup.exe's copy time above the floor's, in seconds; false,
// saying so, when the floor's calls are not a part of setup.exe's in the same
// order or its timed stretch does not line up with setup.exe's.
bool GapParts(const std::vector<Call> &setup, const std::vector<Call> &floor, const char *state,
              double (&parts)[kGapParts], size_t *setupCalls, size_t *floorCalls)
{
    size_t setupFirst = 0, setupLast = 0, floorFirst = 0, floorLast = 0;
    CopyCallRange(setup, &setupFirst, &setupLast);
    CopyCallRange(floor, &floorFirst, &floorLast);
    std::vector<std::string> setupLines = PathSequence(setup, setupFirst, setupLast);
    std::vector<std::string> floorLines = PathSequence(floor, floorFirst, floorLast);
    std::vector<long> matchOf;
    *setupCalls = setupLines.size();
    *floorCalls = floorLines.size();
    if (!MatchPart(setupLines, floorLines, &matchOf)) {
        printf("The floor's remote calls are not a part of setup.exe's (%s): %zu and %zu calls.\n", state,
               setupLines.size(), floorLines.size());
        return false;
    }
    CopySpan setupSpan = SpanOfCopy(setup), floorSpan = SpanOfCopy(floor);
    std::vector<std::string> paths = CallPaths(setup);
    std::map<std::string, bool> writtenSinceCreate, named;
    for (double &part : parts) part = 0;
    for (size_t i = setupFirst; i < setupLast; ++i) {
        const Call &call = setup[i];
        const std::string &path = paths[i];
        bool firstWrite = false, firstCall = !named[path];
        named[path] = true;
        if (call.name == "CeCreateFile" && call.result != "0xFFFFFFFF") writtenSinceCreate[path] = false;
        if (call.name == "CeWriteFile" && !writtenSinceCreate[path]) firstWrite = writtenSinceCreate[path] = true;
        long j = matchOf[i - setupFirst];
        bool setupTimed = i >= setupSpan.start;
        bool floorTimed = j >= 0 && floorFirst + static_cast<size_t>(j) >= floorSpan.start;
        if (j >= 0 && setupTimed != floorTimed) {
            printf("The floor's timed calls do not line up with setup.exe's (%s): call %zu, \"%s\".\n", state,
                   i - setupFirst + 1, setupLines[i - setupFirst].c_str());
            return false;
        }
        if (!setupTimed) continue;
        if (j < 0) {
            parts[LeftOutPart(call, path)] += CallSeconds(setup, i);
            continue;
        }
        GapPart part = firstWrite ? kFirstWritePart : firstCall ? kFirstCallPart : kBlocksPart;
        parts[part] += CallSeconds(setup, i) - CallSeconds(floor, floorFirst + j);
    }
    return true;
}

// setup.exe against its floor on one device state, one round: the two run
// in turn, which goes first alternating with the round, on devices made alike
// before either runs and left to settle (setup.exe's own start would give its
// device that time; the floor starts copying at once). Both must leave their
// devices alike, file by file (setup.exe's journal aside).
struct PairRound {
    double setup = 0, floor = 0;   // seconds of the timed stretch
    size_t files = 0;              // the files timed
    double parts[kGapParts] = {};  // setup.exe's time above the floor's, by part
    CallGaps setupGaps, floorGaps;
    size_t setupCalls = 0, floorCalls = 0;
    bool ok = false;
};

// About setup.exe's start to its copy: the host's file system finishes with
// the device folders just made.
const DWORD kSettleMs = 600;

const char *FloorArgument(DeviceState state)
{
    return state == kNewFiles ? "new" : state == kReplacedFiles ? "replaced" : "rerun";
}

PairRound SetupAndFloor(const std::string &tree, DeviceState state, int round)
{
    PairRound pair;
    auto device = [&](const char *name) { return DeviceIn(state, name, tree); };
    std::string setupDevice = device("device-setup"), floorDevice = device("device-floor");
    Sleep(kSettleMs);
    bool setupOk = false, floorOk = false;
    for (int turn = 0; turn < 2; ++turn) {
        if ((turn + round) % 2 == 0)
            setupOk = WholeRun(tree, setupDevice).ok;
        else
            floorOk = FloorRun(tree, floorDevice, FloorArgument(state));
    }
    if (!setupOk || !floorOk) {
        printf("a run of setup.exe or of the floor failed (%s)\n", DeviceStateName(state));
        return pair;
    }
    // setup.exe's probe has the device write its asset record; the floor asks for none.
    std::string difference =
        DeviceDifference(setupDevice, floorDevice, {"Temp\\vdxSetup.dat", "Windows\\vdxAssetData.dat"});
    if (!difference.empty()) {
        printf("The floor did not leave the device as setup.exe did (%s): %s.\n", DeviceStateName(state),
               difference.c_str());
        return pair;
    }
    std::vector<Call> setupCalls = ReadCallLog(setupDevice), floorCalls = ReadCallLog(floorDevice);
    CopySpan setupSpan = SpanOfCopy(setupCalls), floorSpan = SpanOfCopy(floorCalls);
    if (setupSpan.files == 0 || setupSpan.files != floorSpan.files) {
        printf("setup.exe and the floor timed %zu and %zu files (%s)\n", setupSpan.files, floorSpan.files,
               DeviceStateName(state));
        return pair;
    }
    if (!GapParts(setupCalls, floorCalls, DeviceStateName(state), pair.parts, &pair.setupCalls,
                  &pair.floorCalls))
        return pair;
    pair.setup = setupSpan.seconds;
    pair.floor = floorSpan.seconds;
    pair.files = setupSpan.files;
    pair.setupGaps = GapsFromLog(setupDevice);
    pair.floorGaps = GapsFromLog(floorDevice);
    pair.ok = pair.setup > 0 && pair.floor > 0;
    return pair;
}

// The pairs of every round on one device state.
struct PairFigures {
    Stats setup, floor, ratio;   // ratio: setup.exe / floor, round by round
    Stats parts[kGapParts];      // seconds
    Stats shares[kGapParts];     // of setup.exe's time above the floor's, round by round
    Stats excess;                // setup.exe's time above the floor's, seconds
    CallGaps setupGaps, floorGaps;
    size_t setupCalls = 0, floorCalls = 0;
};

struct PairSamples {
    std::vector<double> setup, floor, ratio, excess;
    std::vector<double> parts[kGapParts], shares[kGapParts];
    std::vector<CallGaps> setupGaps, floorGaps;
    size_t setupCalls = 0, floorCalls = 0;
};

void AddPair(PairSamples *samples, const PairRound &pair)
{
    samples->setup.push_back(pair.setup);
    samples->floor.push_back(pair.floor);
    samples->ratio.push_back(pair.setup / pair.floor);
    double excess = pair.setup - pair.floor;
    samples->excess.push_back(excess);
    for (int p = 0; p < kGapParts; ++p) {
        samples->parts[p].push_back(pair.parts[p]);
        samples->shares[p].push_back(excess > 0 ? pair.parts[p] / excess : 0);
    }
    samples->setupGaps.push_back(pair.setupGaps);
    samples->floorGaps.push_back(pair.floorGaps);
    samples->setupCalls = pair.setupCalls;
    samples->floorCalls = pair.floorCalls;
}

PairFigures SummarizePairs(const PairSamples &s)
{
    PairFigures f;
    f.setup = Summarize(s.setup);
    f.floor = Summarize(s.floor);
    f.ratio = Summarize(s.ratio);
    f.excess = Summarize(s.excess);
    for (int p = 0; p < kGapParts; ++p) {
        f.parts[p] = Summarize(s.parts[p]);
        f.shares[p] = Summarize(s.shares[p]);
    }
    f.setupGaps = MedianGaps(s.setupGaps);
    f.floorGaps = MedianGaps(s.floorGaps);
    f.setupCalls = s.setupCalls;
    f.floorCalls = s.floorCalls;
    return f;
}

// Wine alone, in the bench's process: the system's SHA-256 of the files the
// copy times (all but the first), each begun, fed in 4096-byte blocks and
// finished, as setup.exe's copy hashes what it writes.
double HashTimedFiles(const std::string &tree)
{
    std::vector<std::string> names = ComponentFiles(tree);
    std::vector<std::string> contents;
    for (size_t i = 1; i < names.size(); ++i) contents.push_back(ReadBytes(tree + kSerialFolder + names[i]));
    LARGE_INTEGER start = Now();
    for (const std::string &bytes : contents) {
        SystemSha256 hash;
        Sha256Digest digest;
        if (!BeginSha256(&hash)) return 0;
        for (size_t at = 0; at < bytes.size(); at += 4096) {
            DWORD block = static_cast<DWORD>(std::min<size_t>(4096, bytes.size() - at));
            AddToSha256(&hash, bytes.data() + at, block);
        }
        FinishSha256(&hash, &digest);
    }
    return Seconds(start, Now());
}

struct TransferFigures {
    PairFigures fresh, held, rerun;   // new files; replaced files; the component's own copies
    Stats block, local, hash;
    CallGaps blockGaps;
    bool ok = false;
};

TransferFigures MeasureTransfer()
{
    std::string tree = MakeTree("tree-32mb", 64, 512 * 1024);
    PairSamples fresh, held, rerun;
    std::vector<double> block, local, hash;
    std::vector<CallGaps> blockGaps;
    TransferFigures f;
    for (int round = 0; round < kCopyRounds; ++round) {
        PairRound pair = SetupAndFloor(tree, kNewFiles, round);
        if (!pair.ok) return f;
        AddPair(&fresh, pair);
        std::string device = FreshDevice("device-block");
        block.push_back(BlockLoop(tree, device));
        blockGaps.push_back(GapsFromLog(device));
        local.push_back(LocalCopy(tree, g_work + "\\local-copy"));
        hash.push_back(HashTimedFiles(tree));
        pair = SetupAndFloor(tree, kReplacedFiles, round);
        if (!pair.ok) return f;
        AddPair(&held, pair);
        pair = SetupAndFloor(tree, kOwnCopies, round);
        if (!pair.ok) return f;
        AddPair(&rerun, pair);
        fprintf(stderr, "transfer round %d done\n", round + 1);
    }
    f.fresh = SummarizePairs(fresh);
    f.held = SummarizePairs(held);
    f.rerun = SummarizePairs(rerun);
    f.block = Summarize(block);
    f.local = Summarize(local);
    f.hash = Summarize(hash);
    f.blockGaps = MedianGaps(blockGaps);
    f.ok = true;
    return f;
}

void PrintMsRow(const char *what, const Stats &s)
{
    printf("| %s | %.1f | %.1f to %.1f |\n", what, s.median * 1000, s.low * 1000, s.high * 1000);
}

// setup.exe against its floor in the least round of each: the copy that met
// the least noise from the rest of the machine.
double LeastRatio(const PairFigures &pair) { return pair.setup.low / pair.floor.low; }

void PrintRatio(const char *what, const Stats &ratio)
{
    printf("%s %.2f (%.2f to %.2f)", what, ratio.median, ratio.low, ratio.high);
}

// The parts of setup.exe's time above the floor's, one column a device state.
void PrintGapParts(const PairFigures *const (&states)[3], const char *const (&names)[3])
{
    printf("| setup.exe's time above the floor's, ms (median; share of it, median of the rounds) |");
    for (const char *name : names) printf(" %s |", name);
    printf("\n|---|---|---|---|\n");
    for (int p = 0; p < kGapParts; ++p) {
        printf("| %s |", kGapPartNames[p]);
        for (const PairFigures *state : states)
            printf(" %.1f (%.0f%%) |", state->parts[p].median * 1000, state->shares[p].median * 100);
        printf("\n");
    }
    printf("| all of it: setup.exe less the floor |");
    for (const PairFigures *state : states) printf(" %.1f |", state->excess.median * 1000);
    printf("\n| setup.exe's whole time |");
    for (const PairFigures *state : states) printf(" %.1f |", state->setup.median * 1000);
    printf("\n");
}

void PrintTransfer(const TransferFigures &f)
{
    printf("## Transfer: 64 files, 32 MB, no latency (%d rounds, interleaved)\n\n", kCopyRounds);
    printf("The floor, floor.exe, is told what the device holds and makes the least remote calls that leave it "
           "as setup.exe's copy does: each new file created, written in setup.exe's 4096-byte blocks (the last, "
           "empty read passed on as an empty write) and closed; an older file moved into \\Temp\\ first and its "
           "path created afresh; for a rerun each file read in the same blocks and compared. It is a process "
           "started and linked as setup.exe's is, with no window or dialog, no journal, no look at a path whose "
           "content it knows, no hash and no check of a name.\n\n");
    printf("| copy | median ms | range ms |\n|---|---|---|\n");
    PrintMsRow("setup.exe, new files", f.fresh.setup);
    PrintMsRow("floor, new files", f.fresh.floor);
    PrintMsRow("setup.exe, an older version of each file on the device (read whole, backed up into \\Temp\\)",
               f.held.setup);
    PrintMsRow("floor, older versions on the device (each moved into \\Temp\\)", f.held.floor);
    PrintMsRow("setup.exe, a rerun: the component's own copies on the device (read whole, nothing written)",
               f.rerun.setup);
    PrintMsRow("floor, a rerun (each read and compared)", f.rerun.floor);
    PrintMsRow("plain 4096-byte block loop in the bench's process, same emulator, new files", f.block);
    PrintMsRow("CopyFileA, local, same Wine, every file", f.local);
    printf("\nEvery copy through the emulator is timed from the first call on its second file to its last remote "
           "call: the first file is left out of every row, because setup.exe's first field update waits for the "
           "dialog's thread to finish showing the new dialog. So each process's start, setup.exe's probe and "
           "Setup Options dialog (the start-up section below measures them) and the showing of its Transfer "
           "dialog lie outside every figure here.\n");
    printf("\n| throughput, new files | MB/s (median) |\n|---|---|\n");
    printf("| setup.exe | %.0f |\n| floor | %.0f |\n| block loop | %.0f |\n| local copy | %.0f |\n",
           31.5 / f.fresh.setup.median, 31.5 / f.fresh.floor.median, 31.5 / f.block.median,
           32 / f.local.median);
    printf("\nIn every round the floor's remote calls were setup.exe's with some left out, in the same order "
           "(compared call by call, each with the path it acts on: %zu of setup.exe's %zu calls for new files, "
           "%zu of %zu for replaced files, %zu of %zu for a rerun), and it left the device's \\Windows\\ and "
           "\\Temp\\ as setup.exe left them, file by file, but for setup.exe's journal (and the asset record its probe has the device write).\n\n",
           f.fresh.floorCalls, f.fresh.setupCalls, f.held.floorCalls, f.held.setupCalls, f.rerun.floorCalls,
           f.rerun.setupCalls);
    printf("setup.exe / floor, the least round of each: **%.2f** for new files, **%.2f** for replaced files "
           "and **%.2f** for a rerun (the floor does strictly less, so 1 or more in every round).",
           LeastRatio(f.fresh), LeastRatio(f.held), LeastRatio(f.rerun));
    PrintRatio(" Round by round, the median and range:", f.fresh.ratio);
    PrintRatio(",", f.held.ratio);
    PrintRatio(" and", f.rerun.ratio);
    printf(".\n\nWhere setup.exe's time goes above the floor's, in each round from the two call logs: each "
           "call's time runs from the log line before it to its own (a line is written as its call ends, so "
           "the work on the desktop before a call is in its time). A call the floor leaves out counts whole, "
           "by what it is for; a call both make counts setup.exe's time less the floor's, by where it falls in "
           "a file. The parts of a round add up to its setup.exe less floor; the medians of the rounds need "
           "not.\n\n");
    const PairFigures *const states[3] = {&f.fresh, &f.held, &f.rerun};
    const char *const names[3] = {"new files", "replaced files", "a rerun"};
    PrintGapParts(states, names);
    printf("\nWine alone, in the bench's process: the system's SHA-256 of the 63 files timed, each begun, fed in "
           "4096-byte blocks and finished as setup.exe's copy hashes what it writes, takes %.1f ms (median), "
           "%.2f of the same calls' other blocks and closes for new files; setup.exe hashes a replaced file "
           "twice, as it reads it and as it writes the new one, and a rerun's once.\n",
           f.hash.median * 1000, f.hash.median / f.fresh.parts[kBlocksPart].median);
    printf("\nA rerun, which reads every file whole and writes none, takes %.2f of setup.exe's copy of replaced "
           "files and %.2f of one of new files (medians), and leaves \\Temp\\ as it was.\n",
           f.rerun.setup.median / f.held.setup.median, f.rerun.setup.median / f.fresh.setup.median);
    printf("\nsetup.exe / block loop = **%.2f**; floor / block loop = %.2f (the same calls, in a process of its "
           "own beside the bench's); block loop / local copy = %.2f; block loop %.0f MB/s.\n\n",
           f.fresh.setup.median / f.block.median, f.fresh.floor.median / f.block.median,
           f.block.median / f.local.median, 31.5 / f.block.median);
    printf("Per file, from creating the device file to its first write: setup.exe %.0f us (it shows the "
           "file in the From and To fields there), floor %.0f us, block loop %.0f us. "
           "Between two writes of a file: %.0f us, %.0f us and %.0f us.\n\n",
           f.fresh.setupGaps.createToWrite, f.fresh.floorGaps.createToWrite, f.blockGaps.createToWrite,
           f.fresh.setupGaps.writeToWrite, f.fresh.floorGaps.writeToWrite, f.blockGaps.writeToWrite);
}

// ---- Start-up ---------------------------------------------------------------

struct StartupFigures {
    Stats dialogShown, buttonsEnabled, trivial;
};

// From process start to the Setup Options dialog showing, and to its buttons
// being enabled.
void SetupStartup(const std::string &tree, const std::string &device, double *dialogShown,
                  double *buttonsEnabled)
{
    SetupRun run;
    LARGE_INTEGER start = Now();
    if (!StartSetup(&run, tree, device)) return;
    HWND options = NULL;
    PollTightly([&] { return (options = FindRunWindow(&run, kOptionsCaption)) != NULL; }, 30000);
    *dialogShown = Seconds(start, Now());
    PollTightly([&] { return options && ControlEnabled(options, IDOK); }, 30000);
    *buttonsEnabled = Seconds(start, Now());
    if (options) Press(options, IDCANCEL);
    WaitForExit(&run);
    KillIfRunning(&run);
}

// From process start to the trivial program's one dialog being there.
double TrivialStartup()
{
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, MAX_PATH);
    char caption[64];
    WideCharToMultiByte(CP_ACP, 0, kTrivialCaption, -1, caption, sizeof(caption), NULL, NULL);
    SetupRun run;
    LARGE_INTEGER start = Now();
    if (!StartSetup(&run, g_work, g_work, self, "--trivial-dialog")) return 0;
    HWND dialog = NULL;
    PollTightly([&] { return (dialog = FindRunWindow(&run, caption)) && ControlEnabled(dialog, IDOK); }, 30000);
    double seconds = Seconds(start, Now());
    if (dialog) PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    WaitForExit(&run);
    KillIfRunning(&run);
    return seconds;
}

StartupFigures MeasureStartup()
{
    std::string tree = MakeTree("tree-small", 3, 1024);
    std::vector<double> shown, enabled, trivial;
    for (int round = 0; round < kRounds; ++round) {
        double dialogShown = 0, buttonsEnabled = 0;
        SetupStartup(tree, FreshDevice("device-start"), &dialogShown, &buttonsEnabled);
        shown.push_back(dialogShown);
        enabled.push_back(buttonsEnabled);
        trivial.push_back(TrivialStartup());
    }
    return {Summarize(shown), Summarize(enabled), Summarize(trivial)};
}

void PrintStartup(const StartupFigures &f)
{
    printf("## Start-up: process start to the Setup Options buttons enabled (%d rounds)\n\n", kRounds);
    printf("| program | median ms | range ms |\n|---|---|---|\n");
    PrintMsRow("setup.exe, buttons enabled (includes the fixed 500 ms pause)", f.buttonsEnabled);
    PrintMsRow("setup.exe, Setup Options dialog shown", f.dialogShown);
    PrintMsRow("trivial program, its one dialog shown", f.trivial);
    printf("\nsetup.exe - trivial = **%.0f ms** (target 550 or less: the 500 ms pause plus 50); "
           "of it, %.0f ms before the dialog shows and %.0f ms from then to the buttons.\n\n",
           (f.buttonsEnabled.median - f.trivial.median) * 1000, (f.dialogShown.median - f.trivial.median) * 1000,
           (f.buttonsEnabled.median - f.dialogShown.median) * 1000);
}

// ---- Memory -----------------------------------------------------------------

struct MemoryFigures {
    Stats oneMB, thirtyTwoMB;   // KB
};

MemoryFigures MeasureMemory()
{
    std::string small = MakeTree("tree-1mb", 8, 128 * 1024);
    std::string big = MakeTree("tree-32mb", 64, 512 * 1024);
    std::vector<double> oneMB, thirtyTwoMB;
    for (int round = 0; round < 3; ++round) {
        oneMB.push_back(WholeRun(small, FreshDevice("device-1mb")).peakWorkingSetKB);
        thirtyTwoMB.push_back(WholeRun(big, FreshDevice("device-32mb")).peakWorkingSetKB);
    }
    return {Summarize(oneMB), Summarize(thirtyTwoMB)};
}

void PrintMemory(const MemoryFigures &f)
{
    printf("## Memory: peak working set of setup.exe (3 rounds)\n\n| component | median KB | range KB |\n|---|---|---|\n");
    printf("| 1 MB (8 files) | %.0f | %.0f to %.0f |\n", f.oneMB.median, f.oneMB.low, f.oneMB.high);
    printf("| 32 MB (64 files) | %.0f | %.0f to %.0f |\n", f.thirtyTwoMB.median, f.thirtyTwoMB.low, f.thirtyTwoMB.high);
    printf("\nGrowth from 1 MB to 32 MB = **%.0f KB** (target under 512).\n\n", f.thirtyTwoMB.median - f.oneMB.median);
}

// ---- Files --------------------------------------------------------------------

const int kCounts = 3;
const int kFileCounts[kCounts] = {10, 100, 1000};

enum FileRow { kSetupRow, kFloorRow, kSetupHeldRow, kFloorHeldRow, kBlockRow, kSourceRow, kCreateRow, kFileRows };
const char *const kFileRowNames[kFileRows] = {
    "setup.exe, new files",
    "floor, new files",
    "setup.exe, older versions on the device (compared, backed up)",
    "floor, older versions on the device",
    "plain block loop, same emulator, new files",
    "Wine alone: setup.exe's search, open and read of the sources",
    "Wine alone: the emulator's host calls for a new device file (create, write, close)",
};

struct FilesFigures {
    double perFile[kFileRows][kCounts];   // seconds, medians
    PairFigures fresh[kCounts], held[kCounts];
    CallGaps blockGaps[kCounts];
    bool ok = false;
};

FilesFigures MeasureFiles()
{
    std::string trees[kCounts];
    for (int c = 0; c < kCounts; ++c)
        trees[c] = MakeTree("tree-" + std::to_string(kFileCounts[c]) + "-files", kFileCounts[c], 1024);
    std::vector<double> samples[kFileRows][kCounts];
    PairSamples fresh[kCounts], held[kCounts];
    std::vector<CallGaps> blockGaps[kCounts];
    FilesFigures f = {};
    for (int round = 0; round < kCopyRounds; ++round) {
        for (int c = 0; c < kCounts; ++c) {
            double count = kFileCounts[c];
            PairRound pair = SetupAndFloor(trees[c], kNewFiles, round);
            if (!pair.ok) return f;
            AddPair(&fresh[c], pair);
            // Every copy through the emulator is timed without its first file.
            samples[kSetupRow][c].push_back(pair.setup / pair.files);
            samples[kFloorRow][c].push_back(pair.floor / pair.files);
            std::string device = FreshDevice("device-files-block");
            samples[kBlockRow][c].push_back(BlockLoop(trees[c], device) / (count - 1));
            blockGaps[c].push_back(GapsFromLog(device));
            samples[kSourceRow][c].push_back(HostSourceSide(trees[c]) / count);
            std::string host = g_work + "\\host-device";
            samples[kCreateRow][c].push_back(HostDeviceSide(host, kFileCounts[c]) / count);
            pair = SetupAndFloor(trees[c], kReplacedFiles, round);
            if (!pair.ok) return f;
            AddPair(&held[c], pair);
            samples[kSetupHeldRow][c].push_back(pair.setup / pair.files);
            samples[kFloorHeldRow][c].push_back(pair.floor / pair.files);
        }
        fprintf(stderr, "files round %d done\n", round + 1);
    }
    for (int r = 0; r < kFileRows; ++r)
        for (int c = 0; c < kCounts; ++c) f.perFile[r][c] = Median(samples[r][c]);
    for (int c = 0; c < kCounts; ++c) {
        f.fresh[c] = SummarizePairs(fresh[c]);
        f.held[c] = SummarizePairs(held[c]);
        f.blockGaps[c] = MedianGaps(blockGaps[c]);
    }
    f.ok = true;
    return f;
}

// Microseconds a file costs more at 1000 files than at 100.
double AddedAt1000(const FilesFigures &f, FileRow row) { return (f.perFile[row][2] - f.perFile[row][1]) * 1e6; }

void PrintGapRow(const char *what, const CallGaps (&gaps)[kCounts], double CallGaps::*gap)
{
    printf("| %s | %.0f | %.0f | %.0f |\n", what, gaps[0].*gap, gaps[1].*gap, gaps[2].*gap);
}

void PrintRatioRow(const char *what, const PairFigures (&pairs)[kCounts])
{
    printf("| %s |", what);
    for (int c = 0; c < kCounts; ++c)
        printf(" **%.2f** (%.2f; %.2f to %.2f) |", LeastRatio(pairs[c]), pairs[c].ratio.median, pairs[c].ratio.low,
               pairs[c].ratio.high);
    printf("\n");
}

void PrintFiles(const FilesFigures &f)
{
    printf("## Files of 1 KB: time per file (%d rounds, interleaved)\n\n", kCopyRounds);
    printf("| median ms per file | 10 | 100 | 1000 | 1000 / 100 | added per file at 1000, us |\n"
           "|---|---|---|---|---|---|\n");
    for (int r = 0; r < kFileRows; ++r)
        printf("| %s | %.3f | %.3f | %.3f | %.2f | %.0f |\n", kFileRowNames[r], f.perFile[r][0] * 1000,
               f.perFile[r][1] * 1000, f.perFile[r][2] * 1000, f.perFile[r][2] / f.perFile[r][1],
               AddedAt1000(f, static_cast<FileRow>(r)));
    printf("\nEach copy through the emulator is timed without its first file, as in the transfer section. "
           "setup.exe / floor in the least round of each (round by round: the median; lowest to highest); "
           "the floor does strictly less, so 1 or more in every round. In every round the floor's remote calls "
           "were setup.exe's with some left out, in the same order, and left the device as setup.exe did (at "
           "1000 files, %zu of setup.exe's %zu calls for new files, %zu of %zu for older versions):\n\n",
           f.fresh[2].floorCalls, f.fresh[2].setupCalls, f.held[2].floorCalls, f.held[2].setupCalls);
    printf("| setup.exe / floor | 10 | 100 | 1000 |\n|---|---|---|---|\n");
    PrintRatioRow("new files", f.fresh);
    PrintRatioRow("older versions on the device", f.held);
    const double (&p)[kFileRows][kCounts] = f.perFile;
    printf("\nAt 10 files a copy of setup.exe takes %.1f ms and the ratio goes from %.2f to %.2f between rounds: "
           "it says little.\n",
           p[kSetupRow][0] * kFileCounts[0] * 1000, std::min(f.fresh[0].ratio.low, f.held[0].ratio.low),
           std::max(f.fresh[0].ratio.high, f.held[0].ratio.high));
    printf("\nAt 1000 files: setup.exe / block loop = **%.2f** (target 1.5 or less). Per file at 1000 / at 10: "
           "setup.exe %.2f, floor %.2f, block loop %.2f (flat is 1).\n\n",
           p[kSetupRow][2] / p[kBlockRow][2], p[kSetupRow][2] / p[kSetupRow][0], p[kFloorRow][2] / p[kFloorRow][0],
           p[kBlockRow][2] / p[kBlockRow][0]);

    CallGaps setupGaps[kCounts], floorGaps[kCounts];
    for (int c = 0; c < kCounts; ++c) {
        setupGaps[c] = f.fresh[c].setupGaps;
        floorGaps[c] = f.fresh[c].floorGaps;
    }
    printf("Median us between the log lines of two calls (each written as its call ends), new files, by "
           "file count:\n\n");
    printf("| gap | 10 | 100 | 1000 |\n|---|---|---|---|\n");
    PrintGapRow("setup.exe: a close to the next create (a journal write between them)", setupGaps,
                &CallGaps::closeToCreate);
    PrintGapRow("floor: a close to the next create", floorGaps, &CallGaps::closeToCreate);
    PrintGapRow("block loop: a close to the next create", f.blockGaps, &CallGaps::closeToCreate);
    PrintGapRow("setup.exe: the create to the first write", setupGaps, &CallGaps::createToWrite);
    PrintGapRow("floor: the create to the first write", floorGaps, &CallGaps::createToWrite);
    PrintGapRow("block loop: the create to the first write", f.blockGaps, &CallGaps::createToWrite);
    PrintGapRow("setup.exe: the last write to the close", setupGaps, &CallGaps::writeToClose);
    PrintGapRow("block loop: the last write to the close", f.blockGaps, &CallGaps::writeToClose);

    // What each layer adds to setup.exe's growth from 100 to 1000 new files.
    double total = AddedAt1000(f, kSetupRow);
    double wine = AddedAt1000(f, kSourceRow) + AddedAt1000(f, kCreateRow);
    double emulator = AddedAt1000(f, kBlockRow) - wine;
    double floorProcess = AddedAt1000(f, kFloorRow) - AddedAt1000(f, kBlockRow);
    double ours = total - AddedAt1000(f, kFloorRow);
    printf("\nOf the %.0f us a new file of setup.exe costs more at 1000 files than at 100: Wine's, for the "
           "search, the sources and creating the device file, %.0f us (%.0f%%); the emulator's, above that, "
           "%.0f us (%.0f%%); the floor's above the block loop (the same calls from a process of its own) %.0f us "
           "(%.0f%%); "
           "setup.exe's above its floor %.0f us (%.0f%%).\n\n",
           total, wine, 100 * wine / total, emulator, 100 * emulator / total, floorProcess, 100 * floorProcess / total,
           ours, 100 * ours / total);
    struct Part {
        const char *owner;
        double us;
    } parts[] = {{"Wine's", wine}, {"the emulator's", emulator}, {"the floor's own process", floorProcess},
                 {"setup.exe's own", ours}};
    std::sort(std::begin(parts), std::end(parts), [](const Part &a, const Part &b) { return a.us > b.us; });
    // Parts within a third of each other are not told apart on this machine.
    std::string largest = parts[0].owner;
    if (parts[1].us > parts[0].us * 2 / 3) largest += std::string(" and ") + parts[1].owner + ", about equally";
    // Wine's own rows, a file at 1000 against one at 100: the device side makes
    // every name new, the desktop side's names all exist.
    double deviceSide = p[kCreateRow][2] / p[kCreateRow][1], desktopSide = p[kSourceRow][2] / p[kSourceRow][1];
    printf("The largest part of the growth is %s. Wine alone, a file at 1000 files against one at 100: %.2f for "
           "the device side (every name new), %.2f for the desktop side (every name there already)",
           largest.c_str(), deviceSide, desktopSide);
    // Only rows that say so say why: the device side grows by more than a
    // tenth and by twice the desktop side's growth at least.
    if (deviceSide > 1.10 && deviceSide - 1 > 2 * (desktopSide - 1))
        printf(": a name not yet in a folder costs Wine time that grows with the files already there.");
    else
        printf(": these rows do not show that new names are what costs Wine more.");
    printf("\n");
}

// With section names given (transfer, startup, memory, files, wire, history,
// journal), only those run.
bool Wanted(int argc, char **argv, const char *section)
{
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
        if (!strcmp(argv[i], section)) return true;
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "--trivial-dialog") return ShowTrivialDialog();
    if (argc > 2 && std::string(argv[1]) == "--hash-starts") return HashStartNanos(std::string(argv[2]) == "first");
    char work[MAX_PATH];
    GetFullPathNameA((ProgramFolder() + "..\\bench").c_str(), MAX_PATH, work, NULL);
    g_work = work;   // no ".." step: the host paths of the Wine-alone figures take it literally
    MakeFolder(g_work);
    if (Wanted(argc, argv, "transfer")) {
        TransferFigures transfer = MeasureTransfer();
        if (!transfer.ok) return 1;
        PrintTransfer(transfer);
    }
    if (Wanted(argc, argv, "startup")) PrintStartup(MeasureStartup());
    if (Wanted(argc, argv, "memory")) PrintMemory(MeasureMemory());
    if (Wanted(argc, argv, "files")) {
        FilesFigures files = MeasureFiles();
        if (!files.ok) return 1;
        PrintFiles(files);
    }
    if (Wanted(argc, argv, "wire") && !MeasureAndPrintWire(g_work)) return 1;
    if (Wanted(argc, argv, "history") && !MeasureAndPrintHistory(g_work)) return 1;
    if (Wanted(argc, argv, "journal") && !MeasureAndPrintJournal(g_work)) return 1;
    return 0;
}
