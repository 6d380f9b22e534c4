// The wire measured: setup.exe in build\bin\wire, its provider reaching
// pspc-device.exe through the relay of pspc-link.exe, on ports of the bench's
// own on 127.0.0.1. Against the emulator in process for the 32 MB copy, in
// interleaved rounds; and on a slow link (the device's latency_ms and
// bandwidth), against the least time that link allows for the calls and bytes
// the run's call log shows, and beside Wine's own floor for the same calls.
#include "wire_bench.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "protocol/wire_bytes.h"
#include "protocol/wire_socket.h"
#include "tests/e2e/driver.h"

namespace {

// The bench's ports on 127.0.0.1, laid out as the demo's: the device's RAPI
// port, the one it dials after it, then the relay's.
const WORD kRapiPort = 28990;
const WORD kLinkPort = kRapiPort + 1;
const WORD kRelayPort = kRapiPort + 2;

const int kCopyRounds = 5;
const int kLinkRounds = 3;
const DWORD kLinkUpMs = 60000;
const DWORD kEndMs = 15000;

std::string g_wireWork;   // the bench's folder

// ---- The link manager and the device ------------------------------------------

struct WireLink {
    HANDLE linkManager = NULL;
    HANDLE device = NULL;
    HANDLE linkInput = NULL;   // the link manager's standard input: closed, it ends
};

std::string RelayFile()
{
    char profile[MAX_PATH] = {};
    GetEnvironmentVariableA("USERPROFILE", profile, MAX_PATH);
    return std::string(profile) + "\\pspc-link.txt";
}

HANDLE OutputFile(const std::string &path)
{
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), NULL, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, NULL);
}

// A program beside the bench, its output into `log`, its input `input` (or none).
HANDLE StartBeside(const std::string &name, const std::string &arguments, HANDLE input, const std::string &log)
{
    HANDLE output = OutputFile(log);
    HANDLE process = StartProgramBeside(name, arguments, input, output == INVALID_HANDLE_VALUE ? NULL : output);
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    return process;
}

void EndWithin(HANDLE *process, const char *what)
{
    if (!*process) return;
    if (WaitForSingleObject(*process, kEndMs) != WAIT_OBJECT_0) {
        fprintf(stderr, "the %s did not end within %lu s: killed\n", what, kEndMs / 1000);
        TerminateProcess(*process, 1);
        WaitForSingleObject(*process, kEndMs);
    }
    CloseHandle(*process);
    *process = NULL;
}

// The link manager on 127.0.0.1, then the device dialling it; true once the
// link manager has written its relay file (the device has announced itself).
bool StartWireLink(WireLink *link, const std::string &device)
{
    // A file left by a link manager that was killed names no live relay.
    DeleteFileA(RelayFile().c_str());
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), NULL, TRUE};
    HANDLE inputEnd = NULL;
    if (!CreatePipe(&inputEnd, &link->linkInput, &inherit, 0)) return false;
    SetHandleInformation(link->linkInput, HANDLE_FLAG_INHERIT, 0);
    link->linkManager = StartBeside(
        "pspc-link.exe",
        "--listen 127.0.0.1 --device 127.0.0.1 --unsafe-local-device --port " + std::to_string(kLinkPort) + " --rapi-port " +
            std::to_string(kRapiPort) + " --relay-port " + std::to_string(kRelayPort),
        inputEnd, g_wireWork + "\\link.log");
    CloseHandle(inputEnd);
    link->device = StartBeside("pspc-device.exe",
                               "--device \"" + device + "\" --port " + std::to_string(kRapiPort) +
                                   " --link-port " + std::to_string(kLinkPort) + " --life 900",
                               NULL, g_wireWork + "\\device.log");
    return link->linkManager && link->device && WaitUntil([] { return FileExists(RelayFile()); }, kLinkUpMs);
}

// The end of its input ends the link manager; the end of the link, the device.
void EndWireLink(WireLink *link)
{
    if (link->linkInput) CloseHandle(link->linkInput);
    link->linkInput = NULL;
    EndWithin(&link->linkManager, "link manager");
    EndWithin(&link->device, "device");
}

// ---- A run and its log --------------------------------------------------------

std::string NewDevice(const std::string &name, const std::string &profile)
{
    std::string device = g_wireWork + "\\" + name;
    RemoveTree(device);
    MakeDevice(device, "store_size = 200000000\n" + profile);
    return device;
}

std::string ComponentOf(const std::string &name, int count, size_t size)
{
    std::string tree = g_wireWork + "\\" + name;
    if (!FolderExists(tree + "\\English\\Serial"))
        for (int i = 0; i < count; ++i)
            AddComponentFile(tree, "English", "part" + std::to_string(i) + ".bin", PatternBytes(size, i + 7));
    return tree;
}

// One whole run of `exe`, worked as a user who presses OK as soon as it can
// be pressed and answers the final warning.
bool WorkedRun(const std::string &exe, const std::string &tree, const std::string &device)
{
    SetupRun run;
    if (!StartSetup(&run, tree, device, exe)) return false;
    HWND options = WaitForRunWindow(&run, kOptionsCaption);
    bool ok = options && WaitUntil([&] { return ControlEnabled(options, IDOK); }, 60000);
    MessageBoxSeen warning;
    if (ok) {
        Press(options, IDOK);
        ok = WaitForMessageBox(&run, "Warning", &warning, 900000) && AnswerMessageBox(warning) &&
             WaitForExit(&run) == 0;
    }
    KillIfRunning(&run);
    return ok;
}

bool WireRun(const std::string &tree, const std::string &device)
{
    WireLink link;
    bool ok = StartWireLink(&link, device) && WorkedRun(ProgramFolder() + "wire\\setup.exe", tree, device);
    EndWireLink(&link);
    return ok;
}

// Where setup.exe's two stretches of remote calls lie in its log: the probe,
// after the connection, and the copy, from the free-storage question of OK
// (the last one) to the last call before the connection closes.
struct Stretches {
    size_t probeFirst = 0, copyFirst = 0, end = 0;
    bool ok = false;
};

Stretches StretchesOf(const std::vector<Call> &calls)
{
    Stretches s;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name == "CeRapiInitEx" && !s.probeFirst) s.probeFirst = i + 1;
        if (calls[i].name == "CeGetStoreInformation") s.copyFirst = i;
        if (calls[i].name != "CeRapiUninit") s.end = i + 1;
    }
    s.ok = s.probeFirst && s.copyFirst > s.probeFirst && s.end > s.copyFirst + 1;
    return s;
}

// Seconds of the copy, from its first write to its last remote call.
double CopySeconds(const std::string &device)
{
    std::vector<Call> calls = ReadCallLog(device);
    Stretches s = StretchesOf(calls);
    if (!s.ok) return 0;
    size_t first = s.copyFirst;
    while (first < s.end && calls[first].name != "CeWriteFile") ++first;
    return first + 1 < s.end ? (calls[s.end - 1].micros - calls[first].micros) / 1e6 : 0;
}

// What the run asked of the link, and how long it took: each stretch from its
// first call's log line to its last's. A line is written as its call ends, so
// that time holds every call of the stretch but its first, and those are the
// calls and bytes counted. Left out: setup.exe's fixed pause before its probe
// and the wait for OK, which are no time on the link.
struct LinkUse {
    double seconds = 0;
    unsigned long long calls = 0, bytes = 0;
};

// The bytes of data a call carries: a write's, or a read's.
DWORD DataBytesOf(const Call &call)
{
    if ((call.name == "CeWriteFile" || call.name == "CeReadFile") && call.args.count("count"))
        return static_cast<DWORD>(strtoul(call.args.at("count").c_str(), NULL, 10));
    return 0;
}

// The calls counted on the link: each stretch's but its first.
std::vector<Call> CallsOnTheLink(const std::vector<Call> &calls, const Stretches &s)
{
    std::vector<Call> counted;
    counted.insert(counted.end(), calls.begin() + s.probeFirst + 1, calls.begin() + s.copyFirst);
    counted.insert(counted.end(), calls.begin() + s.copyFirst + 1, calls.begin() + s.end);
    return counted;
}

LinkUse LinkUseOf(const std::string &device)
{
    std::vector<Call> calls = ReadCallLog(device);
    Stretches s = StretchesOf(calls);
    LinkUse use;
    if (!s.ok) return use;
    use.seconds = (calls[s.copyFirst - 1].micros - calls[s.probeFirst].micros) / 1e6 +
                  (calls[s.end - 1].micros - calls[s.copyFirst].micros) / 1e6;
    for (const Call &call : CallsOnTheLink(calls, s)) {
        ++use.calls;
        use.bytes += DataBytesOf(call);
    }
    return use;
}

struct Spread {
    double median = 0, low = 0, high = 0;
};

Spread SpreadOf(std::vector<double> values)
{
    Spread s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    s.median = values[values.size() / 2];
    s.low = values.front();
    s.high = values.back();
    return s;
}

std::vector<double> RatiosOf(const std::vector<double> &over, const std::vector<double> &under)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < over.size() && i < under.size(); ++i) ratios.push_back(over[i] / under[i]);
    return ratios;
}

// ---- The 32 MB copy -------------------------------------------------------------

struct CopyFigures {
    Spread inProcess, wire, ratio;
    bool ok = false;
};

CopyFigures MeasureCopy()
{
    std::string tree = ComponentOf("wire-tree-32mb", 64, 512 * 1024);
    std::vector<double> inProcess, wire, ratio;
    CopyFigures f;
    for (int round = 0; round < kCopyRounds; ++round) {
        std::string inProcessDevice = NewDevice("wire-device-in-process", ""), wireDevice = NewDevice("wire-device-wire", "");
        double a = 0, b = 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn + round) % 2 == 0)
                a = WorkedRun(ProgramFolder() + "setup.exe", tree, inProcessDevice) ? CopySeconds(inProcessDevice) : 0;
            else
                b = WireRun(tree, wireDevice) ? CopySeconds(wireDevice) : 0;
        }
        if (a <= 0 || b <= 0) {
            printf("a run of the 32 MB copy failed (%s)\n", a <= 0 ? "in process" : "through the wire");
            return f;
        }
        inProcess.push_back(a);
        wire.push_back(b);
        ratio.push_back(b / a);
        fprintf(stderr, "wire copy round %d done\n", round + 1);
    }
    f.inProcess = SpreadOf(inProcess);
    f.wire = SpreadOf(wire);
    f.ratio = SpreadOf(ratio);
    f.ok = true;
    return f;
}

// ---- Slow links -------------------------------------------------------------------

struct SlowLink {
    const char *name;
    unsigned latencyMs;
    unsigned bandwidth;      // bytes per second
    int files;
    size_t fileSize;
    const char *why;
};

// A serial cradle at 115200 baud moves about 11520 bytes a second (ten bits a
// byte). Each call's request and reply carry, besides any data, some 40 to 90
// bytes of RAPI framing and fields and of the PPP/TCP/IP headers (compressed),
// which at that speed take about 4 to 8 ms: 8 ms a call. A USB cradle at about
// 1 MB/s answers within a frame or two of its 1 ms frames: 1 ms a call.
const SlowLink kSlowLinks[] = {
    {"serial cradle, 115200 baud", 8, 11520, 4, 16 * 1024,
     "ten bits a byte; 8 ms a call for some 90 bytes of framing and headers"},
    {"USB cradle", 1, 1000000, 8, 256 * 1024, "one 1 ms USB frame a call"},
};

// ---- Wine's own floor for a run's calls -------------------------------------------
// wirefloor.exe plays a bare relay and a bare device (the emulator's pace, no
// files); the bench plays a bare provider. Each call goes out as a frame of
// about its size on the wire and comes back as one, so the three processes
// and their two loopback connections cost what they cost the run, and nothing
// of ours is in the way.

const WORD kFloorDevicePort = kRapiPort + 3;
const WORD kFloorRelayPort = kRapiPort + 4;
// A call's fields, and its name (every name of a run is short), either way.
const DWORD kCallFieldBytes = 64;

// Seconds the floor takes for `calls` on `link`, from the first request out to
// the last reply in; 0 when it could not run.
double FloorSeconds(const SlowLink &link, const std::vector<Call> &calls)
{
    std::string pace = std::to_string(link.latencyMs) + " " + std::to_string(link.bandwidth);
    HANDLE device = StartBeside("wirefloor.exe", "device " + std::to_string(kFloorDevicePort) + " " + pace, NULL,
                                g_wireWork + "\\floor-device.log");
    HANDLE relay = StartBeside("wirefloor.exe",
                               "relay " + std::to_string(kFloorRelayPort) + " " + std::to_string(kFloorDevicePort),
                               NULL, g_wireWork + "\\floor-relay.log");
    SOCKET desktop = INVALID_SOCKET;
    static BOOL winsock = StartWinsock();
    if (device && relay && winsock)
        WaitUntil([&] { return (desktop = ConnectLoopback(kFloorRelayPort, 1000)) != INVALID_SOCKET; }, kLinkUpMs);
    double seconds = 0;
    if (desktop != INVALID_SOCKET) {
        WireSink request;
        std::string reply;
        bool answered = true;
        LARGE_INTEGER frequency, start, end;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
        for (size_t i = 0; i < calls.size() && answered; ++i) {
            DWORD data = DataBytesOf(calls[i]);
            bool write = calls[i].name == "CeWriteFile";
            BeginFrame(&request);
            PutU32(&request, kCallFieldBytes + (write ? 0 : data));   // the reply's bytes
            PutU32(&request, data);                                   // the bytes the link paces
            request.bytes.resize(4 + kCallFieldBytes + (write ? data : 0), '\0');
            EndFrame(&request);
            answered = SendAll(desktop, request.bytes.data(), static_cast<DWORD>(request.bytes.size()), kEndMs) &&
                       RecvFrame(desktop, &reply, kEndMs);
        }
        QueryPerformanceCounter(&end);
        if (answered) seconds = static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
        CloseSocket(&desktop);
    }
    if (device) EndWithin(&device, "floor's device");
    if (relay) EndWithin(&relay, "floor's relay");
    return seconds;
}

// One way to the device on a slow link, over the rounds.
struct SlowWay {
    LinkUse use;             // of the last round
    double limit = 0;        // seconds
    std::vector<double> seconds, ratio;
};

struct SlowFigures {
    SlowWay wire, inProcess;   // the same profile in process: what the wire adds
    SlowWay floor;             // Wine's own floor for the wire run's calls
    bool ok = false;
};

// The run's time on the link against the limit of its calls and bytes.
bool AddSlowRound(SlowWay *way, const SlowLink &link, const std::string &device)
{
    LinkUse use = LinkUseOf(device);
    double limit = use.calls * link.latencyMs / 1000.0 + static_cast<double>(use.bytes) / link.bandwidth;
    if (use.calls == 0 || limit <= 0) return false;
    way->use = use;
    way->limit = limit;
    way->seconds.push_back(use.seconds);
    way->ratio.push_back(use.seconds / limit);
    return true;
}

// The floor replays the calls the wire run made, each as a frame of its size.
bool AddFloorRound(SlowWay *way, const SlowLink &link, const std::string &device)
{
    std::vector<Call> calls = ReadCallLog(device);
    Stretches s = StretchesOf(calls);
    LinkUse use = LinkUseOf(device);
    double seconds = s.ok ? FloorSeconds(link, CallsOnTheLink(calls, s)) : 0;
    double limit = use.calls * link.latencyMs / 1000.0 + static_cast<double>(use.bytes) / link.bandwidth;
    if (seconds <= 0 || limit <= 0) return false;
    way->use = use;
    way->limit = limit;
    way->seconds.push_back(seconds);
    way->ratio.push_back(seconds / limit);
    return true;
}

SlowFigures MeasureSlow(const SlowLink &link)
{
    std::string tree = ComponentOf("wire-tree-" + std::to_string(link.files) + "x" +
                                       std::to_string(link.fileSize / 1024) + "kb",
                                   link.files, link.fileSize);
    std::string profile = "latency_ms = " + std::to_string(link.latencyMs) + "\nbandwidth = " +
                          std::to_string(link.bandwidth) + "\n";
    SlowFigures f;
    for (int round = 0; round < kLinkRounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            bool wire = (turn + round) % 2 == 0;
            std::string device = NewDevice(wire ? "wire-device-slow" : "wire-device-slow-in-process", profile);
            bool ran = wire ? WireRun(tree, device) : WorkedRun(ProgramFolder() + "setup.exe", tree, device);
            if (!ran || !AddSlowRound(wire ? &f.wire : &f.inProcess, link, device)) {
                printf("a run on the %s failed (%s)\n", link.name, wire ? "through the wire" : "in process");
                return f;
            }
            if (wire && !AddFloorRound(&f.floor, link, device)) {
                printf("Wine's floor on the %s failed\n", link.name);
                return f;
            }
        }
        fprintf(stderr, "wire %s round %d done\n", link.name, round + 1);
    }
    f.ok = true;
    return f;
}

void PrintSlowRow(const SlowLink &l, const char *way, const SlowWay &w)
{
    Spread seconds = SpreadOf(w.seconds), ratio = SpreadOf(w.ratio);
    printf("| %s, %s | %u ms | %u bytes/s | %d files, %zu KB | %llu | %llu | %.3f | %.3f (%.3f to %.3f) | "
           "**%.3f** (%.3f to %.3f) |\n",
           l.name, way, l.latencyMs, l.bandwidth, l.files, l.files * l.fileSize / 1024, w.use.calls, w.use.bytes,
           w.limit, seconds.median, seconds.low, seconds.high, ratio.median, ratio.low, ratio.high);
}

}  // namespace

bool MeasureAndPrintWire(const std::string &work)
{
    g_wireWork = work;
    CopyFigures copy = MeasureCopy();
    if (!copy.ok) return false;
    SlowFigures slow[2];
    for (int i = 0; i < 2; ++i) {
        slow[i] = MeasureSlow(kSlowLinks[i]);
        if (!slow[i].ok) return false;
    }
    printf("\n## The wire: setup.exe beside the wire provider, through pspc-link.exe to pspc-device.exe on "
           "127.0.0.1\n\n");
    printf("### The 32 MB copy (64 files), no latency (%d rounds, interleaved)\n\n", kCopyRounds);
    printf("| copy, first write to last remote call | median ms | range ms |\n|---|---|---|\n");
    printf("| setup.exe, the emulator in process | %.1f | %.1f to %.1f |\n", copy.inProcess.median * 1000,
           copy.inProcess.low * 1000, copy.inProcess.high * 1000);
    printf("| setup.exe, through the wire | %.1f | %.1f to %.1f |\n", copy.wire.median * 1000,
           copy.wire.low * 1000, copy.wire.high * 1000);
    printf("\nThrough the wire / in process, round by round = **%.2f** (%.2f to %.2f): every call a request "
           "and its reply over two loopback TCP connections (the provider to the relay, the relay to the "
           "device), the same device code behind them. %.0f MB/s through the wire, %.0f MB/s in process.\n\n",
           copy.ratio.median, copy.ratio.low, copy.ratio.high, 32 / copy.wire.median, 32 / copy.inProcess.median);
    printf("### Slow links: the device's latency_ms and bandwidth (%d rounds each, interleaved with the same device in process)\n\n", kLinkRounds);
    printf("The link's own limit is the run's remote calls times the latency plus its bytes (reads and writes) "
           "over the bandwidth, both counted from the device's call log; the run's time is its two stretches "
           "of remote calls on the link, the probe and the copy (setup.exe's fixed pause before the probe and "
           "the wait for OK are no time on the link).\n\n");
    printf("| link | latency per call | bandwidth | component | calls | bytes | limit s | run s, median (range) "
           "| run / limit |\n|---|---|---|---|---|---|---|---|---|\n");
    for (int i = 0; i < 2; ++i) {
        PrintSlowRow(kSlowLinks[i], "through the wire", slow[i].wire);
        PrintSlowRow(kSlowLinks[i], "Wine's floor for the same calls", slow[i].floor);
        PrintSlowRow(kSlowLinks[i], "in process", slow[i].inProcess);
    }
    printf("\nWine's floor: the same calls, each a frame of about its size on the wire (its fields, its name, "
           "the data it carries), from the bench through a bare relay process to a bare device process that "
           "paces them as the emulator's link does; each process does nothing else, with the waits of "
           "wire_socket.cpp. What it takes above the limit is what three Wine processes and two loopback "
           "connections cost on this machine, before any code of the provider, the link manager or the "
           "device.\n");
    printf("\nTarget: run / limit 1.05 or less. Latencies: %s (%s); %s (%s).\n\n", kSlowLinks[0].name,
           kSlowLinks[0].why, kSlowLinks[1].name, kSlowLinks[1].why);
    // What the wire costs a call above the same device in process, on each link.
    for (int i = 0; i < 2; ++i) {
        double added = SpreadOf(slow[i].wire.seconds).median - SpreadOf(slow[i].inProcess.seconds).median;
        printf("On the %s the wire adds %.2f ms a call to the same device in process (%.1f%% of the link's "
               "limit).\n",
               kSlowLinks[i].name, added * 1000 / slow[i].wire.use.calls, 100 * added / slow[i].wire.limit);
        Spread overFloor = SpreadOf(RatiosOf(slow[i].wire.seconds, slow[i].floor.seconds));
        printf("Through the wire / Wine's floor, round by round: **%.3f** (%.3f to %.3f).\n", overFloor.median,
               overFloor.low, overFloor.high);
    }
    printf("\n");
    return true;
}
