// Benchmarks of setup.exe against the device emulator, each beside the limit
// it is measured against, in interleaved rounds: the copy against a plain
// block loop through the same emulator and a plain local copy; the start-up
// against a program that only shows one dialog; the peak working set at two
// component sizes; the time per file at three file counts.
#include <windows.h>
#include <psapi.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/rapi.h"
#include "resources/resource.h"
#include "tests/e2e/driver.h"

namespace {

const int kRounds = 5;
const char kTrivialCaption[] = "Trivial dialog";

std::string g_work;   // build\bench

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

struct Stats {
    double median, low, high;
};

Stats Summarize(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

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
    HANDLE search = FindFirstFileA((tree + "\\English\\Serial\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(entry.cFileName);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return names;
}

// Seconds from the first to the last remote call of the copy: after the
// store query of OK (or the connection) and before the link is closed.
double CopySecondsFromLog(const std::string &device)
{
    std::vector<Call> calls = ReadCallLog(device);
    size_t first = 0;
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].name == "CeGetStoreInformation" || calls[i].name == "CeRapiInitEx") first = i + 1;
    size_t last = calls.size();
    while (last > first && calls[last - 1].name == "CeRapiUninit") --last;
    if (last <= first + 1) return 0;
    return (calls[last - 1].micros - calls[first].micros) / 1e6;
}

// Microseconds, from the call log: median from creating a device file to its
// first write (where setup.exe shows the file in its From and To fields), and
// median between two writes of one file.
struct CallGaps {
    double createToWrite = 0;
    double writeToWrite = 0;
};

CallGaps GapsFromLog(const std::string &device)
{
    std::vector<Call> calls = ReadCallLog(device);
    std::vector<double> createToWrite, writeToWrite;
    for (size_t i = 1; i < calls.size(); ++i) {
        double gap = static_cast<double>(calls[i].micros - calls[i - 1].micros);
        if (calls[i].name != "CeWriteFile") continue;
        if (calls[i - 1].name == "CeCreateFile") createToWrite.push_back(gap);
        if (calls[i - 1].name == "CeWriteFile") writeToWrite.push_back(gap);
    }
    CallGaps gaps;
    if (!createToWrite.empty()) gaps.createToWrite = Summarize(createToWrite).median;
    if (!writeToWrite.empty()) gaps.writeToWrite = Summarize(writeToWrite).median;
    return gaps;
}

struct RunResult {
    double copySeconds = 0;
    double peakWorkingSetKB = 0;
    bool ok = false;
};

// One whole run of setup.exe: OK, then the final warning, where the peak
// working set is read while the process still lives.
RunResult WholeRun(const std::string &tree, const std::string &device)
{
    RunResult result;
    SetupRun run;
    if (!StartSetup(&run, tree, device)) return result;
    HWND options = WaitForRunWindow(&run, kOptionsCaption);
    if (!options || !WaitUntil([&] { return ControlEnabled(options, IDOK); }, 30000)) {
        KillIfRunning(&run);
        return result;
    }
    Press(options, IDOK);
    MessageBoxSeen warning;
    if (!WaitForMessageBox(&run, "Warning", &warning, 600000)) {
        KillIfRunning(&run);
        return result;
    }
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof(memory);
    GetProcessMemoryInfo(run.process, &memory, sizeof(memory));
    result.peakWorkingSetKB = memory.PeakWorkingSetSize / 1024.0;
    AnswerMessageBox(warning);
    result.ok = WaitForExit(&run) == 0;
    KillIfRunning(&run);
    result.copySeconds = CopySecondsFromLog(device);
    return result;
}

// The limit under the block rule: the same files through the same emulator
// in 4096-byte blocks, with no dialog and no backup.
double BlockLoop(const std::string &tree, const std::string &device)
{
    SetEnvironmentVariableA("PSPC_DEVICE_DIR", device.c_str());
    RAPIINIT init = {};
    init.cbSize = sizeof(init);
    CeRapiInitEx(&init);
    if (WaitForSingleObject(init.heRapiInit, 10000) != WAIT_OBJECT_0) return 0;
    static BYTE block[4096];
    for (const std::string &name : ComponentFiles(tree)) {
        HANDLE source = CreateFileA((tree + "\\English\\Serial\\" + name).c_str(), GENERIC_READ,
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
    return CopySecondsFromLog(device);
}

// The machine's limit: CopyFileA of the same files under the same Wine.
double LocalCopy(const std::string &tree, const std::string &target)
{
    RemoveTree(target);
    CreateDirectoryA(target.c_str(), NULL);
    LARGE_INTEGER start = Now();
    for (const std::string &name : ComponentFiles(tree))
        CopyFileA((tree + "\\English\\Serial\\" + name).c_str(), (target + "\\" + name).c_str(), FALSE);
    return Seconds(start, Now());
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

struct Startup {
    double dialogShown = 0;
    double buttonsEnabled = 0;
};

// From process start to the Setup Options dialog showing, and to its buttons
// being enabled.
Startup SetupStartup(const std::string &tree, const std::string &device)
{
    Startup result;
    SetupRun run;
    LARGE_INTEGER start = Now();
    if (!StartSetup(&run, tree, device)) return result;
    HWND options = NULL;
    PollTightly([&] { return (options = FindRunWindow(&run, kOptionsCaption)) != NULL; }, 30000);
    result.dialogShown = Seconds(start, Now());
    PollTightly([&] { return options && ControlEnabled(options, IDOK); }, 30000);
    result.buttonsEnabled = Seconds(start, Now());
    if (options) Press(options, IDCANCEL);
    WaitForExit(&run);
    KillIfRunning(&run);
    return result;
}

// From process start to the trivial program's one dialog being there.
double TrivialStartup()
{
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, MAX_PATH);
    SetupRun run;
    LARGE_INTEGER start = Now();
    if (!StartSetup(&run, g_work, g_work, self, "--trivial-dialog")) return 0;
    HWND dialog = NULL;
    PollTightly([&] { return (dialog = FindRunWindow(&run, kTrivialCaption)) && ControlEnabled(dialog, IDOK); },
                30000);
    double seconds = Seconds(start, Now());
    if (dialog) PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    WaitForExit(&run);
    KillIfRunning(&run);
    return seconds;
}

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
    alignas(4) WORD t[64] = {};
    int n = 0;
    auto dword = [&](DWORD v) { t[n++] = LOWORD(v); t[n++] = HIWORD(v); };
    auto text = [&](const wchar_t *s) { while (*s) t[n++] = *s++; t[n++] = 0; };
    dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE);
    dword(0);
    t[n++] = 1;
    for (WORD v : {0, 0, 120, 60}) t[n++] = v;
    t[n++] = 0;
    t[n++] = 0;
    text(L"Trivial dialog");
    if (n % 2) t[n++] = 0;
    dword(WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON);
    dword(0);
    for (WORD v : {40, 30, 40, 14}) t[n++] = v;
    t[n++] = IDOK;
    t[n++] = 0xFFFF;
    t[n++] = 0x0080;
    text(L"OK");
    t[n++] = 0;
    DialogBoxIndirectParamA(GetModuleHandleA(NULL), reinterpret_cast<LPCDLGTEMPLATEA>(t), NULL, TrivialProc, 0);
    return 0;
}

void PrintStatsRow(const char *what, const Stats &s, const char *unit, double scale)
{
    printf("| %s | %.1f | %.1f to %.1f | %s |\n", what, s.median * scale, s.low * scale, s.high * scale, unit);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "--trivial-dialog") return ShowTrivialDialog();
    g_work = ProgramFolder() + "..\\bench";
    MakeFolder(g_work);

    // ---- Transfer: 64 files, 32 MB -----------------------------------------------
    std::string big = MakeTree("tree-32mb", 64, 512 * 1024);
    std::vector<double> run, block, local, peak32;
    std::vector<double> runCreateToWrite, runWriteToWrite, blockCreateToWrite, blockWriteToWrite;
    for (int round = 0; round < kRounds; ++round) {
        std::string runDevice = FreshDevice("device-run");
        RunResult r = WholeRun(big, runDevice);
        if (!r.ok) { printf("a whole run failed\n"); return 1; }
        run.push_back(r.copySeconds);
        peak32.push_back(r.peakWorkingSetKB);
        CallGaps runGaps = GapsFromLog(runDevice);
        runCreateToWrite.push_back(runGaps.createToWrite);
        runWriteToWrite.push_back(runGaps.writeToWrite);
        std::string blockDevice = FreshDevice("device-block");
        block.push_back(BlockLoop(big, blockDevice));
        CallGaps blockGaps = GapsFromLog(blockDevice);
        blockCreateToWrite.push_back(blockGaps.createToWrite);
        blockWriteToWrite.push_back(blockGaps.writeToWrite);
        local.push_back(LocalCopy(big, g_work + "\\local-copy"));
        fprintf(stderr, "transfer round %d done\n", round + 1);
    }
    Stats runS = Summarize(run), blockS = Summarize(block), localS = Summarize(local);
    printf("## Transfer: 64 files, 32 MB, no latency (%d rounds, interleaved)\n\n", kRounds);
    printf("| copy | median ms | range ms | |\n|---|---|---|---|\n");
    PrintStatsRow("setup.exe, first to last remote call", runS, "", 1000);
    PrintStatsRow("plain 4096-byte block loop, same emulator", blockS, "", 1000);
    PrintStatsRow("CopyFileA, local, same Wine", localS, "", 1000);
    printf("\n| throughput | MB/s (median) |\n|---|---|\n");
    printf("| setup.exe | %.0f |\n| block loop | %.0f |\n| local copy | %.0f |\n",
           32 / runS.median, 32 / blockS.median, 32 / localS.median);
    printf("\nRatios: setup.exe / block loop = **%.2f** (target 1.10 or less); "
           "block loop / local copy = %.2f; block loop %.0f MB/s (target 100 or more).\n\n",
           runS.median / blockS.median, blockS.median / localS.median, 32 / blockS.median);
    printf("Per file, from creating the device file to its first write: setup.exe %.0f us (it shows the "
           "file in the From and To fields there), block loop %.0f us. Between two writes of a file: "
           "%.0f us and %.0f us.\n\n",
           Summarize(runCreateToWrite).median, Summarize(blockCreateToWrite).median,
           Summarize(runWriteToWrite).median, Summarize(blockWriteToWrite).median);

    // ---- Start-up ---------------------------------------------------------------------
    std::string small = MakeTree("tree-small", 3, 1024);
    std::vector<double> setupShown, setupStart, trivialStart;
    for (int round = 0; round < kRounds; ++round) {
        Startup startup = SetupStartup(small, FreshDevice("device-start"));
        setupShown.push_back(startup.dialogShown);
        setupStart.push_back(startup.buttonsEnabled);
        trivialStart.push_back(TrivialStartup());
    }
    Stats shownS = Summarize(setupShown), setupS = Summarize(setupStart), trivialS = Summarize(trivialStart);
    printf("## Start-up: process start to the Setup Options buttons enabled (%d rounds)\n\n", kRounds);
    printf("| program | median ms | range ms | |\n|---|---|---|---|\n");
    PrintStatsRow("setup.exe, buttons enabled (includes the fixed 500 ms pause)", setupS, "", 1000);
    PrintStatsRow("setup.exe, Setup Options dialog shown", shownS, "", 1000);
    PrintStatsRow("trivial program, its one dialog shown", trivialS, "", 1000);
    printf("\nsetup.exe - trivial = **%.0f ms** (target 550 or less: the 500 ms pause plus 50); "
           "of it, %.0f ms before the dialog shows and %.0f ms from then to the buttons.\n\n",
           (setupS.median - trivialS.median) * 1000, (shownS.median - trivialS.median) * 1000,
           (setupS.median - shownS.median) * 1000);

    // ---- Memory ---------------------------------------------------------------------
    std::string oneMB = MakeTree("tree-1mb", 8, 128 * 1024);
    std::vector<double> peak1;
    for (int round = 0; round < 3; ++round) peak1.push_back(WholeRun(oneMB, FreshDevice("device-1mb")).peakWorkingSetKB);
    Stats peak1S = Summarize(peak1), peak32S = Summarize(peak32);
    printf("## Memory: peak working set of setup.exe\n\n| component | median KB | range KB |\n|---|---|---|\n");
    printf("| 1 MB (8 files) | %.0f | %.0f to %.0f |\n", peak1S.median, peak1S.low, peak1S.high);
    printf("| 32 MB (64 files) | %.0f | %.0f to %.0f |\n", peak32S.median, peak32S.low, peak32S.high);
    printf("\nGrowth from 1 MB to 32 MB = **%.0f KB** (target under 512).\n\n", peak32S.median - peak1S.median);

    // ---- Files ---------------------------------------------------------------------
    int counts[] = {10, 100, 1000};
    std::vector<double> perFile[3];
    std::vector<double> blockPerFile;
    std::string trees[3];
    for (int c = 0; c < 3; ++c) trees[c] = MakeTree("tree-" + std::to_string(counts[c]) + "-files", counts[c], 1024);
    for (int round = 0; round < kRounds; ++round) {
        for (int c = 0; c < 3; ++c) {
            RunResult r = WholeRun(trees[c], FreshDevice("device-files"));
            perFile[c].push_back(r.copySeconds / counts[c]);
        }
        blockPerFile.push_back(BlockLoop(trees[2], FreshDevice("device-files-block")) / counts[2]);
        fprintf(stderr, "files round %d done\n", round + 1);
    }
    printf("## Files of 1 KB: time per file (%d rounds)\n\n| files | median ms per file | range |\n|---|---|---|\n", kRounds);
    Stats fileS[3];
    for (int c = 0; c < 3; ++c) {
        fileS[c] = Summarize(perFile[c]);
        printf("| %d | %.3f | %.3f to %.3f |\n", counts[c], fileS[c].median * 1000, fileS[c].low * 1000, fileS[c].high * 1000);
    }
    Stats blockFileS = Summarize(blockPerFile);
    printf("| 1000, plain block loop | %.3f | %.3f to %.3f |\n", blockFileS.median * 1000,
           blockFileS.low * 1000, blockFileS.high * 1000);
    printf("\nPer file at 1000 / at 10 = %.2f (flat is 1); setup.exe / block loop at 1000 = **%.2f** (target 1.5 or less).\n",
           fileS[2].median / fileS[0].median, fileS[2].median / blockFileS.median);
    return 0;
}
