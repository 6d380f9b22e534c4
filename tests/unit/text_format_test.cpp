#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/text_format.h"

// The wide form fills each "%s" with its text in turn, never writes past the
// buffer, and says when it had to cut.
TEST(FormatTextW, FillsEachFieldInTurnAndCutsOnlyAtTheBuffersEnd)
{
    const WCHAR *fields[] = {L"English\\Serial", L"Z:\\tmp\\\u0416\u4E2D"};
    struct Case {
        const WCHAR *format;
        int size;
        const WCHAR *expected;
        BOOL whole;
    } cases[] = {
        {L"in .\\%s below %s.", 64, L"in .\\English\\Serial below Z:\\tmp\\\u0416\u4E2D.", TRUE},
        {L"100%% of %s", 64, L"100% of English\\Serial", TRUE},
        {L"%s %s %s", 64, L"English\\Serial Z:\\tmp\\\u0416\u4E2D ", TRUE},   // a third field has no text
        {L"in .\\%s", 8, L"in .\\En", FALSE},
        {L"%s", 1, L"", FALSE},
    };
    for (const Case &c : cases) {
        WCHAR buffer[80];
        wmemset(buffer, L'#', 80);
        EXPECT_EQ(FormatTextW(buffer, c.size, c.format, fields, 2), c.whole);
        EXPECT_EQ(std::wstring(buffer), c.expected);
        EXPECT_EQ(buffer[c.size], L'#') << "written past the buffer";
    }
}
