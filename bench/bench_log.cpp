#include "bench_log.h"

#include <stdio.h>

#include <algorithm>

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
