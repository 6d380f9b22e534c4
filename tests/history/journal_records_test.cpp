// The journal as the next run finds it: none at all (an earlier release's
// install, or one deleted beside setup).
#include "history_fixture.h"

#include "tests/support/test_support.h"

namespace {

const int kV1 = 0, kV2 = 1;

// An earlier release kept no journal: its files at their paths, the device's
// own in \Temp\ under their names. The next install keeps every file it
// finds, and a restore puts the device back as that install found it.
TEST(JournalRecords, ADeviceWithoutAJournalIsReadAsItIsAndPutBackAsItWas)
{
    CheckedHistory first(FreshTestFolder("first"), false);
    ASSERT_TRUE(first.Run({kInstall, kV1, kWhole, 0}));
    DeviceImage installed = first.device.Image();
    ASSERT_TRUE(installed.count(kJournalFile)) << "the install keeps a journal";
    const DeviceImage &factory = first.oracle.Factory();
    DeviceImage earlierRelease = factory;
    for (const auto &file : first.device.Releases()[kV1].files) {
        std::string name = file.first;
        earlierRelease["\\Temp\\" + name] = factory.at("\\Windows\\" + name);
        earlierRelease["\\Windows\\" + name] = file.second;
    }
    struct { const char *what; DeviceImage image; } cases[] = {
        {"an earlier release's install", earlierRelease},
        {"the journal deleted", WithoutJournal(installed)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CheckedHistory history(FreshTestFolder("device"), c.image);
        ASSERT_TRUE(history.Run({kInstall, kV2, kWhole, 0}));
        ASSERT_TRUE(history.Run({kInstall, kV1, kWhole, 0}));
        ASSERT_TRUE(history.Run({kRestore, kV1, kWhole, 0}));
    }
}

}  // namespace
