// One file to the device with backup, through the emulator: the block rule,
// the install journal written ahead of each change, the backup, a device
// that keeps what it had when anything fails, and paths that do not fit.
#include "device_link.h"

#include "device/device_probe.h"
#include "options/options_dialog.h"
#include "resources/resource.h"
#include "transfer/copy_to_device.h"
#include "transfer/journal.h"
#include "transfer/transfer_dialog.h"
#include "transfer/transfer_worker.h"

#include <thread>

namespace {

const std::string kJournal = Narrow(kJournalPath);

// The sizes of the journal's records as they are written to the device: a
// header of 12 bytes, the body, a check of 8. A path field is its count and
// its UTF-16 units, a file's identity its size and SHA-256; every body starts
// with the device path the record is about.
size_t PathField(const std::string &path) { return 2 + 2 * path.size(); }
const size_t kIdentityField = 4 + 32;
size_t RecordOf(size_t body) { return 12 + body + 8; }
// A copy's beginning, and its end: the path and the identity of what it
// writes. Its undoing: the path alone.
size_t BeginsRecord(const std::string &path) { return RecordOf(PathField(path) + kIdentityField); }
size_t EndsRecord(const std::string &path) { return RecordOf(PathField(path) + kIdentityField); }
size_t UndoneRecord(const std::string &path) { return RecordOf(PathField(path)); }
size_t MoveRecord(const std::string &path, const std::string &from, const std::string &to)
{
    return RecordOf(PathField(path) + PathField(from) + PathField(to) + kIdentityField);
}
// The call line of a write of `count` bytes that went through.
std::string Wrote(size_t count) { return "CeWriteFile count=" + std::to_string(count) + " => 1"; }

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
        g_deviceChanged = 0;
        ResetJournal();
    }
    // Each connection is a run of its own: its journal is read afresh.
    void Connect(const std::string &profile = "")
    {
        ResetJournal();
        DeviceLink::Connect(profile);
    }
    // A run's end, as the worker and the run end it: the journal closed, then
    // the link, which also writes the call log's last lines.
    void EndRun()
    {
        CloseDeviceJournal();
        CeRapiUninit();
    }
    // The next run on the same device, after EndRun.
    void NextRun(const std::string &profile = "")
    {
        ResetJournal();
        g_incompleteFileKnown = 0;
        ConnectAgain(profile);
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
    // The device calls between the connection and its end, as "name path =>
    // result" lines.
    std::vector<std::string> DeviceCalls()
    {
        std::vector<Call> calls = Log();
        if (calls.empty() || calls[0].name != "CeRapiInitEx") {
            ADD_FAILURE() << "the log does not start with the connection";
            return {"no connection"};
        }
        calls.erase(calls.begin());
        if (!calls.empty() && calls.back().name == "CeRapiUninit") calls.pop_back();
        return CallSequence(calls);
    }
    // The names \Temp\ holds.
    std::vector<std::string> TempNames()
    {
        std::vector<std::string> names;
        for (const std::string &entry : Listing(Host("\\Temp"))) names.push_back(entry.substr(0, entry.rfind(' ')));
        return names;
    }

    std::string local_;
};

// The file's blocks go through its own handle; the journal's two records,
// the copy's beginning before the create and its end after the close, through
// the journal's.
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
        EndRun();
        EXPECT_EQ(WritesTo(Log(), "\\Windows\\f.bin"), c.writes) << c.size;
        EXPECT_EQ(WritesTo(Log(), kJournal),
                  (std::vector<std::string>{std::to_string(BeginsRecord("\\Windows\\f.bin")),
                                            std::to_string(EndsRecord("\\Windows\\f.bin"))}));
        EXPECT_EQ(CallsNamed(Log(), "CeWriteFile").size(), c.writes.size() + 2) << "no other write";
        EXPECT_TRUE(FileExists(Host("\\Windows\\f.bin")));
        EXPECT_TRUE(SameBytes(ReadBytes(Host("\\Windows\\f.bin")), bytes)) << c.size;
    }
}

TEST_F(CopyToDevice, ALargeFileArrivesByteForByte)
{
    Connect("store_size = 100000000\n");
    std::string bytes = PatternBytes(3 * 1024 * 1024 + 17, 7);
    EXPECT_EQ(Copy(Local("big.bin", bytes), "big.bin"), 1);
    EXPECT_TRUE(SameBytes(ReadBytes(Host("\\Windows\\big.bin")), bytes));
}

// The run's first copy makes the device's journal; the look finds nothing at
// the path, and the journal says the copy begins before the file is created.
TEST_F(CopyToDevice, ANewFileIsCreatedWithNothingMovedOrDeleted)
{
    Connect();
    std::string source = Local("a.txt", "new");
    EXPECT_EQ(Copy(source, "a.txt"), 1);
    EndRun();
    std::vector<Call> creates = CallsNamed(Log(), "CeCreateFile");
    ASSERT_EQ(creates.size(), 5u);
    std::vector<std::string> expected = {
        "CeCreateFile \\Temp\\vdxSetup.dat disposition=3 => 0xFFFFFFFF",
        "CeCreateFile \\Temp\\vdxSetup.dat disposition=1 => " + creates[1].result,
        // Nothing opens, twice, and the link answers: an open the device
        // failed once, or a lost link, is no empty path.
        "CeCreateFile \\Windows\\a.txt disposition=3 => 0xFFFFFFFF",
        "CeCreateFile \\Windows\\a.txt disposition=3 => 0xFFFFFFFF",
        "CeGetFileSize => 0",
        Wrote(BeginsRecord("\\Windows\\a.txt")),
        "CeCreateFile \\Windows\\a.txt disposition=1 => " + creates[4].result,
        "CeWriteFile count=3 => 1",
        "CeWriteFile count=0 => 1",
        "CeCloseHandle => 1",
        Wrote(EndsRecord("\\Windows\\a.txt")),
        "CeCloseHandle => 1",
    };
    EXPECT_EQ(DeviceCalls(), expected);
    EXPECT_EQ(creates[1].args["access"], "0xC0000000") << "the journal is read and written";
    EXPECT_EQ(creates[2].args["access"], "0x80000000") << "the look only reads";
    Call create = creates[4];
    EXPECT_EQ(create.args["access"], "0xC0000000");
    EXPECT_EQ(create.args["share"], "0x1");
    EXPECT_EQ(create.args["attributes"], "0x80");
    std::vector<Call> closes = CallsNamed(Log(), "CeCloseHandle");
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[0].args["handle"], create.result);
    EXPECT_EQ(closes[1].args["handle"], creates[1].result) << "the journal is closed last";
    EXPECT_EQ(TempNames(), std::vector<std::string>{"vdxSetup.dat"});
    EXPECT_EQ(Field(IDC_FROM_FIELD), source);
    EXPECT_EQ(Field(IDC_TO_FIELD), "WCE:\\\\Windows\\a.txt");
}

// The device's own file goes to \Temp\<name>. A file already there is never
// deleted: it moves on to the first free \Temp\<name>.1, .2, ... first. The
// journal says where each file goes before the first move.
TEST_F(CopyToDevice, AFileAlreadyThereGoesToTempFirst)
{
    Connect();
    WriteBytes(Host("\\Windows\\a.txt"), "old");
    WriteBytes(Host("\\Temp\\a.txt"), "older backup");
    EXPECT_EQ(Copy(Local("a.txt", "new content"), "a.txt"), 1);
    EndRun();
    EXPECT_EQ(ReadBytes(Host("\\Windows\\a.txt")), "new content");
    EXPECT_EQ(ReadBytes(Host("\\Temp\\a.txt")), "old");
    EXPECT_EQ(ReadBytes(Host("\\Temp\\a.txt.1")), "older backup");
    std::vector<Call> creates = CallsNamed(Log(), "CeCreateFile");
    ASSERT_EQ(creates.size(), 6u);
    // One write: both moves, \Temp\a.txt's first, then the copy's beginning.
    const size_t movesAndBegins = MoveRecord("\\Windows\\a.txt", "\\Temp\\a.txt", "\\Temp\\a.txt.1") +
                                  MoveRecord("\\Windows\\a.txt", "\\Windows\\a.txt", "\\Temp\\a.txt") +
                                  BeginsRecord("\\Windows\\a.txt");
    std::vector<std::string> expected = {
        "CeCreateFile \\Temp\\vdxSetup.dat disposition=3 => 0xFFFFFFFF",
        "CeCreateFile \\Temp\\vdxSetup.dat disposition=1 => " + creates[1].result,
        "CeCreateFile \\Windows\\a.txt disposition=3 => " + creates[2].result,
        "CeGetFileSize => 3",
        "CeReadFile count=3 => 1",
        "CeReadFile count=1 => 1",
        "CeCloseHandle => 1",
        "CeCreateFile \\Temp\\a.txt disposition=3 => " + creates[3].result,
        "CeGetFileSize => 12",
        "CeReadFile count=12 => 1",
        "CeReadFile count=1 => 1",
        "CeCloseHandle => 1",
        "CeCreateFile \\Temp\\a.txt.1 disposition=3 => 0xFFFFFFFF",
        Wrote(movesAndBegins),
        "CeMoveFile \\Temp\\a.txt \\Temp\\a.txt.1 => 1",
        "CeMoveFile \\Windows\\a.txt \\Temp\\a.txt => 1",
        "CeCreateFile \\Windows\\a.txt disposition=2 => " + creates[5].result,
        "CeWriteFile count=11 => 1",
        "CeWriteFile count=0 => 1",
        "CeCloseHandle => 1",
        Wrote(EndsRecord("\\Windows\\a.txt")),
        "CeCloseHandle => 1",
    };
    EXPECT_EQ(DeviceCalls(), expected);
    // Each read past the file's end gives nothing.
    for (const Call &read : CallsNamed(Log(), "CeReadFile")) {
        if (read.args.at("count") == "1") {
            EXPECT_EQ(read.out.at("read"), "0");
        }
    }
    EXPECT_EQ(creates[2].args["access"], "0x80000000");
    EXPECT_EQ(creates[2].args["attributes"], "0x80");
    EXPECT_EQ(creates[5].args["access"], "0x40000000");
    EXPECT_EQ(creates[5].args["share"], "0x1");
    EXPECT_EQ(creates[5].args["attributes"], "0x80");

    // With \Temp\<name> and \Temp\<name>.1 taken, .2 is the first free name.
    Connect();
    WriteBytes(Host("\\Windows\\a.txt"), "old");
    WriteBytes(Host("\\Temp\\a.txt"), "older backup");
    WriteBytes(Host("\\Temp\\a.txt.1"), "oldest backup");
    EXPECT_EQ(Copy(Local("a.txt", "new content"), "a.txt"), 1);
    EndRun();
    EXPECT_EQ(ReadBytes(Host("\\Temp\\a.txt")), "old");
    EXPECT_EQ(ReadBytes(Host("\\Temp\\a.txt.1")), "oldest backup");
    EXPECT_EQ(ReadBytes(Host("\\Temp\\a.txt.2")), "older backup");
    EXPECT_EQ(CallsNamed(Log(), "CeMoveFile").size(), 2u);
    EXPECT_TRUE(CallsNamed(Log(), "CeDeleteFile").empty());
    EXPECT_EQ(CallsNamed(Log(), "CeCreateFile").size(), 7u) << "\\Temp\\a.txt.1 opened, .2 tried";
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

// The create fails and made nothing: the journal, told the copy began, is
// told it was undone.
TEST_F(CopyToDevice, AMissingDestinationFolderLeavesTheDeviceUntouched)
{
    Connect();
    EXPECT_EQ(CopyFileToDevice(Local("a.txt", "x").c_str(), "\\NoFolder\\a.txt", "a.txt"), 0);
    EndRun();
    std::vector<std::string> expected = {
        "CeCreateFile \\Temp\\vdxSetup.dat disposition=3 => 0xFFFFFFFF",
        "CeCreateFile \\Temp\\vdxSetup.dat disposition=1 => " + CallsNamed(Log(), "CeCreateFile")[1].result,
        "CeCreateFile \\NoFolder\\a.txt disposition=3 => 0xFFFFFFFF",
        "CeCreateFile \\NoFolder\\a.txt disposition=3 => 0xFFFFFFFF",
        "CeGetFileSize => 0",
        Wrote(BeginsRecord("\\NoFolder\\a.txt")),
        "CeCreateFile \\NoFolder\\a.txt disposition=1 => 0xFFFFFFFF",
        "CeCreateFile \\NoFolder\\a.txt disposition=3 => 0xFFFFFFFF",
        Wrote(UndoneRecord("\\NoFolder\\a.txt")),
        "CeCloseHandle => 1",
    };
    EXPECT_EQ(DeviceCalls(), expected);
    EXPECT_FALSE(FolderExists(Host("\\NoFolder")));
    EXPECT_EQ(IncompleteDeviceFile(), nullptr);
}

// Each failure leaves the old file whole at the device path, no partial file
// and no backup left behind in \Temp.
TEST_F(CopyToDevice, AFailedCopyPutsTheOldFileBack)
{
    std::string old = PatternBytes(5000, 1);
    std::string fresh = PatternBytes(12000, 2);
    // Call 1 is the test's own store query; the copy's calls follow.
    const int kCreateAfterTheMove =
        1 + JournalOpeningCalls() + CallsBeforeTheBlocks({BeforeCopy::kDevicesOwn, old.size(), false, 0, 0});
    struct { const char *what; std::string profile; bool hasTemp; bool createFails = false; } cases[] = {
        {"no Temp folder", "", false},
        {"cannot be moved", "rom = \\Windows\\a.bin\n", true},
        {"create after the move fails", "fail_calls = " + std::to_string(kCreateAfterTheMove) + "\n", true, true},
        {"write fails halfway", "write_fail_after_bytes = 6000\n", true},
        {"short write", "short_write_after_bytes = 6000\n", true},
        {"store fills up", "store_size = 16000\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Connect(c.profile);
        if (!c.hasTemp) RemoveDirectoryA(Host("\\Temp").c_str());
        WriteBytes(Host("\\Windows\\a.bin"), old);
        STORE_INFORMATION store;
        CeGetStoreInformation(&store);   // call 1: the device sees the old file
        EXPECT_EQ(Copy(Local("a.bin", fresh), "a.bin"), 0);
        EXPECT_TRUE(SameBytes(ReadBytes(Host("\\Windows\\a.bin")), old));
        EXPECT_EQ(TempNames(), c.hasTemp ? std::vector<std::string>{"vdxSetup.dat"} : std::vector<std::string>{});
        EXPECT_EQ(IncompleteDeviceFile(), nullptr) << "every failure was undone";
        EndRun();
        if (c.createFails) {
            std::vector<Call> creates = CallsNamed(Log(), "CeCreateFile");
            ASSERT_FALSE(creates.empty());
            EXPECT_EQ(creates.back().args["disposition"], "2");
            EXPECT_EQ(creates.back().result, "0xFFFFFFFF") << "the create after the move failed";
            EXPECT_EQ(CallsNamed(Log(), "CeMoveFile").size(), 2u) << "moved and moved back";
        }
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
    // The link goes after the old file's open and size, while it is read:
    // before any change.
    Connect("drop_after_calls = " + std::to_string(JournalOpeningCalls() + 2) + "\n");
    WriteBytes(Host("\\Windows\\a.bin"), "old");
    EXPECT_EQ(Copy(Local("a.bin", PatternBytes(20000, 4)), "a.bin"), 0);
    EXPECT_TRUE(SameBytes(ReadBytes(Host("\\Windows\\a.bin")), "old"));
    EXPECT_EQ(IncompleteDeviceFile(), nullptr) << "the run changed nothing";
}

// The file at the device path is read whole and compared with the local
// file. This file's own bytes are left in place. On a device without a
// journal, a leading part of them (a byte at least) while \Temp\ holds a file
// of that name is a copy an earlier setup could not finish: written over,
// \Temp\ untouched. Anything else (an empty file, a leading part with nothing
// in \Temp\, a difference, a longer file) is the device's own file and backed
// up, a file already at \Temp\<name> moving on to \Temp\<name>.1, never
// deleted. One whose size or bytes the device does not give is left alone,
// and not named incomplete: the run changed nothing.
TEST_F(CopyToDevice, AFileAlreadyThereIsComparedBeforeItIsBackedUp)
{
    const std::string fresh = PatternBytes(10000, 6);
    std::string lastByteDiffers = fresh;
    lastByteDiffers.back() ^= 1;
    const std::string original = "the device's original";
    enum Outcome { kInPlace, kWrittenOver, kBackedUp, kLeftAlone };
    // The journal's open and create come first; then the file's open, its size, its first block.
    const int kSizeQuery = JournalOpeningCalls() + 2, kFirstRead = kSizeQuery + 1;
    struct { const char *what; std::string onDevice; bool originalInTemp; std::string profile; Outcome outcome; } cases[] = {
        {"the same bytes", fresh, true, "", kInPlace},
        {"none of them", "", true, "", kBackedUp},
        {"one block of them", fresh.substr(0, 4096), true, "", kWrittenOver},
        {"one byte short", fresh.substr(0, 9999), true, "", kWrittenOver},
        {"a leading part with nothing in \\Temp", fresh.substr(0, 4096), false, "", kBackedUp},
        {"the last byte differs", lastByteDiffers, true, "", kBackedUp},
        {"one byte longer", fresh + "x", true, "", kBackedUp},
        {"the size query fails", fresh.substr(0, 4096), true, "fail_calls = " + std::to_string(kSizeQuery) + "\n", kLeftAlone},
        {"a read fails", fresh.substr(0, 4096), true, "fail_calls = " + std::to_string(kFirstRead) + "\n", kLeftAlone},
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
        EXPECT_EQ(IncompleteDeviceFile(), nullptr);
        EndRun();
        EXPECT_TRUE(SameBytes(ReadBytes(Host("\\Windows\\a.bin")), c.outcome == kLeftAlone ? c.onDevice : fresh));
        bool shifted = c.outcome == kBackedUp && c.originalInTemp;
        std::string temp = c.outcome == kBackedUp ? c.onDevice : c.originalInTemp ? original : "";
        EXPECT_EQ(FileExists(Host("\\Temp\\a.bin")), c.outcome == kBackedUp || c.originalInTemp);
        EXPECT_TRUE(SameBytes(ReadBytes(Host("\\Temp\\a.bin")), temp));
        EXPECT_EQ(FileExists(Host("\\Temp\\a.bin.1")), shifted);
        if (shifted) {
            EXPECT_EQ(ReadBytes(Host("\\Temp\\a.bin.1")), original);
        }
        EXPECT_EQ(Field(IDC_FROM_FIELD), c.outcome == kLeftAlone ? "previous from" : source);
        std::vector<Call> log = Log();
        EXPECT_EQ(CallsNamed(log, "CeMoveFile").size(), c.outcome == kBackedUp ? (shifted ? 2u : 1u) : 0u);
        EXPECT_TRUE(CallsNamed(log, "CeDeleteFile").empty()) << "nothing is deleted";
        bool written = c.outcome == kWrittenOver || c.outcome == kBackedUp;
        EXPECT_EQ(!WritesTo(log, "\\Windows\\a.bin").empty(), written);
        EXPECT_EQ(!WritesTo(log, kJournal).empty(), written) << "the journal is written only ahead of a change";
        // The device file's first opening: read in blocks, never past the
        // size it gave, then once past it, which gives nothing.
        std::vector<Call> look = CallsThrough(log, "\\Windows\\a.bin");
        ASSERT_FALSE(look.empty());
        EXPECT_EQ(look.front().name, "CeGetFileSize");
        size_t read = 0;
        size_t at = 1;
        for (; at < look.size() && look[at].name == "CeReadFile" && read < c.onDevice.size(); ++at) {
            size_t count = std::stoul(look[at].args.at("count"));
            EXPECT_LE(count, kCopyBlockSize);
            EXPECT_EQ(count, std::min<size_t>(kCopyBlockSize, c.onDevice.size() - read));
            read += count;
        }
        if (c.outcome == kLeftAlone) continue;
        EXPECT_EQ(read, c.onDevice.size()) << "every byte compared";
        ASSERT_LT(at + 1, look.size());
        EXPECT_EQ(CallSequence({look[at], look[at + 1]}),
                  (std::vector<std::string>{"CeReadFile count=1 => 1", "CeCloseHandle => 1"}));
        EXPECT_EQ(look[at].out.at("read"), "0") << "nothing past the end";
    }
}

// `count` call numbers from `first`, as a profile's list: a look that fails
// once is made again, so a file that cannot be read fails every time.
std::string CallRange(int first, int count)
{
    std::string list;
    for (int k = first; k < first + count; ++k) list += (list.empty() ? "" : ", ") + std::to_string(k);
    return list;
}

// What a failed copy cannot put back is the file the user is told of: a copy
// cut short at its path, a path left without its file or whose backup's moves
// may not be undone, or an earlier setup's cut-short copy still cut short.
TEST_F(CopyToDevice, WhatCannotBeUndoneIsNotedAsIncomplete)
{
    const std::string fresh = PatternBytes(10000, 8);
    const std::string old = "old";
    const std::string original = "the device's original";
    enum AtPath { kNothing, kTheOldFile, kALeadingPart };
    // The device's own old file with an original in \Temp: after the
    // journal's opening, the looks, one journal write, the two moves
    // (\Temp\a.bin to \Temp\a.bin.1 first), the create, then the blocks.
    const int kBeforeTheBlocks = JournalOpeningCalls() +
                                 CallsBeforeTheBlocks({BeforeCopy::kDevicesOwn, old.size(), true, original.size(), 0});
    const int kCreate = kBeforeTheBlocks, kSecondMove = kCreate - 1, kFirstBlock = kCreate + 1;
    struct Case {
        const char *what;
        std::string onDevice;
        std::string profile;
        AtPath atPath;
        std::string inTemp, inTempDotOne;
    } cases[] = {
        {"the link drops mid-file", old, "drop_after_calls = " + std::to_string(kFirstBlock) + "\n", kALeadingPart,
         old, original},
        {"the link drops after the moves", old, "drop_after_calls = " + std::to_string(kCreate - 1) + "\n",
         kNothing, old, original},
        // The first move was made; whether the second was is not known.
        {"the link drops at the second move", old, "drop_after_calls = " + std::to_string(kSecondMove - 1) + "\n",
         kTheOldFile, "", original},
        {"a cut-short copy is cut short again", fresh.substr(0, 100), "write_fail_after_bytes = 6000\n",
         kALeadingPart, original, ""},
        // A leading part, a file at \Temp\a.bin: an earlier cut-short copy
        // whatever fails after that, left as it is.
        {"a cut-short copy whose original cannot be read", fresh.substr(0, 8192),
         "fail_calls = " + CallRange(JournalOpeningCalls() + PathLookCalls(true, 8192) + 2, 6) + "\n", kALeadingPart,
         original, ""},
        {"a cut-short copy whose journal record cannot be written", fresh.substr(0, 8192),
         "fail_calls = " +
             std::to_string(JournalOpeningCalls() + PathLookCalls(true, 8192) + LookCalls(true, original.size()) + 1) +
             "\n",
         kALeadingPart, original, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Connect(c.profile);
        g_incompleteFileKnown = 0;
        WriteBytes(Host("\\Windows\\a.bin"), c.onDevice);
        WriteBytes(Host("\\Temp\\a.bin"), original);
        EXPECT_EQ(Copy(Local("a.bin", fresh), "a.bin"), 0);
        EXPECT_STREQ(IncompleteDeviceFile() ? IncompleteDeviceFile() : "none", "\\Windows\\a.bin");
        EXPECT_EQ(FileExists(Host("\\Windows\\a.bin")), c.atPath != kNothing);
        std::string left = ReadBytes(Host("\\Windows\\a.bin"));
        if (c.atPath == kTheOldFile) {
            EXPECT_EQ(left, c.onDevice);
        } else if (c.atPath == kALeadingPart) {
            EXPECT_TRUE(left.size() < fresh.size() && fresh.compare(0, left.size(), left) == 0)
                << "a leading part of the file: " << left.size() << " bytes";
        }
        EXPECT_EQ(ReadBytes(Host("\\Temp\\a.bin")), c.inTemp);
        EXPECT_EQ(ReadBytes(Host("\\Temp\\a.bin.1")), c.inTempDotOne);
        EndRun();
    }

    // The program's own file replaced by a newer one, the link dropping
    // mid-file: its old file waits at its scratch name, the device's own stays
    // in \Temp, and the next run completes the file.
    SCOPED_TRACE("the program's own file cut short");
    const std::string v1 = PatternBytes(6000, 9);
    Connect();
    WriteBytes(Host("\\Windows\\a.bin"), old);
    ASSERT_EQ(Copy(Local("a.bin", v1), "a.bin"), 1);
    EndRun();
    const int kOwnFirstBlock = JournalOpeningCalls(ReadBytes(Host(kJournal)).size()) +
                               CallsBeforeTheBlocks({BeforeCopy::kProgramsOwn, v1.size(), false, 0, 0}) + 1;
    NextRun("drop_after_calls = " + std::to_string(kOwnFirstBlock) + "\n");
    EXPECT_EQ(Copy(Local("a.bin", fresh), "a.bin"), 0);
    EXPECT_STREQ(IncompleteDeviceFile(), "\\Windows\\a.bin");
    EndRun();
    EXPECT_TRUE(SameBytes(ReadBytes(Host("\\Windows\\a.bin")), fresh.substr(0, kCopyBlockSize)));
    EXPECT_TRUE(SameBytes(ReadBytes(Host("\\Windows\\a.bin.vdxold")), v1));
    EXPECT_EQ(ReadBytes(Host("\\Temp\\a.bin")), old);
    NextRun();
    EXPECT_EQ(Copy(Local("a.bin", fresh), "a.bin"), 1);
    EXPECT_EQ(IncompleteDeviceFile(), nullptr);
    EndRun();
    EXPECT_TRUE(SameBytes(ReadBytes(Host("\\Windows\\a.bin")), fresh));
    EXPECT_FALSE(FileExists(Host("\\Windows\\a.bin.vdxold")));
    EXPECT_EQ(ReadBytes(Host("\\Temp\\a.bin")), old);
    EXPECT_EQ(TempNames(), (std::vector<std::string>{"a.bin", "vdxSetup.dat"}));
}

// A path the device's journal does not know is one this setup has not
// touched: a leading part of the file there while \Temp\ holds a file of
// that name is an earlier setup's cut-short copy, also on a device whose
// journal holds records of other paths (a first run cut short before it
// reached this one).
TEST_F(CopyToDevice, AnEarlierCutShortCopyIsToldWhereTheJournalDoesNotKnowThePath)
{
    const std::string fresh = PatternBytes(10000, 6);
    const std::string original = "the device's original";
    Connect();
    ASSERT_EQ(Copy(Local("other.bin", "another file"), "other.bin"), 1);
    EndRun();
    NextRun();
    WriteBytes(Host("\\Windows\\a.bin"), fresh.substr(0, kCopyBlockSize));
    WriteBytes(Host("\\Temp\\a.bin"), original);
    EXPECT_EQ(Copy(Local("a.bin", fresh), "a.bin"), 1);
    EndRun();
    EXPECT_TRUE(SameBytes(ReadBytes(Host("\\Windows\\a.bin")), fresh));
    EXPECT_TRUE(SameBytes(ReadBytes(Host("\\Temp\\a.bin")), original)) << "the original stays where it is";
    EXPECT_FALSE(FileExists(Host("\\Temp\\a.bin.1"))) << "the cut-short copy was taken for the device's own";
    EXPECT_TRUE(CallsNamed(Log(), "CeMoveFile").empty());
}

// A whole file the run did not change is never named incomplete, whatever
// failed: a lost link or a failed read before the first change, a copy
// undone, or a leading part of the file that \Temp\ was seen to hold nothing
// for, which makes it the device's own.
TEST_F(CopyToDevice, AFileTheRunLeftAsItWasIsNeverNamed)
{
    const std::string fresh = PatternBytes(10000, 8);
    const std::string old = "old";
    const std::string original = "the device's original";
    const int kFirstMove = JournalOpeningCalls() +
                           CallsBeforeTheBlocks({BeforeCopy::kDevicesOwn, old.size(), true, original.size(), 0}) - 2;
    // After the journal's opening: the file's open, its size, its first block.
    const int kSecondRead = JournalOpeningCalls() + 4;
    const int kNewFilesFirstBlock = JournalOpeningCalls() + CallsBeforeTheBlocks(kNothingThere) + 1;
    struct Case {
        const char *what;
        std::string onDevice;      // empty: no file at the path
        bool originalInTemp;
        std::string profile;
    } cases[] = {
        {"the link drops while a cut-short copy is read", fresh.substr(0, 8192), true,
         "drop_after_calls = " + std::to_string(kSecondRead - 1) + "\n"},
        {"the link is gone before the file is looked at", fresh.substr(0, 100), true, "drop_after_calls = 0\n"},
        {"a new file undone beside a file in \\Temp", "", true,
         "fail_calls = " + std::to_string(kNewFilesFirstBlock) + "\n"},
        {"a leading part backed up whose copy fails", fresh.substr(0, 100), false, "write_fail_after_bytes = 6000\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Connect(c.profile);
        g_incompleteFileKnown = 0;
        if (!c.onDevice.empty()) WriteBytes(Host("\\Windows\\a.bin"), c.onDevice);
        if (c.originalInTemp) WriteBytes(Host("\\Temp\\a.bin"), original);
        EXPECT_EQ(Copy(Local("a.bin", fresh), "a.bin"), 0);
        EXPECT_EQ(IncompleteDeviceFile(), nullptr);
        EndRun();
        EXPECT_EQ(FileExists(Host("\\Windows\\a.bin")), !c.onDevice.empty());
        EXPECT_TRUE(SameBytes(ReadBytes(Host("\\Windows\\a.bin")), c.onDevice));
        EXPECT_EQ(FileExists(Host("\\Temp\\a.bin")), c.originalInTemp);
        EXPECT_EQ(ReadBytes(Host("\\Temp\\a.bin")), c.originalInTemp ? original : "");
        EXPECT_FALSE(FileExists(Host("\\Temp\\a.bin.1")));
    }

    // The link gone at the first move, which moves the backup on within
    // \Temp\: wherever that went, the path holds its file, and nothing is
    // named.
    Connect("drop_after_calls = " + std::to_string(kFirstMove - 1) + "\n");
    g_incompleteFileKnown = 0;
    WriteBytes(Host("\\Windows\\a.bin"), old);
    WriteBytes(Host("\\Temp\\a.bin"), original);
    EXPECT_EQ(Copy(Local("a.bin", fresh), "a.bin"), 0);
    EXPECT_EQ(IncompleteDeviceFile(), nullptr);
    EndRun();
    EXPECT_EQ(ReadBytes(Host("\\Windows\\a.bin")), old);
    EXPECT_EQ(ReadBytes(Host("\\Temp\\a.bin")), original);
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

// A Cancel before the copy's first change makes none: the path is only
// looked at, and nothing is written to it, moved or deleted.
TEST_F(CopyToDevice, ACancelBeforeTheFirstChangeChangesNothing)
{
    for (bool oldFile : {true, false}) {
        SCOPED_TRACE(oldFile ? "a file already there" : "a new file");
        Connect();
        if (oldFile) WriteBytes(Host("\\Windows\\a.bin"), "old");
        g_cancelRequested = 1;
        EXPECT_EQ(Copy(Local("a.bin", PatternBytes(40000, 5)), "a.bin"), 0);
        g_cancelRequested = 0;
        EXPECT_EQ(IncompleteDeviceFile(), nullptr);
        EXPECT_EQ(g_deviceChanged, 0);
        EndRun();
        std::vector<Call> log = Log();
        EXPECT_TRUE(WritesTo(log, "\\Windows\\a.bin").empty()) << "no block written";
        for (const Call &create : CallsNamed(log, "CeCreateFile")) {
            if (create.args.at("path") == kJournal) continue;
            EXPECT_EQ(create.args.at("disposition"), "3") << "only looked at: " << create.args.at("path");
        }
        for (const char *change : {"CeMoveFile", "CeDeleteFile"})
            EXPECT_TRUE(CallsNamed(log, change).empty()) << change;
        EXPECT_EQ(FileExists(Host("\\Windows\\a.bin")), oldFile);
        if (oldFile) {
            EXPECT_EQ(ReadBytes(Host("\\Windows\\a.bin")), "old");
        }
        EXPECT_EQ(TempNames(), std::vector<std::string>{"vdxSetup.dat"});
    }
}

// The user's Cancel while a file is in flight: the copy stops after the block
// then on its way, deletes the new file, moves the old one back, and the
// journal says the copy was undone.
TEST_F(CopyToDevice, CancelStopsAfterTheBlockInFlightAndUndoesTheFile)
{
    // Slow enough that the Cancel comes while the file's blocks go.
    Connect("latency_ms = 100\n");
    WriteBytes(Host("\\Windows\\a.bin"), "old");
    const std::string fresh = PatternBytes(10 * kCopyBlockSize, 5);
    std::string source = Local("a.bin", fresh);
    // The user presses Cancel once the file's first block is on the device.
    volatile LONG copyEnded = 0;
    DWORD sizeAtCancel = 0;
    auto sizeOnDevice = [&] {
        WIN32_FILE_ATTRIBUTE_DATA data;
        return GetFileAttributesExA(Host("\\Windows\\a.bin").c_str(), GetFileExInfoStandard, &data) ? data.nFileSizeLow
                                                                                                     : 0;
    };
    std::thread user([&] {
        if (!WaitUntil([&] { return copyEnded || sizeOnDevice() >= kCopyBlockSize; }, 60000)) return;
        sizeAtCancel = sizeOnDevice();
        InterlockedExchange(&g_cancelRequested, 1);
    });
    int copied = Copy(source, "a.bin");
    InterlockedExchange(&copyEnded, 1);
    user.join();
    g_cancelRequested = 0;
    EXPECT_EQ(copied, 0);
    ASSERT_GE(sizeAtCancel, kCopyBlockSize) << "the Cancel came before the file's first block";
    EXPECT_EQ(IncompleteDeviceFile(), nullptr);
    EXPECT_EQ(g_deviceChanged, 0);
    EndRun();
    std::vector<std::string> writes = WritesTo(Log(), "\\Windows\\a.bin");
    // Whole blocks only, and at most the one then in flight after the Cancel.
    EXPECT_GE(writes.size(), 1u);
    EXPECT_LE(writes.size(), sizeAtCancel / kCopyBlockSize + 1);
    EXPECT_LT(writes.size(), 10u) << "the copy stopped";
    for (const std::string &count : writes) EXPECT_EQ(count, "4096");
    std::vector<std::string> calls = DeviceCalls();
    ASSERT_GE(calls.size(), 5u);
    std::vector<std::string> undo(calls.end() - 5, calls.end());
    std::vector<std::string> expected = {
        "CeCloseHandle => 1",
        "CeDeleteFile \\Windows\\a.bin => 1",
        "CeMoveFile \\Temp\\a.bin \\Windows\\a.bin => 1",
        Wrote(UndoneRecord("\\Windows\\a.bin")),   // the copy undone: the path alone
        "CeCloseHandle => 1",
    };
    EXPECT_EQ(undo, expected);
    EXPECT_EQ(ReadBytes(Host("\\Windows\\a.bin")), "old");
    EXPECT_EQ(TempNames(), std::vector<std::string>{"vdxSetup.dat"});
}

}  // namespace
