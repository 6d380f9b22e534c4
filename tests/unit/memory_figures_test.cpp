// The component's size from real folders below the current folder.
#include <gtest/gtest.h>

#include "device/device_probe.h"
#include "options/memory_figures.h"
#include "tests/support/test_support.h"

namespace {

class ComponentSize : public testing::Test {
protected:
    void SetUp() override
    {
        GetCurrentDirectoryA(MAX_PATH, saved_);
        tree_ = FreshTestFolder();
        ASSERT_TRUE(SetCurrentDirectoryA(tree_.c_str()));
        lstrcpyA(g_szLanguageFolder, "English");
    }
    void TearDown() override { SetCurrentDirectoryA(saved_); }

    std::string Serial() { return tree_ + "\\English\\Serial"; }

    std::string tree_;
    char saved_[MAX_PATH];
};

TEST_F(ComponentSize, SumsEveryFileAndShowsWholeKB)
{
    MakeFolder(Serial());
    WriteBytes(Serial() + "\\a.bin", std::string(1000, 'a'));
    WriteBytes(Serial() + "\\b.bin", std::string(535, 'b'));
    EXPECT_EQ(ComputeComponentSize("Serial"), 1535u);
    EXPECT_EQ(KBFromBytes(ComputeComponentSize("Serial")), 1u);
}

TEST_F(ComponentSize, FewerThan1024BytesShowZero)
{
    MakeFolder(Serial());
    WriteBytes(Serial() + "\\a.bin", std::string(1023, 'a'));
    EXPECT_EQ(KBFromBytes(ComputeComponentSize("Serial")), 0u);
}

TEST_F(ComponentSize, PlainSubFoldersAddNothingAndAreNotEntered)
{
    MakeFolder(Serial() + "\\sub");
    WriteBytes(Serial() + "\\sub\\inner.bin", std::string(50000, 'x'));
    WriteBytes(Serial() + "\\top.bin", std::string(2048, 't'));
    EXPECT_EQ(ComputeComponentSize("Serial"), 2048u);
}

TEST_F(ComponentSize, HiddenReadOnlyAndSystemFilesCount)
{
    MakeFolder(Serial());
    const char *names[] = {"hidden.bin", "readonly.bin", "system.bin"};
    DWORD attributes[] = {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_SYSTEM};
    for (int i = 0; i < 3; ++i) {
        std::string path = Serial() + "\\" + names[i];
        WriteBytes(path, std::string(1024, 'h'));
        SetFileAttributesA(path.c_str(), attributes[i]);
    }
    EXPECT_EQ(ComputeComponentSize("Serial"), 3072u);
    for (const char *name : names)
        SetFileAttributesA((Serial() + "\\" + name).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(ComponentSize, MissingFolderIsZero)
{
    EXPECT_EQ(ComputeComponentSize("Serial"), 0u);
}

TEST_F(ComponentSize, OtherLanguageFoldersDoNotCount)
{
    MakeFolder(Serial());
    MakeFolder(tree_ + "\\German\\Serial");
    WriteBytes(Serial() + "\\e.bin", std::string(4096, 'e'));
    WriteBytes(tree_ + "\\German\\Serial\\g.bin", std::string(8192, 'g'));
    lstrcpyA(g_szLanguageFolder, "German");
    EXPECT_EQ(ComputeComponentSize("Serial"), 8192u);
}

TEST(KBFigures, ShiftRightByTenAndHoldAtTheTop)
{
    struct { ULONGLONG bytes; DWORD kb; } cases[] = {
        {0, 0}, {1023, 0}, {1024, 1}, {1535, 1}, {2047, 1}, {2048, 2},
        {0xFFFFFFFFull, 0x3FFFFF},
        {0x100000000ull, 0x400000},                 // past 4 GB: no wrap
        {0x3FFFFFFFFFFull, 0xFFFFFFFF},
        {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFF},        // held at the top
    };
    for (const auto &c : cases) EXPECT_EQ(KBFromBytes(c.bytes), c.kb) << c.bytes;
}

}  // namespace
