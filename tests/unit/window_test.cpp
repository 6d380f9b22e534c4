/*
 * Checks how a window is centred, first as arithmetic on plain numbers and then on real windows.
 * The second test repeats two results of the first, 361 and -1, as left edges, so both must change
 * together if the rounding does.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "ui/window.h"

namespace {

TEST(CenterWindow, OriginTruncatesTowardZero)
{
    // (1024 - 301) / 2 is 361.5 and gives 361; (1024 - 1027) / 2 is -1.5 and gives -1, where a
    // right shift would give -2.
    struct { int screen, size, origin; } cases[] = {
        {1024, 301, 361},
        {768, 200, 284},
        {1024, 1027, -1},   // 3 pixels wider than the screen: -1, not -2
        {1024, 1024, 0},
        {768, 291, 238},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CenteredOrigin(c.screen, c.size), c.origin) << c.screen << " " << c.size;
}

// On the 1024 by 768 virtual screen the tests run on.
TEST(CenterWindow, MovesARealWindowAndKeepsItsSize)
{
    ASSERT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    ASSERT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
    struct { int width, height, x, y; } cases[] = {
        {301, 200, 361, 284},
        {1027, 200, -1, 284},
    };
    for (const auto &c : cases) {
        // Starts at 5, 7, which no case expects, so a window left unmoved fails.
        HWND window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 5, 7, c.width, c.height,
                                      NULL, NULL, GetModuleHandleA(NULL), NULL);
        ASSERT_TRUE(window);
        CenterWindow(window);
        RECT rect;
        GetWindowRect(window, &rect);
        EXPECT_EQ(rect.left, c.x);
        EXPECT_EQ(rect.top, c.y);
        EXPECT_EQ(rect.right - rect.left, c.width);
        EXPECT_EQ(rect.bottom - rect.top, c.height);
        DestroyWindow(window);
    }
}

}  // namespace
