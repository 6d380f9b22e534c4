// Helpers every test uses: folders of its own, files, the emulator's profile
// and its call log.
#ifndef TESTS_TEST_SUPPORT_H
#define TESTS_TEST_SUPPORT_H

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// Looks at `condition` every 20 ms until it holds or `timeoutMs` have passed:
// whether it held. Every wait of a test for a state is this, never a sleep.
bool WaitUntil(const std::function<bool()> &condition, DWORD timeoutMs);

// The folder of the running test program (build\bin), with a trailing backslash.
std::string ProgramFolder();
// A new, empty folder for the current test: build\tmp\<suite>.<test>[.<tag>].
std::string FreshTestFolder(const std::string &tag = "");

// The \\?\ form of a path made full: host paths past 260 characters.
std::wstring LongPathOf(const std::string &path);
void MakeFolder(const std::string &path);
// Removes a folder and everything below it.
void RemoveTree(const std::string &path);
// These three take paths of any length.
void WriteBytes(const std::string &path, const std::string &bytes);
std::string ReadBytes(const std::string &path);
// Creates a file under exactly this name, as a case-sensitive share or a
// desktop folder may hold it: beside a name that differs only in case, or
// named like a DOS device (NUL.txt), which Win32 itself will not create.
bool WriteFileUnderExactName(const std::string &path, const std::string &bytes);
// The same for UTF-16 paths, for names outside the ANSI code page.
void WriteBytesW(const std::wstring &path, const std::string &bytes);
std::string ReadBytesW(const std::wstring &path);
bool FileExists(const std::string &path);
bool FolderExists(const std::string &path);
// What a folder holds, sorted: each folder's name with a backslash, each file's with its size.
std::vector<std::string> Listing(const std::string &folder);
// Compares file contents without printing them: sizes and the first difference.
testing::AssertionResult SameBytes(const std::string &got, const std::string &want);
// A UTF-16 text such as a device path as the ANSI code page writes it, and back.
std::string Narrow(const WCHAR *text);
std::wstring Wide(const std::string &text);
// n bytes of a pattern that differs with `seed`, so swapped files show.
std::string PatternBytes(size_t n, unsigned seed);
// HMAC-SHA-256 of `message` under `key`, as bytes: a relay's or a client's
// proof as a test plays that end (the system's HMAC, checked against the
// published vectors by SystemHmacSha256.*).
std::string Mac(const std::string &key, const std::string &message);

// The value of the next handle the process gets, which says how many it
// holds: handles are given lowest first, one value of 4 apart (Wine reports
// no handle count).
ULONG_PTR NextHandleValue();

// A job that every program this test program starts is put into: they all end
// with it, however it ends, and none is left behind to hold a port or a lock.
HANDLE JobOfThisTestProgram();
// Starts the program `name` beside the test program with `arguments`, in the
// job above, its standard input and output the inheritable handles given
// (NULL: its own); returns its process handle, or NULL.
HANDLE StartProgramBeside(const std::string &name, const std::string &arguments,
                          HANDLE input = NULL, HANDLE output = NULL);

// A device folder with \Windows and \Temp and a profile of `key = value` lines.
std::string MakeDevice(const std::string &folder, const std::string &profile = "");
void WriteProfile(const std::string &device, const std::string &profile);
// Names the device folder for the emulators this process and its children load.
void UseDevice(const std::string &device);

// The remote calls of a run, numbered as the emulator counts them for the
// link's faults (drop_after_calls, hang_after_calls, fill_after_calls): from
// 1, the connection not counted. The probe makes the first calls, OK asks for
// the free storage, and the worker follows: it opens the install journal,
// copies the component file by file, and closes the journal.
const int kProbeCalls = 6;
const int kStoreCallAtOk = kProbeCalls + 1;
const int kFirstCopyCall = kStoreCallAtOk + 1;

// The journal \Temp\vdxSetup.dat at the worker's start: on a device without
// one, an open that fails and the create of an empty one; a journal of
// `journalBytes`, whole records all, is opened, sized, read in blocks and
// read once past its end. The worker's last call closes it.
const size_t kNoJournal = static_cast<size_t>(-1);
int JournalOpeningCalls(size_t journalBytes = kNoJournal);
const int kJournalClosingCalls = 1;

// The blocks a device file of `bytes` is read or written in: none for 0 bytes.
int Blocks(size_t bytes);
// A look at a device path: an open that fails where no file is; else the
// open, the size, the file read whole in blocks, one read past its end and
// the close. The look at a component file's own path, where no file opens,
// is made once more, and then the link is asked whether it still answers
// (the journal's size).
int LookCalls(bool present, size_t bytes = 0);
int PathLookCalls(bool present, size_t bytes = 0);

// What a component file's device path holds when its copy begins, and what
// \Temp\ holds of its name.
struct BeforeCopy {
    enum Kind {
        kNothing,           // no file at the path
        kDevicesOwn,        // a file setup did not write: backed up
        kSameBytes,         // the component's file: left in place
        kProgramsOwn,       // the journal's last copy there: replaced without a backup
        kEarlierCutShort,   // a leading part on a device without a journal, an original in \Temp\: written over
    };
    Kind kind;
    size_t bytes;           // the file at the path
    bool tempTaken;         // \Temp\<name> holds a file, of `tempBytes`
    size_t tempBytes;
    int numberedTaken;      // \Temp\<name>.1, .2, ... taken before the first free one
};
const BeforeCopy kNothingThere = {BeforeCopy::kNothing, 0, false, 0, 0};

// The calls that copy one file of `bytes` bytes, in three parts. Before its
// blocks: the look at its path (twice where it holds no file, and the
// link's answer); for the device's own file the look at
// \Temp\<name> (read whole where it opens) and at \Temp\<name>.1, .2, ...
// until one does not open; over an earlier cut-short copy the look at
// \Temp\<name>; for the program's own file the look at its scratch name
// <path>.vdxold; then one journal write (the moves and the copy's
// beginning), the moves, and the create (CREATE_NEW on an empty path,
// CREATE_ALWAYS over a file). The blocks, and last an empty write. After
// them the close and the journal write of the copy's end; the program's own
// old file is then deleted and the journal told. A file already in place
// (the journal knowing it as the program's own, or no journal) makes the
// look alone.
int CallsBeforeTheBlocks(const BeforeCopy &before);
int WriteCalls(size_t bytes);
int CallsAfterTheBlocks(const BeforeCopy &before);
int CopyCalls(size_t bytes, const BeforeCopy &before = kNothingThere);

// One line of the emulator's call log.
struct Call {
    std::string name;
    std::map<std::string, std::string> args;  // the argument fields, key=value
    std::string result;                         // the field after "=> "
    std::map<std::string, std::string> out;     // key=value fields after the result
    unsigned long long micros = 0;
};
std::vector<Call> ReadCallLog(const std::string &device);
// The calls of the log named `name`, in order.
std::vector<Call> CallsNamed(const std::vector<Call> &calls, const std::string &name);
// "name path" lines of the file operations, for comparing whole sequences.
std::vector<std::string> CallSequence(const std::vector<Call> &calls);
// The calls made through the handles the device path `path` was opened
// with (reads, writes, size queries, closes), in order; and the counts of
// the writes among them.
std::vector<Call> CallsThrough(const std::vector<Call> &calls, const std::string &path);
std::vector<std::string> WritesTo(const std::vector<Call> &calls, const std::string &path);

#endif
