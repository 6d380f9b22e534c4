#include "test_support.h"

#include <gtest/gtest.h>

#include "crypto/system_hmac.h"
#include "platform/device_contract.h"
#include "transfer/copy_to_device.h"

#include <ctype.h>
#include <winternl.h>

#include <algorithm>
#include <sstream>

// The condition is looked at before the clock, so a timeout of 0 still gives one look, and a state
// reached during the last sleep still counts. The unsigned subtraction stays right when the tick
// count wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
bool WaitUntil(const std::function<bool()> &condition, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(20);
    }
}

std::string ProgramFolder()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

namespace {

// GoogleTest starts a thread of its own to watch each thread that first uses
// its per-thread state (a trace, a failure). A program that ends while such a
// thread is still starting can die of SIGSEGV under Wine, as a test that
// traces only in its last checks does on a busy machine. The main thread's
// watcher starts here, as the program starts, and the program goes on once
// the watcher runs: even a program that only lists its tests ends after that.
HANDLE g_threadStarted;

// Runs inside the new thread. The event exists only while StartTheMainThreadsWatcher waits, so
// threads started at other times pass through without signalling.
void NTAPI NoteThreadStarted(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_THREAD_ATTACH && g_threadStarted) SetEvent(g_threadStarted);
}

// The loader calls the program's TLS callbacks in each new thread before the
// thread's own code.
__attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK g_noteThreadStarted = NoteThreadStarted;

bool StartTheMainThreadsWatcher()
{
    // The event must exist before the trace below: the trace is this thread's first use of
    // GoogleTest's per-thread state, and the watcher it starts may run at once.
    g_threadStarted = CreateEventA(NULL, FALSE, FALSE, NULL);
    { SCOPED_TRACE("the main thread's watcher starts with the program"); }
    bool started = WaitForSingleObject(g_threadStarted, 30000) == WAIT_OBJECT_0;
    HANDLE event = g_threadStarted;
    // Cleared before the handle is closed, so that threads starting later find NULL and not a
    // closed handle.
    g_threadStarted = NULL;
    CloseHandle(event);
    return started;
}

const bool g_mainThreadWatched = StartTheMainThreadsWatcher();

// Wide throughout: an ANSI search would best-fit a name outside the code page
// to another name and leave the entry behind; paths may exceed MAX_PATH.
void RemoveLongTree(const std::wstring &path)
{
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        // A folder can be removed only when empty, so the children go first. The continue below
        // jumps to the loop's condition, so skipping "." and ".." still moves on to the next
        // entry.
        do {
            std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring child = path + L"\\" + name;
            // Windows refuses to delete a read-only file, so the attributes are reset first. The
            // folder test below uses the attributes the search returned, which this call does not
            // change.
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveLongTree(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(search, &entry));
        // Closed before the folder is removed, since an open search keeps the folder in use.
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

}  // namespace

std::wstring LongPathOf(const std::string &path)
{
    WCHAR wide[4096];
    WCHAR full[4096];
    if (!MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, 4096)) return std::wstring();
    DWORD length = GetFullPathNameW(wide, 4096, full, NULL);
    // When the buffer is too small, the call returns the size it needs instead of the length
    // written, so a value of 4096 or more means that nothing usable is in it.
    if (length == 0 || length >= 4096) return std::wstring();
    return L"\\\\?\\" + std::wstring(full, length);
}

void RemoveTree(const std::string &path)
{
    RemoveLongTree(LongPathOf(path));
}

// Names of parameterised tests contain slashes, which cannot stand in a folder name: suite A/Copy,
// test Works/0 and tag local give A_Copy.Works_0.local. The tag is added after the replacement and
// must be a valid name part itself. A second call with the same tag in one test empties the folder
// the first call returned.
std::string FreshTestFolder(const std::string &tag)
{
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
    for (char &c : name)
        if (c == '/' || c == '\\' || c == ':') c = '_';
    if (!tag.empty()) name += "." + tag;
    std::string root = ProgramFolder() + "..\\tmp";
    CreateDirectoryA(root.c_str(), NULL);
    std::string folder = root + "\\" + name;
    RemoveTree(folder);
    MakeFolder(folder);
    return folder;
}

void MakeFolder(const std::string &path)
{
    // Creates each parent in turn, for C:\a\b first C:\a and then the whole path. Results are
    // ignored because a folder that already exists makes the call fail too.
    size_t at = 0;
    while ((at = path.find('\\', at + 1)) != std::string::npos)
        CreateDirectoryA(path.substr(0, at).c_str(), NULL);
    CreateDirectoryA(path.c_str(), NULL);
}

void WriteBytesW(const std::wstring &path, const std::string &bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    // A fatal assertion returns from this function only: the test records the failure, but the
    // caller goes on unless it checks. Such assertions also require the function to return void.
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot write " << path.size() << " characters";
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL);
    CloseHandle(file);
    ASSERT_EQ(written, bytes.size());
}

void WriteBytes(const std::string &path, const std::string &bytes)
{
    WriteBytesW(LongPathOf(path), bytes);
}

std::string ReadBytesW(const std::wstring &path)
{
    // Sharing reads, writes and deletion lets a file be read while another program still has it
    // open, such as a log being written. A missing file and an empty one both give an empty
    // string; FileExists tells them apart.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string bytes;
    char block[65536];
    DWORD got = 0;
    while (ReadFile(file, block, sizeof(block), &got, NULL) && got > 0) bytes.append(block, got);
    CloseHandle(file);
    return bytes;
}

std::string ReadBytes(const std::string &path)
{
    return ReadBytesW(LongPathOf(path));
}

bool FileExists(const std::string &path)
{
    DWORD attributes = GetFileAttributesW(LongPathOf(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::string &path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> Listing(const std::string &folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::string name = entry.cFileName;
        if (name == "." || name == "..") continue;
        bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A folder reads as "sub\" and a file of three bytes as "a.txt 3". Sorting afterwards
        // makes the result independent of the order in which the file system lists entries.
        names.push_back(name + (isFolder ? std::string("\\") : " " + std::to_string(entry.nFileSizeLow)));
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// When one content is the start of the other, the difference reported is the shorter length: "abc"
// against "abcd" differs at byte 3.
testing::AssertionResult SameBytes(const std::string &got, const std::string &want)
{
    if (got == want) return testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return testing::AssertionFailure() << "contents differ: " << got.size() << " bytes against "
                                       << want.size() << " expected, first difference at byte " << at;
}

// A linear congruential generator whose unsigned overflow is intended. The same seed repeats the
// same bytes, and a shorter result is the start of a longer one. Bytes are taken from bit 16 up
// because the lowest bits of such a generator repeat after very few steps.
std::string PatternBytes(size_t n, unsigned seed)
{
    std::string bytes(n, '\0');
    unsigned state = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(state >> 16);
    }
    return bytes;
}

ULONG_PTR NextHandleValue()
{
    HANDLE probe = CreateEventW(NULL, TRUE, FALSE, NULL);
    ULONG_PTR value = reinterpret_cast<ULONG_PTR>(probe);
    CloseHandle(probe);
    return value;
}

std::string Mac(const std::string &key, const std::string &message)
{
    BYTE mac[kHmacSha256Bytes];
    EXPECT_TRUE(SystemHmacSha256(key.data(), static_cast<DWORD>(key.size()), message.data(),
                                 static_cast<DWORD>(message.size()), mac));
    return std::string(reinterpret_cast<char *>(mac), sizeof(mac));
}

std::string MakeDevice(const std::string &folder, const std::string &profile)
{
    // The device path is appended with no separator, so it must bring its own leading backslash.
    MakeFolder(folder + Narrow(kWindowsFolder));
    MakeFolder(folder + Narrow(kTempFolder));
    WriteProfile(folder, profile);
    return folder;
}

void WriteProfile(const std::string &device, const std::string &profile)
{
    WriteBytes(device + Narrow(kProfileFile), profile);
}

void UseDevice(const std::string &device)
{
    // A child gets its copy of the environment when it is created, so this must come before the
    // program is started.
    SetEnvironmentVariableW(kDeviceFolderVariable, Wide(device).c_str());
}

int JournalOpeningCalls(size_t journalBytes)
{
    if (journalBytes == kNoJournal) return 2;
    return 3 + Blocks(journalBytes);
}

int Blocks(size_t bytes)
{
    return static_cast<int>((bytes + kCopyBlockSize - 1) / kCopyBlockSize);
}

int LookCalls(bool present, size_t bytes)
{
    return present ? 4 + Blocks(bytes) : 1;
}

int PathLookCalls(bool present, size_t bytes)
{
    const int linkAnswers = 1;
    return present ? LookCalls(true, bytes) : 2 * LookCalls(false) + linkAnswers;
}

int CallsBeforeTheBlocks(const BeforeCopy &before)
{
    const int journalWrite = 1, create = 1;
    switch (before.kind) {
    case BeforeCopy::kNothing:
        return PathLookCalls(false) + journalWrite + create;
    case BeforeCopy::kDevicesOwn: {
        // Each taken numbered name is opened and closed, the free one tried.
        int numbered = before.tempTaken ? 2 * before.numberedTaken + 1 : 0;
        int moves = before.tempTaken ? 2 : 1;
        return PathLookCalls(true, before.bytes) + LookCalls(before.tempTaken, before.tempBytes) + numbered +
               journalWrite + moves + create;
    }
    case BeforeCopy::kProgramsOwn:
        return PathLookCalls(true, before.bytes) + LookCalls(false) + journalWrite + 1 + create;
    case BeforeCopy::kEarlierCutShort:
        return PathLookCalls(true, before.bytes) + LookCalls(true, before.tempBytes) + journalWrite + create;
    case BeforeCopy::kSameBytes:
        return PathLookCalls(true, before.bytes);
    }
    return 0;
}

int WriteCalls(size_t bytes)
{
    return Blocks(bytes) + 1;
}

int CallsAfterTheBlocks(const BeforeCopy &before)
{
    const int close = 1, journalWrite = 1;
    if (before.kind == BeforeCopy::kProgramsOwn) return close + journalWrite + 1 + journalWrite;
    return close + journalWrite;
}

int CopyCalls(size_t bytes, const BeforeCopy &before)
{
    if (before.kind == BeforeCopy::kSameBytes) return CallsBeforeTheBlocks(before);
    return CallsBeforeTheBlocks(before) + WriteCalls(bytes) + CallsAfterTheBlocks(before);
}

namespace {

// Empty fields are kept, since ReadCallLog finds values by position: "a", two tabs and "b" give
// three fields.
std::vector<std::string> SplitTabs(const std::string &line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

void AddKeyValue(std::map<std::string, std::string> &into, const std::string &field)
{
    // Splits at the first equals sign, so a value may contain more of them. A repeated key keeps
    // its last value, and a field without the sign is dropped.
    size_t equals = field.find('=');
    if (equals == std::string::npos) return;
    into[field.substr(0, equals)] = field.substr(equals + 1);
}

}  // namespace

std::string Narrow(const WCHAR *text)
{
    char buffer[2048];
    // The length of -1 includes the terminator, which is what lets the buffer be read as a C
    // string. Text that does not fit gives an empty string.
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof(buffer), NULL, NULL);
    return n ? std::string(buffer) : std::string();
}

std::wstring Wide(const std::string &text)
{
    // One UTF-16 unit for each byte is always room enough, and the string is then cut to the
    // length really written. The explicit length carries embedded NULs across.
    std::wstring wide(text.size(), L'\0');
    int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                     &wide[0], static_cast<int>(wide.size()));
    wide.resize(length > 0 ? length : 0);
    return wide;
}

std::vector<Call> ReadCallLog(const std::string &device)
{
    std::vector<Call> calls;
    std::istringstream lines(ReadBytes(device + Narrow(kLogFile)));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields = SplitTabs(line);
        // Shorter lines carry no call name and are skipped. In the others, the second field must
        // start with a number, or stoull throws.
        if (fields.size() < 4) continue;
        Call call;
        call.micros = std::stoull(fields[1]);
        call.name = fields[3];
        bool afterResult = false;
        for (size_t i = 4; i < fields.size(); ++i) {
            const std::string &field = fields[i];
            // The result field divides the line: fields count=3, "=> 1" and n=3 give args count 3,
            // result 1 and out n 3.
            if (field.rfind("=> ", 0) == 0) {
                call.result = field.substr(3);
                afterResult = true;
            } else {
                AddKeyValue(afterResult ? call.out : call.args, field);
            }
        }
        calls.push_back(call);
    }
    return calls;
}

std::vector<Call> CallsNamed(const std::vector<Call> &calls, const std::string &name)
{
    std::vector<Call> named;
    for (const Call &call : calls)
        if (call.name == name) named.push_back(call);
    return named;
}

std::vector<std::string> CallSequence(const std::vector<Call> &calls)
{
    std::vector<std::string> sequence;
    for (const Call &call : calls) {
        std::string line = call.name;
        // A move has from and to in place of path, giving "CeMoveFile \Windows\a.txt \Temp\a.txt
        // => 1". Here at() throws if the log lacks a field its call should have.
        if (call.args.count("path")) line += " " + call.args.at("path");
        if (call.args.count("from")) line += " " + call.args.at("from") + " " + call.args.at("to");
        if (call.name == "CeCreateFile") line += " disposition=" + call.args.at("disposition");
        if (call.name == "CeWriteFile" || call.name == "CeReadFile") line += " count=" + call.args.at("count");
        sequence.push_back(line + " => " + call.result);
    }
    return sequence;
}

std::vector<Call> CallsThrough(const std::vector<Call> &calls, const std::string &path)
{
    std::map<std::string, std::string> openAt;   // handle to path, while it is open
    std::vector<Call> through;
    for (const Call &call : calls) {
        if (call.name == "CeCreateFile") {
            if (call.result != "0xFFFFFFFF") openAt[call.result] = call.args.at("path");
            continue;
        }
        auto handle = call.args.find("handle");
        if (handle == call.args.end()) continue;
        auto open = openAt.find(handle->second);
        if (open != openAt.end() && open->second == path) through.push_back(call);
        if (call.name == "CeCloseHandle" && open != openAt.end()) openAt.erase(open);
    }
    return through;
}

std::vector<std::string> WritesTo(const std::vector<Call> &calls, const std::string &path)
{
    std::vector<std::string> counts;
    for (const Call &call : CallsThrough(calls, path))
        if (call.name == "CeWriteFile") counts.push_back(call.args.at("count"));
    return counts;
}

// Through Wine's host-path form (\??\unix\...), which is matched neither
// against names differing in case nor against the DOS device names.
bool WriteFileUnderExactName(const std::string &path, const std::string &bytes)
{
    typedef LONG (WINAPI *NtCreateFileProc)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                            PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG,
                                            ULONG, ULONG, PVOID, ULONG);
    NtCreateFileProc create = reinterpret_cast<NtCreateFileProc>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtCreateFile")));
    // The folder made full on its own: a full path ending in NUL.txt is \\.\NUL.
    size_t slash = path.find_last_of('\\');
    if (slash == std::string::npos) return false;
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(path.substr(0, slash).c_str(), MAX_PATH, full, NULL);
    if (!create || length < 3 || length >= MAX_PATH || toupper(full[0]) != 'Z') return false;
    // Z:\ is the host's root.
    std::string hostPath = std::string("\\??\\unix") + (full + 2) + path.substr(slash);
    WCHAR wide[MAX_PATH + 16];
    if (!MultiByteToWideChar(CP_ACP, 0, hostPath.c_str(), -1, wide, MAX_PATH + 16)) return false;
    UNICODE_STRING name;
    name.Buffer = wide;
    // These lengths count bytes, not characters, and Length leaves out the terminator.
    name.Length = static_cast<USHORT>(lstrlenW(wide) * sizeof(WCHAR));
    name.MaximumLength = static_cast<USHORT>(name.Length + sizeof(WCHAR));
    OBJECT_ATTRIBUTES attributes = {};
    attributes.Length = sizeof(attributes);
    attributes.ObjectName = &name;  // no OBJ_CASE_INSENSITIVE
    IO_STATUS_BLOCK status = {};
    HANDLE file = NULL;
    const ULONG kCreateNew = 2;                                // FILE_CREATE
    const ULONG kPlainSynchronousFile = 0x40 | 0x20;           // non-directory, synchronous
    // Creation fails if the exact name exists, so nothing is overwritten. The synchronous option
    // needs SYNCHRONIZE access and lets the plain WriteFile below finish before it returns.
    if (create(&file, GENERIC_WRITE | SYNCHRONIZE, &attributes, &status, NULL,
               FILE_ATTRIBUTE_NORMAL, 0, kCreateNew, kPlainSynchronousFile, NULL, 0) != 0)
        return false;
    DWORD written = 0;
    BOOL wrote = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL);
    CloseHandle(file);
    return wrote && written == bytes.size();
}

HANDLE StartProgramBeside(const std::string &name, const std::string &arguments, HANDLE input,
                          HANDLE output)
{
    std::string program = ProgramFolder() + name;
    std::string line = "\"" + program + "\" " + arguments;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    BOOL handles = input || output;
    if (handles) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input;
        startup.hStdOutput = output;
        startup.hStdError = output;
    }
    PROCESS_INFORMATION info = {};
    // Started suspended so that it is in the job before its first instruction, and anything it
    // starts then falls under the job too. Inheritance, when on, passes every inheritable handle
    // of this process, not just the two given.
    if (!CreateProcessA(program.c_str(), &line[0], NULL, NULL, handles, CREATE_SUSPENDED, NULL, NULL,
                        &startup, &info))
        return NULL;
    AssignProcessToJobObject(JobOfThisTestProgram(), info.hProcess);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    // The caller owns this handle and must close it.
    return info.hProcess;
}

HANDLE JobOfThisTestProgram()
{
    static HANDLE job = NULL;
    if (job) return job;
    // Deliberately kept open: Windows closes it when this process ends, even by a crash, and
    // closing the last handle kills the programs in the job. It is not inheritable, so no child
    // can hold the job open.
    job = CreateJobObjectA(NULL, NULL);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    return job;
}
