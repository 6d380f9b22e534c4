// A test program that hangs where it is told to, for the test of
// scripts/run-test: before its last check, or after it has passed (in the
// process's exit, once or every time).
#include <windows.h>

#include <gtest/gtest.h>

#include <stdlib.h>

namespace {

void HangForever()
{
    Sleep(INFINITE);
}

// Hangs at exit on the first run only: the marker file says a run has hung.
void HangOnTheFirstExit()
{
    const char *marker = getenv("HANG_PROBE_MARKER");
    if (!marker) return;
    HANDLE file = CreateFileA(marker, GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    CloseHandle(file);
    HangForever();
}

}  // namespace

TEST(Hang, BeforeItsLastCheck)
{
    HangForever();
    EXPECT_TRUE(false) << "never reached";
}

TEST(Hang, AfterItPassedEveryTime)
{
    atexit(HangForever);
    EXPECT_EQ(2 + 2, 4);
}

TEST(Hang, AfterItPassedOnce)
{
    atexit(HangOnTheFirstExit);
    EXPECT_EQ(2 + 2, 4);
}

TEST(Hang, NeverButFails)
{
    EXPECT_EQ(2 + 2, 5);
}
