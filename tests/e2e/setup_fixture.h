// One run of setup.exe per test: a component tree, an emulated device, and the
// run itself, which is terminated if the test ends before it does.
#ifndef TESTS_E2E_SETUP_FIXTURE_H
#define TESTS_E2E_SETUP_FIXTURE_H

#include <gtest/gtest.h>

#include "driver.h"
#include "platform/device_contract.h"
#include "resources/resource.h"
#include "tests/support/catalogue.h"

const char *const kPressReset = TextOf(IDS_PRESS_RESET);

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
    // A fresh device whose asset record carries this language.
    void LanguageDevice(const DeviceLanguage &language)
    {
        const char *letters = language.code + 1;    // the profile takes the letters after the blank
        device_ = FreshTestFolder(letters);
        Device(std::string("asset_language = ") + letters + "\n");
    }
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
    bool Saw(const std::string &caption) const { return run_.captionsSeen.count(caption) != 0; }
    std::string OnDevice(const std::string &path) const { return ReadBytes(device_ + path); }
    bool ExistsOnDevice(const std::string &path) const { return FileExists(device_ + path); }

    // The whole run through the driver, each message checked as the user sees
    // it: owned by the main window, and a report before the final warning.
    RunEnd RunWhole(RunSteps steps = RunSteps())
    {
        steps.error = [this](const MessageBoxSeen &report) {
            EXPECT_EQ(WindowText(report.owner), "SETUP");
            EXPECT_FALSE(FindRunWindow(&run_, kWarningCaption)) << "the report comes first";
        };
        steps.warning = [](const MessageBoxSeen &warning) {
            EXPECT_EQ(WindowText(warning.owner), "SETUP");
        };
        RunEnd end = DriveRun(&run_, tree_, device_, steps);
        EXPECT_TRUE(end.started) << "setup.exe did not start";
        EXPECT_TRUE(end.optionsShown) << "no Setup Options dialog";
        EXPECT_TRUE(end.pressedOk) << "the probe never enabled the dialog";
        return end;
    }
    // A whole run that reports `failedFiles` files that could not be copied
    // (none: no report), then ends with the final warning: installed, or
    // failed when a file could not be copied.
    void ExpectWholeRun(unsigned failedFiles = 0, RunSteps steps = RunSteps())
    {
        RunEnd end = RunWhole(steps);
        std::vector<std::string> reports;
        if (failedFiles) reports.push_back(FailedFilesReport(failedFiles));
        EXPECT_EQ(end.errors, reports);
        EXPECT_TRUE(end.warned) << "no final warning";
        EXPECT_EQ(end.warning, kPressReset);
        EXPECT_EQ(end.exitCode, ExitCode(failedFiles ? kExitFilesFailed : kExitInstalled));
    }
    // A run that leaves `devicePath` incomplete on the device: the report of
    // `failedFiles` (none: no report), then the warning that names the file
    // in place of the final warning.
    void ExpectIncompleteRun(const std::string &devicePath, unsigned failedFiles, RunSteps steps = RunSteps())
    {
        RunEnd end = RunWhole(steps);
        std::vector<std::string> reports;
        if (failedFiles) reports.push_back(FailedFilesReport(failedFiles));
        EXPECT_EQ(end.errors, reports);
        EXPECT_EQ(end.warning, IncompleteFileWarning(devicePath));
        EXPECT_EQ(end.exitCode, ExitCode(kExitFilesFailed));
    }

    // For a run driven step by step: answers the final warning and checks the
    // run ends with `code`, installed unless told otherwise.
    void ExpectFinalWarningAndExit(RunExitCode code = kExitInstalled)
    {
        MessageBoxSeen warning;
        ASSERT_TRUE(WaitForMessageBox(&run_, kWarningCaption, &warning, 60000));
        ExpectFinalWarning(warning);
        ASSERT_TRUE(AnswerMessageBox(warning));
        EXPECT_EQ(WaitForExit(&run_), ExitCode(code));
    }

    // The exit code the README gives for what a run driven by DriveRun
    // showed: its error messages and the warning it ended with.
    static RunExitCode CodeForWhatWasShown(const RunEnd &end)
    {
        for (const std::string &error : end.errors) {
            if (IsText(error, IDS_CANNOT_CONNECT) || IsText(error, IDS_WRONG_VERSION) ||
                IsText(error, IDS_WRONG_LANGUAGE))
                return kExitNoDevice;
            if (IsText(error, IDS_STORAGE_NOT_ENOUGH) || IsText(error, IDS_COMPONENT_NOT_FOUND))
                return kExitNoRoomOrComponent;
            if (IsText(error, IDS_RECORD_UNREADABLE)) return kExitFilesFailed;
        }
        if (end.warning == kPressReset) return end.errors.empty() ? kExitInstalled : kExitFilesFailed;
        if (IsText(end.warning, IDS_COPY_INCOMPLETE)) return kExitFilesFailed;
        if (end.warning == CancelledMidwayWarning()) return kExitCancelled;
        // Nothing shown: the probe gave the device up without a word.
        return kExitNoDevice;
    }

    static std::string FailedFilesReport(unsigned count)
    {
        return FilledText(IDS_FILES_NOT_COPIED, {std::to_string(count)});
    }
    static std::string IncompleteFileWarning(const std::string &devicePath)
    {
        return FilledText(IDS_COPY_INCOMPLETE, {devicePath});
    }
    // After a Cancel that left some files new and others old.
    static std::string CancelledMidwayWarning()
    {
        return std::string(TextOf(IDS_CANCELLED_MIDWAY)) + "\r\n" + TextOf(IDS_CANCELLED_WHAT_TO_DO);
    }
    static void ExpectFinalWarning(const MessageBoxSeen &warning)
    {
        EXPECT_EQ(warning.text, kPressReset);
        EXPECT_EQ(WindowText(warning.owner), "SETUP");
    }

    std::string tree_;
    std::string device_;
    SetupRun run_;
};

#endif
