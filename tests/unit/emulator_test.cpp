// The emulated device behind the link: file system semantics, faults, path
// safety, and what happens to a link that is closed or dropped.
#include "device_link.h"

#include "platform/device_contract.h"

namespace {

const DWORD kRead = GENERIC_READ;
const DWORD kWrite = GENERIC_WRITE;
const DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

using Emulator = DeviceLink;

// Tests call Connect themselves, since the profile has to be in place before CeRapiInitEx runs and
// differs from test to test. TearDown calls CeRapiUninit in any case, also after a test that has
// closed the link itself.
TEST_F(Emulator, ConnectsAndLogsTheRequest)
{
    Connect();
    std::vector<Call> calls = Log();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].name, "CeRapiInitEx");
    // A RAPIINIT is a size, an event handle and a result. With 4-byte handles that is 4 + 4 + 4 =
    // 12, so this expectation holds for a 32-bit build.
    EXPECT_EQ(calls[0].args["cbSize"], "12");
}

TEST_F(Emulator, CreateOpenAndReplaceFollowTheDeviceFileSystem)
{
    Connect();
    WriteBytes(Host("\\Windows\\old.txt"), "old content");
    // The rows share one device and run in order. An error of 0 in a row that must not open means
    // that only the refusal is checked, as for the folder \Windows.
    struct { const char *path; DWORD access; DWORD disposition; bool opens; DWORD error; } cases[] = {
        {"\\Windows\\new.txt", kReadWrite, CREATE_NEW, true, 0},
        {"\\Windows\\old.txt", kReadWrite, CREATE_NEW, false, ERROR_FILE_EXISTS},
        {"\\Windows\\missing.txt", kRead, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND},
        {"\\Windows\\old.txt", kRead, OPEN_EXISTING, true, 0},
        {"\\NoFolder\\x.txt", kReadWrite, CREATE_NEW, false, ERROR_PATH_NOT_FOUND},
        {"\\Windows", kRead, OPEN_EXISTING, false, 0},
    };
    for (const auto &c : cases) {
        HANDLE file = Create(c.path, c.access, c.disposition);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << c.path;
        if (!c.opens && c.error) {
            EXPECT_EQ(GetLastError(), c.error) << c.path;
        }
        if (file != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CeCloseHandle(file));
        }
    }
    // CREATE_ALWAYS truncates what was there.
    HANDLE file = Create("\\Windows\\old.txt", kWrite, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CeGetFileSize(file, NULL), 0u);
    CeCloseHandle(file);
    // The handle wrote nothing, so the empty desktop file shows that opening alone threw away "old
    // content".
    EXPECT_EQ(ReadBytes(Host("\\Windows\\old.txt")), "");
}

TEST_F(Emulator, ReadsAndWritesMoveThroughTheFile)
{
    Connect();
    HANDLE file = Create("\\Windows\\data.bin", kReadWrite, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::string bytes = PatternBytes(10000, 1);
    DWORD written = 0;
    EXPECT_TRUE(CeWriteFile(file, bytes.data(), 10000, &written, NULL));
    EXPECT_EQ(written, 10000u);
    // A write of no bytes succeeds and must still set the count: `written` holds 10000 from the
    // call before and has to come back as 0.
    EXPECT_TRUE(CeWriteFile(file, bytes.data(), 0, &written, NULL));
    EXPECT_EQ(written, 0u);
    // Starts at a value other than 0, so that the check below proves the call stored the high half
    // of the size.
    DWORD high = 7;
    EXPECT_EQ(CeGetFileSize(file, &high), 10000u);
    EXPECT_EQ(high, 0u);
    CeCloseHandle(file);
    EXPECT_TRUE(SameBytes(ReadBytes(Host("\\Windows\\data.bin")), bytes));

    file = Create("\\Windows\\data.bin", kRead, OPEN_EXISTING);
    char buffer[2600];
    DWORD got = 0;
    EXPECT_TRUE(CeReadFile(file, buffer, 2600, &got, NULL));
    EXPECT_EQ(got, 2600u);
    // A new handle starts at the beginning of the file, whatever position the writing handle had
    // reached.
    EXPECT_EQ(std::string(buffer, 2600), bytes.substr(0, 2600));
    EXPECT_FALSE(CeWriteFile(file, buffer, 10, &written, NULL)) << "opened for reading only";
    CeCloseHandle(file);
    EXPECT_FALSE(CeCloseHandle(file)) << "a closed handle is dead";
    // 0xFFFFFFFF is the failure value of the size call. A dead handle must give that and not the
    // last known size.
    EXPECT_EQ(CeGetFileSize(file, NULL), 0xFFFFFFFFu);
}

TEST_F(Emulator, CreatedFilesCarryTheAttributesAskedFor)
{
    Connect();
    HANDLE file = Create("\\Windows\\normal.txt", kReadWrite, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    CeCloseHandle(file);
    file = Create("\\Windows\\hidden.txt", kReadWrite, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN);
    CeCloseHandle(file);
    // Only these three bits are compared. The host may set others of its own, such as the archive
    // bit, and they must not decide the result.
    const DWORD special = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
    EXPECT_EQ(GetFileAttributesA(Host("\\Windows\\normal.txt").c_str()) & special, 0u);
    EXPECT_EQ(GetFileAttributesA(Host("\\Windows\\hidden.txt").c_str()) & special,
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
    // Takes the hidden bit off again so that it does not outlive the test on the desktop file.
    SetFileAttributesA(Host("\\Windows\\hidden.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Emulator, MoveAndDeleteFailWhereTheDeviceWould)
{
    Connect();
    WriteBytes(Host("\\Windows\\a.txt"), "a");
    WriteBytes(Host("\\Temp\\b.txt"), "b");
    // The order matters: the first three moves must fail and leave a.txt where it is, because the
    // last row needs it as its source.
    struct { const char *from; const char *to; bool moves; } moves[] = {
        {"\\Windows\\missing.txt", "\\Temp\\missing.txt", false},
        {"\\Windows\\a.txt", "\\Temp\\b.txt", false},        // target exists
        {"\\Windows\\a.txt", "\\NoFolder\\a.txt", false},    // target folder missing
        {"\\Windows\\a.txt", "\\Temp\\a.txt", true},
    };
    for (const auto &c : moves)
        EXPECT_EQ(CeMoveFile(Wide(c.from).c_str(), Wide(c.to).c_str()) != FALSE, c.moves) << c.from << " " << c.to;
    EXPECT_FALSE(FileExists(Host("\\Windows\\a.txt")));
    // Contents are compared as well as names: b.txt held "b", so "a" here shows that the right
    // file arrived.
    EXPECT_EQ(ReadBytes(Host("\\Temp\\a.txt")), "a");

    EXPECT_FALSE(CeDeleteFile(L"\\Temp\\missing.txt"));
    EXPECT_TRUE(CeDeleteFile(L"\\Temp\\a.txt"));
    EXPECT_FALSE(FileExists(Host("\\Temp\\a.txt")));
}

TEST_F(Emulator, AFileOpenForWritingCannotBeMovedOrDeleted)
{
    Connect();
    HANDLE file = Create("\\Windows\\busy.txt", kReadWrite, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(CeMoveFile(L"\\Windows\\busy.txt", L"\\Temp\\busy.txt"));
    EXPECT_FALSE(CeDeleteFile(L"\\Windows\\busy.txt"));
    CeCloseHandle(file);
    // The same move that failed above now succeeds. Only the close lies between them, so the open
    // write handle was the reason for the refusals.
    EXPECT_TRUE(CeMoveFile(L"\\Windows\\busy.txt", L"\\Temp\\busy.txt"));
}

TEST_F(Emulator, ShareModesAreHonoured)
{
    Connect();
    // Sharing is checked in both directions: a new open must be allowed by the handles already
    // there, and must itself allow the access they hold. This writer permits readers but no second
    // writer.
    HANDLE writer = Create("\\Windows\\s.txt", kReadWrite, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // Another writer is refused; a reader must share writing with the writer.
    EXPECT_EQ(Create("\\Windows\\s.txt", kWrite, OPEN_EXISTING, 0, FILE_SHARE_READ | FILE_SHARE_WRITE),
              INVALID_HANDLE_VALUE);
    // The writer would allow a reader, but this reader does not share writing while a write handle
    // is open, so it is refused. The next open differs only in adding FILE_SHARE_WRITE, and it
    // succeeds.
    EXPECT_EQ(Create("\\Windows\\s.txt", kRead, OPEN_EXISTING, 0, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
    HANDLE reader = Create("\\Windows\\s.txt", kRead, OPEN_EXISTING, 0, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CeCloseHandle(reader);
    CeCloseHandle(writer);
    HANDLE exclusive = Create("\\Windows\\s.txt", kRead, OPEN_EXISTING, 0, 0);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    // Both sides only read, yet a share mode of 0 on the first handle shuts out every later open
    // until it is closed.
    EXPECT_EQ(Create("\\Windows\\s.txt", kRead, OPEN_EXISTING, 0, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
    CeCloseHandle(exclusive);
}

TEST_F(Emulator, PathsThatWouldLeaveTheDeviceFail)
{
    Connect();
    // One level above the device folder, where a path with too many ".." steps would land if it
    // were passed to the host as it is.
    std::string outside = device_ + "\\..\\outside.txt";
    const char *paths[] = {
        "\\..\\outside.txt", "\\Windows\\..\\..\\outside.txt", "..\\outside.txt",
        "outside.txt", "Windows\\x.txt", "C:\\outside.txt", "\\C:\\x.txt",
        "\\\\server\\share\\x.txt", "\\\\?\\C:\\x.txt", "\\Windows/../../outside.txt",
        "\\Windows\\.\\x.txt", "\\Windows\\...\\x.txt", "\\Windows\\x.txt.", "\\Windows\\\\x.txt",
        "\\pspc.ini", "\\calls.log", "\\", "",
    };
    // Each path goes through every call that takes one, as the source and as the target of a move,
    // so that a check made in one call but left out of another shows up.
    for (const char *path : paths) {
        EXPECT_EQ(Create(path, kReadWrite, CREATE_ALWAYS), INVALID_HANDLE_VALUE) << path;
        EXPECT_FALSE(CeDeleteFile(Wide(path).c_str())) << path;
        EXPECT_FALSE(CeMoveFile(Wide(path).c_str(), L"\\Temp\\moved.txt")) << path;
        EXPECT_FALSE(CeMoveFile(L"\\Windows\\keep.txt", Wide(path).c_str())) << path;
    }
    EXPECT_FALSE(FileExists(outside));
    // The profile lies in the device folder on the desktop but is no file of the device, so a
    // delete through the link must not have reached it.
    EXPECT_TRUE(FileExists(device_ + Narrow(kProfileFile)));
    EXPECT_EQ(CeCreateFile(NULL, kRead, 0, NULL, OPEN_EXISTING, 0, NULL), INVALID_HANDLE_VALUE);
}

// Starts a program on the device with an empty command line and returns only whether it started.
// The structures are filled in because the call takes them; `cb` has to hold the size of the
// startup record.
BOOL StartProgram(const WCHAR *app)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    return CeCreateProcess(app, L"", NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info);
}

TEST_F(Emulator, AssetToolWritesTheRecordAtItsOffset)
{
    // The profile gives the version as 1.35, while the record carries five decimals, a space and
    // the language: "1.35000 JPN", 11 characters.
    Connect("asset_version = 1.35\nasset_language = JPN\n");
    EXPECT_FALSE(StartProgram(L"\\Windows\\Other.exe"));
    ASSERT_TRUE(StartProgram(kAssetTool));
    std::string bytes = ReadBytes(Host(Narrow(kAssetFile)));
    ASSERT_EQ(bytes.size(), 4096u);
    std::string record;
    // The record is made of 16-bit units, low byte first. The low bytes are collected as text, and
    // each high byte must be 0.
    for (int i = 0; i < kAssetRecordUnits; ++i) {
        record += bytes[kAssetRecordOffset + 2 * i];
        EXPECT_EQ(bytes[kAssetRecordOffset + 2 * i + 1], 0);
    }
    EXPECT_EQ(record, "1.35000 JPN");
}

TEST_F(Emulator, AssetFaults)
{
    // Marks "no such file" in both the before and the after column. It is a text of its own
    // because an empty string would mean a file that exists with no bytes.
    const std::string none = "(no file)";
    // In the last row the record starts at 2570 - 14 = 2556, so the cut leaves room for 7 units:
    // 31 2E 32 30 0 0 0. The expected text needs the explicit length 14, as it would otherwise end
    // at its first zero byte. It is split into pieces because \0 followed directly by a digit
    // would be read as one octal escape.
    struct { const char *profile; std::string before; BOOL starts; std::string after; } cases[] = {
        {"tool_start = fail\n", none, FALSE, none},
        {"asset_file = none\n", none, TRUE, none},
        {"asset_file = keep\n", "kept", TRUE, "kept"},
        // Cut short at 2570 bytes; zero units and a unit with a high byte kept as they are.
        {"asset_file_size = 2570\nasset_units = 31 2E 32 30 0 0 0 20 4145 4E 47\n", none, TRUE,
         std::string(kAssetRecordOffset, '\0') + std::string("1\0.\0" "2\0" "0\0\0\0\0\0\0\0", 14)},
    };
    for (const auto &c : cases) {
        Connect(c.profile);
        std::string assetFile = Host(Narrow(kAssetFile));
        if (c.before != none) WriteBytes(assetFile, c.before);
        EXPECT_EQ(StartProgram(kAssetTool), c.starts) << c.profile;
        EXPECT_TRUE(SameBytes(FileExists(assetFile) ? ReadBytes(assetFile) : none, c.after)) << c.profile;
        // Connect is called once a row, so the link is closed here before the next row sets up a
        // fresh device with its own profile.
        CeRapiUninit();
    }
}

TEST_F(Emulator, FreeStorageIsTheStoreLessWhatTheDeviceHolds)
{
    Connect("store_size = 20000\n");
    WriteBytes(Host("\\Windows\\held.bin"), std::string(3000, 'h'));
    STORE_INFORMATION store = {};
    ASSERT_TRUE(CeGetStoreInformation(&store));
    EXPECT_EQ(store.dwStoreSize, 20000u);
    // 20000 - 3000 = 17000. Files are counted by their exact length, with no rounding up to
    // blocks, and the sums below depend on that.
    EXPECT_EQ(store.dwFreeSize, 17000u) << "the profile and the log are not on the device";

    // Writes fill the store; a write that does not fit writes nothing.
    HANDLE file = Create("\\Windows\\fill.bin", kReadWrite, CREATE_NEW);
    std::string block(8192, 'f');
    DWORD written = 0;
    EXPECT_TRUE(CeWriteFile(file, block.data(), 8192, &written, NULL));
    EXPECT_TRUE(CeWriteFile(file, block.data(), 8192, &written, NULL));
    // Two blocks take 16384 of the 17000 bytes, which leaves 616. A write of 4096 does not fit and
    // is refused whole: the first 616 bytes are not stored either.
    EXPECT_FALSE(CeWriteFile(file, block.data(), 4096, &written, NULL));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    CeCloseHandle(file);
    EXPECT_EQ(ReadBytes(Host("\\Windows\\fill.bin")).size(), 16384u);
    ASSERT_TRUE(CeGetStoreInformation(&store));
    EXPECT_EQ(store.dwFreeSize, 616u);

    // Read afresh: a bigger store or a deleted file shows at the next question.
    WriteProfile(device_, "store_size = 40000\n");
    EXPECT_TRUE(CeDeleteFile(L"\\Windows\\fill.bin"));
    ASSERT_TRUE(CeGetStoreInformation(&store));
    EXPECT_EQ(store.dwFreeSize, 37000u);
}

TEST_F(Emulator, StoreQueryCanFail)
{
    Connect("store_query = fail\n");
    STORE_INFORMATION store = {5, 5};
    EXPECT_FALSE(CeGetStoreInformation(&store));
}

TEST_F(Emulator, WriteFaults)
{
    // The limit falls inside the second block: 6000 - 4096 = 1904 bytes still go through. Both
    // faults report that count and differ only in the return value, so a caller that looks at the
    // return value alone would take the short write for a full one.
    struct { const char *profile; BOOL secondWriteSucceeds; DWORD secondWritten; } cases[] = {
        {"write_fail_after_bytes = 6000\n", FALSE, 1904},
        {"short_write_after_bytes = 6000\n", TRUE, 1904},
    };
    for (const auto &c : cases) {
        Connect(c.profile);
        HANDLE file = Create("\\Windows\\w.bin", kReadWrite, CREATE_NEW);
        std::string block(4096, 'w');
        DWORD written = 0;
        EXPECT_TRUE(CeWriteFile(file, block.data(), 4096, &written, NULL)) << c.profile;
        EXPECT_EQ(CeWriteFile(file, block.data(), 4096, &written, NULL), c.secondWriteSucceeds) << c.profile;
        EXPECT_EQ(written, c.secondWritten) << c.profile;
        CeCloseHandle(file);
        CeRapiUninit();
    }
}

TEST_F(Emulator, ModulesInUseMoveButStayAndRomFilesDoNothing)
{
    // A file in use can be read and moved but not written or deleted. A file in ROM can only be
    // read. Both are put there from the desktop side, because the link would refuse to write them.
    Connect("in_use = \\Windows\\used.dll\nrom = \\Windows\\rom.dll\n");
    WriteBytes(Host("\\Windows\\used.dll"), "used");
    WriteBytes(Host("\\Windows\\rom.dll"), "rom");
    for (const char *path : {"\\Windows\\used.dll", "\\Windows\\rom.dll"}) {
        EXPECT_EQ(Create(path, kWrite, CREATE_ALWAYS), INVALID_HANDLE_VALUE) << path;
        EXPECT_EQ(Create(path, kReadWrite, OPEN_EXISTING), INVALID_HANDLE_VALUE) << path;
        EXPECT_FALSE(CeDeleteFile(Wide(path).c_str())) << path;
        HANDLE reader = Create(path, kRead, OPEN_EXISTING);
        EXPECT_NE(reader, INVALID_HANDLE_VALUE) << path;
        CeCloseHandle(reader);
    }
    EXPECT_FALSE(CeMoveFile(L"\\Windows\\rom.dll", L"\\Temp\\rom.dll"));
    EXPECT_TRUE(CeMoveFile(L"\\Windows\\used.dll", L"\\Temp\\used.dll"));
    EXPECT_FALSE(CeDeleteFile(L"\\Temp\\used.dll")) << "still loaded at its new path";
    EXPECT_EQ(ReadBytes(Host("\\Windows\\rom.dll")), "rom");
}

// Delete-on-close asks for a delete: it gets past the device's rules no more than
// CeDeleteFile does, and the host never sees a flag the device does not keep.
TEST_F(Emulator, OpenFlagsObeyTheDeviceRules)
{
    Connect("in_use = \\Windows\\used.dll\nrom = \\Windows\\rom.dll\n");
    for (const char *path : {"\\Windows\\used.dll", "\\Windows\\rom.dll", "\\Windows\\plain.txt",
                             "\\Windows\\busy.txt"})
        WriteBytes(Host(path), "1234");
    // This writer shares everything, deleting included. A refusal to open busy.txt for
    // delete-on-close therefore comes from the device's own rule and not from the share modes.
    HANDLE writer = Create("\\Windows\\busy.txt", kWrite, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // An error of 0 means the error code is not checked. Of these rows only plain.txt is meant to
    // open: the folder row expects no particular error, yet `remains` tells the loop that it must
    // be refused.
    struct { const char *path; DWORD flags; DWORD error; bool remains; } cases[] = {
        {"\\Windows\\rom.dll", FILE_FLAG_DELETE_ON_CLOSE, ERROR_ACCESS_DENIED, true},
        {"\\Windows\\used.dll", FILE_FLAG_DELETE_ON_CLOSE, ERROR_SHARING_VIOLATION, true},
        {"\\Windows\\busy.txt", FILE_FLAG_DELETE_ON_CLOSE, ERROR_SHARING_VIOLATION, true},
        {"\\Windows\\plain.txt", FILE_FLAG_DELETE_ON_CLOSE, 0, false},
        {"\\Windows", FILE_FLAG_BACKUP_SEMANTICS, 0, true},     // a folder is no file
    };
    for (const auto &c : cases) {
        STORE_INFORMATION before = {}, after = {};
        ASSERT_TRUE(CeGetStoreInformation(&before));
        HANDLE file = Create(c.path, kRead, OPEN_EXISTING, c.flags, shareAll);
        // Taken straight after the open, before the close or another call can replace the thread's
        // last error.
        DWORD error = GetLastError();
        bool opened = file != INVALID_HANDLE_VALUE;
        if (opened) CeCloseHandle(file);
        EXPECT_EQ(opened, !c.error && !c.remains) << c.path;
        if (c.error) {
            EXPECT_EQ(error, c.error) << c.path;
        }
        EXPECT_EQ(GetFileAttributesA(Host(c.path).c_str()) != INVALID_FILE_ATTRIBUTES, c.remains) << c.path;
        ASSERT_TRUE(CeGetStoreInformation(&after));
        // Each file holds "1234", so a real delete frees exactly 4 bytes, and a refused open must
        // leave the free space as it was.
        EXPECT_EQ(after.dwFreeSize - before.dwFreeSize, c.remains ? 0u : 4u) << c.path;
    }
    CeCloseHandle(writer);
}

TEST_F(Emulator, ChosenCallsFailWhileTheLinkStaysUp)
{
    // Calls are counted from the first one after the connection. Put closes its file even when the
    // write has failed, which is how the log comes to show a working call 3 after the failed call
    // 2.
    Connect("fail_calls = 2\n");
    EXPECT_FALSE(Put("\\Windows\\one.txt", "1"));      // calls 1-3: create, write, close
    std::vector<Call> calls = CallsNamed(Log(), "CeWriteFile");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result, "0");
    std::vector<Call> closes = CallsNamed(Log(), "CeCloseHandle");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].result, "1") << "the link is still up";
    // These are calls 4 to 6. Only the numbered call fails; the ones after it work again.
    EXPECT_TRUE(Put("\\Windows\\two.txt", "2"));
}

TEST_F(Emulator, ADroppedLinkFailsEveryCallAndKillsItsHandles)
{
    Connect("drop_after_calls = 2\n");
    HANDLE file = Create("\\Windows\\d.txt", kReadWrite, CREATE_NEW);     // call 1
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(CeWriteFile(file, "ab", 2, &written, NULL));             // call 2
    EXPECT_FALSE(CeWriteFile(file, "cd", 2, &written, NULL));            // dropped
    // Even a close fails once the link is gone, so a caller cannot count on closing its files
    // after a drop.
    EXPECT_FALSE(CeCloseHandle(file));
    STORE_INFORMATION store;
    EXPECT_FALSE(CeGetStoreInformation(&store));
    EXPECT_EQ(Create("\\Windows\\e.txt", kReadWrite, CREATE_NEW), INVALID_HANDLE_VALUE);
    // The two bytes of call 2 arrived before the drop and stay on the device. The refused "cd"
    // left nothing.
    EXPECT_EQ(ReadBytes(Host("\\Windows\\d.txt")), "ab");
}

TEST_F(Emulator, FaultsCanStrikeAtTheFirstCall)
{
    // The connection itself is not counted: Connect succeeds with a limit of 0, and the first call
    // after it is the one that fails.
    Connect("drop_after_calls = 0\n");
    STORE_INFORMATION store;
    EXPECT_FALSE(CeGetStoreInformation(&store));
    CeRapiUninit();

    // The filling takes effect after call 1, so the first answer is still 50000 and the second is
    // 50000 - 30000 = 20000. The write of 25000 would have fitted before but no longer does.
    Connect("store_size = 50000\nfill_after_calls = 1\nfill_bytes = 30000\n");
    ASSERT_TRUE(CeGetStoreInformation(&store));                 // call 1
    EXPECT_EQ(store.dwFreeSize, 50000u);
    ASSERT_TRUE(CeGetStoreInformation(&store));                 // the device has filled
    EXPECT_EQ(store.dwFreeSize, 20000u);
    HANDLE file = Create("\\Windows\\f.bin", kReadWrite, CREATE_NEW);
    std::string block(25000, 'f');
    DWORD written = 0;
    EXPECT_FALSE(CeWriteFile(file, block.data(), 25000, &written, NULL));
    CeCloseHandle(file);
}

// A Put on a thread of its own: create (call 1), write (2), close (3).
struct PutJob {
    std::string path, bytes;
    BOOL done;
};

DWORD WINAPI PutOnItsOwnThread(LPVOID job)
{
    PutJob *put = static_cast<PutJob *>(job);
    HANDLE file = CeCreateFile(Wide(put->path).c_str(), kWrite, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD written = 0;
    BOOL wrote = CeWriteFile(file, put->bytes.data(), static_cast<DWORD>(put->bytes.size()), &written, NULL);
    put->done = CeCloseHandle(file) && wrote;
    return 0;
}

// The device pauses once call k has been served, before it returns: the log
// holds call k and nothing after it until the tester answers; unanswered, the
// call goes on by itself once pause_ms have passed.
TEST_F(Emulator, APauseAtACallWaitsForTheTester)
{
    struct { const char *profile; bool answers; } cases[] = {
        {"pause_at_call = 2\n", true},
        {"pause_at_call = 2\npause_ms = 50\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.profile);
        DevicePause pause = OpenDevicePause(GetCurrentProcessId());
        ASSERT_TRUE(pause.reached && pause.answered);
        Connect(c.profile);
        PutJob put = {"\\Windows\\p.txt", "paused", FALSE};
        HANDLE thread = CreateThread(NULL, 0, PutOnItsOwnThread, &put, 0, NULL);
        ASSERT_EQ(WaitForSingleObject(pause.reached, 10000), WAIT_OBJECT_0);
        if (c.answers) {
            std::vector<Call> calls = Log();
            ASSERT_EQ(calls.size(), 3u) << "the connection, the create and the write";
            EXPECT_EQ(calls.back().name, "CeWriteFile");
            EXPECT_EQ(ReadBytes(Host("\\Windows\\p.txt")), "paused");
            EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the write has not returned";
            SetEvent(pause.answered);
        }
        EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        CloseHandle(thread);
        EXPECT_TRUE(put.done);
        EXPECT_EQ(CallsNamed(Log(), "CeCloseHandle").size(), 1u);
        EXPECT_EQ(WaitForSingleObject(pause.reached, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "one pause only";
        CloseDevicePause(&pause);
        CeRapiUninit();
    }
}

// Each lie about the files file_lie_paths lists (or every file, when it lists
// none), told as a success; any other file is told the truth.
TEST_F(Emulator, ADeviceLiesAboutTheFilesItIsToldTo)
{
    const std::string bytes = PatternBytes(5000, 9);
    struct { const char *lie; DWORD size; } sizes[] = {
        {"size_zero", 0},
        {"size_one_less", 4999},
        {"size_all_ones", 0xFFFFFFFF},
        {"read_more", 5000},
    };
    for (const auto &c : sizes) {
        SCOPED_TRACE(c.lie);
        Connect(std::string("file_lie = ") + c.lie + "\nfile_lie_paths = \\Temp\\lie.bin\n");
        WriteBytes(Host("\\Temp\\lie.bin"), bytes);
        WriteBytes(Host("\\Temp\\true.bin"), bytes);
        HANDLE liar = Create("\\Temp\\lie.bin", kRead, OPEN_EXISTING);
        HANDLE honest = Create("\\Temp\\true.bin", kRead, OPEN_EXISTING);
        DWORD high = 7;
        SetLastError(99);
        EXPECT_EQ(CeGetFileSize(liar, &high), c.size);
        EXPECT_EQ(high, 0u);
        EXPECT_EQ(GetLastError(), 0u);
        EXPECT_EQ(CeGetFileSize(honest, NULL), 5000u);
        // A read says what the lie says; the buffer gets only what was asked.
        char buffer[100];
        memset(buffer, '#', sizeof(buffer));
        DWORD got = 0;
        EXPECT_TRUE(CeReadFile(liar, buffer, 10, &got, NULL));
        EXPECT_EQ(got, std::string(c.lie) == "read_more" ? 26u : 10u);
        EXPECT_EQ(std::string(buffer, 10), bytes.substr(0, 10));
        EXPECT_EQ(std::string(buffer + 10, 90), std::string(90, '#'));
        EXPECT_TRUE(CeReadFile(liar, buffer, 10, &got, NULL));
        EXPECT_EQ(std::string(buffer, 10), bytes.substr(10, 10)) << "the file moves on by what was read";
        EXPECT_TRUE(CeReadFile(honest, buffer, 10, &got, NULL));
        EXPECT_EQ(got, 10u);
        std::vector<Call> logged = CallsNamed(Log(), "CeGetFileSize");
        ASSERT_EQ(logged.size(), 2u);
        EXPECT_EQ(logged[0].result, std::to_string(c.size)) << "the log shows the lie";
        CeCloseHandle(liar);
        CeCloseHandle(honest);
        CeRapiUninit();
    }
    Connect("file_lie = size_zero\n");
    WriteBytes(Host("\\Windows\\any.bin"), bytes);
    HANDLE any = Create("\\Windows\\any.bin", kRead, OPEN_EXISTING);
    EXPECT_EQ(CeGetFileSize(any, NULL), 0u) << "no paths listed: every file";
    CeCloseHandle(any);
}

TEST_F(Emulator, ConnectionFaults)
{
    // CeRapiInitEx returns S_OK in all three rows. The outcome shows only in the event and in
    // hrRapiInit, which stays E_PENDING for as long as the event has not been signalled.
    struct { const char *tag; const char *profile; bool signalled; HRESULT result; } cases[] = {
        {"never", "connect = never\n", false, E_PENDING},
        {"fail", "connect = fail\n", true, E_FAIL},
        {"delay", "connect_delay_ms = 300\n", true, S_OK},
    };
    for (const auto &c : cases) {
        // Set up by hand, because Connect insists on a signalled event and S_OK.
        std::string device = MakeDevice(FreshTestFolder(c.tag), c.profile);
        UseDevice(device);
        RAPIINIT init = {};
        init.cbSize = sizeof(init);
        ASSERT_EQ(CeRapiInitEx(&init), S_OK);
        // The wait must be longer than the 300 ms delay, and it is spent in full on the connection
        // that never completes.
        DWORD waited = WaitForSingleObject(init.heRapiInit, 1500);
        EXPECT_EQ(waited == WAIT_OBJECT_0, c.signalled) << c.profile;
        EXPECT_EQ(init.hrRapiInit, c.result) << c.profile;
        STORE_INFORMATION store;
        EXPECT_EQ(CeGetStoreInformation(&store) != FALSE, c.result == S_OK) << c.profile;
        CeRapiUninit();
    }
}

// A request's completion event is the provider's: the next request takes its
// place, so however many requests a caller makes, the events do not pile up.
TEST_F(Emulator, EachConnectionRequestsEventGoesWithTheNextRequest)
{
    UseDevice(MakeDevice(FreshTestFolder("device")));
    auto requests = [](int count) {
        for (int i = 0; i < count; ++i) {
            RAPIINIT init = {};
            init.cbSize = sizeof(init);
            ASSERT_EQ(CeRapiInitEx(&init), S_OK);
            ASSERT_EQ(WaitForSingleObject(init.heRapiInit, 5000), WAIT_OBJECT_0);
            CeRapiUninit();
        }
    };
    requests(5);
    ULONG_PTR before = NextHandleValue();
    requests(40);
    ULONG_PTR after = NextHandleValue();
    EXPECT_LT(after, before + 10 * 4) << "40 requests left about " << (after - before) / 4 << " handles more";
}

// A caller may free the provider while a delayed connection still waits: the
// provider stays loaded until its connection thread has ended, and then goes
// whole, its call log closed. This test alone loads a second copy of it.
TEST_F(Emulator, AProviderFreedWhileItsConnectionWaitsGoesWhenTheWaitEnds)
{
    std::string device = MakeDevice(FreshTestFolder("device"), "connect_delay_ms = 1000\n");
    UseDevice(device);
    // The copy needs a name and path of its own. Loading a module that is already in the process
    // only raises its count, and freeing it would then not unload it.
    std::string copy = FreshTestFolder("provider") + "\\second_rapi.dll";
    ASSERT_TRUE(CopyFileA((ProgramFolder() + "rapi.dll").c_str(), copy.c_str(), FALSE));
    HMODULE provider = LoadLibraryA(copy.c_str());
    ASSERT_TRUE(provider);
    auto initEx = reinterpret_cast<CeRapiInitExProc>(
        reinterpret_cast<void *>(GetProcAddress(provider, "CeRapiInitEx")));
    auto uninit = reinterpret_cast<CeRapiUninitProc>(
        reinterpret_cast<void *>(GetProcAddress(provider, "CeRapiUninit")));
    ASSERT_TRUE(initEx && uninit);
    RAPIINIT init = {};
    init.cbSize = sizeof(init);
    ASSERT_EQ(initEx(&init), S_OK);
    uninit();
    FreeLibrary(provider);
    // Init, uninit and free take far less than the delay of 1000 ms, so the connection thread is
    // still waiting at this point and its code must still be mapped.
    EXPECT_TRUE(GetModuleHandleA(copy.c_str())) << "gone while its connection thread still waits";
    // The difference of two tick counts is unsigned and stays right when the counter wraps. The
    // limit of 10 seconds keeps a provider that is never unloaded from hanging the test.
    DWORD start = GetTickCount();
    while (GetModuleHandleA(copy.c_str()) && GetTickCount() - start < 10000) Sleep(20);
    EXPECT_FALSE(GetModuleHandleA(copy.c_str()));
    EXPECT_EQ(WaitForSingleObject(init.heRapiInit, 0), WAIT_TIMEOUT) << "a request ended before it completed";
    // A share mode of 0 makes the open fail while any other handle to the log is open, so success
    // proves that the provider closed its own.
    HANDLE log = CreateFileA((device + Narrow(kLogFile)).c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    EXPECT_NE(log, INVALID_HANDLE_VALUE) << "the call log is still open";
    CloseHandle(log);
}

// A device folder that cannot be resolved whole: the connection completes with a
// failure, and neither the drive root nor the provider's own folder gets a file.
TEST_F(Emulator, ADeviceFolderThatCannotBeResolvedRefusesTheConnection)
{
    char system[MAX_PATH];
    GetSystemDirectoryA(system, MAX_PATH);
    // The first two characters of the system folder are the drive, such as "C:".
    std::string root = std::string(system, 2);
    // 130 + 1 + 120 = 251 characters, with each name short enough by itself. The first case passes
    // MAX_PATH (260) only when the current folder is put in front; the second is already 2 + 1 +
    // 251 + 1 + 40 = 295 long.
    std::string longName = std::string(130, 'd') + "\\" + std::string(120, 'e');
    struct { const char *tag; std::string folder; } cases[] = {
        {"full form too long", longName},
        {"name too long", root + "\\" + longName + "\\" + std::string(40, 'f')},
    };
    char saved[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, saved);
    for (const auto &c : cases) {
        // Both folders are listed before and after, so a stray file is found whatever its name.
        std::vector<std::string> rootBefore = Listing(root), providerBefore = Listing(ProgramFolder());
        // Relative to a folder on the drive whose root would catch a lost device root.
        ASSERT_TRUE(SetCurrentDirectoryA(system));
        UseDevice(c.folder);
        RAPIINIT init = {};
        init.cbSize = sizeof(init);
        EXPECT_EQ(CeRapiInitEx(&init), S_OK) << c.tag;
        EXPECT_EQ(WaitForSingleObject(init.heRapiInit, 5000), WAIT_OBJECT_0) << c.tag;
        EXPECT_EQ(init.hrRapiInit, E_FAIL) << c.tag;
        EXPECT_FALSE(StartProgram(kAssetTool)) << c.tag;
        EXPECT_EQ(Create("\\Temp\\x.txt", kWrite, CREATE_ALWAYS), INVALID_HANDLE_VALUE) << c.tag;
        CeRapiUninit();
        // The current folder belongs to the whole process, so it is put back before the checks and
        // before the next test.
        SetCurrentDirectoryA(saved);
        EXPECT_EQ(Listing(root), rootBefore) << c.tag;
        EXPECT_EQ(Listing(ProgramFolder()), providerBefore) << c.tag;
        // If the device folder were lost and became an empty string, the asset path would start at
        // the root of the current drive.
        EXPECT_FALSE(FileExists(root + Narrow(kAssetFile))) << c.tag;
    }
}

TEST_F(Emulator, AWrongRecordSizeIsRefused)
{
    RAPIINIT init = {};
    // A size other than that of the record is refused at once, by the return value. No event is
    // handed out, so a caller must look at the result before it waits.
    init.cbSize = 16;
    EXPECT_EQ(CeRapiInitEx(&init), E_INVALIDARG);
    EXPECT_EQ(init.heRapiInit, nullptr);
}

// Shared by the test and its writing thread. The test creates both handles and sets `stop`; the
// thread does the counting, and the test reads the counts after waiting for the thread to end.
struct Worker {
    HANDLE file;
    HANDLE started;
    volatile LONG stop;
    LONG failed;
    LONG writes;
};

// Writes blocks until the link refuses more than ten of them.
DWORD WINAPI WriteUntilFailing(LPVOID parameter)
{
    Worker *w = static_cast<Worker *>(parameter);
    char block[4096] = {};
    while (!w->stop) {
        DWORD written;
        if (CeWriteFile(w->file, block, sizeof(block), &written, NULL)) {
            ++w->writes;
            SetEvent(w->started);
        } else if (++w->failed > 10) {
            break;
        }
    }
    return 0;
}

// Writes its own file five times over; the exit code says what failed.
DWORD WINAPI WriteRounds(LPVOID parameter)
{
    int n = static_cast<int>(reinterpret_cast<INT_PTR>(parameter));
    std::string path = "\\Windows\\t" + std::to_string(n) + ".bin";
    std::string bytes = PatternBytes(64 * 1024, n);
    for (int round = 0; round < 5; ++round) {
        HANDLE file = CeCreateFile(Wide(path).c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, NULL);
        if (file == INVALID_HANDLE_VALUE) return 1;
        for (size_t at = 0; at < bytes.size(); at += 4096) {
            DWORD written;
            if (!CeWriteFile(file, bytes.data() + at, 4096, &written, NULL)) return 2;
        }
        CeCloseHandle(file);
    }
    return 0;
}

// A worker in the middle of a copy when another thread closes the link.
TEST_F(Emulator, AfterUninitEveryCallFailsAlsoOnAnotherThread)
{
    Connect();
    HANDLE file = Create("\\Windows\\copy.bin", kReadWrite, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The event is manual-reset and starts unsignalled. Waiting for it makes sure that at least
    // one write has gone through before the link is closed.
    Worker worker = {file, CreateEventA(NULL, TRUE, FALSE, NULL), 0, 0, 0};
    HANDLE thread = CreateThread(NULL, 0, WriteUntilFailing, &worker, 0, NULL);
    ASSERT_EQ(WaitForSingleObject(worker.started, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(CeRapiUninit(), S_OK);
    // `stop` is still 0 here, so the thread can only have ended because its writes were refused.
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0) << "the writes must start failing";
    worker.stop = 1;
    CloseHandle(thread);
    EXPECT_GT(worker.writes, 0);
    EXPECT_GT(worker.failed, 10);
    EXPECT_FALSE(CeCloseHandle(file));

    // A new connection does not bring the old handle back.
    RAPIINIT init = {};
    init.cbSize = sizeof(init);
    CeRapiInitEx(&init);
    WaitForSingleObject(init.heRapiInit, 2000);
    DWORD written;
    EXPECT_FALSE(CeWriteFile(file, "x", 1, &written, NULL));
}

TEST_F(Emulator, CallsFromSeveralThreadsAtOnceAreSafe)
{
    // The eight files need 8 * 65536 = 524288 bytes, far below this store size, so a failed write
    // cannot be put down to a full device.
    Connect("store_size = 100000000\n");
    const int kThreads = 8;
    HANDLE threads[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        threads[i] = CreateThread(NULL, 0, WriteRounds, reinterpret_cast<LPVOID>(static_cast<INT_PTR>(i)), 0, NULL);
    }
    ASSERT_EQ(WaitForMultipleObjects(kThreads, threads, TRUE, 60000), WAIT_OBJECT_0);
    for (int i = 0; i < kThreads; ++i) {
        // Not a value WriteRounds returns, so a failure to read the exit code does not pass for
        // success.
        DWORD code = 99;
        GetExitCodeThread(threads[i], &code);
        EXPECT_EQ(code, 0u) << "thread " << i;
        CloseHandle(threads[i]);
        EXPECT_TRUE(SameBytes(ReadBytes(Host("\\Windows\\t" + std::to_string(i) + ".bin")), PatternBytes(64 * 1024, i)));
    }
}

TEST_F(Emulator, EveryCallIsLoggedWithItsArgumentsAndResult)
{
    Connect();
    HANDLE file = Create("\\Windows\\log.txt", kReadWrite, CREATE_NEW);
    DWORD written;
    CeWriteFile(file, "abc", 3, &written, NULL);
    CeCloseHandle(file);
    CeMoveFile(L"\\Windows\\log.txt", L"\\Temp\\log.txt");
    CeDeleteFile(L"\\Temp\\log.txt");
    // Closed here and not left to TearDown, so that the CeRapiUninit entry is in the log when it
    // is read.
    CeRapiUninit();
    std::vector<Call> create = CallsNamed(Log(), "CeCreateFile");
    std::vector<Call> writes = CallsNamed(Log(), "CeWriteFile");
    ASSERT_EQ(create.size(), 1u);
    ASSERT_EQ(writes.size(), 1u);
    // The handle that the create returned cannot be known beforehand, so its text is taken from
    // the log. disposition=1 is CREATE_NEW.
    std::vector<std::string> expected = {
        "CeRapiInitEx => connected",
        "CeCreateFile \\Windows\\log.txt disposition=1 => " + create[0].result,
        "CeWriteFile count=3 => 1",
        "CeCloseHandle => 1",
        "CeMoveFile \\Windows\\log.txt \\Temp\\log.txt => 1",
        "CeDeleteFile \\Temp\\log.txt => 1",
        "CeRapiUninit => 0",
    };
    EXPECT_EQ(CallSequence(Log()), expected);
    // GENERIC_READ (0x80000000) and GENERIC_WRITE (0x40000000) together. The share and attribute
    // values are Create's defaults: FILE_SHARE_READ is 0x1 and FILE_ATTRIBUTE_NORMAL is 0x80.
    EXPECT_EQ(create[0].args["access"], "0xC0000000");
    EXPECT_EQ(create[0].args["share"], "0x1");
    EXPECT_EQ(create[0].args["attributes"], "0x80");
    EXPECT_EQ(writes[0].out["written"], "3");
}

TEST_F(Emulator, LoggedPathsAreWholeUtf8)
{
    Connect();
    struct { const WCHAR *path; const char *logged; } cases[] = {
        {L"\\Temp\\\xD83D\xDE00-pair.txt", "\\Temp\\\xF0\x9F\x98\x80-pair.txt"},
        {L"\\Temp\\\xE9t\xE9", "\\Temp\\\xC3\xA9t\xC3\xA9"},
        {L"\\Temp\\\xD800-lone.txt", "\\Temp\\\\uD800-lone.txt"},
        {L"\\Temp\\x\xD83D", "\\Temp\\x\\uD83D"},
        {L"\\Temp\\\xDE00x", "\\Temp\\\\uDE00x"},
        {L"\\Temp\\a\x01", "\\Temp\\a\\x01"},
    };
    // The files do not exist. A failed delete is logged with its path too, and that is all this
    // test needs.
    for (const auto &c : cases) CeDeleteFile(c.path);
    std::vector<Call> deletes = CallsNamed(Log(), "CeDeleteFile");
    // Has to stop the test on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(deletes.size(), std::size(cases));
    for (size_t i = 0; i < deletes.size(); ++i)
        EXPECT_EQ(deletes[i].args["path"], cases[i].logged) << i;
}

TEST_F(Emulator, TheProviderBesideTheProgramIsTheOneLoaded)
{
    Connect();
    // Finds only a module that is already loaded, so it has to come after Connect. The paths are
    // then compared without regard to case, as Windows file names are.
    HMODULE provider = GetModuleHandleA("rapi.dll");
    ASSERT_TRUE(provider);
    char path[MAX_PATH];
    GetModuleFileNameA(provider, path, MAX_PATH);
    EXPECT_EQ(lstrcmpiA(path, (ProgramFolder() + "rapi.dll").c_str()), 0) << path;
}

}  // namespace
