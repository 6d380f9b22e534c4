// One file to the device with backup, through the emulator: the block rule,
// the backup, and a device that keeps what it had when anything fails.
#include "device_link.h"

#include "transfer/copy_to_device.h"
#include "transfer/transfer_dialog.h"

namespace {

class CopyToDevice : public DeviceLink {
protected:
    void SetUp() override
    {
        local_ = FreshTestFolder("local");
        // Stand-in for the Transfer dialog: its From and To fields.
        g_hTransferDlg = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 100, 100, NULL, NULL, NULL, NULL);
        CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 10, 10, g_hTransferDlg,
                        reinterpret_cast<HMENU>(1009), NULL, NULL);
        CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 10, 10, g_hTransferDlg,
                        reinterpret_cast<HMENU>(1010), NULL, NULL);
        g_cancelRequested = 0;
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
    std::vector<std::string> expected = {
        "CeCreateFile \\Windows\\a.txt disposition=1 => " + CallsNamed(Log(), "CeCreateFile")[0].result,
        "CeWriteFile count=3 => 1",
        "CeWriteFile count=0 => 1",
        "CeCloseHandle => 1",
    };
    EXPECT_EQ(DeviceCalls(), expected);
    Call create = CallsNamed(Log(), "CeCreateFile")[0];
    EXPECT_EQ(create.args["access"], "0xC0000000");
    EXPECT_EQ(create.args["share"], "0x1");
    EXPECT_EQ(create.args["attributes"], "0x80");
    EXPECT_EQ(Field(1009), source);
    EXPECT_EQ(Field(1010), "WCE:\\\\Windows\\a.txt");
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
    SetDlgItemTextA(g_hTransferDlg, 1009, "previous from");
    SetDlgItemTextA(g_hTransferDlg, 1010, "previous to");
    EXPECT_EQ(Copy(local_ + "\\missing.txt", "missing.txt"), 0);
    EXPECT_TRUE(DeviceCalls().empty());
    EXPECT_EQ(Field(1009), "previous from");
    EXPECT_EQ(Field(1010), "previous to");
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
        {"create after the move fails", "fail_calls = 7\n", true},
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
    // Call 1 created nothing, 2-3 tested and closed; the link went before the backup.
    EXPECT_TRUE(SameBytes(ReadBytes(Host("\\Windows\\a.bin")), "old"));
}

TEST_F(CopyToDevice, NamesThatDoNotFitFailBeforeAnyDeviceCall)
{
    Connect();
    for (size_t length : {250u, 251u, 254u, 255u}) {
        std::string name(length, 'n');
        std::string device = "\\Windows\\" + name;   // 9 + length characters
        std::string backup = "\\Temp\\" + name;
        int copied = CopyFileToDevice((local_ + "\\x").c_str(), device.c_str(), name.c_str());
        EXPECT_EQ(copied, 0) << length;
        (void)backup;
    }
    std::string longSource(300, 's');
    EXPECT_EQ(CopyFileToDevice(longSource.c_str(), "\\Windows\\a", "a"), 0);
    EXPECT_TRUE(DeviceCalls().empty());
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
