// The real setup.exe on the wire: the wire provider beside it (bin\wire), the
// real link manager pspc-link.exe holding the device's link and relaying its
// sessions, and pspc-device.exe as the device, all on ports of the test's own
// on 127.0.0.1. Each run ends as the same run in process would, or as the
// user must be told; the device is left as the user left it, or with nothing lost.
#include "tests/e2e/setup_fixture.h"

#include "wire_fixture.h"

#include "platform/device_contract.h"
#include "transfer/journal_record.h"
#include "tests/support/link_process.h"

#include <vector>

namespace {

const char *const kCannotConnect = TextOf(IDS_CANNOT_CONNECT);
const char *const kNotEnough = TextOf(IDS_STORAGE_NOT_ENOUGH);

// The names of the files below a device folder's \Windows and \Temp with their
// contents, but the asset file the device's own tool writes.
std::map<std::string, std::string> DeviceFiles(const std::string &device)
{
    std::map<std::string, std::string> files;
    for (const char *folder : {"\\Windows\\", "\\Temp\\"}) {
        WIN32_FIND_DATAA entry;
        HANDLE search = FindFirstFileA((device + folder + "*").c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE) continue;
        do {
            std::string name = std::string(folder) + entry.cFileName;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            if (name == "\\Windows\\vdxAssetData.dat") continue;
            files[name] = ReadBytes(device + name);
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    return files;
}

class WireSetup : public SetupTest {
protected:
    // The test's ports: the link manager's device port on `base`, the device's
    // RAPI port on base + 1, the relay on base + 2.
    void Cradle(WORD base, const std::string &profile, bool deviceNow = true)
    {
        base = FreePortsFor(base);
        base_ = base;
        Device(profile);
        profile_ = FreshTestFolder("profile");
        SetEnvironmentVariableA("USERPROFILE", profile_.c_str());
        SetEnvironmentVariableA("PSPC_LINK_FILE", NULL);
        ASSERT_TRUE(StartLink(&link_, profile_,
                              {"--port", std::to_string(base), "--rapi-port", std::to_string(base + 1),
                               "--relay-port", std::to_string(base + 2), "--ping-interval", "1000"}))
            << OutputOf(&link_);
        if (deviceNow) PlugDevice();
    }
    void PlugDevice()
    {
        ASSERT_TRUE(StartDevice(&deviceProcess_, device_, base_ + 1, base_));
    }
    void TearDown() override
    {
        SetupTest::TearDown();
        EndLink(&link_);
        StopDevice(&deviceProcess_);
    }
    static std::string WireSetupExe() { return ProgramFolder() + "wire\\setup.exe"; }
    HWND StartWireReady(DWORD readyMs = 30000)
    {
        HWND dialog = StartOptions(WireSetupExe());
        if (dialog && !WaitReady(dialog, readyMs)) ADD_FAILURE() << "the probe never enabled the dialog";
        return dialog;
    }
    // Once the link manager knows the device: start, wait for the probe, OK.
    void AcceptThroughTheWire()
    {
        ASSERT_TRUE(WaitForLinkFile(&link_, true, 30000)) << "the link manager never knew the device";
        HWND options = StartWireReady();
        ASSERT_TRUE(options);
        Press(options, IDOK);
    }
    // Cancel, once the Transfer dialog shows the file it copies.
    void CancelWhileCopying()
    {
        HWND transfer = WaitForRunWindow(&run_, kTransferCaption);
        ASSERT_TRUE(transfer);
        ASSERT_TRUE(WaitUntil([&] { return !ControlText(transfer, IDC_TO_FIELD).empty(); }, 20000));
        Press(transfer, IDCANCEL);
    }
    // Answers every box the run shows until it ends; the captions answered.
    DWORD AnswerBoxesUntilExit(DWORD timeoutMs = 90000)
    {
        DWORD start = GetTickCount();
        while (GetTickCount() - start < timeoutMs) {
            for (const char *caption : {kErrorCaption, kWarningCaption}) {
                HWND box = FindRunWindow(&run_, caption);
                if (box) {
                    boxTexts_.push_back(ControlText(box, 0xFFFF));
                    PostMessageA(box, WM_COMMAND, IDOK, 0);
                    WaitUntil([&] { return !IsWindow(box) || !IsWindowVisible(box); }, 10000);
                }
            }
            if (WaitForSingleObject(run_.process, 50) == WAIT_OBJECT_0) {
                DWORD code = STILL_ACTIVE;
                GetExitCodeProcess(run_.process, &code);
                return code;
            }
        }
        return STILL_ACTIVE;
    }
    // The call log's line for the device call a fault key numbers `call`.
    const Call *CallNumbered(const std::vector<Call> &calls, DWORD call)
    {
        return call < calls.size() ? &calls[call] : NULL;
    }

    WORD base_ = 0;
    std::string profile_;
    LinkProcess link_ = {};
    DeviceProcess deviceProcess_;
    std::vector<std::string> boxTexts_;
};

TEST_F(WireSetup, AWholeInstallationMatchesTheSameRunInProcess)
{
    // One file replaced (with its backup), one empty, one of a block, one of a block and a byte.
    std::vector<std::pair<std::string, std::string>> files = {
        {"empty.bin", ""}, {"block.bin", PatternBytes(4096, 1)},
        {"block1.bin", PatternBytes(4097, 2)}, {"old.txt", "new content"}};
    for (const auto &f : files) Component(f.first, f.second);
    Cradle(27300, "");
    WriteBytes(device_ + "\\Windows\\old.txt", "content of the device");
    AcceptThroughTheWire();
    if (HasFatalFailure()) return;
    ExpectFinalWarningAndExit();
    EXPECT_FALSE(Saw(kErrorCaption));
    for (const auto &f : files)
        EXPECT_TRUE(SameBytes(OnDevice("\\Windows\\" + f.first), f.second)) << f.first;
    EXPECT_EQ(OnDevice("\\Temp\\old.txt"), "content of the device");
    ASSERT_TRUE(WaitForSessionEnd(device_));
    std::vector<std::string> wire = CallSequence(ReadCallLog(device_));

    // The same run in process, on a device of its own.
    std::string wireDevice = device_;
    device_ = FreshTestFolder("local");
    Device("");
    WriteBytes(device_ + "\\Windows\\old.txt", "content of the device");
    ExpectWholeRun();
    EXPECT_EQ(wire, CallSequence(ReadCallLog(device_)));
    EXPECT_EQ(DeviceFiles(wireDevice), DeviceFiles(device_));
    EXPECT_GE(wire.size(), 20u);
}

// The device's RAPI port answers the password in two bytes or in one: the
// link manager takes either.
TEST_F(WireSetup, ALockedDeviceConnectsWithTheRightPassword)
{
    Component("a.txt", "locked but known");
    for (int replyBytes : {2, 1}) {
        SCOPED_TRACE(replyBytes);
        device_ = FreshTestFolder("device" + std::to_string(replyBytes));
        Cradle(static_cast<WORD>(replyBytes == 2 ? 27310 : 27390),
               "password = secret\npassword_key = 33\npassword_reply_bytes = " + std::to_string(replyBytes) + "\n");
        ASSERT_TRUE(TypePasswordWhenAsked(&link_, "secret"));
        AcceptThroughTheWire();
        if (HasFatalFailure()) return;
        ExpectFinalWarningAndExit();
        EXPECT_EQ(OnDevice("\\Windows\\a.txt"), "locked but known");
        ASSERT_TRUE(WaitForSessionEnd(device_));
        EndLink(&link_);
        StopDevice(&deviceProcess_);
        KillIfRunning(&run_);
    }
}

// A wrong password is said and asked again on the same link; the right one
// then unlocks the device and setup.exe installs onto it.
TEST_F(WireSetup, AWrongPasswordIsAskedAgainAndTheRightOneConnects)
{
    Component("a.txt", "second try");
    Cradle(27320, "password = secret\n");
    ASSERT_TRUE(TypePasswordWhenAsked(&link_, "guess"));
    ASSERT_TRUE(WaitForOutput(&link_, "Wrong password.", 30000));
    ASSERT_TRUE(TypePasswordWhenAsked(&link_, "secret", 2));
    AcceptThroughTheWire();
    if (HasFatalFailure()) return;
    ExpectFinalWarningAndExit();
    EXPECT_EQ(OnDevice("\\Windows\\a.txt"), "second try");
}

// Wrong passwords until the device goes: the device is never offered to
// setup.exe, which says it cannot connect, and nothing reaches the device.
TEST_F(WireSetup, WrongPasswordsUntilTheDeviceGoesCannotConnect)
{
    Component("a.txt", "never sent");
    Cradle(27510, "password = secret\n");
    ASSERT_TRUE(TypePasswordWhenAsked(&link_, "guess"));
    ASSERT_TRUE(TypePasswordWhenAsked(&link_, "guess again", 2));
    ASSERT_TRUE(WaitUntil([&] { return TimesSaid(&link_, "Wrong password.") >= 2; }, 30000));
    HWND options = StartOptions(WireSetupExe());
    ASSERT_TRUE(options);
    StopDevice(&deviceProcess_);
    EXPECT_TRUE(WaitForOutput(&link_, "closed its link after the wrong password", 30000));
    MessageBoxSeen box;
    ASSERT_TRUE(WaitForMessageBox(&run_, kErrorCaption, &box, 40000));
    EXPECT_EQ(box.text, kCannotConnect);
    ASSERT_TRUE(AnswerMessageBox(box));
    EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitNoDevice));
    EXPECT_FALSE(LinkFileExists(&link_));
    EXPECT_FALSE(ExistsOnDevice("\\Windows\\a.txt"));
    EXPECT_TRUE(CallsNamed(ReadCallLog(device_), "CeCreateFile").empty()) << "a session was served";
}

TEST_F(WireSetup, ADeviceCradledDuringTheConnectionWaitConnects)
{
    Component("late.txt", "cradled late");
    Cradle(27330, "", false);
    HWND options = StartOptions(WireSetupExe());
    ASSERT_TRUE(options);
    EXPECT_FALSE(LinkFileExists(&link_));
    PlugDevice();
    ASSERT_TRUE(WaitReady(options, 30000));
    Press(options, IDOK);
    ExpectFinalWarningAndExit();
    EXPECT_EQ(OnDevice("\\Windows\\late.txt"), "cradled late");
}

// Calls of a run that replaces one file, as the fault keys number them (the
// log's line k + 1): 1 to 6 the probe (start the tool; open, size and read the
// asset file; the store for the figures; close), 7 the store at OK, then the
// worker's: the journal's opening, the device's own big.bin looked at (read
// whole) and \Temp\big.bin found free, the journal written, the move to
// \Temp, the create, and the blocks.
const DWORD kAssetReadCall = 4;
const DWORD kFiguresStoreCall = 5;
const char kDevicesOwnBigBin[] = "the device's own big.bin";
const DWORD kSecondWriteCall =
    kFirstCopyCall - 1 + JournalOpeningCalls() +
    CallsBeforeTheBlocks({BeforeCopy::kDevicesOwn, sizeof(kDevicesOwnBigBin) - 1, false, 0, 0}) + 2;

const std::string kIncompleteBigBin = FilledText(IDS_COPY_INCOMPLETE, {"\\Windows\\big.bin"});

// The device closes the connection with a replaced file cut short: the user
// is told not to reset it, and the run after it, once the device is back,
// completes the file and keeps the device's own in \Temp.
TEST_F(WireSetup, ADroppedConnectionMidCopyLosesNothing)
{
    std::string bytes = PatternBytes(3 * 4096, 9);
    Component("big.bin", bytes);
    Cradle(27340, "wire_close_at_call = " + std::to_string(kSecondWriteCall) + "\n");
    WriteBytes(device_ + "\\Windows\\big.bin", kDevicesOwnBigBin);
    AcceptThroughTheWire();
    if (HasFatalFailure()) return;
    EXPECT_EQ(AnswerBoxesUntilExit(), ExitCode(kExitFilesFailed));
    EXPECT_EQ(boxTexts_, (std::vector<std::string>{FailedFilesReport(1), kIncompleteBigBin}));
    ASSERT_TRUE(WaitForSessionEnd(device_));
    std::vector<Call> calls = ReadCallLog(device_);
    ASSERT_GE(calls.size(), 3u);
    // The connection closed at the second block: the last call served was the first.
    EXPECT_EQ(calls[calls.size() - 2].name, "CeWriteFile");
    EXPECT_EQ(WritesTo(calls, "\\Windows\\big.bin"), std::vector<std::string>{"4096"});
    EXPECT_EQ(WritesTo(calls, Narrow(kJournalPath)).size(), 1u) << "the move and the copy's beginning";
    EXPECT_EQ(OnDevice("\\Windows\\big.bin"), bytes.substr(0, 4096));
    EXPECT_EQ(OnDevice("\\Temp\\big.bin"), kDevicesOwnBigBin);

    // The user cradles the device again and runs setup again.
    StopDevice(&deviceProcess_);
    WriteProfile(device_, "");
    DeleteFileA((device_ + Narrow(kLogFile)).c_str());
    PlugDevice();
    AcceptThroughTheWire();
    if (HasFatalFailure()) return;
    ExpectFinalWarningAndExit();
    EXPECT_FALSE(Saw(kErrorCaption));
    EXPECT_TRUE(SameBytes(OnDevice("\\Windows\\big.bin"), bytes));
    EXPECT_EQ(OnDevice("\\Temp\\big.bin"), kDevicesOwnBigBin);
    ASSERT_TRUE(WaitForSessionEnd(device_));
    calls = ReadCallLog(device_);
    EXPECT_TRUE(CallsNamed(calls, "CeMoveFile").empty() && CallsNamed(calls, "CeDeleteFile").empty())
        << "the backup path was touched";
}

TEST_F(WireSetup, AStalledDeviceEndsTheRunWithinTheSetupsWatches)
{
    Component("a.txt", "never sent");
    Cradle(27350, "wire_stall_at_call = " + std::to_string(kAssetReadCall) + "\n");
    WriteBytes(device_ + "\\Windows\\keep.txt", "the user's file");
    std::map<std::string, std::string> before = DeviceFiles(device_);
    ASSERT_TRUE(WaitForLinkFile(&link_, true, 30000));
    ASSERT_TRUE(StartOptions(WireSetupExe()));
    MessageBoxSeen box;
    ASSERT_TRUE(WaitForMessageBox(&run_, kErrorCaption, &box, 40000));
    EXPECT_EQ(box.text, kCannotConnect);
    ASSERT_TRUE(AnswerMessageBox(box));
    EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitNoDevice));
    EXPECT_EQ(DeviceFiles(device_), before);
}

// A device that stops answering mid-copy: Cancel ends the dialog once no call
// has come back for the watch's time, the session is closed under the call
// still waiting on it, and the run ends; the device's own file is in \Temp.
TEST_F(WireSetup, CancelOnAStalledCopyEndsTheRunAndLosesNothing)
{
    Component("big.bin", PatternBytes(3 * 4096, 6));
    Cradle(27480, "wire_stall_at_call = " + std::to_string(kSecondWriteCall) + "\n");
    WriteBytes(device_ + "\\Windows\\big.bin", kDevicesOwnBigBin);
    AcceptThroughTheWire();
    if (HasFatalFailure()) return;
    CancelWhileCopying();
    if (HasFatalFailure()) return;
    EXPECT_EQ(AnswerBoxesUntilExit(), ExitCode(kExitFilesFailed));
    EXPECT_EQ(boxTexts_, std::vector<std::string>{kIncompleteBigBin}) << "the file in flight is cut short";
    ASSERT_TRUE(WaitForSessionEnd(device_));
    std::vector<Call> calls = ReadCallLog(device_);
    EXPECT_EQ(WritesTo(calls, "\\Windows\\big.bin"), std::vector<std::string>{"4096"});
    EXPECT_EQ(WritesTo(calls, Narrow(kJournalPath)).size(), 1u) << "the move and the copy's beginning";
    EXPECT_EQ(OnDevice("\\Temp\\big.bin"), kDevicesOwnBigBin);
}

// The link manager, or the device itself, ended while a file is copied: the
// run ends by itself, within the setup's watches, and each of the device's own
// files is whole at its path or in \Temp.
struct EndedMidCopy {
    const char *what;
    bool linkManager;   // else the device
    WORD base;
};

class WireEnded : public WireSetup, public testing::WithParamInterface<EndedMidCopy> {};

TEST_P(WireEnded, TheRunEndsAndLosesNothing)
{
    const EndedMidCopy &c = GetParam();
    std::vector<std::string> names = {"one.bin", "two.bin", "three.bin"};
    for (size_t i = 0; i < names.size(); ++i) Component(names[i], PatternBytes(60000, 40 + i));
    Cradle(c.base, "bandwidth = 60000\n");
    for (const std::string &name : names) WriteBytes(device_ + "\\Windows\\" + name, "old " + name);
    AcceptThroughTheWire();
    if (HasFatalFailure()) return;
    HWND transfer = WaitForRunWindow(&run_, kTransferCaption);
    ASSERT_TRUE(transfer);
    ASSERT_TRUE(WaitUntil([&] { return !ControlText(transfer, IDC_TO_FIELD).empty(); }, 20000));
    if (c.linkManager)
        TerminateProcess(link_.process.hProcess, 1);
    else
        StopDevice(&deviceProcess_);
    EXPECT_EQ(AnswerBoxesUntilExit(), ExitCode(kExitFilesFailed)) << c.what;
    bool cutShort = false;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string atPath = OnDevice("\\Windows\\" + names[i]);
        std::string inTemp = ExistsOnDevice("\\Temp\\" + names[i]) ? OnDevice("\\Temp\\" + names[i]) : "";
        bool whole = atPath == PatternBytes(60000, 40 + i), old = atPath == "old " + names[i];
        EXPECT_TRUE(whole || old || inTemp == "old " + names[i])
            << c.what << ", " << names[i] << ": " << atPath.size() << " bytes at its path, " << inTemp.size()
            << " in \\Temp";
        cutShort = cutShort || (!whole && !old);
    }
    for (const std::string &text : boxTexts_)
        EXPECT_FALSE(cutShort && text == kPressReset) << c.what << ": told to press RESET over a cut-short file";
}

const EndedMidCopy kEndedCases[] = {
    {"the link manager ended", true, 27490}, {"the device ended", false, 27500},
};
INSTANTIATE_TEST_SUITE_P(EachEnd, WireEnded, testing::ValuesIn(kEndedCases));

TEST_F(WireSetup, CancelMidCopyPutsTheOldFileBack)
{
    std::vector<std::string> names = {"one.bin", "two.bin", "three.bin"};
    for (size_t i = 0; i < names.size(); ++i) Component(names[i], PatternBytes(60000, 20 + i));
    Cradle(27360, "bandwidth = 60000\n");
    for (const std::string &name : names) WriteBytes(device_ + "\\Windows\\" + name, "old " + name);
    AcceptThroughTheWire();
    if (HasFatalFailure()) return;
    CancelWhileCopying();
    if (HasFatalFailure()) return;
    EXPECT_EQ(AnswerBoxesUntilExit(), ExitCode(kExitCancelled));
    int copied = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string onDevice = OnDevice("\\Windows\\" + names[i]);
        bool whole = onDevice == PatternBytes(60000, 20 + i);
        EXPECT_TRUE(whole || onDevice == "old " + names[i]) << names[i] << ": " << onDevice.size() << " bytes";
        if (whole) {
            ++copied;
        } else {
            EXPECT_FALSE(ExistsOnDevice("\\Temp\\" + names[i])) << "the backup went back";
        }
    }
    EXPECT_LT(copied, 3) << "Cancel stopped the copy";
    // Some files new and others old: the user is told to finish or restore
    // before RESET; with every file as it was, the run ends quietly.
    EXPECT_EQ(boxTexts_, copied ? std::vector<std::string>{CancelledMidwayWarning()} : std::vector<std::string>{});
}

TEST_F(WireSetup, AFullStoreIsToldAtOk)
{
    Component("big.bin", PatternBytes(40000, 3));
    Cradle(27370, "store_size = 20000\n");
    HWND options = StartWireReady();
    ASSERT_TRUE(options);
    Press(options, IDOK);
    MessageBoxSeen box;
    ASSERT_TRUE(WaitForMessageBox(&run_, kErrorCaption, &box));
    EXPECT_EQ(box.text, kNotEnough);
    ASSERT_TRUE(AnswerMessageBox(box));
    Press(options, IDCANCEL);
    EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitNoRoomOrComponent));
    EXPECT_FALSE(ExistsOnDevice("\\Windows\\big.bin"));
}

TEST_F(WireSetup, AStoreThatFillsMidCopyPutsTheOldFileBack)
{
    Component("big.bin", PatternBytes(3 * 4096, 4));
    // The device's own activity takes its store as the first block arrives.
    Cradle(27380, "store_size = 1000000\nfill_after_calls = " + std::to_string(kSecondWriteCall - 2) +
                      "\nfill_bytes = 990000\n");
    WriteBytes(device_ + "\\Windows\\big.bin", kDevicesOwnBigBin);
    AcceptThroughTheWire();
    if (HasFatalFailure()) return;
    MessageBoxSeen report;
    ASSERT_TRUE(WaitForMessageBox(&run_, kErrorCaption, &report, 60000));
    EXPECT_EQ(report.text, FailedFilesReport(1));
    ASSERT_TRUE(AnswerMessageBox(report));
    ExpectFinalWarningAndExit(kExitFilesFailed);
    EXPECT_EQ(OnDevice("\\Windows\\big.bin"), kDevicesOwnBigBin);
    EXPECT_FALSE(ExistsOnDevice("\\Temp\\big.bin"));
    bool full = false;
    for (Call &write : CallsNamed(ReadCallLog(device_), "CeWriteFile"))
        full = full || write.out["err"] == std::to_string(ERROR_DISK_FULL);
    EXPECT_TRUE(full) << "no write met the full store";
}

// Each lie answers a call of the probe; the run ends as on a lost link and the
// device is as the user left it.
struct LyingCase {
    const char *lie;
    DWORD call;
    WORD base;
    const char *nextCall;   // what reaches the device after the lie
};
void PrintTo(const LyingCase &c, std::ostream *out) { *out << c.lie << "_at_" << c.call; }

class WireLies : public WireSetup, public testing::WithParamInterface<LyingCase> {};

TEST_P(WireLies, TheRunEndsAndTheDeviceIsAsTheUserLeftIt)
{
    const LyingCase &c = GetParam();
    Component("a.txt", "never sent");
    Cradle(c.base, std::string("wire_lie = ") + c.lie + "\nwire_lie_at_call = " + std::to_string(c.call) + "\n");
    WriteBytes(device_ + "\\Windows\\keep.txt", "the user's file");
    std::map<std::string, std::string> before = DeviceFiles(device_);
    ASSERT_TRUE(WaitForLinkFile(&link_, true, 30000));
    HWND options = StartOptions(WireSetupExe());
    ASSERT_TRUE(options);
    if (c.call == kFiguresStoreCall) {
        // The figures show nothing free; OK asks again on a closed session
        // and is refused as a link problem; the user cancels.
        ASSERT_TRUE(WaitReady(options, 30000));
        EXPECT_EQ(ControlText(options, IDC_MEMORY_AVAILABLE), "0");
        Press(options, IDOK);
        MessageBoxSeen box;
        ASSERT_TRUE(WaitForMessageBox(&run_, kErrorCaption, &box));
        EXPECT_EQ(box.text, kCannotConnect);
        ASSERT_TRUE(AnswerMessageBox(box));
        Press(options, IDCANCEL);
    }
    EXPECT_EQ(AnswerBoxesUntilExit(), ExitCode(kExitNoDevice));
    EXPECT_FALSE(Saw(kWarningCaption)) << "a lie never reaches the transfer";
    EXPECT_EQ(DeviceFiles(device_), before);
    ASSERT_TRUE(WaitForSessionEnd(device_));
    std::vector<Call> calls = ReadCallLog(device_);
    const Call *lied = CallNumbered(calls, c.call);
    ASSERT_TRUE(lied);
    EXPECT_EQ(lied->name, c.call == kAssetReadCall ? "CeReadFile" : "CeGetStoreInformation");
    // A lie closes the session: nothing after it reaches the device. A
    // RAPI-level failure leaves it open for the probe to close the file.
    ASSERT_GT(calls.size(), c.call + 1);
    EXPECT_EQ(calls[c.call + 1].name, c.nextCall);
}

const char kEnd[] = "CeRapiUninit";
const LyingCase kLyingCases[] = {
    {"huge_length", kAssetReadCall, 27400, kEnd}, {"cut_short", kAssetReadCall, 27410, kEnd},
    {"more_bytes", kAssetReadCall, 27420, kEnd}, {"count_above", kAssetReadCall, 27430, kEnd},
    {"garbage", kAssetReadCall, 27440, kEnd}, {"opt_size", kFiguresStoreCall, 27450, kEnd},
    {"garbage", kFiguresStoreCall, 27460, kEnd}, {"hresult", kAssetReadCall, 27470, "CeCloseHandle"},
};
INSTANTIATE_TEST_SUITE_P(EachLie, WireLies, testing::ValuesIn(kLyingCases));


// ---- The device's history through the wire -------------------------------------

// The call a fault key numbers for the `nth` block written to the file
// created at `path`, in a log; 0 where there is none.
DWORD BlockWriteOf(const std::vector<Call> &calls, const std::string &path, int nth)
{
    std::string handle;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name == "CeCreateFile" && calls[i].args.count("path") && calls[i].args.at("path") == path)
            handle = calls[i].result;
        else if (!handle.empty() && calls[i].name == "CeWriteFile" && calls[i].args.at("handle") == handle &&
                 --nth == 0)
            return static_cast<DWORD>(i);
    }
    return 0;
}

// Copies a device folder's \Windows and \Temp into a fresh one.
std::string CopyOfDevice(const std::string &device)
{
    std::string copy = FreshTestFolder("copy");
    MakeDevice(copy, "");
    for (const auto &file : DeviceFiles(device)) WriteBytes(copy + file.first, file.second);
    return copy;
}

// v1 installed whole, then v2 with the connection closed in the middle of a
// file, then the honest v2 run, then setup /restore: the device's own file is
// in \Temp throughout, the cut is named, and the restore leaves the device as
// it was before the first install.
TEST_F(WireSetup, AnUpgradeCutMidFileThenTheHonestRunAndARestoreLoseNothing)
{
    const std::string own = "the device's own big.bin";
    Cradle(27520, "");
    WriteBytes(device_ + "\\Windows\\big.bin", own);
    Component("big.bin", PatternBytes(3 * 4096, 1));
    Component("added.txt", "v1 adds this");
    AcceptThroughTheWire();
    if (HasFatalFailure()) return;
    EXPECT_EQ(AnswerBoxesUntilExit(), ExitCode(kExitInstalled));
    EXPECT_EQ(boxTexts_, std::vector<std::string>{kPressReset});
    ASSERT_TRUE(WaitForSessionEnd(device_));

    // Where v2's second block goes in an honest run, found on a copy of the device.
    FreshTestFolder("tree");
    const std::string v2 = PatternBytes(3 * 4096, 2);
    Component("big.bin", v2);
    Component("added.txt", "v2 adds this");
    std::string real = device_;
    StopDevice(&deviceProcess_);
    device_ = CopyOfDevice(real);
    PlugDevice();
    boxTexts_.clear();
    AcceptThroughTheWire();
    if (HasFatalFailure()) return;
    EXPECT_EQ(AnswerBoxesUntilExit(), ExitCode(kExitInstalled));
    ASSERT_TRUE(WaitForSessionEnd(device_));
    std::vector<Call> honest = ReadCallLog(device_);
    DWORD cut = BlockWriteOf(honest, "\\Windows\\big.bin", 2);
    ASSERT_GT(cut, 0u);
    StopDevice(&deviceProcess_);

    // The upgrade cut there: the user is told not to reset.
    device_ = real;
    WriteProfile(device_, "wire_close_at_call = " + std::to_string(cut) + "\n");
    DeleteFileA((device_ + Narrow(kLogFile)).c_str());
    PlugDevice();
    boxTexts_.clear();
    AcceptThroughTheWire();
    if (HasFatalFailure()) return;
    EXPECT_EQ(AnswerBoxesUntilExit(), ExitCode(kExitFilesFailed));
    ASSERT_FALSE(boxTexts_.empty());
    EXPECT_EQ(boxTexts_.back(), kIncompleteBigBin);
    EXPECT_EQ(OnDevice("\\Temp\\big.bin"), own) << "the device's own file stays in \\Temp";
    ASSERT_TRUE(WaitForSessionEnd(device_));

    // The honest run finishes the upgrade.
    StopDevice(&deviceProcess_);
    WriteProfile(device_, "");
    PlugDevice();
    boxTexts_.clear();
    AcceptThroughTheWire();
    if (HasFatalFailure()) return;
    EXPECT_EQ(AnswerBoxesUntilExit(), ExitCode(kExitInstalled));
    EXPECT_EQ(boxTexts_, std::vector<std::string>{kPressReset});
    EXPECT_TRUE(SameBytes(OnDevice("\\Windows\\big.bin"), v2));
    EXPECT_EQ(OnDevice("\\Windows\\added.txt"), "v2 adds this");
    EXPECT_EQ(OnDevice("\\Temp\\big.bin"), own);
    EXPECT_FALSE(ExistsOnDevice("\\Windows\\big.bin.vdxold"));
    ASSERT_TRUE(WaitForSessionEnd(device_));

    // setup /restore: the device as before the first install.
    ASSERT_TRUE(StartSetup(&run_, tree_, device_, WireSetupExe(), "/restore"));
    MessageBoxSeen question;
    ASSERT_TRUE(WaitForMessageBox(&run_, kWarningCaption, &question, 60000));
    EXPECT_EQ(question.text, TextOf(IDS_RESTORE_QUESTION));
    PostMessageA(question.box, WM_COMMAND, IDYES, 0);
    // Until it has taken the answer, the question would be read as a box of its own.
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(question.box); }, 10000));
    boxTexts_.clear();
    EXPECT_EQ(AnswerBoxesUntilExit(), ExitCode(kExitInstalled));
    EXPECT_EQ(boxTexts_, std::vector<std::string>{kPressReset});
    std::map<std::string, std::string> after = DeviceFiles(device_);
    EXPECT_EQ(after, (std::map<std::string, std::string>{{"\\Windows\\big.bin", own}}));
}

}  // namespace
