// A Japanese device set up from a Japanese desktop, whose ANSI code page is 932
// (Shift-JIS): the second byte of many of its characters is 0x5C, the
// backslash, so a name must never be taken apart at such a byte. The test
// program runs under LC_ALL=ja_JP.UTF-8, and setup.exe with it.
#include "setup_fixture.h"

#include "platform/device_contract.h"
#include "transfer/journal_record.h"

#include <wchar.h>

#include <set>

namespace {

using Japanese = SetupTest;

// Read from the window manager's copy of the text, as ControlText does: asking
// setup.exe's window for it (GetDlgItemTextW sends WM_GETTEXT) would wait
// without a time-out for as long as its thread does not answer.
std::wstring DialogFieldW(HWND dialog, int id)
{
    return WindowTextW(GetDlgItem(dialog, id));
}

// The names in a device folder given with its trailing backslash, wide.
std::set<std::wstring> NamesIn(const std::wstring &folder)
{
    std::set<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.insert(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
}

TEST_F(Japanese, NamesWithABackslashTrailByteArriveUnderTheirOwnNames)
{
    ASSERT_EQ(GetACP(), 932u) << "the bootstrap makes the ja_JP.UTF-8 locale";
    Device("asset_language = JPN\nlatency_ms = 200\n");
    struct { std::wstring name; std::string bytes; } files[] = {
        {L"\u8868\u793A.txt", PatternBytes(5000, 1)},        // the first character ends in 0x5C
        {L"\u30BD\u30D5\u30C8.dat", PatternBytes(4096, 2)},  // so does this one
        {L"\u65E5\u672C\u8A9E.txt", "nihongo"},
    };
    MakeFolder(tree_ + "\\Japanese\\Serial");
    std::wstring serial = LongPathOf(tree_) + L"\\Japanese\\Serial\\";
    for (const auto &f : files) WriteBytesW(serial + f.name, f.bytes);
    // Not in code page 932: reported, never best-fitted to another name.
    WriteBytesW(serial + L"m\u00FCll.txt", "outside the code page");
    std::wstring windows = LongPathOf(device_) + L"\\Windows\\";
    WriteBytesW(windows + files[0].name, "the device's own");

    RunSteps steps;
    steps.optionsReady = [](HWND options) { EXPECT_EQ(ControlText(options, IDC_COMPONENT_SIZE), "8"); };
    std::set<std::wstring> fromSeen, toSeen;
    steps.transferShown = [&](HWND transfer) {
        ASSERT_TRUE(WaitUntil([&] {
            fromSeen.insert(DialogFieldW(transfer, IDC_FROM_FIELD));
            toSeen.insert(DialogFieldW(transfer, IDC_TO_FIELD));
            return FindRunWindow(&run_, kErrorCaption) != NULL;
        }, 60000));
    };
    ExpectWholeRun(1, steps);
    for (const auto &f : files) {
        EXPECT_EQ(fromSeen.count(L".\\Japanese\\Serial\\" + f.name), 1u);
        EXPECT_EQ(toSeen.count(L"WCE:\\\\Windows\\" + f.name), 1u);
    }

    std::set<std::wstring> expected = {wcsrchr(kAssetFile, L'\\') + 1};
    for (const auto &f : files) {
        expected.insert(f.name);
        EXPECT_TRUE(SameBytes(ReadBytesW(windows + f.name), f.bytes));
    }
    EXPECT_EQ(NamesIn(windows), expected);
    // The device's own file under its own name, beside the install journal.
    std::wstring temp = LongPathOf(device_) + L"\\Temp\\";
    EXPECT_EQ(NamesIn(temp), (std::set<std::wstring>{files[0].name, wcsrchr(kJournalPath, L'\\') + 1}));
    EXPECT_EQ(ReadBytesW(temp + files[0].name), "the device's own");
}

}  // namespace
