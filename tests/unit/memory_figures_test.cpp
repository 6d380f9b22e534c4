// The component's size, and whether it is there at all, from real folders
// below the current folder.
#include <gtest/gtest.h>

#include "device/device_probe.h"
#include "options/memory_figures.h"
#include "tests/support/test_support.h"

namespace {

// Each test runs with a new folder as its current folder and with "English" as the language
// folder, so the code under test finds the component by relative path. Both the current folder and
// g_szLanguageFolder belong to the whole process, so tests on this fixture can't run at the same
// time in one process.
class ComponentTree : public testing::Test {
protected:
    void SetUp() override
    {
        // This must come before StartInFreshTree moves away; TearDown goes back to the folder
        // saved here.
        GetCurrentDirectoryA(MAX_PATH, saved_);
        StartInFreshTree();
        // Set anew for each test, because one test switches it to "German" and TearDown does not
        // put it back.
        lstrcpyA(g_szLanguageFolder, "English");
    }
    void TearDown() override { SetCurrentDirectoryA(saved_); }

    // Also called from inside a test that needs several trees, with a tag to tell them apart. A
    // failed ASSERT_TRUE here leaves only this helper, not the test that called it.
    void StartInFreshTree(const std::string &tag = "")
    {
        tree_ = FreshTestFolder(tag);
        ASSERT_TRUE(SetCurrentDirectoryA(tree_.c_str()));
    }
    // An absolute path, fixed to English even after a test changes g_szLanguageFolder.
    std::string Serial() { return tree_ + "\\English\\Serial"; }

    std::string tree_;
    char saved_[MAX_PATH];
};

class ComponentSize : public ComponentTree {};
class ComponentFolder : public ComponentTree {};

TEST_F(ComponentSize, SumsEveryFileAndShowsWholeKB)
{
    MakeFolder(Serial());
    WriteBytes(Serial() + "\\a.bin", std::string(1000, 'a'));
    WriteBytes(Serial() + "\\b.bin", std::string(535, 'b'));
    // 1000 + 535 = 1535 bytes, and 1535 >> 10 = 1. Rounding up would show 2, and turning each file
    // into KB before adding would show 0.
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
        // Set after the write, since a read-only file could not be opened for writing. With one
        // kind passed over, the sum would be 2048 instead of 3 * 1024 = 3072.
        SetFileAttributesA(path.c_str(), attributes[i]);
    }
    EXPECT_EQ(ComputeComponentSize("Serial"), 3072u);
    // A read-only file cannot be deleted, so the attributes are cleared for whoever removes the
    // tree. The check above is an EXPECT, so this runs even when the sum is wrong.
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
    // The two sizes differ, so each mistake shows its own figure: 4096 for the wrong folder, 12288
    // for both together.
    WriteBytes(Serial() + "\\e.bin", std::string(4096, 'e'));
    WriteBytes(tree_ + "\\German\\Serial\\g.bin", std::string(8192, 'g'));
    lstrcpyA(g_szLanguageFolder, "German");
    EXPECT_EQ(ComputeComponentSize("Serial"), 8192u);
}

// The folder holds the component once the worker would find one file there:
// folders, whatever their bits, are passed over, and a folder that cannot be
// searched is as good as missing.
TEST_F(ComponentFolder, HoldsTheComponentOnlyWithAFile)
{
    struct {
        const char *tree;
        void (*make)(const std::string &tree);
        bool holdsAFile;
    } cases[] = {
        {"nothing", [](const std::string &) {}, false},
        {"another language only",
         [](const std::string &tree) {
             MakeFolder(tree + "\\French\\Serial");
             WriteBytes(tree + "\\French\\Serial\\c.bin", "c");
         }, false},
        {"an empty folder", [](const std::string &tree) { MakeFolder(tree + "\\English\\Serial"); }, false},
        {"sub-folders only",
         [](const std::string &tree) {
             std::string serial = tree + "\\English\\Serial";
             MakeFolder(serial + "\\plain");
             WriteBytes(serial + "\\plain\\inner.bin", "inner");
             MakeFolder(serial + "\\.hidden");
             MakeFolder(serial + "\\system");
             SetFileAttributesA((serial + "\\system").c_str(), FILE_ATTRIBUTE_SYSTEM);
         }, false},
        {"a file where the folder should be",
         [](const std::string &tree) {
             MakeFolder(tree + "\\English");
             WriteBytes(tree + "\\English\\Serial", "not a folder");
         }, false},
        {"one empty file",
         [](const std::string &tree) {
             MakeFolder(tree + "\\English\\Serial");
             WriteBytes(tree + "\\English\\Serial\\empty.bin", "");
         }, true},
        {"a hidden file beside a sub-folder",
         [](const std::string &tree) {
             std::string serial = tree + "\\English\\Serial";
             MakeFolder(serial + "\\sub");
             WriteBytes(serial + "\\hidden.bin", "h");
             SetFileAttributesA((serial + "\\hidden.bin").c_str(), FILE_ATTRIBUTE_HIDDEN);
         }, true},
        // The worker finds it, and reports it when the code page cannot hold its name.
        {"a name outside the code page",
         [](const std::string &tree) {
             MakeFolder(tree + "\\English\\Serial");
             WriteBytesW(LongPathOf(tree) + L"\\English\\Serial\\\u0101.txt", "a with macron");
         }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tree);
        // c is a reference into the array, so &c - cases is its index, and each case gets a tree
        // of its own.
        StartInFreshTree(std::to_string(&c - cases));
        c.make(tree_);
        EXPECT_EQ(ComponentFolderHoldsAFile(kComponentName) != FALSE, c.holdsAFile);
    }
}

TEST(KBFigures, ShiftRightByTenAndHoldAtTheTop)
{
    // The boundary is 0x3FFFFFFFFFF: shifted right by ten it is exactly 0xFFFFFFFF, the most a
    // DWORD holds. Anything larger must stay there and not lose its high bits.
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
