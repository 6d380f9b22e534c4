// The link manager's writer of its lines (link/console_out.cpp) on a pipe that
// nobody reads, as a terminal that stops reading is: a caller never waits on
// it, the lines that do not fit are lost and counted, and the count is said
// once the pipe is read again.
#include <gtest/gtest.h>

#include "link/console_out.h"

#include <string>

namespace {

const int kLines = 5000;

DWORD WINAPI SayManyLines(LPVOID)
{
    for (int i = 0; i < kLines; ++i) SayLine("line %d of a terminal that does not read", i);
    return 0;
}

struct Reader {
    HANDLE pipe;
    std::string shown;
};

// Reads the pipe until the line that ends the test.
DWORD WINAPI ReadUntilTheEnd(LPVOID parameter)
{
    Reader *reader = static_cast<Reader *>(parameter);
    char bytes[4096];
    DWORD got = 0;
    while (reader->shown.find("read again\n") == std::string::npos &&
           ReadFile(reader->pipe, bytes, sizeof(bytes), &got, NULL))
        reader->shown.append(bytes, got);
    return 0;
}

}  // namespace

TEST(LinkConsoleOut, ATerminalThatDoesNotReadCostsLinesNeverTheCaller)
{
    HANDLE readEnd = NULL, writeEnd = NULL;
    // A small pipe: the writer is soon stuck on it.
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, NULL, 512));
    StartConsoleOut(writeEnd, FALSE);
    HANDLE sayer = CreateThread(NULL, 0, SayManyLines, NULL, 0, NULL);
    ASSERT_TRUE(sayer);
    EXPECT_EQ(WaitForSingleObject(sayer, 30000), WAIT_OBJECT_0) << "a caller waited on a pipe nobody reads";
    CloseHandle(sayer);
    // The pipe is read again: what waited comes, then the count of what was lost.
    Reader reader = {readEnd, ""};
    HANDLE reading = CreateThread(NULL, 0, ReadUntilTheEnd, &reader, 0, NULL);
    ASSERT_TRUE(reading);
    FlushConsoleOut(30000);
    SayLine("read again");
    EXPECT_EQ(WaitForSingleObject(reading, 30000), WAIT_OBJECT_0);
    CloseHandle(reading);
    // Line by line: each line shown comes after those before it, each count
    // of lost lines stands where they were lost, and every line said is
    // either shown or counted.
    const std::string &shown = reader.shown;
    const std::string kNote = "pspc-link: ";
    size_t kept = 0, lost = 0, notes = 0;
    long last = -1;
    for (size_t at = 0; at < shown.size();) {
        size_t end = shown.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "a line cut short";
        std::string line = shown.substr(at, end - at);
        at = end + 1;
        if (line == "read again") break;
        if (line.compare(0, kNote.size(), kNote) == 0) {
            EXPECT_NE(line.find(" lines were lost while the terminal did not read them."), std::string::npos) << line;
            lost += strtoul(line.c_str() + kNote.size(), NULL, 10);
            ++notes;
            continue;
        }
        long number = strtol(line.c_str() + 5, NULL, 10);
        EXPECT_EQ(line, "line " + std::to_string(number) + " of a terminal that does not read");
        EXPECT_EQ(static_cast<size_t>(number), kept + lost) << "a line lost without its count, or out of order";
        EXPECT_GT(number, last);
        last = number;
        ++kept;
    }
    EXPECT_GT(notes, 0u) << "the pipe never stopped the writer: this test proves nothing";
    EXPECT_EQ(kept + lost, static_cast<size_t>(kLines));
    CloseHandle(readEnd);
}
