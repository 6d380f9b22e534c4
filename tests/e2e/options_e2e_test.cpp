// The Setup Options dialog as a user works it: the memory check at OK, the
// Serial box and Invert Selections, and every way out.
#include "setup_fixture.h"

#include "platform/device_contract.h"

#include <vector>

namespace {

class Options : public SetupTest {
protected:
    // Presses OK and expects it refused with `text` in a box owned by the
    // dialog; answers the box and expects the dialog still open.
    void ExpectOkRefused(HWND dialog, const std::string &text)
    {
        Press(dialog, IDOK);
        MessageBoxSeen refusal;
        ASSERT_TRUE(WaitForMessageBox(&run_, kErrorCaption, &refusal));
        EXPECT_EQ(refusal.text, text);
        EXPECT_EQ(refusal.owner, dialog);
        ASSERT_TRUE(AnswerMessageBox(refusal));
        EXPECT_TRUE(IsWindowVisible(dialog));
    }
    // The folder as the run sees it: full, without "..".
    static std::string FullPath(const std::string &folder)
    {
        char full[MAX_PATH] = {};
        GetFullPathNameA(folder.c_str(), MAX_PATH, full, NULL);
        return full;
    }
    // Only the probe's read of the asset file reached the device's files.
    void ExpectNothingCopied()
    {
        std::vector<Call> calls = ReadCallLog(device_);
        std::vector<Call> creates = CallsNamed(calls, "CeCreateFile");
        ASSERT_EQ(creates.size(), 1u) << "only the probe's asset file";
        EXPECT_EQ(creates[0].args["path"], Narrow(kAssetFile));
        EXPECT_EQ(creates[0].args["disposition"], "3") << "opened to be read";
        for (const char *call : {"CeWriteFile", "CeMoveFile", "CeDeleteFile"})
            EXPECT_TRUE(CallsNamed(calls, call).empty()) << call;
        EXPECT_FALSE(ExistsOnDevice("\\Windows\\c.bin"));
        EXPECT_FALSE(ExistsOnDevice("\\Windows\\inner.bin"));
    }
};

const char *const kNotEnough = TextOf(IDS_STORAGE_NOT_ENOUGH);
const char *const kCannotConnect = TextOf(IDS_CANNOT_CONNECT);

// The emulated device holds its 4 KB asset file; the store is sized so that
// the memory available shows `freeKB`.
std::string StoreWithFreeKB(unsigned freeKB, unsigned extraBytes = 0)
{
    return "store_size = " + std::to_string(4096 + freeKB * 1024 + extraBytes) + "\n";
}

// The edges of "needed < available", both figures in whole KB rounded down.
struct MemoryEdge {
    const char *name;
    std::string profile;
    size_t componentBytes;
    const char *componentKB, *neededKB, *availableKB;
    bool accepted;
};

// Names each case in the test's name.
void PrintTo(const MemoryEdge &edge, std::ostream *out) { *out << edge.name; }

const MemoryEdge kMemoryEdges[] = {
    {"NeededEqualToAvailable", StoreWithFreeKB(10, 1023), 10 * 1024, "10", "10", "10", false},
    {"NeededOneLessThanAvailable", StoreWithFreeKB(11), 10 * 1024, "10", "10", "11", true},
    {"LessThanOneKBFree", "store_size = 5119\n", 100, "0", "0", "0", false},
    // The journal's records of the copy take the rest of the KB to the byte:
    // its beginning (50 bytes for \Windows\c.bin) and its end (86).
    {"AComponentUnderOneKBInOneKB", StoreWithFreeKB(1), 1024 - 50 - 86, "0", "0", "1", true},
};

class NeededAgainstAvailable : public Options, public testing::WithParamInterface<MemoryEdge> {};

// Accepted, the component arrives; refused, every OK asks the device afresh and
// is refused again, and the dialog stays as it was.
TEST_P(NeededAgainstAvailable, OkGoesOnOnlyWhenNeededIsLess)
{
    const MemoryEdge &edge = GetParam();
    Device(edge.profile);
    std::string component(edge.componentBytes, 'c');
    Component("c.bin", component);
    HWND dialog = StartReady();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(ControlText(dialog, IDC_COMPONENT_SIZE), edge.componentKB);
    EXPECT_EQ(ControlText(dialog, IDC_MEMORY_NEEDED), edge.neededKB);
    EXPECT_EQ(ControlText(dialog, IDC_MEMORY_AVAILABLE), edge.availableKB);
    if (edge.accepted) {
        Press(dialog, IDOK);
        ExpectFinalWarningAndExit();
        EXPECT_FALSE(Saw(kErrorCaption));
        EXPECT_TRUE(SameBytes(OnDevice("\\Windows\\c.bin"), component));
        return;
    }
    for (int press = 0; press < 2; ++press) {
        ExpectOkRefused(dialog, kNotEnough);
    }
    EXPECT_EQ(CallsNamed(ReadCallLog(device_), "CeGetStoreInformation").size(), 3u)
        << "asked once by the probe and once at each OK";
    EXPECT_TRUE(ControlEnabled(dialog, IDOK));
    EXPECT_TRUE(Checked(dialog, IDC_SERIAL));
    EXPECT_EQ(ControlText(dialog, IDC_MEMORY_NEEDED), edge.neededKB);
    EXPECT_FALSE(Saw(kTransferCaption));
    Press(dialog, IDCANCEL);
    EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitNoRoomOrComponent));
}

INSTANTIATE_TEST_SUITE_P(Options, NeededAgainstAvailable, testing::ValuesIn(kMemoryEdges));

TEST_F(Options, FreeStorageIsAskedAfreshAtEveryOk)
{
    Device(StoreWithFreeKB(5));
    Component("c.bin", std::string(8 * 1024, 'c'));
    HWND dialog = StartReady();
    ASSERT_TRUE(dialog);
    ExpectOkRefused(dialog, kNotEnough);
    WriteProfile(device_, StoreWithFreeKB(50));     // the user frees storage on the device
    Press(dialog, IDOK);
    ExpectFinalWarningAndExit();
    EXPECT_EQ(OnDevice("\\Windows\\c.bin").size(), 8u * 1024);
}

TEST_F(Options, SerialAndInvertSelectionsKeepNeededAndOkInStep)
{
    Device("");
    Component("c.bin", std::string(7 * 1024, 'c'));
    HWND dialog = StartReady();
    ASSERT_TRUE(dialog);
    auto expectState = [&](bool checked) {
        ASSERT_TRUE(WaitUntil([&] { return Checked(dialog, IDC_SERIAL) == checked; }, 10000));
        ASSERT_TRUE(Settle(dialog));
        EXPECT_EQ(ControlText(dialog, IDC_MEMORY_NEEDED), checked ? "7" : "0");
        EXPECT_EQ(ControlEnabled(dialog, IDOK), checked);
        EXPECT_EQ(ControlText(dialog, IDC_COMPONENT_SIZE), "7");
    };
    expectState(true);
    Press(dialog, IDC_SERIAL);
    expectState(false);
    Press(dialog, IDC_SERIAL);
    expectState(true);
    Press(dialog, IDC_INVERT_SELECTIONS);
    expectState(false);
    Press(dialog, IDC_INVERT_SELECTIONS);
    expectState(true);
    size_t storeQueries = CallsNamed(ReadCallLog(device_), "CeGetStoreInformation").size();
    EXPECT_EQ(storeQueries, 1u) << "the box and Invert Selections ask the device nothing";
    Press(dialog, IDCANCEL);
    EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitCancelled));
}

// The keyboard alone works the dialog: once the probe has enabled it, and
// again after a refused OK, the focus is on OK, so Space presses it; Tab
// takes the controls as they stand, the check box above the row of buttons
// Invert Selections, OK, Cancel.
TEST_F(Options, OkHasTheFocusWhenUsableAndTabFollowsTheScreen)
{
    Device(StoreWithFreeKB(1));
    Component("c.bin", std::string(4 * 1024, 'c'));
    HWND dialog = StartReady();
    ASSERT_TRUE(dialog);
    HWND ok = GetDlgItem(dialog, IDOK);
    auto focusComesTo = [&](int id) {
        return WaitUntil([&] { return FocusOf(dialog) == GetDlgItem(dialog, id); }, 10000);
    };
    ASSERT_TRUE(focusComesTo(IDOK)) << "focus on " << WindowText(FocusOf(dialog));
    for (int next : {IDCANCEL, IDC_SERIAL, IDC_INVERT_SELECTIONS, IDOK}) {
        PressKey(dialog, VK_TAB);
        EXPECT_TRUE(focusComesTo(next)) << "Tab to " << next << ", focus on " << WindowText(FocusOf(dialog));
    }
    ASSERT_EQ(FocusOf(dialog), ok);
    PressKey(dialog, VK_SPACE);
    MessageBoxSeen refusal;
    ASSERT_TRUE(WaitForMessageBox(&run_, kErrorCaption, &refusal));
    EXPECT_EQ(refusal.text, kNotEnough);
    ASSERT_TRUE(AnswerMessageBox(refusal));
    ASSERT_TRUE(focusComesTo(IDOK)) << "after the refusal, focus on " << WindowText(FocusOf(dialog));
    WriteProfile(device_, StoreWithFreeKB(50));
    PressKey(dialog, VK_SPACE);
    ExpectFinalWarningAndExit();
    EXPECT_EQ(OnDevice("\\Windows\\c.bin").size(), 4u * 1024);
}

TEST_F(Options, OkWithSerialUncheckedIsImpossibleButCancelStillWorks)
{
    Device("");
    Component("c.bin", std::string(2048, 'c'));
    HWND dialog = StartReady();
    ASSERT_TRUE(dialog);
    Press(dialog, IDC_INVERT_SELECTIONS);
    ASSERT_TRUE(WaitUntil([&] { return !ControlEnabled(dialog, IDOK); }, 10000));
    PressEscape(dialog);
    EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitCancelled));
    EXPECT_FALSE(Saw(kTransferCaption));
}

TEST_F(Options, CancelEscapeAndTheCloseBoxEndTheRun)
{
    struct { const char *how; void (*act)(HWND); } ways[] = {
        {"Cancel", [](HWND d) { Press(d, IDCANCEL); }},
        {"Escape", PressEscape},
        {"close box", PressCloseBox},
    };
    Component("c.bin", "c");
    for (const auto &way : ways) {
        SCOPED_TRACE(way.how);
        device_ = FreshTestFolder(way.how);
        Device("");
        HWND dialog = StartReady();
        ASSERT_TRUE(dialog);
        way.act(dialog);
        EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitCancelled));
        EXPECT_FALSE(Saw(kTransferCaption));
        EXPECT_FALSE(Saw(kWarningCaption));
        EXPECT_FALSE(ExistsOnDevice("\\Windows\\c.bin"));
        std::vector<Call> calls = ReadCallLog(device_);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().name, "CeRapiUninit");
    }
}

// Escape, the close box and WM_CLOSE reach the dialog as Cancel on Wine even
// while Cancel is disabled; they must do nothing until the probe enables it.
TEST_F(Options, NothingEndsTheDialogBeforeTheProbeEnablesCancel)
{
    Device("connect_delay_ms = 4000\n");
    Component("c.bin", "c");
    HWND dialog = StartOptions();
    ASSERT_TRUE(dialog);
    ASSERT_FALSE(ControlEnabled(dialog, IDCANCEL));
    PressEscape(dialog);
    PressCloseBox(dialog);
    PostMessageA(dialog, WM_CLOSE, 0, 0);
    ASSERT_TRUE(Settle(dialog));
    EXPECT_FALSE(ControlEnabled(dialog, IDCANCEL)) << "the probe is still waiting";
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_EQ(WaitForSingleObject(run_.process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(WaitReady(dialog));
    EXPECT_TRUE(IsWindowVisible(dialog));
    PressEscape(dialog);
    EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitCancelled));
}

// OK asks the device afresh on a thread of its own; while the answer is out
// every choice is disabled, so nothing the user does gets past the question
// and the link keeps one caller. The answer then decides.
TEST_F(Options, NothingGetsPastTheFreeStorageQuestionWhileItIsOut)
{
    Device("latency_ms = 3000\n");
    Component("c.bin", "c");
    HWND dialog = StartReady(40000);
    ASSERT_TRUE(dialog);
    Press(dialog, IDOK);
    // The dialog's thread disables the choices one after another; this test
    // looks from another process, so it waits for the last of them.
    const int choices[] = {IDOK, IDCANCEL, IDC_SERIAL, IDC_INVERT_SELECTIONS};
    ASSERT_TRUE(WaitUntil([&] {
        for (int id : choices)
            if (ControlEnabled(dialog, id)) return false;
        return true;
    }, 5000)) << "every choice is disabled while the question is out";
    Press(dialog, IDOK);
    PressEscape(dialog);
    PressCloseBox(dialog);
    PostMessageA(dialog, WM_CLOSE, 0, 0);
    ASSERT_TRUE(Settle(dialog));
    EXPECT_TRUE(IsWindowVisible(dialog)) << "the question is still out";
    ExpectFinalWarningAndExit();
    EXPECT_EQ(OnDevice("\\Windows\\c.bin"), "c");
    EXPECT_EQ(CallsNamed(ReadCallLog(device_), "CeGetStoreInformation").size(), 2u)
        << "the probe's question and one at OK";
}

TEST_F(Options, StorageThatCannotBeReadShowsZeroAndOkIsRefusedAsALinkProblem)
{
    Device("store_query = fail\n");
    Component("c.bin", std::string(2048, 'c'));
    HWND dialog = StartReady();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(ControlText(dialog, IDC_MEMORY_AVAILABLE), "0");
    EXPECT_EQ(ControlText(dialog, IDC_MEMORY_NEEDED), "2");
    ExpectOkRefused(dialog, kCannotConnect);
    Press(dialog, IDCANCEL);
    EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitNoDevice));
    EXPECT_FALSE(Saw(kTransferCaption));
}

// A component tree with nothing for the English device where setup.exe looks,
// .\English\Serial below its current folder. The cases differ only in the
// tree and in the folder the run is started in.
struct TreeWithoutTheComponent {
    const char *name;
    void (*make)(const std::string &tree);
    const char *startIn;   // the run's current folder, below the tree; "" for the tree
};

void PrintTo(const TreeWithoutTheComponent &tree, std::ostream *out) { *out << tree.name; }

const TreeWithoutTheComponent kTreesWithoutTheComponent[] = {
    {"OnlyForAnotherLanguage",
     [](const std::string &tree) { AddComponentFile(tree, "French", "c.bin", "c"); }, ""},
    {"AnEmptySerialFolder",
     [](const std::string &tree) { MakeFolder(tree + "\\English\\Serial"); }, ""},
    {"OnlySubFolders",
     [](const std::string &tree) {
         std::string serial = tree + "\\English\\Serial";
         MakeFolder(serial + "\\plain");             // attribute 16 exactly
         WriteBytes(serial + "\\plain\\inner.bin", "inner");
         MakeFolder(serial + "\\.hidden");           // hidden: a further bit
         WriteBytes(serial + "\\.hidden\\deep.bin", "deep");
         MakeFolder(serial + "\\system");
         SetFileAttributesA((serial + "\\system").c_str(), FILE_ATTRIBUTE_SYSTEM);
     }, ""},
    // As root under Wine a folder's permissions do not bite; a file where the
    // folder should be cannot be searched either.
    {"SerialIsAFileNotAFolder",
     [](const std::string &tree) {
         MakeFolder(tree + "\\English");
         WriteBytes(tree + "\\English\\Serial", "not a folder");
     }, ""},
    {"StartedInsideTheLanguageFolder",
     [](const std::string &tree) { AddComponentFile(tree, "English", "c.bin", "c"); }, "English"},
    {"StartedInAnotherFolder",
     [](const std::string &tree) {
         AddComponentFile(tree, "English", "c.bin", "c");
         MakeFolder(tree + "\\Desktop");
     }, "Desktop"},
};

class MissingComponent : public Options,
                         public testing::WithParamInterface<TreeWithoutTheComponent> {};

// OK names the folder it looked in, and the current folder it lies below, in
// a box owned by the dialog; the dialog stays as for too little storage, the
// device is not asked, nothing is copied, and Cancel ends the run.
TEST_P(MissingComponent, OkSaysWhereItLookedAndTheDialogStays)
{
    GetParam().make(tree_);
    std::string startIn = tree_ + (*GetParam().startIn ? std::string("\\") + GetParam().startIn : "");
    tree_ = startIn;    // the run starts there
    Device("");
    HWND dialog = StartReady();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(ControlText(dialog, IDC_COMPONENT_SIZE), "0");
    EXPECT_EQ(ControlText(dialog, IDC_MEMORY_NEEDED), "0");
    std::string notFound =
        FilledText(IDS_COMPONENT_NOT_FOUND, {"English\\Serial", FullPath(startIn), "English\\Serial"});
    for (int press = 0; press < 2; ++press) {
        ExpectOkRefused(dialog, notFound);
        if (HasFatalFailure()) return;
    }
    EXPECT_TRUE(ControlEnabled(dialog, IDOK));
    EXPECT_TRUE(ControlEnabled(dialog, IDCANCEL));
    EXPECT_TRUE(Checked(dialog, IDC_SERIAL));
    EXPECT_EQ(CallsNamed(ReadCallLog(device_), "CeGetStoreInformation").size(), 1u)
        << "the folder is looked at before the device is asked";
    EXPECT_FALSE(Saw(kTransferCaption));
    Press(dialog, IDCANCEL);
    EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitNoRoomOrComponent));
    EXPECT_FALSE(Saw(kWarningCaption)) << "no RESET warning";
    ExpectNothingCopied();
}

INSTANTIATE_TEST_SUITE_P(Options, MissingComponent, testing::ValuesIn(kTreesWithoutTheComponent));

// OK found the component, but it was taken away while the device was asked
// for its free storage: nothing is left to install, so the run must not go on
// to the RESET warning. The folder is named as when it was missing at OK.
TEST_F(Options, AComponentGoneWhileTheQuestionIsOutIsNotFoundAndTheDialogStays)
{
    Device("latency_ms = 3000\n");
    Component("c.bin", "c");
    HWND dialog = StartReady(40000);
    ASSERT_TRUE(dialog);
    Press(dialog, IDOK);
    ASSERT_TRUE(WaitUntil([&] { return !ControlEnabled(dialog, IDOK); }, 5000)) << "no question out";
    ASSERT_TRUE(DeleteFileA((tree_ + "\\English\\Serial\\c.bin").c_str()));
    ASSERT_TRUE(WaitUntil([&] { return FindRunWindow(&run_, kErrorCaption) || FindRunWindow(&run_, kWarningCaption); },
                          60000));
    ASSERT_FALSE(FindRunWindow(&run_, kWarningCaption)) << "the RESET warning with nothing installed";
    MessageBoxSeen refusal;
    ASSERT_TRUE(WaitForMessageBox(&run_, kErrorCaption, &refusal));
    EXPECT_EQ(refusal.text, FilledText(IDS_COMPONENT_NOT_FOUND, {"English\\Serial", FullPath(tree_), "English\\Serial"}));
    EXPECT_EQ(refusal.owner, dialog);
    ASSERT_TRUE(AnswerMessageBox(refusal));
    EXPECT_TRUE(IsWindowVisible(dialog));
    Press(dialog, IDCANCEL);
    EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitNoRoomOrComponent));
    EXPECT_FALSE(Saw(kWarningCaption));
    EXPECT_FALSE(Saw(kTransferCaption));
    ExpectNothingCopied();
}

// A current folder whose name the code page cannot hold is named as it is,
// never with question marks for the characters the code page lacks.
TEST_F(Options, TheNotFoundMessageNamesACurrentFolderOutsideTheCodePage)
{
    WCHAR tree[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, FullPath(tree_).c_str(), -1, tree, MAX_PATH);
    std::wstring startIn = std::wstring(tree) + L"\\\u0416\u4E2D";
    ASSERT_TRUE(CreateDirectoryW(startIn.c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW((startIn + L"\\English").c_str(), NULL));
    Device("");
    ASSERT_TRUE(StartSetupW(&run_, startIn, device_));
    HWND dialog = WaitForRunWindow(&run_, kOptionsCaption);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(WaitReady(dialog));
    Press(dialog, IDOK);
    MessageBoxSeen refusal;
    ASSERT_TRUE(WaitForMessageBox(&run_, kErrorCaption, &refusal));
    EXPECT_EQ(refusal.owner, dialog);
    EXPECT_TRUE(WindowTextW(GetDlgItem(refusal.box, 0xFFFF)) ==
                FilledTextW(IDS_COMPONENT_NOT_FOUND, {L"English\\Serial", startIn, L"English\\Serial"}))
        << refusal.text;
    ASSERT_TRUE(AnswerMessageBox(refusal));
    Press(dialog, IDCANCEL);
    EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitNoRoomOrComponent));
    EXPECT_FALSE(Saw(kWarningCaption));
}

}  // namespace
