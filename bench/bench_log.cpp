#include "bench_log.h"

#include <windows.h>
#include <stdio.h>

#include <algorithm>
#include <map>

Stats Summarize(std::vector<double> values)
{
    if (values.empty()) return {0, 0, 0};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

double Median(const std::vector<double> &values) { return Summarize(values).median; }

void CopyCallRange(const std::vector<Call> &calls, size_t *first, size_t *last)
{
    *first = 0;
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].name == "CeGetStoreInformation" || calls[i].name == "CeRapiInitEx") *first = i + 1;
    *last = calls.size();
    while (*last > *first && calls[*last - 1].name == "CeRapiUninit") --*last;
}

std::vector<std::string> RemoteSequence(const std::vector<Call> &calls, size_t first, size_t last)
{
    std::vector<std::string> sequence =
        CallSequence(std::vector<Call>(calls.begin() + first, calls.begin() + last));
    for (size_t i = 0; i < sequence.size(); ++i)
        if (calls[first + i].name == "CeCreateFile" && calls[first + i].result != "0xFFFFFFFF")
            sequence[i] = sequence[i].substr(0, sequence[i].rfind("=> ")) + "=> a handle";
    return sequence;
}

bool SameSequences(const std::vector<std::string> &setup, const std::vector<std::string> &floor,
                   const char *what)
{
    if (setup == floor && !setup.empty()) return true;
    size_t i = 0;
    while (i < setup.size() && i < floor.size() && setup[i] == floor[i]) ++i;
    printf("The floor's remote calls are not setup.exe's (%s): %zu and %zu calls, call %zu is \"%s\" and \"%s\".\n",
           what, setup.size(), floor.size(), i + 1, i < setup.size() ? setup[i].c_str() : "none",
           i < floor.size() ? floor[i].c_str() : "none");
    return false;
}

namespace {

// The files below `folder`, by their paths below `top`.
void FilesBelow(const std::string &top, const std::string &folder, std::vector<std::string> *paths)
{
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((top + "\\" + folder + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = entry.cFileName;
        if (name == "." || name == "..") continue;
        std::string path = folder + "\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            FilesBelow(top, path, paths);
        else
            paths->push_back(path);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
}

std::vector<std::string> DeviceFiles(const std::string &device, const std::vector<std::string> &leftOut)
{
    std::vector<std::string> paths;
    FilesBelow(device, "Windows", &paths);
    FilesBelow(device, "Temp", &paths);
    std::vector<std::string> kept;
    for (const std::string &path : paths)
        if (std::find(leftOut.begin(), leftOut.end(), path) == leftOut.end()) kept.push_back(path);
    std::sort(kept.begin(), kept.end());
    return kept;
}

}  // namespace

std::string DeviceDifference(const std::string &a, const std::string &b,
                             const std::vector<std::string> &leftOut)
{
    std::vector<std::string> inA = DeviceFiles(a, leftOut), inB = DeviceFiles(b, leftOut);
    if (inA != inB) {
        std::string names;
        for (const std::string &path : inA) names += " " + path;
        names += " against";
        for (const std::string &path : inB) names += " " + path;
        return "other files:" + names;
    }
    for (const std::string &path : inA)
        if (ReadBytes(a + "\\" + path) != ReadBytes(b + "\\" + path)) return path + " differs";
    return "";
}


std::vector<std::string> CallPaths(const std::vector<Call> &calls)
{
    std::map<std::string, std::string> openAt;   // handle to path, while it is open
    std::vector<std::string> paths;
    for (const Call &call : calls) {
        std::string path;
        if (call.args.count("path")) path = call.args.at("path");
        if (call.args.count("from")) path = call.args.at("from");
        auto handle = call.args.find("handle");
        if (handle != call.args.end() && openAt.count(handle->second)) path = openAt[handle->second];
        if (call.name == "CeCreateFile" && call.result != "0xFFFFFFFF") openAt[call.result] = path;
        if (call.name == "CeCloseHandle" && handle != call.args.end()) openAt.erase(handle->second);
        paths.push_back(path);
    }
    return paths;
}

std::vector<std::string> PathSequence(const std::vector<Call> &calls, size_t first, size_t last)
{
    std::vector<std::string> paths = CallPaths(calls);
    std::vector<std::string> sequence;
    for (size_t i = first; i < last; ++i) {
        const Call &call = calls[i];
        std::string line = call.name + " " + paths[i];
        if (call.args.count("to")) line += " " + call.args.at("to");
        if (call.name == "CeCreateFile") line += " disposition=" + call.args.at("disposition");
        if (call.name == "CeWriteFile" || call.name == "CeReadFile") line += " count=" + call.args.at("count");
        bool handle = call.name == "CeCreateFile" && call.result != "0xFFFFFFFF";
        sequence.push_back(line + " => " + (handle ? "a handle" : call.result));
    }
    return sequence;
}

CopySpan SpanOfCopy(const std::vector<Call> &calls)
{
    CopySpan span;
    size_t first = 0;
    CopyCallRange(calls, &first, &span.last);
    std::vector<std::string> paths = CallPaths(calls);
    const std::string windows = "\\Windows\\";
    std::string firstFile;
    std::vector<std::string> named;
    span.start = span.last;
    for (size_t i = first; i < span.last; ++i) {
        if (paths[i].compare(0, windows.size(), windows) != 0) continue;
        if (firstFile.empty()) firstFile = paths[i];
        if (paths[i] == firstFile) continue;
        if (span.start == span.last) span.start = i;
        if (std::find(named.begin(), named.end(), paths[i]) == named.end()) named.push_back(paths[i]);
    }
    span.files = named.size();
    if (span.start == span.last || span.start == 0) return span;
    span.seconds = (calls[span.last - 1].micros - calls[span.start - 1].micros) / 1e6;
    return span;
}

bool MatchPart(const std::vector<std::string> &whole, const std::vector<std::string> &part,
               std::vector<long> *matchOf)
{
    matchOf->assign(whole.size(), -1);
    size_t j = 0;
    for (size_t i = 0; i < whole.size() && j < part.size(); ++i)
        if (whole[i] == part[j]) (*matchOf)[i] = static_cast<long>(j++);
    return j == part.size() && part.size() < whole.size();
}
