// The test programs themselves: one may end at any moment, right after its
// last check.
#include "tests/support/test_support.h"

#include <tlhelp32.h>

namespace {

int ThreadsOfThisProgram()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    int count = 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    CloseHandle(snapshot);
    return count;
}

}  // namespace

// GoogleTest's watcher of the main thread is already there: a trace or a
// failure in a test's last checks starts no thread that the program's end
// could meet still starting.
TEST(TestProgram, ALateTraceStartsNoThread)
{
    int before = ThreadsOfThisProgram();
    ASSERT_GT(before, 0);
    { SCOPED_TRACE("a trace in the last checks"); }
    EXPECT_EQ(ThreadsOfThisProgram(), before);
}
