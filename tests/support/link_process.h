// The real pspc-link.exe started by a test, its standard input and output
// piped: what it prints is kept (and copied to the test's output), what the
// test types goes to its input, its link file is read in the profile it was
// given. The one driver of the link manager for every test program.
#ifndef TESTS_SUPPORT_LINK_PROCESS_H
#define TESTS_SUPPORT_LINK_PROCESS_H

#include <windows.h>

#include <string>
#include <vector>

struct LinkProcess {
    PROCESS_INFORMATION process;  // hProcess NULL while none runs
    HANDLE input;                 // its standard input, written by the test
    HANDLE output;                // its standard output and error, read by `reader`
    HANDLE reader;
    CRITICAL_SECTION lock;        // guards `seen`; made by the first start
    bool lockMade;
    std::string seen;             // everything this run of it has printed
    std::string profile;          // its USERPROFILE
    unsigned short devicePort;    // where it listens, once it says so
    unsigned short relayPort;
};

// Starts pspc-link.exe on 127.0.0.1, taking a device dialling from there
// (--unsafe-local-device), with ephemeral ports unless `args` name them, and
// `profile` as USERPROFILE; waits until it says where it listens.
bool StartLink(LinkProcess *link, const std::string &profile, const std::vector<std::string> &args = {});
// Starts it with exactly `args`, waiting for nothing.
bool StartLinkWith(LinkProcess *link, const std::string &profile, const std::vector<std::string> &args);
// Waits at most `ms` for it to say where it listens on 127.0.0.1 and its
// relay; notes both ports.
bool WaitUntilListening(LinkProcess *link, DWORD ms);

std::string OutputOf(LinkProcess *link);
// Waits at most `ms` for `text` to appear in what it printed (at or after `from`).
bool WaitForOutput(LinkProcess *link, const std::string &text, DWORD ms, size_t from = 0);
size_t TimesSaid(LinkProcess *link, const std::string &text);
bool WriteInput(LinkProcess *link, const std::string &bytes);
// Types the password once it asks for one the `nth` time (a line typed
// before would be dropped).
bool TypePasswordWhenAsked(LinkProcess *link, const std::string &password, size_t nth = 1);
// Closes its input, which ends it, and waits for it; one that does not end
// is terminated. Its exit code, or -1 (also when none runs).
int EndLink(LinkProcess *link);

std::string LinkFilePathOf(const LinkProcess *link);
bool LinkFileExists(const LinkProcess *link);
// Waits at most `ms` for the file to be there (`present`) or gone.
bool WaitForLinkFile(const LinkProcess *link, bool present, DWORD ms);
// The value of `key=` in the link file, or "".
std::string LinkFileValue(const LinkProcess *link, const std::string &key);

#endif
