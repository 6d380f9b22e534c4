// One file to the device with backup, through the emulator: the block rule,
// the backup, a device that keeps what it had when anything fails, and paths
// that do not fit.
#include "device_link.h"

#include "device/device_probe.h"
#include "options/options_dialog.h"
#include "resources/resource.h"
#include "transfer/copy_to_device.h"
#include "transfer/journal.h"
#include "transfer/transfer_dialog.h"
#include "transfer/transfer_worker.h"

namespace {

class CopyToDevice : public DeviceLink {
protected:
    void SetUp() override
    {
        local_ = FreshTestFolder("local");
        // Stand-in for the Transfer dialog: its From and To fields.
        g_hTransferDlg = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 100, 100, NULL, NULL, NULL, NULL);
        CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 10, 10, g_hTransferDlg,
                        reinterpret_cast<HMENU>(IDC_FROM_FIELD), NULL, NULL);
        CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 10, 10, g_hTransferDlg,
                        reinterpret_cast<HMENU>(IDC_TO_FIELD), NULL, NULL);
        g_cancelRequested = 0;
        g_incompleteFileKnown = 0;
        g_fileInFlight = 0;
        ResetJournal();
    }
    // Each connection is a run of its own: its journal is read afresh.
    void Connect(const std::string &profile = "")
    {
        ResetJournal();
        DeviceLink::Connect(profile);
    }
    void TearDown() override
    {
        DestroyWindow(g_hTransferDlg);
        g_hTransferDlg = NULL;
        DeviceLink::TearDown();
    }

    std::string Local(const std::string &name, const std::string &bytes)
    {
        std::string path = local_ + "\\" + name;
        WriteBytes(path, bytes);
        return path;
    }
    int Copy(const std::string &source, const std::string &name)
    {
        return CopyFileToDevice(source.c_str(), ("\\Windows\\" + name).c_str(), name.c_str());
    }
    std::string Field(int id)
    {
        char text[600] = {};
        GetDlgItemTextA(g_hTransferDlg, id, text, sizeof(text));
        return text;
    }
    // The device calls after the connection, as "name path => result" lines.
    std::vector<std::string> DeviceCalls()
    {
        std::vector<Call> calls = Log();
        if (calls.empty() || calls[0].name != "CeRapiInitEx") {
            ADD_FAILURE() << "the log does not start with the connection";
            return {"no connection"};
        }
        calls.erase(calls.begin());
        return CallSequence(calls);
    }
    std::vector<std::string> WriteCounts()
    {
        std::vector<std::string> counts;
        for (const Call &call : CallsNamed(Log(), "CeWriteFile")) counts.push_back(call.args.at("count"));
        return counts;
    }

    std::string local_;
};

TEST_F(CopyToDevice, BlocksAlternateAndTheEmptyReadIsAnEmptyWrite)
{
    struct { size_t size; std::vector<std::string> writes; } cases[] = {
        {0, {"0"}},
        {4096, {"4096", "0"}},
        {4097, {"4096", "1", "0"}},
        {3 * 4096 + 100, {"4096", "4096", "4096", "100", "0"}},
    };
    for (const auto &c : cases) {
        Connect();
        std::string bytes = PatternBytes(c.size, static_cast<unsigned>(c.size));
        EXPECT_EQ(Copy(Local("f.bin", bytes), "f.bin"), 1) << c.size;
        EXPECT_EQ(WriteCounts(), c.writes) << c.size;
        EXPECT_TRUE(FileExists(Host("\\Windows\\f.bin")));
        EXPECT_TRUE(SameBytes(ReadBytes(Host("\\Windows\\f.bin")), bytes)) << c.size;
        CeRapiUninit();
    }
}

TEST_F(CopyToDevice, ALargeFileArrivesByteForByte)
{
    Connect("store_size = 100000000\n");
    std::string bytes = PatternBytes(3 * 1024 * 1024 + 17, 7);
    EXPECT_EQ(Copy(Local("big.bin", bytes), "big.bin"), 1);
    EXPECT_TRUE(SameBytes(ReadBytes(Host("\\Windows\\big.bin")), bytes));
}

TEST_F(CopyToDevice, ANewFileIsCreatedWithNothingMovedOrDeleted)
{
    Connect();
    std::string source = Local("a.txt", "new");
    EXPECT_EQ(Copy(source, "a.txt"), 1);
    std::vector<Call> creates = CallsNamed(Log(), "CeCreateFile");
    ASSERT_EQ(creates.size(), 1u);
    std::vector<std::string> expected = {
        "CeCreateFile \\Windows\\a.txt disposition=1 => " + creates[0].result,
        "CeWriteFile count=3 => 1",
        "CeWriteFile count=0 => 1",
        "CeCloseHandle => 1",
    };
    EXPECT_EQ(DeviceCalls(), expected);
    Call create = creates[0];
    EXPECT_EQ(create.args["access"], "0xC0000000");
    EXPECT_EQ(create.args["share"], "0x1");
    EXPECT_EQ(create.args["attributes"], "0x80");
    EXPECT_EQ(Field(IDC_FROM_FIELD), source);
    EXPECT_EQ(Field(IDC_TO_FIELD), "WCE:\\\\Windows\\a.txt");
}

TEST_F(CopyToDevice, AFileAlreadyThereGoesToTempFirst)
{
    Connect();
    WriteBytes(Host("\\Windows\\a.txt"), "old");
    WriteBytes(Host("\\Temp\\a.txt"), "older backup");
    EXPECT_EQ(Copy(Local("a.txt", "new content"), "a.txt"), 1);
    EXPECT_EQ(ReadBytes(Host("\\Windows\\a.txt")), "new content");
    EXPECT_EQ(ReadBytes(Host("\\Temp\\a.txt")), "old");
    std::vector<Call> creates = CallsNamed(Log(), "CeCreateFile");
    ASSERT_EQ(creates.size(), 3u);
    std::vector<std::string> expected = {
        "CeCreateFile \\Windows\\a.txt disposition=1 => " + creates[0].result,
        "CeCreateFile \\Windows\\a.txt disposition=3 => " + creates[1].result,
        "CeGetFileSize => 3",
        "CeReadFile count=3 => 1",
        "CeCloseHandle => 1",
        "CeDeleteFile \\Temp\\a.txt => 1",
        "CeMoveFile \\Windows\\a.txt \\Temp\\a.txt => 1",
        "CeCreateFile \\Windows\\a.txt disposition=2 => " + creates[2].result,
        "CeWriteFile count=11 => 1",
        "CeWriteFile count=0 => 1",
        "CeCloseHandle => 1",
    };
    EXPECT_EQ(DeviceCalls(), expected);
    EXPECT_EQ(creates[0].result, "0xFFFFFFFF");
    EXPECT_EQ(creates[1].args["access"], "0x80000000");
    EXPECT_EQ(creates[1].args["attributes"], "0x80");
    EXPECT_EQ(creates[2].args["access"], "0x40000000");
    EXPECT_EQ(creates[2].args["share"], "0x1");
    EXPECT_EQ(creates[2].args["attributes"], "0x80");
}

TEST_F(CopyToDevice, AMissingLocalFileTouchesNothing)
{
    Connect();
    SetDlgItemTextA(g_hTransferDlg, IDC_FROM_FIELD, "previous from");
    SetDlgItemTextA(g_hTransferDlg, IDC_TO_FIELD, "previous to");
    EXPECT_EQ(Copy(local_ + "\\missing.txt", "missing.txt"), 0);
    EXPECT_TRUE(DeviceCalls().empty());
    EXPECT_EQ(Field(IDC_FROM_FIELD), "previous from");
    EXPECT_EQ(Field(IDC_TO_FIELD), "previous to");
}

TEST_F(CopyToDevice, AMissingDestinationFolderLeavesTheDeviceUntouched)
{
    Connect();
    EXPECT_EQ(CopyFileToDevice(Local("a.txt", "x").c_str(), "\\NoFolder\\a.txt", "a.txt"), 0);
    EXPECT_EQ(CallsNamed(Log(), "CeCreateFile").size(), 2u);
    EXPECT_TRUE(CallsNamed(Log(), "CeMoveFile").empty());
    EXPECT_TRUE(CallsNamed(Log(), "CeDeleteFile").empty());
    EXPECT_FALSE(FolderExists(Host("\\NoFolder")));
}

// Each failure leaves the old file whole at the device path, no partial file
// and no backup left behind in \Temp.
TEST_F(CopyToDevice, AFailedCopyPutsTheOldFileBack)
{
    struct { const char *what; std::string profile; bool hasTemp; } cases[] = {
        {"no Temp folder", "", false},
        {"cannot be moved", "rom = \\Windows\\a.bin\n", true},
        // 2 the first create, 3 the test, 4 its size, 5 a block of it, 6 its close, 7 and 8 the backup
        {"create after the move fails", "fail_calls = 9\n", true},
        {"write fails halfway", "write_fail_after_bytes = 6000\n", true},
        {"short write", "short_write_after_bytes = 6000\n", true},
        {"store fills up", "store_size = 16000\n", true},
    };
    std::string old = PatternBytes(5000, 1);
    std::string fresh = PatternBytes(12000, 2);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Connect(c.profile);
        if (!c.hasTemp) RemoveDirectoryA(Host("\\Temp").c_str());
        WriteBytes(Host("\\Windows\\a.bin"), old);
        STORE_INFORMATION store;
        CeGetStoreInformation(&store);   // call 1: the device sees the old file
        EXPECT_EQ(Copy(Local("a.bin", fresh), "a.bin"), 0);
        EXPECT_TRUE(SameBytes(ReadBytes(Host("\\Windows\\a.bin")), old));
        EXPECT_FALSE(FileExists(Host("\\Temp\\a.bin")));
        EXPECT_EQ(IncompleteDeviceFile(), nullptr) << "every failure was undone";
        CeRapiUninit();
    }
}

TEST_F(CopyToDevice, AFailedNewFileLeavesNoPartialFile)
{
    Connect("write_fail_after_bytes = 6000\n");
    EXPECT_EQ(Copy(Local("n.bin", PatternBytes(12000, 3)), "n.bin"), 0);
    EXPECT_FALSE(FileExists(Host("\\Windows\\n.bin")));
}

TEST_F(CopyToDevice, ALinkDroppingMidFileFailsTheCopy)
{
    Connect("drop_after_calls = 3\n");
    WriteBytes(Host("\\Windows\\a.bin"), "old");
    EXPECT_EQ(Copy(Local("a.bin", PatternBytes(20000, 4)), "a.bin"), 0);
    // Call 1 created nothing, 2-3 opened and sized it; the link went before the backup.
    EXPECT_TRUE(SameBytes(ReadBytes(Host("\\Windows\\a.bin")), "old"));
}

// The file at the device path read back and compared with the local file:
// this file's own bytes are left in place; a leading part of them with an
// original in \Temp (a copy an earlier run could not finish) is written over
// with \Temp untouched; anything else is the device's own file and backed up
// as before; one whose size or bytes the device does not give is left alone.
TEST_F(CopyToDevice, AFileAlreadyThereIsComparedBeforeItIsBackedUp)
{
    const std::string fresh = PatternBytes(10000, 6);
    std::string lastByteDiffers = fresh;
    lastByteDiffers.back() ^= 1;
    const std::string original = "the device's original";
    enum Outcome { kInPlace, kWrittenOver, kBackedUp, kLeftAlone };
    // Call 1 tries the file as new, 2 opens it, 3 asks its size, 4 reads its first block.
    struct { const char *what; std::string onDevice; bool originalInTemp; std::string profile; Outcome outcome; } cases[] = {
        {"the same bytes", fresh, true, "", kInPlace},
        {"none of them", "", true, "", kWrittenOver},
        {"one block of them", fresh.substr(0, 4096), true, "", kWrittenOver},
        {"one byte short", fresh.substr(0, 9999), true, "", kWrittenOver},
        {"a leading part with nothing in \\Temp", fresh.substr(0, 4096), false, "", kBackedUp},
        {"the last byte differs", lastByteDiffers, true, "", kBackedUp},
        {"one byte longer", fresh + "x", true, "", kBackedUp},
        {"the size query fails", fresh.substr(0, 4096), true, "fail_calls = 3\n", kLeftAlone},
        {"a read fails", fresh.substr(0, 4096), true, "fail_calls = 4\n", kLeftAlone},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Connect(c.profile);
        g_incompleteFileKnown = 0;
        WriteBytes(Host("\\Windows\\a.bin"), c.onDevice);
        if (c.originalInTemp) WriteBytes(Host("\\Temp\\a.bin"), original);
        SetDlgItemTextA(g_hTransferDlg, IDC_FROM_FIELD, "previous from");
        std::string source = Local("a.bin", fresh);
        EXPECT_EQ(Copy(source, "a.bin"), c.outcome == kLeftAlone ? 0 : 1);
        EXPECT_TRUE(SameBytes(ReadBytes(Host("\\Windows\\a.bin")), c.outcome == kLeftAlone ? c.onDevice : fresh));
        std::string temp = c.outcome == kBackedUp ? c.onDevice : c.originalInTemp ? original : "";
        EXPECT_TRUE(SameBytes(ReadBytes(Host("\\Temp\\a.bin")), temp));
        EXPECT_EQ(Field(IDC_FROM_FIELD), c.outcome == kLeftAlone ? "previous from" : source);
        std::vector<Call> log = Log();
        // A leading part is moved without deleting anything first.
        size_t moves = CallsNamed(log, "CeMoveFile").size(), deletes = CallsNamed(log, "CeDeleteFile").size();
        EXPECT_EQ(moves, c.outcome == kBackedUp ? 1u : 0u);
        EXPECT_EQ(deletes, c.outcome == kBackedUp && c.originalInTemp ? 1u : 0u);
        EXPECT_EQ(CallsNamed(log, "CeWriteFile").empty(), c.outcome == kInPlace || c.outcome == kLeftAlone);
        // Read in blocks, never past the device file's end.
        size_t read = 0;
        for (const Call &call : CallsNamed(log, "CeReadFile")) {
            size_t count = std::stoul(call.args.at("count"));
            EXPECT_LE(count, kCopyBlockSize);
            read += count;
        }
        EXPECT_LE(read, c.onDevice.size());
        if (c.outcome == kInPlace || c.outcome == kWrittenOver) {
            EXPECT_EQ(read, c.onDevice.size()) << "every byte compared";
        }
        // A file left alone may be an earlier cut-short copy: the user is told.
        if (c.outcome == kLeftAlone) {
            EXPECT_STREQ(IncompleteDeviceFile(), "\\Windows\\a.bin");
        } else {
            EXPECT_EQ(IncompleteDeviceFile(), nullptr);
        }
        CeRapiUninit();
        DeleteFileA(Host("\\Temp\\a.bin").c_str());
    }
}

// What a failed copy cannot put back is the file the user is told of: the
// copy cut short at its path, a path left empty with the original in \Temp,
// or a file the link went before it could be compared (an earlier cut-short
// copy, perhaps), left as it was.
TEST_F(CopyToDevice, WhatCannotBeUndoneIsNotedAsIncomplete)
{
    const std::string fresh = PatternBytes(10000, 8);
    const std::string original = "the device's original";
    enum AtPath { kNothing, kTheOldFile, kALeadingPart };
    // Calls 1-5 try, open, size, read and close the old file, 6-7 back it up,
    // 8 creates the path afresh and 9 writes its first block.
    struct Case {
        const char *what;
        std::string onDevice;
        std::string profile;
        AtPath atPath;
        std::string inTemp;
        bool originalInTemp = true;
    } cases[] = {
        {"the link drops mid-file", "old", "drop_after_calls = 9\n", kALeadingPart, "old"},
        {"the link drops after the move", "old", "drop_after_calls = 7\n", kNothing, "old"},
        // The older backup is deleted before the move, by design.
        {"the link drops at the move", "old", "drop_after_calls = 6\n", kTheOldFile, ""},
        {"a cut-short copy is cut short again", fresh.substr(0, 100), "write_fail_after_bytes = 6000\n",
         kALeadingPart, original},
        {"the link drops while a cut-short copy is compared", fresh.substr(0, 8192), "drop_after_calls = 4\n",
         kALeadingPart, original},
        {"the link is gone before the file is examined", fresh.substr(0, 100), "drop_after_calls = 0\n",
         kALeadingPart, original},
        // An earlier run left the path empty; this run's new file fails at its first write.
        {"a new file undone where the original is in \\Temp", "", "fail_calls = 2\n", kNothing, original},
        // 2-3 open and size it, 4-5 read it, 6 close it, 7 look at \Temp: that look fails.
        {"a cut-short copy whose original cannot be seen", fresh.substr(0, 8192), "fail_calls = 7\n",
         kALeadingPart, original},
        // Nothing in \Temp: backed up as the device's own, then its copy fails and is undone.
        {"a leading part backed up whose copy fails", fresh.substr(0, 100), "write_fail_after_bytes = 6000\n",
         kALeadingPart, "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Connect(c.profile);
        g_incompleteFileKnown = 0;
        if (!c.onDevice.empty()) WriteBytes(Host("\\Windows\\a.bin"), c.onDevice);
        if (c.originalInTemp) WriteBytes(Host("\\Temp\\a.bin"), original);
        EXPECT_EQ(Copy(Local("a.bin", fresh), "a.bin"), 0);
        ASSERT_NE(IncompleteDeviceFile(), nullptr);
        EXPECT_STREQ(IncompleteDeviceFile(), "\\Windows\\a.bin");
        EXPECT_EQ(FileExists(Host("\\Windows\\a.bin")), c.atPath != kNothing);
        std::string left = ReadBytes(Host("\\Windows\\a.bin"));
        if (c.atPath == kTheOldFile) {
            EXPECT_EQ(left, c.onDevice);
        } else if (c.atPath == kALeadingPart) {
            EXPECT_TRUE(left.size() < fresh.size() && fresh.compare(0, left.size(), left) == 0)
                << "a leading part of the file: " << left.size() << " bytes";
        }
        EXPECT_EQ(ReadBytes(Host("\\Temp\\a.bin")), c.inTemp);
        CeRapiUninit();
        DeleteFileA(Host("\\Windows\\a.bin").c_str());
        DeleteFileA(Host("\\Temp\\a.bin").c_str());
    }
}

// A file below `folder` whose path is `length` characters long, with the
// folders it needs: a host name holds 255 characters, so the path takes
// sub-folders of 100 on the way.
std::string MakeSourcePath(const std::string &folder, size_t length)
{
    std::string path = folder;
    while (length - path.size() > 101) {
        path += "\\" + std::string(100, 'd');
        CreateDirectoryW(LongPathOf(path).c_str(), NULL);
    }
    return path + "\\" + std::string(length - path.size() - 1, 's');
}

// Each bound at its edge, with real files: the source path in 259 characters,
// the device path and the \Temp\ backup path in 260 with their terminators.
// Every device path holds a file already, so a copy that goes through makes
// the backup too; one that does not fit leaves the device as it was.
TEST_F(CopyToDevice, NamesThatDoNotFitFailBeforeAnyDeviceCall)
{
    char base[MAX_PATH];
    DWORD baseLength = GetFullPathNameA(local_.c_str(), MAX_PATH, base, NULL);
    ASSERT_TRUE(baseLength > 0 && baseLength < 150) << base;
    struct { const char *what; size_t sourceLength; std::string folder; size_t nameLength; bool fits; } cases[] = {
        {"source path of 259", 259, "\\Windows\\", 5, true},
        {"source path of 260", 260, "\\Windows\\", 5, false},
        {"\\Windows\\ and a name of 250", 0, "\\Windows\\", 250, true},
        {"\\Windows\\ and a name of 251", 0, "\\Windows\\", 251, false},
        // In the device's root the device path fits, and \Temp\ and the name may not.
        {"\\Temp\\ and a name of 253", 0, "\\", 253, true},
        {"\\Temp\\ and a name of 254", 0, "\\", 254, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Connect();
        std::string source = c.sourceLength ? MakeSourcePath(base, c.sourceLength) : std::string(base) + "\\a.bin";
        if (c.sourceLength) {
            ASSERT_EQ(source.size(), c.sourceLength);
        }
        WriteBytes(source, "new");
        std::string name(c.nameLength, 'n');
        std::string devicePath = c.folder + name;
        WriteBytes(Host(devicePath), "old");
        int copied = CopyFileToDevice(source.c_str(), devicePath.c_str(), name.c_str());
        if (c.fits) {
            EXPECT_EQ(copied, 1);
            EXPECT_EQ(ReadBytes(Host(devicePath)), "new");
            EXPECT_EQ(ReadBytes(Host("\\Temp\\" + name)), "old");
        } else {
            EXPECT_EQ(copied, 0);
            EXPECT_EQ(DeviceCalls(), std::vector<std::string>{});
            EXPECT_EQ(ReadBytes(Host(devicePath)), "old");
            EXPECT_FALSE(FileExists(Host("\\Temp\\" + name)));
        }
        CeRapiUninit();
    }
}

// The worker's source path, ".\English\Serial\" and the name, fits in 259
// characters. The name one longer must not become the file of the name one
// shorter: it is counted, and nothing goes to the device under its name.
TEST_F(CopyToDevice, TheWorkerCountsANameWhoseSourcePathDoesNotFit)
{
    Connect();
    std::string tree = FreshTestFolder("tree");
    MakeFolder(tree + "\\English\\Serial");
    const size_t kLongest = MAX_PATH - 1 - lstrlenA(".\\English\\Serial\\");   // 242
    std::string fits(kLongest, 'n');
    std::string tooLong(kLongest + 1, 'n');
    WriteBytes(tree + "\\English\\Serial\\" + fits, "fits");
    WriteBytes(tree + "\\English\\Serial\\" + tooLong, "too long");

    char saved[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, saved);
    ASSERT_TRUE(SetCurrentDirectoryA(tree.c_str()));
    lstrcpyA(g_szLanguageFolder, "English");
    g_serialSelected = 1;
    g_failedFileCount = 0;
    HANDLE worker = CreateThread(NULL, 0, TransferWorker, NULL, 0, NULL);
    ASSERT_TRUE(worker);
    // The worker's field updates and closing message are sent to this thread.
    DWORD start = GetTickCount();
    while (MsgWaitForMultipleObjects(1, &worker, FALSE, 1000, QS_ALLINPUT) != WAIT_OBJECT_0 &&
           GetTickCount() - start < 60000) {
        MSG message;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    }
    bool ended = WaitForSingleObject(worker, 0) == WAIT_OBJECT_0;
    CloseHandle(worker);
    SetCurrentDirectoryA(saved);
    ASSERT_TRUE(ended) << "the worker did not end";

    EXPECT_EQ(g_failedFileCount, 1);
    EXPECT_EQ(ReadBytes(Host("\\Windows\\" + fits)), "fits");
    EXPECT_FALSE(FileExists(Host("\\Windows\\" + tooLong)));
    for (const std::string &call : DeviceCalls())
        EXPECT_EQ(call.find(tooLong), std::string::npos) << call;
}

TEST_F(CopyToDevice, ANameOfTheAnsiCodePageArrivesAsItsUtf16Name)
{
    Connect();
    std::string name = "caf\xE9 \xC4rger.txt";     // in the ANSI code page
    EXPECT_EQ(Copy(Local(name, "accent"), name), 1);
    std::wstring expected = L"\\Windows\\" + Wide(name);
    if (GetACP() == 1252) {
        EXPECT_EQ(expected, L"\\Windows\\caf\u00E9 \u00C4rger.txt");
    }
    std::wstring host = Wide(device_) + expected;
    EXPECT_NE(GetFileAttributesW(host.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(CopyToDevice, SpecialLocalAttributesGiveNormalDeviceFiles)
{
    Connect();
    const DWORD special = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
    struct { const char *name; DWORD attributes; } cases[] = {
        {"ro.txt", FILE_ATTRIBUTE_READONLY},
        {"hidden.txt", FILE_ATTRIBUTE_HIDDEN},
        {"system.txt", FILE_ATTRIBUTE_SYSTEM},
    };
    for (const auto &c : cases) {
        std::string source = Local(c.name, c.name);
        SetFileAttributesA(source.c_str(), c.attributes);
        EXPECT_EQ(Copy(source, c.name), 1) << c.name;
        EXPECT_EQ(ReadBytes(Host(std::string("\\Windows\\") + c.name)), c.name);
        EXPECT_EQ(GetFileAttributesA(Host(std::string("\\Windows\\") + c.name).c_str()) & special, 0u) << c.name;
        SetFileAttributesA(source.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST_F(CopyToDevice, CancelStopsAfterTheBlockInFlightAndUndoesTheFile)
{
    Connect();
    WriteBytes(Host("\\Windows\\a.bin"), "old");
    g_cancelRequested = 1;
    EXPECT_EQ(Copy(Local("a.bin", PatternBytes(40000, 5)), "a.bin"), 0);
    EXPECT_EQ(WriteCounts(), std::vector<std::string>{"4096"});
    EXPECT_TRUE(SameBytes(ReadBytes(Host("\\Windows\\a.bin")), "old"));
    g_cancelRequested = 0;
}

}  // namespace
