// One run of setup.exe per test: a component tree, an emulated device, and the
// run itself, which is terminated if the test ends before it does.
#ifndef TESTS_E2E_SETUP_FIXTURE_H
#define TESTS_E2E_SETUP_FIXTURE_H

#include <gtest/gtest.h>

#include "driver.h"
#include "resources/resource.h"

class SetupTest : public testing::Test {
protected:
    void SetUp() override
    {
        tree_ = FreshTestFolder("tree");
        device_ = FreshTestFolder("device");
    }
    void TearDown() override
    {
        EXPECT_FALSE(KillIfRunning(&run_)) << "setup.exe was still running";
    }

    void Device(const std::string &profile) { MakeDevice(device_, profile); }
    void Component(const std::string &name, const std::string &bytes,
                   const std::string &language = "English")
    {
        AddComponentFile(tree_, language, name, bytes);
    }

    // Starts the run and waits for the Setup Options dialog.
    HWND StartOptions(const std::string &exe = "")
    {
        if (!StartSetup(&run_, tree_, device_, exe)) {
            ADD_FAILURE() << "setup.exe did not start";
            return NULL;
        }
        HWND dialog = WaitForRunWindow(&run_, kOptionsCaption);
        EXPECT_TRUE(dialog) << "no Setup Options dialog";
        return dialog;
    }
    // Waits until the probe has identified the device and enabled the dialog;
    // the Serial box is the last control it enables.
    bool WaitReady(HWND dialog, DWORD timeoutMs = 20000)
    {
        return WaitUntil([&] { return ControlEnabled(dialog, IDC_SERIAL); }, timeoutMs);
    }
    HWND StartReady(DWORD readyMs = 20000)
    {
        HWND dialog = StartOptions();
        if (dialog && !WaitReady(dialog, readyMs)) ADD_FAILURE() << "the probe never enabled the dialog";
        return dialog;
    }
    // Starts the run, waits for the probe, and accepts the Setup Options dialog.
    void StartAndAccept(DWORD readyMs = 20000)
    {
        HWND options = StartReady(readyMs);
        ASSERT_TRUE(options);
        Press(options, IDOK);
    }
    bool Saw(const std::string &caption) const { return run_.captionsSeen.count(caption) != 0; }
    std::string OnDevice(const std::string &path) const { return ReadBytes(device_ + path); }
    bool ExistsOnDevice(const std::string &path) const { return FileExists(device_ + path); }

    // Answers the report of the files that could not be copied, which comes
    // before the final warning.
    void ExpectFailedFilesReport(unsigned count)
    {
        MessageBoxSeen report;
        ASSERT_TRUE(WaitForMessageBox(&run_, "Error", &report, 60000));
        EXPECT_EQ(report.text, std::to_string(count) + " file(s) could not be copied to PsPC.");
        EXPECT_EQ(WindowText(report.owner), "SETUP");
        EXPECT_FALSE(FindRunWindow(&run_, "Warning")) << "the report comes first";
        ASSERT_TRUE(AnswerMessageBox(report));
    }
    // Answers the final warning and checks the run ends well.
    void ExpectFinalWarningAndExit()
    {
        MessageBoxSeen warning;
        ASSERT_TRUE(WaitForMessageBox(&run_, "Warning", &warning, 60000));
        EXPECT_EQ(warning.text, "Please press the RESET button of PsPC to resume operation");
        EXPECT_EQ(WindowText(GetWindow(warning.box, GW_OWNER)), "SETUP");
        ASSERT_TRUE(AnswerMessageBox(warning));
        EXPECT_EQ(WaitForExit(&run_), 0u);
    }

    std::string tree_;
    std::string device_;
    SetupRun run_;
};

#endif
