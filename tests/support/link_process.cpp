#include "link_process.h"

#include "test_support.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

const char kListening[] = "Listening for a PsPC on 127.0.0.1:";
const char kRelay[] = "Relay on 127.0.0.1:";
const DWORD kStartMs = 30000;
const DWORD kEndMs = 15000;

// Keeps what the link manager prints and copies it to the test's output.
DWORD WINAPI ReadOutput(LPVOID parameter)
{
    LinkProcess *link = static_cast<LinkProcess *>(parameter);
    char buffer[4096];
    DWORD got = 0;
    // The read fails once the last write end of the pipe is closed, which is how this thread ends.
    while (ReadFile(link->output, buffer, sizeof(buffer), &got, NULL) && got > 0) {
        EnterCriticalSection(&link->lock);
        link->seen.append(buffer, got);
        LeaveCriticalSection(&link->lock);
        fwrite(buffer, 1, got, stdout);
        fflush(stdout);
    }
    return 0;
}

// This program's environment with USERPROFILE replaced, and without
// PSPC_LINK_FILE: the link manager's file is the one in the profile given.
std::wstring EnvironmentWithProfile(const std::string &profile)
{
    std::wstring block;
    WCHAR *all = GetEnvironmentStringsW();
    for (WCHAR *entry = all; *entry; entry += wcslen(entry) + 1)
        if (_wcsnicmp(entry, L"USERPROFILE=", 12) != 0 && _wcsnicmp(entry, L"PSPC_LINK_FILE=", 15) != 0)
            block.append(entry).push_back(L'\0');
    FreeEnvironmentStringsW(all);
    WCHAR wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, profile.c_str(), -1, wide, MAX_PATH);
    block.append(L"USERPROFILE=").append(wide).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

unsigned short PortAfter(const std::string &seen, const std::string &label)
{
    size_t at = seen.find(label);
    if (at == std::string::npos) return 0;
    return static_cast<unsigned short>(atoi(seen.c_str() + at + label.size()));
}

// Compares whole arguments, so an option and its value must be separate elements: "--port=5" is
// not seen as "--port".
bool HasOption(const std::vector<std::string> &args, const char *name)
{
    for (const std::string &a : args)
        if (a == name) return true;
    return false;
}

// Clearing the handle lets EndLink be called twice without closing anything a second time.
void CloseAndClear(HANDLE *handle)
{
    if (*handle) CloseHandle(*handle);
    *handle = NULL;
}

}  // namespace

bool StartLinkWith(LinkProcess *link, const std::string &profile, const std::vector<std::string> &args)
{
    // The lock is made once and kept when the same link is started again. The text is cleared
    // without taking it, so the earlier reader must have ended first.
    if (!link->lockMade) InitializeCriticalSection(&link->lock);
    link->lockMade = true;
    link->seen.clear();
    link->profile = profile;
    link->devicePort = link->relayPort = 0;
    std::string command = "\"" + ProgramFolder() + "pspc-link.exe\"";
    for (const std::string &a : args) command += " " + a;

    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), NULL, TRUE};
    HANDLE childInput = NULL, childOutput = NULL;
    if (!CreatePipe(&childInput, &link->input, &inherit, 0)) return false;
    if (!CreatePipe(&link->output, &childOutput, &inherit, 0)) {
        CloseHandle(childInput);
        return false;
    }
    // Both ends of each pipe were made inheritable. If the child also held the write end of its
    // own input, closing ours would not give it end of file.
    SetHandleInformation(link->input, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(link->output, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA start = {};
    start.cb = sizeof(start);
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = childInput;
    start.hStdOutput = childOutput;
    start.hStdError = childOutput;
    std::wstring environment = EnvironmentWithProfile(profile);
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    // Suspended until it is in this test program's job, so that it never outlives the test.
    BOOL started = CreateProcessA(NULL, line.data(), NULL, NULL, TRUE,
                                  CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                                  const_cast<WCHAR *>(environment.data()), NULL, &start, &link->process);
    // The child has its own copies by now. While this program kept the output's write end open,
    // ReadOutput would wait for more after the child had gone.
    CloseHandle(childInput);
    CloseHandle(childOutput);
    if (!started) {
        link->process = {};
        return false;
    }
    AssignProcessToJobObject(JobOfThisTestProgram(), link->process.hProcess);
    ResumeThread(link->process.hThread);
    // The thread keeps this pointer, so the link must stay where it is until EndLink has waited
    // for the reader.
    link->reader = CreateThread(NULL, 0, ReadOutput, link, 0, NULL);
    return link->reader != NULL;
}

bool WaitUntilListening(LinkProcess *link, DWORD ms)
{
    if (!WaitForOutput(link, kListening, ms)) return false;
    // Both ports come from one copy of the output, so the relay's line has to be out by the time
    // the listening line is seen.
    std::string seen = OutputOf(link);
    link->devicePort = PortAfter(seen, kListening);
    link->relayPort = PortAfter(seen, kRelay);
    return link->devicePort != 0 && link->relayPort != 0;
}

// Adds a default just for the options the test did not give. A false result can also mean that the
// program runs but did not report its ports in time, so EndLink is still needed.
bool StartLink(LinkProcess *link, const std::string &profile, const std::vector<std::string> &args)
{
    std::vector<std::string> all;
    if (!HasOption(args, "--listen")) all.insert(all.end(), {"--listen", "127.0.0.1"});
    if (!HasOption(args, "--port")) all.insert(all.end(), {"--port", "0"});
    if (!HasOption(args, "--device")) all.insert(all.end(), {"--device", "127.0.0.1"});
    // The test plays the device on this computer.
    all.push_back("--unsafe-local-device");
    all.insert(all.end(), args.begin(), args.end());
    return StartLinkWith(link, profile, all) && WaitUntilListening(link, kStartMs);
}

std::string OutputOf(LinkProcess *link)
{
    if (!link->lockMade) return "";
    EnterCriticalSection(&link->lock);
    std::string copy = link->seen;
    LeaveCriticalSection(&link->lock);
    return copy;
}

// The search begins at from, so a test can pass the size of the output so far to wait for a new
// occurrence of text already printed.
bool WaitForOutput(LinkProcess *link, const std::string &text, DWORD ms, size_t from)
{
    return WaitUntil([&] {
        std::string seen = OutputOf(link);
        return seen.size() > from && seen.find(text, from) != std::string::npos;
    }, ms);
}

size_t TimesSaid(LinkProcess *link, const std::string &text)
{
    std::string seen = OutputOf(link);
    size_t times = 0;
    for (size_t at = seen.find(text); at != std::string::npos; at = seen.find(text, at + 1)) ++times;
    return times;
}

bool WriteInput(LinkProcess *link, const std::string &bytes)
{
    DWORD written = 0;
    return link->input && WriteFile(link->input, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL) &&
           written == bytes.size();
}

// Prompts are counted from the start of the program, so the second password needs nth = 2; with 1
// the old prompt would satisfy the wait at once.
bool TypePasswordWhenAsked(LinkProcess *link, const std::string &password, size_t nth)
{
    return WaitUntil([&] { return TimesSaid(link, "Password:") >= nth; }, kStartMs) &&
           WriteInput(link, password + "\r\n");
}

// Closing the input first gives the program end of file, then it has 15 seconds to leave by
// itself. A forced end returns -1, not the 99 given to TerminateProcess, and so does a link with
// no process.
int EndLink(LinkProcess *link)
{
    CloseAndClear(&link->input);
    if (!link->process.hProcess) return -1;
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(link->process.hProcess, kEndMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(link->process.hProcess, &code);
    else
        TerminateProcess(link->process.hProcess, 99);
    // The reader can finish once the process has gone, and its pipe is closed after this wait
    // because it may still be reading the last output.
    if (link->reader) WaitForSingleObject(link->reader, 5000);
    CloseAndClear(&link->reader);
    CloseAndClear(&link->output);
    CloseAndClear(&link->process.hThread);
    CloseAndClear(&link->process.hProcess);
    return static_cast<int>(code);
}

std::string LinkFilePathOf(const LinkProcess *link)
{
    return link->profile + "\\pspc-link.txt";
}

bool LinkFileExists(const LinkProcess *link)
{
    return FileExists(LinkFilePathOf(link));
}

bool WaitForLinkFile(const LinkProcess *link, bool present, DWORD ms)
{
    return WaitUntil([&] { return LinkFileExists(link) == present; }, ms);
}

// Takes the text from behind the first "key=" up to the line's end, or to the end of the file if
// no line break follows. A missing key and an empty value both give "".
std::string LinkFileValue(const LinkProcess *link, const std::string &key)
{
    std::string text = ReadBytes(LinkFilePathOf(link));
    size_t at = text.find(key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 1;
    size_t end = text.find("\r\n", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}
