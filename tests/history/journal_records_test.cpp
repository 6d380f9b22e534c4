// The journal as the next run finds it: none at all (an earlier release's
// install, or one deleted beside setup), or cut short or damaged at any byte.
#include "history_fixture.h"

#include "journal_reader.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <map>
#include <memory>

namespace {

const int kV1 = 0, kV2 = 1;

// An earlier release kept no journal: its files at their paths, the device's
// own in \Temp\ under their names. The next install keeps every file it
// finds, and a restore puts the device back as that install found it.
TEST(HistoryJournal, ADeviceWithoutAJournalIsReadAsItIsAndPutBackAsItWas)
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

// What a run and the restore after it left, from one journal.
struct Aftermath {
    DeviceImage installed, restored;   // without the journal's bytes past its valid records
    Ending installEnding, restoreEnding;
};

// The valid records only: bytes left past them count as never written.
DeviceImage ValidRecordsOnly(DeviceImage image)
{
    if (image.count(kJournalFile)) {
        std::vector<size_t> ends = JournalRecordEnds(image.at(kJournalFile));
        image[kJournalFile].resize(ends.empty() ? 0 : ends.back());
    }
    return image;
}

enum Damage { kCut, kFlipped };
// The journal damaged: that of an install cut at every byte (in kParts
// parts); either, that of an install or of an install and an upgrade, cut or
// flipped at bytes of each record that stand for its fields (its magic,
// length, number, kind, body and check).
struct DamageCase {
    bool upgraded;
    Damage damage;
    int part;   // -1: at each field of each record
};
const int kParts = 4;

std::string DamageName(const testing::TestParamInfo<DamageCase> &info)
{
    std::string name = info.param.upgraded ? "AfterAnUpgrade_" : "AfterAnInstall_";
    name += info.param.damage == kCut ? "Cut" : "Flipped";
    return info.param.part < 0 ? name + "InEachField" : name + "AtEachByte_Part" + std::to_string(info.param.part + 1);
}

std::vector<DamageCase> AllDamage()
{
    std::vector<DamageCase> cases;
    for (int part = 0; part < kParts; ++part) cases.push_back({false, kCut, part});
    for (Damage damage : {kCut, kFlipped})
        for (bool upgraded : {false, true}) cases.push_back({upgraded, damage, -1});
    return cases;
}

// The journal of an install (and an upgrade), cut at a byte or with a byte
// flipped: a cut or damaged record and all after it count as never written,
// so the next run (an upgrade, or a downgrade) and a restore after it do
// exactly what they do with the journal cut where that record begins, and
// keep every file of the device's own.
class HistoryJournalBytes : public testing::TestWithParam<DamageCase> {
protected:
    void SetUp() override
    {
        history_.reset(new CheckedHistory(FreshTestFolder("device"), false));
        ASSERT_TRUE(history_->Run({kInstall, kV1, kWhole, 0}));
        if (GetParam().upgraded) ASSERT_TRUE(history_->Run({kInstall, kV2, kWhole, 0}));
        next_ = GetParam().upgraded ? kV1 : kV2;
        start_ = history_->device.Image();
        journal_ = start_[kJournalFile];
        ends_ = JournalRecordEnds(journal_);
        ASSERT_FALSE(ends_.empty());
        ASSERT_EQ(ends_.back(), journal_.size()) << "every record of the journal reads";
        ends_.insert(ends_.begin(), 0);
    }

    // The bytes this case damages.
    std::vector<size_t> Positions() const
    {
        std::vector<size_t> at;
        if (GetParam().part >= 0) {
            for (size_t i = journal_.size() * GetParam().part / kParts;
                 i < journal_.size() * (GetParam().part + 1) / kParts; ++i)
                at.push_back(i);
            return at;
        }
        for (size_t r = 0; r + 1 < ends_.size(); ++r) {
            size_t begin = ends_[r], end = ends_[r + 1];
            for (size_t offset : {0, 1, 2, 3, 4, 8, 9, 12}) at.push_back(begin + offset);
            at.push_back(begin + (end - begin) / 2);
            at.push_back(end - 8);
            at.push_back(end - 1);
        }
        return at;
    }

    // The next run and the restore from the device with this journal.
    Aftermath After(const std::string &journal)
    {
        DeviceImage start = start_;
        start[kJournalFile] = journal;
        history_->device.SetImage(start);
        Aftermath after;
        Outcome outcome = history_->device.Run({kInstall, next_, kWhole, 0});
        after.installEnding = outcome.ending;
        after.installed = ValidRecordsOnly(history_->device.Image());
        EXPECT_TRUE(OriginalsWhole(after.installed)) << "after the next install";
        outcome = history_->device.Run({kRestore, next_, kWhole, 0});
        after.restoreEnding = outcome.ending;
        after.restored = ValidRecordsOnly(history_->device.Image());
        EXPECT_TRUE(OriginalsWhole(after.restored)) << "after the restore";
        return after;
    }

    testing::AssertionResult OriginalsWhole(const DeviceImage &image)
    {
        for (const auto &entry : history_->oracle.Factory()) {
            bool kept = image.count(entry.first) && image.at(entry.first) == entry.second;
            for (const auto &file : image)
                kept = kept || (file.first.compare(0, 6, "\\Temp\\") == 0 && file.second == entry.second);
            if (!kept) return testing::AssertionFailure() << "the device's own " << entry.first << " is nowhere whole";
        }
        return testing::AssertionSuccess();
    }

    // What the journal cut at the start of the record holding byte `at` gives.
    const Aftermath &Reference(size_t at)
    {
        size_t start = *(std::upper_bound(ends_.begin(), ends_.end(), at) - 1);
        if (!references_.count(start)) references_[start] = After(journal_.substr(0, start));
        return references_[start];
    }

    std::unique_ptr<CheckedHistory> history_;
    int next_ = kV2;
    DeviceImage start_;
    std::string journal_;
    std::vector<size_t> ends_;   // 0 and where each record ends
    std::map<size_t, Aftermath> references_;
};

TEST_P(HistoryJournalBytes, ReadAsIfCutWhereTheRecordBegins)
{
    for (size_t at : Positions()) {
        bool boundary = std::binary_search(ends_.begin(), ends_.end(), at);
        if (GetParam().damage == kCut && boundary) continue;   // the reference itself
        std::string journal = journal_;
        if (GetParam().damage == kCut)
            journal.resize(at);
        else
            journal[at] = static_cast<char>(journal[at] ^ 0xFF);
        Aftermath got = After(journal);
        const Aftermath &want = Reference(at);
        SCOPED_TRACE((GetParam().damage == kCut ? "cut at byte " : "byte flipped: ") + std::to_string(at) + " of " +
                     std::to_string(journal_.size()));
        EXPECT_EQ(got.installEnding, want.installEnding);
        EXPECT_TRUE(got.installed == want.installed)
            << "the next install:" << history_->oracle.Show(got.installed)
            << "\n  with the journal cut where the record begins:" << history_->oracle.Show(want.installed);
        EXPECT_EQ(got.restoreEnding, want.restoreEnding);
        EXPECT_TRUE(got.restored == want.restored)
            << "the restore:" << history_->oracle.Show(got.restored)
            << "\n  with the journal cut where the record begins:" << history_->oracle.Show(want.restored);
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Each, HistoryJournalBytes, testing::ValuesIn(AllDamage()), DamageName);

}  // namespace
