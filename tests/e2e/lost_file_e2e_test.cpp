// Whole runs that lose the device's own file: a Cancel on a link whose blocks
// take longer than the Transfer dialog waits, and component names that differ
// only in case, which the device takes for one name.
#include "setup_fixture.h"

#include <ctype.h>
#include <winternl.h>

namespace {

const std::string kDevicesOwn = "the device's own file";

// Creates a file under its exact name through Wine's host-path form
// (\??\unix\...), which is not matched against names differing in case, so
// README.TXT can be made beside readme.txt as a case-sensitive share holds them.
bool WriteFileBesideItsCaseTwin(const std::string &path, const std::string &bytes)
{
    typedef LONG (WINAPI *NtCreateFileProc)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                            PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG,
                                            ULONG, ULONG, PVOID, ULONG);
    NtCreateFileProc create = reinterpret_cast<NtCreateFileProc>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtCreateFile")));
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, NULL);
    if (!create || length < 3 || length >= MAX_PATH || toupper(full[0]) != 'Z') return false;
    std::string hostPath = std::string("\\??\\unix") + (full + 2);  // Z:\ is the host's root
    WCHAR wide[MAX_PATH + 16];
    if (!MultiByteToWideChar(CP_ACP, 0, hostPath.c_str(), -1, wide, MAX_PATH + 16)) return false;
    UNICODE_STRING name;
    name.Buffer = wide;
    name.Length = static_cast<USHORT>(lstrlenW(wide) * sizeof(WCHAR));
    name.MaximumLength = static_cast<USHORT>(name.Length + sizeof(WCHAR));
    OBJECT_ATTRIBUTES attributes = {};
    attributes.Length = sizeof(attributes);
    attributes.ObjectName = &name;  // no OBJ_CASE_INSENSITIVE
    IO_STATUS_BLOCK status = {};
    HANDLE file = NULL;
    const ULONG kCreateNew = 2;                                // FILE_CREATE
    const ULONG kPlainSynchronousFile = 0x40 | 0x20;           // non-directory, synchronous
    if (create(&file, GENERIC_WRITE | SYNCHRONIZE, &attributes, &status, NULL,
               FILE_ATTRIBUTE_NORMAL, 0, kCreateNew, kPlainSynchronousFile, NULL, 0) != 0)
        return false;
    DWORD written = 0;
    BOOL wrote = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL);
    CloseHandle(file);
    return wrote && written == bytes.size();
}

class LostOwnFile : public SetupTest {
protected:
    HWND OkToTransfer()
    {
        HWND options = StartReady();
        if (!options) return NULL;
        Press(options, IDOK);
        return WaitForRunWindow(&run_, kTransferCaption);
    }
    bool OwnFileWhole(const std::string &name)
    {
        return OnDevice("\\Windows\\" + name) == kDevicesOwn ||
               OnDevice("\\Temp\\" + name) == kDevicesOwn;
    }
};

// 600 bytes a second: each 4096-byte block takes about seven seconds, yet every
// call answers well inside the ten seconds the setup gives a device elsewhere.
// Cancel must wait for the block in flight and put the device's file back.
TEST_F(LostOwnFile, CancelOnALinkOfSevenSecondBlocksStillUndoesTheFile)
{
    Device("bandwidth = 600\n");
    WriteBytes(device_ + "\\Windows\\big.bin", kDevicesOwn);
    Component("big.bin", PatternBytes(3 * 4096, 7));
    HWND transfer = OkToTransfer();
    ASSERT_TRUE(transfer);
    // The To field shows the file once the old one is aside and the new one created.
    ASSERT_TRUE(WaitUntil([&] {
        return ControlText(transfer, IDC_TO_FIELD).find("big.bin") != std::string::npos;
    }, 30000));
    Press(transfer, IDCANCEL);
    EXPECT_EQ(WaitForExit(&run_, 60000), 0u);
    EXPECT_FALSE(Saw("Warning"));
    EXPECT_EQ(OnDevice("\\Windows\\big.bin"), kDevicesOwn);
    std::vector<Call> moves = CallsNamed(ReadCallLog(device_), "CeMoveFile");
    ASSERT_EQ(moves.size(), 2u) << "the old file was moved aside but never back";
    EXPECT_EQ(moves[1].args["from"], "\\Temp\\big.bin");
    EXPECT_EQ(moves[1].result, "1");
}

// The second of two names equal but for case must not delete the backup the
// first made: the device's readme.txt stays whole at its path or in \Temp.
TEST_F(LostOwnFile, NamesThatDifferOnlyInCaseKeepTheDevicesFile)
{
    Device("");
    WriteBytes(device_ + "\\Windows\\readme.txt", kDevicesOwn);
    Component("readme.txt", "new, lower case");
    ASSERT_TRUE(WriteFileBesideItsCaseTwin(tree_ + "\\English\\Serial\\README.TXT",
                                           "NEW, UPPER CASE"));
    HWND options = StartReady();
    ASSERT_TRUE(options);
    Press(options, IDOK);
    // A name the setup refuses is reported before the final warning.
    ASSERT_TRUE(WaitUntil([&] {
        return FindRunWindow(&run_, "Error") || FindRunWindow(&run_, "Warning");
    }, 60000));
    MessageBoxSeen report;
    if (WaitForMessageBox(&run_, "Error", &report, 0)) {
        ASSERT_TRUE(AnswerMessageBox(report));
    }
    ExpectFinalWarningAndExit();
    EXPECT_TRUE(OwnFileWhole("readme.txt"))
        << "\\Windows: " << OnDevice("\\Windows\\readme.txt")
        << ", \\Temp: " << OnDevice("\\Temp\\readme.txt");
}

}  // namespace
