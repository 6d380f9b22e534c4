// setup.exe /restore as a user runs it: started like a run, it identifies the
// device, asks, and puts the device back as it was before the first install.
#include "setup_fixture.h"

#include <vector>

namespace {

const char kRestoreQuestion[] = "Put back the files setup replaced on PsPC and remove the files it added?";
const char kNoRecord[] = "Setup has no record of an installation on PsPC. Nothing was changed.";
const char kJournal[] = "\\Temp\\vdxSetup.dat";

class Restore : public SetupTest {
protected:
    // The device's own serial.dll, and a component that replaces it and adds serialui.dll.
    void InstallOnce(const std::string &version)
    {
        Component("serial.dll", PatternBytes(40960, 7) + version);
        Component("serialui.dll", "the component's serialui.dll " + version);
        ExpectWholeRun();
    }
    // Starts setup.exe /restore and waits for its question, which comes
    // once the device is identified; the Setup Options dialog has gone by then.
    bool StartRestore(MessageBoxSeen *question)
    {
        if (!StartSetup(&run_, tree_, device_, "", "/restore")) return false;
        return WaitForMessageBox(&run_, "Warning", question);
    }
    // setup /restore answered Yes, then each message it shows answered in
    // turn until it ends: their texts, and its exit code.
    std::vector<std::string> RestoreAnsweringYes(DWORD *exitCode)
    {
        std::vector<std::string> texts;
        MessageBoxSeen box;
        if (!StartRestore(&box)) {
            ADD_FAILURE() << "no question";
            return texts;
        }
        Answer(box, IDYES);
        for (;;) {
            bool shown = false;
            WaitUntil([&] {
                return (shown = WaitForMessageBox(&run_, "Warning", &box, 0)) ||
                       WaitForSingleObject(run_.process, 0) == WAIT_OBJECT_0;
            }, kAppearMs);
            if (!shown) break;
            texts.push_back(box.text);
            AnswerMessageBox(box);
        }
        *exitCode = WaitForExit(&run_);
        return texts;
    }
    void Answer(const MessageBoxSeen &box, int button)
    {
        PostMessageA(box.box, WM_COMMAND, button, 0);
        EXPECT_TRUE(WaitUntil([&] { return !IsWindow(box.box); }, 10000));
    }

    const std::string own_ = "the device's own serial.dll";
};

TEST_F(Restore, AfterAnUpgradeYesPutsTheDeviceBackAsBeforeTheFirstInstall)
{
    Device("");
    WriteBytes(device_ + "\\Windows\\serial.dll", own_);
    InstallOnce("v1");
    // Another release over the first: the device's own file stays in \Temp.
    FreshTestFolder("tree");
    InstallOnce("v2");
    EXPECT_EQ(OnDevice("\\Temp\\serial.dll"), own_);

    // A slow link, so that the Transfer dialog is there to be seen.
    WriteProfile(device_, "latency_ms = 200\n");
    MessageBoxSeen question;
    ASSERT_TRUE(StartRestore(&question));
    EXPECT_EQ(question.text, kRestoreQuestion);
    EXPECT_FALSE(FindRunWindow(&run_, kOptionsCaption)) << "the Setup Options dialog is still up";
    Answer(question, IDYES);
    EXPECT_TRUE(WaitForRunWindow(&run_, kTransferCaption, 20000)) << "no Transfer dialog";
    MessageBoxSeen reset;
    ASSERT_TRUE(WaitForMessageBox(&run_, "Warning", &reset));
    EXPECT_EQ(reset.text, kPressReset);
    EXPECT_TRUE(Saw(kTransferCaption));
    AnswerMessageBox(reset);
    EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitInstalled));

    EXPECT_EQ(OnDevice("\\Windows\\serial.dll"), own_);
    EXPECT_FALSE(ExistsOnDevice("\\Windows\\serialui.dll")) << "the file the component added is gone";
    EXPECT_FALSE(ExistsOnDevice("\\Temp\\serial.dll"));
    EXPECT_FALSE(ExistsOnDevice(kJournal)) << "the journal goes last";
}

TEST_F(Restore, NoChangesNothing)
{
    Device("");
    WriteBytes(device_ + "\\Windows\\serial.dll", own_);
    InstallOnce("v1");
    std::string journal = OnDevice(kJournal);
    ASSERT_FALSE(journal.empty());

    MessageBoxSeen question;
    ASSERT_TRUE(StartRestore(&question));
    Answer(question, IDNO);
    EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitCancelled));
    EXPECT_FALSE(Saw(kTransferCaption));
    EXPECT_EQ(OnDevice("\\Temp\\serial.dll"), own_);
    EXPECT_TRUE(SameBytes(OnDevice("\\Windows\\serial.dll"), PatternBytes(40960, 7) + "v1"));
    EXPECT_EQ(OnDevice(kJournal), journal);
}

// A file the user changed since the install is left as it is and named; the
// rest goes back, but the restore is not whole, and ends as failed.
TEST_F(Restore, AFileChangedSinceTheInstallIsLeftNamedAndTheRunEndsAsFailed)
{
    Device("");
    WriteBytes(device_ + "\\Windows\\serial.dll", own_);
    InstallOnce("v1");
    WriteBytes(device_ + "\\Windows\\serialui.dll", "the user's own settings");
    DWORD exitCode = 0;
    EXPECT_EQ(RestoreAnsweringYes(&exitCode), (std::vector<std::string>{
        "1 file(s) on PsPC were left as they are.\r\n"
        "\\Windows\\serialui.dll was changed since setup installed it; it was left as it is.",
        kPressReset}));
    EXPECT_EQ(exitCode, ExitCode(kExitFilesFailed));
    EXPECT_EQ(OnDevice("\\Windows\\serial.dll"), own_);
    EXPECT_EQ(OnDevice("\\Windows\\serialui.dll"), "the user's own settings");
}

// A file the restore cannot remove (in use on the device) leaves it
// unfinished: the user is told to run it again, and the run ends as failed;
// the next restore finishes and ends as restored.
TEST_F(Restore, AnUnfinishedRestoreEndsAsFailedAndTheNextOneFinishes)
{
    Device("");
    WriteBytes(device_ + "\\Windows\\serial.dll", own_);
    InstallOnce("v1");
    WriteProfile(device_, "in_use = \\Windows\\serialui.dll\n");
    DWORD exitCode = 0;
    EXPECT_EQ(RestoreAnsweringYes(&exitCode), std::vector<std::string>{
        "Not every file is back on PsPC. Connect PsPC and run setup /restore again."});
    EXPECT_EQ(exitCode, ExitCode(kExitFilesFailed));

    WriteProfile(device_, "");
    EXPECT_EQ(RestoreAnsweringYes(&exitCode), std::vector<std::string>{kPressReset});
    EXPECT_EQ(exitCode, ExitCode(kExitInstalled));
    EXPECT_EQ(OnDevice("\\Windows\\serial.dll"), own_);
    EXPECT_FALSE(ExistsOnDevice("\\Windows\\serialui.dll"));
    EXPECT_FALSE(ExistsOnDevice(kJournal));
}

TEST_F(Restore, ADeviceSetupNeverInstalledOnIsToldSoAndLeftAlone)
{
    Device("");
    WriteBytes(device_ + "\\Windows\\serial.dll", own_);
    MessageBoxSeen box;
    ASSERT_TRUE(StartRestore(&box));
    EXPECT_EQ(box.text, kNoRecord);
    AnswerMessageBox(box);
    EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitNoRoomOrComponent));
    EXPECT_FALSE(Saw(kTransferCaption));
    EXPECT_EQ(OnDevice("\\Windows\\serial.dll"), own_);
    EXPECT_FALSE(ExistsOnDevice(kJournal)) << "a restore makes no journal";
    for (const Call &call : ReadCallLog(device_)) {
        EXPECT_NE(call.name, "CeWriteFile");
        EXPECT_NE(call.name, "CeMoveFile");
        EXPECT_NE(call.name, "CeDeleteFile");
    }
}

TEST_F(Restore, AWrongDeviceIsRefusedAsARunRefusesIt)
{
    Device("asset_version = 1.36\n");
    ASSERT_TRUE(StartSetup(&run_, tree_, device_, "", "/restore"));
    MessageBoxSeen box;
    ASSERT_TRUE(WaitForMessageBox(&run_, "Error", &box));
    EXPECT_EQ(box.text, "The device version is not correct.");
    AnswerMessageBox(box);
    EXPECT_EQ(WaitForExit(&run_), ExitCode(kExitNoDevice));
}

}  // namespace
