// Paths an earlier run left open in the journal (a copy cut once its last
// byte was written, a restore cut between its delete and its move home) as
// later runs find them: settled by a look where what is there is whole, and
// named incomplete where the path lost its file, even by a run that cannot
// reach it.
#include "history_fixture.h"

#include "journal_reader.h"
#include "tests/support/test_support.h"

namespace {

const int kV1 = 0, kV2 = 1, kGerman = 2;

bool Named(const Call &call, const std::string &name, const std::string &key, const std::string &value)
{
    return call.name == name && call.args.count(key) && call.args.at(key) == value;
}

// The number of the first call `matches` takes through the handle the run
// opened for writing `path`, 0 when there is none.
template <typename Match> DWORD CallThroughWriteHandle(const std::vector<Call> &log, const std::string &path, Match matches)
{
    std::string handle;
    for (size_t i = 0; i < log.size(); ++i) {
        if (Named(log[i], "CeCreateFile", "path", path) && log[i].args.at("disposition") != "3") handle = log[i].result;
        if (!handle.empty() && log[i].args.count("handle") && log[i].args.at("handle") == handle && matches(log[i]))
            return static_cast<DWORD>(i);   // the log's first line is the connection, not a call
    }
    return 0;
}

// The copy's empty last write to `path`.
DWORD EmptyWriteTo(const std::vector<Call> &log, const std::string &path)
{
    return CallThroughWriteHandle(log, path, [](const Call &call) {
        return call.name == "CeWriteFile" && call.args.at("count") == "0";
    });
}

// The number of the nth call (from 1) that `matches` takes, 0 when there is none.
template <typename Match> DWORD FirstCall(const std::vector<Call> &log, Match matches, int nth = 1)
{
    for (size_t i = 0; i < log.size(); ++i)
        if (matches(log[i]) && --nth == 0) return static_cast<DWORD>(i);
    return 0;
}

bool OpenIn(const DeviceImage &image, const std::string &path)
{
    if (!image.count(kJournalFile)) return false;
    for (const std::string &open : OpenJournalPaths(image.at(kJournalFile)))
        if (lstrcmpiA(open.c_str(), path.c_str()) == 0) return true;
    return false;
}

// The calls a step makes on a copy of the device as it is now.
std::vector<Call> CallsOfAWholeRun(const DeviceImage &image, const Step &step)
{
    HistoryDevice probe(FreshTestFolder("probe"), false);
    probe.SetImage(image);
    return probe.Run(step).log;
}

// v2 cut once every byte of serialex.dll (a file of v2 alone) went, before
// its last empty write: the file is whole, its copy never seen to end. A
// run of v1 or German, which has no such file, looks at it, finds what the
// copy began to write and ends with RESET; the journal closes the path.
TEST(HistoryOpenPaths, ACopyCutAfterItsLastByteIsFoundWholeByARunWithoutItsFile)
{
    for (int release : {kV1, kGerman}) {
        CheckedHistory history(FreshTestFolder("device"), false);
        DWORD emptyWrite = EmptyWriteTo(CallsOfAWholeRun(history.device.Image(), {kInstall, kV2, kWhole, 0}),
                                        "\\Windows\\serialex.dll");
        ASSERT_GT(emptyWrite, 1u);
        ASSERT_TRUE(history.Run({kInstall, kV2, kCutAt, emptyWrite - 1}));
        DeviceImage cut = history.device.Image();
        ASSERT_EQ(cut.at("\\Windows\\serialex.dll"), history.device.Releases()[kV2].files[2].second)
            << "the cut came after the last byte";
        ASSERT_TRUE(OpenIn(cut, "\\Windows\\serialex.dll"));

        Outcome outcome;
        ASSERT_TRUE(history.Run({kInstall, release, kWhole, 0}, "", &outcome));
        EXPECT_EQ(outcome.ending, kEndsWithReset) << outcome.incompleteFile;
        EXPECT_FALSE(OpenIn(history.device.Image(), "\\Windows\\serialex.dll"));
        // Known as the program's own, the restore removes it with the rest.
        ASSERT_TRUE(history.Run({kRestore, release, kWhole, 0}));
    }
}

// A restore that deleted the program's serial.dll and could not move the
// device's own back (the move fails) leaves the path without its file, its
// original in \Temp\. A later install cut before it can look at the path
// names it, whether the restore's records are the path's last, or a run
// between them saw the path empty and could not copy into it (its new file
// not created, the copy undone).
TEST(HistoryOpenPaths, APathARestoreLeftWithoutItsFileIsNamedByARunThatCannotLookAtIt)
{
    for (bool runBetween : {false, true}) {
        SCOPED_TRACE(runBetween ? "a run between" : "the restore's records last");
        CheckedHistory history(FreshTestFolder("device"), true);
        ASSERT_TRUE(history.Run({kInstall, kV1, kWhole, 0}));
        DWORD moveHome = FirstCall(CallsOfAWholeRun(history.device.Image(), {kRestore, kV1, kWhole, 0}),
                                   [](const Call &call) {
                                       return Named(call, "CeMoveFile", "to", "\\Windows\\serial.dll");
                                   });
        ASSERT_GT(moveHome, 0u);
        ASSERT_TRUE(history.Run({kRestore, kV1, kFailAt, moveHome}));
        ASSERT_FALSE(history.device.Image().count("\\Windows\\serial.dll")) << "the restore deleted it, and no more";
        if (runBetween) {
            DWORD create = FirstCall(CallsOfAWholeRun(history.device.Image(), {kInstall, kV1, kWhole, 0}),
                                     [](const Call &call) {
                                         return Named(call, "CeCreateFile", "path", "\\Windows\\serial.dll") &&
                                                call.args.at("disposition") == "1";
                                     });
            ASSERT_GT(create, 0u);
            ASSERT_TRUE(history.Run({kInstall, kV1, kFailAt, create}));
            ASSERT_FALSE(history.device.Image().count("\\Windows\\serial.dll"));
        }
        // Cancelled once the journal is read, at the run's first look at a
        // file: the run looks at the path all the same, finds it without its
        // file, and names it.
        DWORD firstLook = FirstCall(CallsOfAWholeRun(history.device.Image(), {kInstall, kV2, kWhole, 0}),
                                    [](const Call &call) {
                                        return call.name == "CeCreateFile" && call.args.count("path") &&
                                               call.args.at("path").rfind("\\Windows\\", 0) == 0;
                                    });
        ASSERT_GT(firstLook, 0u);
        Outcome cancelled;
        ASSERT_TRUE(history.Run({kInstall, kV2, kCancelAt, firstLook}, "", &cancelled));
        EXPECT_EQ(cancelled.ending, kEndsIncomplete);
        EXPECT_EQ(cancelled.incompleteFile, "\\Windows\\serial.dll");
        // The link lost once the journal is read: no path can be looked at.
        Outcome outcome;
        ASSERT_TRUE(history.Run({kInstall, kV2, kCutAt, 4}, "", &outcome));
        EXPECT_EQ(outcome.ending, kEndsIncomplete);
        EXPECT_EQ(outcome.incompleteFile, "\\Windows\\serial.dll");
        ASSERT_TRUE(history.Run({kRestore, kV1, kWhole, 0}));
    }
}

// A path without its file (a restore deleted the program's serial.dll and
// could not move the original home), then a copy into it whose every byte
// went and whose close failed: the undo cannot delete the open file, so the
// path holds the new file whole. A failed file, counted, and not named.
TEST(HistoryOpenPaths, AFileLeftWholeInAPathThatHadLostItsFileIsNotNamed)
{
    CheckedHistory history(FreshTestFolder("device"), true);
    ASSERT_TRUE(history.Run({kInstall, kV1, kWhole, 0}));
    DWORD moveHome = FirstCall(CallsOfAWholeRun(history.device.Image(), {kRestore, kV1, kWhole, 0}),
                               [](const Call &call) { return Named(call, "CeMoveFile", "to", "\\Windows\\serial.dll"); });
    ASSERT_GT(moveHome, 0u);
    ASSERT_TRUE(history.Run({kRestore, kV1, kFailAt, moveHome}));
    ASSERT_FALSE(history.device.Image().count("\\Windows\\serial.dll"));
    DWORD close = CallThroughWriteHandle(CallsOfAWholeRun(history.device.Image(), {kInstall, kV1, kWhole, 0}),
                                         "\\Windows\\serial.dll",
                                         [](const Call &call) { return call.name == "CeCloseHandle"; });
    ASSERT_GT(close, 0u);
    Outcome outcome;
    ASSERT_TRUE(history.Run({kInstall, kV1, kFailAt, close}, "", &outcome));
    ASSERT_EQ(history.device.Image().at("\\Windows\\serial.dll"), history.device.Releases()[kV1].files[0].second)
        << "the new file stays whole at the path";
    EXPECT_EQ(outcome.ending, kEndsWithReset) << outcome.incompleteFile;
    EXPECT_EQ(outcome.failedFiles, 1);
    ASSERT_TRUE(history.Run({kRestore, kV1, kWhole, 0}));
}

// German cut once every byte of its serial.dll went (over v1's, which waits
// at its scratch name): the path holds German's file whole. A run of v1
// settles the path (a look at it and at the scratch), then looks at the
// scratch once more to delete it; cancelled then, it has found the German
// file to be the program's own, and names nothing incomplete.
TEST(HistoryOpenPaths, ACancelAfterAWholeFileWasSettledNamesNothing)
{
    CheckedHistory history(FreshTestFolder("device"), true);
    ASSERT_TRUE(history.Run({kInstall, kV1, kWhole, 0}));
    DWORD emptyWrite = EmptyWriteTo(CallsOfAWholeRun(history.device.Image(), {kInstall, kGerman, kWhole, 0}),
                                    "\\Windows\\serial.dll");
    ASSERT_GT(emptyWrite, 1u);
    ASSERT_TRUE(history.Run({kInstall, kGerman, kCutAt, emptyWrite - 1}));
    ASSERT_EQ(history.device.Image().at("\\Windows\\serial.dll"), history.device.Releases()[kGerman].files[0].second);
    ASSERT_TRUE(history.device.Image().count("\\Windows\\serial.dll.vdxold"));
    // Cancel as the size of the scratch is given the second time: that look stops before a read.
    std::vector<Call> calls = CallsOfAWholeRun(history.device.Image(), {kInstall, kV1, kWhole, 0});
    DWORD scratchOpen = FirstCall(calls, [](const Call &call) {
        return Named(call, "CeCreateFile", "path", "\\Windows\\serial.dll.vdxold");
    }, 2);
    ASSERT_GT(scratchOpen, 0u);
    Outcome outcome;
    ASSERT_TRUE(history.Run({kInstall, kV1, kCancelAt, scratchOpen + 1}, "", &outcome));
    EXPECT_NE(outcome.ending, kEndsIncomplete) << outcome.incompleteFile;
    EXPECT_FALSE(OpenIn(history.device.Image(), "\\Windows\\serial.dll"));
    ASSERT_TRUE(history.Run({kInstall, kV2, kWhole, 0}));
    ASSERT_TRUE(history.Run({kRestore, kV1, kWhole, 0}));
}

// v2 cut once every byte of serialex.dll went: its path is open. A run of v1
// (no such file) cancelled at any of its calls looks at it all the same and
// never names it; one whose look at it fails once looks again, settles it and
// ends with RESET; the restore after is exact.
TEST(HistoryOpenPaths, APathAnEarlierRunLeftOpenIsNamedByNoCancelAndNoSingleFailedRead)
{
    CheckedHistory history(FreshTestFolder("device"), false);
    DWORD emptyWrite = EmptyWriteTo(CallsOfAWholeRun(history.device.Image(), {kInstall, kV2, kWhole, 0}),
                                    "\\Windows\\serialex.dll");
    ASSERT_GT(emptyWrite, 1u);
    ASSERT_TRUE(history.Run({kInstall, kV2, kCutAt, emptyWrite - 1}));
    DeviceImage cut = history.device.Image();
    ASSERT_TRUE(OpenIn(cut, "\\Windows\\serialex.dll"));
    std::vector<Call> calls = CallsOfAWholeRun(cut, {kInstall, kV1, kWhole, 0});
    ASSERT_GT(calls.size(), 2u);

    HistoryDevice probe(FreshTestFolder("cancels"), false);
    for (DWORD k = 1; k + 1 < calls.size(); ++k) {
        probe.SetImage(cut);
        Outcome outcome = probe.Run({kInstall, kV1, kCancelAt, k});
        EXPECT_NE(outcome.incompleteFile, "\\Windows\\serialex.dll") << "Cancel at call " << k;
    }

    // The first read of the look at serialex.dll fails.
    DWORD serialexOpen = FirstCall(calls, [](const Call &call) {
        return Named(call, "CeCreateFile", "path", "\\Windows\\serialex.dll");
    });
    ASSERT_GT(serialexOpen, 0u);
    DWORD read = serialexOpen;
    while (read < calls.size() && calls[read].name != "CeReadFile") ++read;
    ASSERT_LT(read, calls.size());
    Outcome outcome;
    ASSERT_TRUE(history.Run({kInstall, kV1, kFailAt, read}, "", &outcome));
    EXPECT_EQ(outcome.ending, kEndsWithReset) << outcome.incompleteFile;
    EXPECT_FALSE(OpenIn(history.device.Image(), "\\Windows\\serialex.dll"));
    ASSERT_TRUE(history.Run({kRestore, kV1, kWhole, 0}));
}

// The device's own serial.dll, and an older backup of the user's in \Temp\:
// the first install moves that backup on within \Temp\ before it moves the
// device's file there. The link lost at that move leaves \Windows\serial.dll
// as it was, and no message names it.
TEST(HistoryOpenPaths, ALinkLostWhileMovingABackupOnWithinTempNamesNoFile)
{
    CheckedHistory history(FreshTestFolder("device"), true);
    DWORD shift = FirstCall(CallsOfAWholeRun(history.device.Image(), {kInstall, kV1, kWhole, 0}),
                            [](const Call &call) { return Named(call, "CeMoveFile", "from", "\\Temp\\serial.dll"); });
    ASSERT_GT(shift, 1u);
    DeviceImage before = history.device.Image();
    Outcome outcome;
    ASSERT_TRUE(history.Run({kInstall, kV1, kCutAt, shift - 1}, "", &outcome));
    EXPECT_EQ(history.device.Image().at("\\Windows\\serial.dll"), before.at("\\Windows\\serial.dll"));
    EXPECT_NE(outcome.incompleteFile, "\\Windows\\serial.dll");
    ASSERT_TRUE(history.Run({kInstall, kV1, kWhole, 0}));
    ASSERT_TRUE(history.Run({kRestore, kV1, kWhole, 0}));
}

// Cancel as the last block of a file goes: the file is finished (its empty
// last write and its close), the journal says it ended, and nothing is named;
// the run ends as cancelled after a change.
TEST(HistoryOpenPaths, ACancelAsAFilesLastBlockGoesFinishesThatFile)
{
    CheckedHistory history(FreshTestFolder("device"), false);
    ASSERT_TRUE(history.Run({kInstall, kV1, kWhole, 0}));
    DWORD emptyWrite = EmptyWriteTo(CallsOfAWholeRun(history.device.Image(), {kInstall, kV2, kWhole, 0}),
                                    "\\Windows\\serialex.dll");
    ASSERT_GT(emptyWrite, 2u);
    Outcome outcome;
    ASSERT_TRUE(history.Run({kInstall, kV2, kCancelAt, emptyWrite - 1}, "", &outcome));
    EXPECT_EQ(history.device.Image().at("\\Windows\\serialex.dll"), history.device.Releases()[kV2].files[2].second);
    EXPECT_FALSE(OpenIn(history.device.Image(), "\\Windows\\serialex.dll"));
    EXPECT_EQ(outcome.ending, kEndsCancelled) << outcome.incompleteFile;
    ASSERT_TRUE(history.Run({kRestore, kV1, kWhole, 0}));
}

}  // namespace
