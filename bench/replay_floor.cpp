// The floor of an upgrade and of a restore: the remote calls setup.exe made,
// read from a script the bench wrote from setup.exe's call log on a device
// made alike, and made again in the same order with the same arguments, the
// journal's among them, through the provider loaded by setup.exe's loader.
// Everything a call needs is ready before the link opens (the paths in the
// device's UTF-16, the bytes of every write in memory), so between its calls
// the floor does nothing: no dialog, no hash, no decision, no local file. So
// setup.exe's run of the same calls can never rightly be faster.
//
// Started by the bench with the device folder in PSPC_DEVICE_DIR:
// replayfloor.exe FOLDER, FOLDER holding calls.txt (one call a line: its name,
// its key=value arguments, "=> " and its result, then its further results,
// tab-separated, as the emulator's call log writes them) and writes.bin (the
// bytes of every write, one after the other). Exit code 0 when every call gave
// the result setup.exe's did, 1 when one did not, 2 when it could not run.
#include <windows.h>

#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "floor_start.h"
#include "platform/rapi.h"

namespace {

enum CallKind { kOpen, kSize, kRead, kWrite, kClose, kDelete, kMove, kStore };

// One call as the script has it, ready to make, and what it gave.
struct ReplayCall {
    CallKind kind;
    std::wstring path, to;
    DWORD access = 0, share = 0, disposition = 0, attributes = 0;
    size_t handle = 0;      // its slot in the handle table: one per handle value the script names
    DWORD count = 0;        // of a read or write
    size_t data = 0;        // where a write's bytes begin in writes.bin
    DWORD wanted = 0;       // setup.exe's result: a size, TRUE or FALSE, or a handle's 1 or 0
    DWORD wantedCount = 0;  // what setup.exe's read or write moved
    DWORD got = 0, gotCount = 0;
};

std::vector<ReplayCall> g_calls;
std::vector<BYTE> g_writes;
std::vector<HANDLE> g_handles;

std::string ReadWhole(const std::string &path)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    std::string bytes;
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char block[65536];
    DWORD got = 0;
    while (ReadFile(file, block, sizeof(block), &got, NULL) && got) bytes.append(block, got);
    CloseHandle(file);
    return bytes;
}

std::wstring DevicePath(const std::string &utf8)
{
    WCHAR wide[MAX_PATH];
    if (!MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide, MAX_PATH)) return L"";
    return wide;
}

DWORD Number(const std::map<std::string, std::string> &fields, const char *key)
{
    std::map<std::string, std::string>::const_iterator found = fields.find(key);
    return found == fields.end() ? 0 : static_cast<DWORD>(strtoul(found->second.c_str(), NULL, 0));
}

// One line of the script: its fields before the result, the result, those after.
struct ScriptLine {
    std::string name, result;
    std::map<std::string, std::string> arguments, results;
};

ScriptLine ParseLine(const std::string &line)
{
    ScriptLine parsed;
    bool afterResult = false;
    size_t start = 0;
    for (int field = 0;; ++field) {
        size_t tab = line.find('\t', start);
        std::string text = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        if (field == 0) {
            parsed.name = text;
        } else if (text.compare(0, 3, "=> ") == 0) {
            parsed.result = text.substr(3);
            afterResult = true;
        } else if (text.find('=') != std::string::npos) {
            (afterResult ? parsed.results : parsed.arguments)[text.substr(0, text.find('='))] =
                text.substr(text.find('=') + 1);
        }
        if (tab == std::string::npos) return parsed;
        start = tab + 1;
    }
}

// The handle table's slot for a handle value of the script.
size_t SlotOf(std::map<std::string, size_t> *slots, const std::string &value)
{
    std::map<std::string, size_t>::iterator found = slots->find(value);
    if (found != slots->end()) return found->second;
    size_t slot = slots->size();
    (*slots)[value] = slot;
    return slot;
}

// The script read and made ready; FALSE when a line is not a call the floor
// makes or the writes' bytes run short.
bool LoadScript(const std::string &folder)
{
    std::string script = ReadWhole(folder + "\\calls.txt");
    std::string writes = ReadWhole(folder + "\\writes.bin");
    g_writes.assign(writes.begin(), writes.end());
    std::map<std::string, size_t> slots;
    size_t at = 0, data = 0;
    while (at < script.size()) {
        size_t end = script.find('\n', at);
        if (end == std::string::npos) end = script.size();
        ScriptLine line = ParseLine(script.substr(at, end - at));
        at = end + 1;
        ReplayCall call;
        const std::map<std::string, std::string> &a = line.arguments;
        if (line.name == "CeCreateFile") {
            call.kind = kOpen;
            call.path = DevicePath(a.count("path") ? a.at("path") : "");
            call.access = Number(a, "access");
            call.share = Number(a, "share");
            call.disposition = Number(a, "disposition");
            call.attributes = Number(a, "attributes");
            call.wanted = line.result != "0xFFFFFFFF";
            // A handle that failed takes no slot.
            call.handle = call.wanted ? SlotOf(&slots, line.result) : 0;
        } else if (line.name == "CeGetFileSize") {
            call.kind = kSize;
            call.wanted = static_cast<DWORD>(strtoul(line.result.c_str(), NULL, 0));
        } else if (line.name == "CeReadFile" || line.name == "CeWriteFile") {
            bool write = line.name == "CeWriteFile";
            call.kind = write ? kWrite : kRead;
            call.count = Number(a, "count");
            call.wanted = line.result == "1";
            call.wantedCount = Number(line.results, write ? "written" : "read");
            if (write) {
                call.data = data;
                data += call.count;
            }
        } else if (line.name == "CeCloseHandle") {
            call.kind = kClose;
            call.wanted = line.result == "1";
        } else if (line.name == "CeDeleteFile") {
            call.kind = kDelete;
            call.path = DevicePath(a.count("path") ? a.at("path") : "");
            call.wanted = line.result == "1";
        } else if (line.name == "CeMoveFile") {
            call.kind = kMove;
            call.path = DevicePath(a.count("from") ? a.at("from") : "");
            call.to = DevicePath(a.count("to") ? a.at("to") : "");
            call.wanted = line.result == "1";
        } else if (line.name == "CeGetStoreInformation") {
            call.kind = kStore;
            call.wanted = line.result == "1";
        } else {
            return false;
        }
        if (call.kind == kSize || call.kind == kRead || call.kind == kWrite || call.kind == kClose)
            call.handle = SlotOf(&slots, a.count("handle") ? a.at("handle") : "");
        g_calls.push_back(call);
    }
    g_handles.assign(slots.size(), INVALID_HANDLE_VALUE);
    return data <= g_writes.size() && !g_calls.empty();
}

// Every call, one after the other; what each gave is looked at afterwards.
void MakeCalls(BYTE *readBuffer)
{
    for (ReplayCall &call : g_calls) {
        HANDLE &handle = g_handles[call.handle];
        switch (call.kind) {
        case kOpen: {
            HANDLE opened = CeCreateFile(call.path.c_str(), call.access, call.share, NULL, call.disposition,
                                         call.attributes, NULL);
            call.got = opened != INVALID_HANDLE_VALUE;
            if (call.got) handle = opened;
            break;
        }
        case kSize: {
            DWORD high = 0;
            call.got = CeGetFileSize(handle, &high);
            break;
        }
        case kRead:
            call.got = CeReadFile(handle, readBuffer, call.count, &call.gotCount, NULL);
            break;
        case kWrite:
            call.got = CeWriteFile(handle, call.count ? &g_writes[call.data] : readBuffer, call.count,
                                   &call.gotCount, NULL);
            break;
        case kClose:
            call.got = CeCloseHandle(handle);
            break;
        case kDelete:
            call.got = CeDeleteFile(call.path.c_str());
            break;
        case kMove:
            call.got = CeMoveFile(call.path.c_str(), call.to.c_str());
            break;
        case kStore: {
            STORE_INFORMATION store = {};
            call.got = CeGetStoreInformation(&store);
            break;
        }
        }
    }
}

bool EveryResultAsWanted()
{
    for (const ReplayCall &call : g_calls) {
        if ((call.got != 0) != (call.wanted != 0) && call.kind != kSize) return false;
        if (call.kind == kSize && call.got != call.wanted) return false;
        if ((call.kind == kRead || call.kind == kWrite) && call.gotCount != call.wantedCount) return false;
    }
    return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR commandLine, int /*showState*/)
{
    RestrictDllSearchToSystemFolder();
    // The folder, in quotes or not.
    std::string folder = commandLine ? commandLine : "";
    if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') folder = folder.substr(1, folder.size() - 2);
    if (folder.empty() || !LoadScript(folder)) return 2;
    DWORD largestRead = 1;
    for (const ReplayCall &call : g_calls)
        if (call.kind == kRead && call.count > largestRead) largestRead = call.count;
    std::vector<BYTE> readBuffer(largestRead);
    if (!ConnectAsSetupDoes()) return 2;
    MakeCalls(readBuffer.data());
    CeRapiUninit();
    return EveryResultAsWanted() ? 0 : 1;
}
