// The judgement of a drive: the rules that turn what the parsers read (self-test status, attributes,
// error count, self-test log) into the drive's health code and failure reasons. Each rule only raises
// the health; counts remembered from the previous run are kept in the tool's preference store.
#include "BRSMARTDrive.h"

#include "PreferenceStore.h"

using namespace brsettings;

namespace {

// Reason texts of the failing-now and failed-in-the-past judgements. Their wording differs on
// purpose; the status file carries them verbatim.
struct FailingReason {
    // An id missing here is still judged: judgeFailingAttribute then builds the text from the
    // number, for example "Attribute 9 failed".
    int id;
    const char* failingNow;
    const char* inThePast;
};
constexpr FailingReason kFailingReasons[] = {
    {5, "Reallocated bad sector status is failed", "Reallocated bad sector status failed in the past"},
    {196, "Reallocated event status is failed", "Reallocated event status failed in the past"},
    {197, "Current bad sectors status is failed", "Current bad sector status failed in the past"},
    {198, "Offline bad sector status is failed", "Offline bad sector status failed in the past"},
    {190, "Attribute 190 status is failed", "Attribute 190 status is failed in the past"},
};

// The suffix is the end of a preference key: driveKey() plus suffix names one stored count of one
// drive. The row holds only the string's address, and the string is read when the rule runs.
struct BadSectorRule {
    int id;
    const QString* suffix;
    const char* reason;
    const char* debugLine;
};
const BadSectorRule kBadSectorRules[] = {
    {5, &kLastReallocatedSectorCount, "Too many reallocated bad sectors",
     "Found too many reallocated bad sectors!!!"},
    {196, &kLastReallocatedEventCount, "Too many reallocated events", "Found too many reallocated events!!!"},
    {197, &kLastCurrentSectorCount, "Too many current bad sectors", "Found too many current bad sectors!!!"},
    {198, &kLastOfflineSectorCount, "Too many offline bad sectors", "Found too many offline bad sectors!!!"},
};

// A higher raw value raises no warning, but judgeBadSectorCount still stores it.
constexpr qint64 kLargestJudgedCount = 999999;

} // namespace

// A status of 121 gives 121 >> 4 = 7 and counts as failed; 25 gives 1 and does not. With
// kFailedTestIsNew set the rule stays silent, because this status carries no time. The decision is
// then left to judgeSelfTestLog, which compares power-on hours.
void BRSMARTDrive::judgeSelfTestStatus()
{
    // The upper four bits 3 to 7 say the last self-test ended with an error (8 is handling damage,
    // which is not counted).
    const int upper = selftestStatus_ >> 4;
    if (upper >= 3 && upper <= 7 && !setting(kFailedTestIsNew) && health_ != 3) {
        health_ = 2;
        selftestFail_ = true;
        addFailureReasonsString(QStringLiteral("Failed selftest status"));
        debug(QStringLiteral("Found Failing selftest status!!"));
    }
}

// Turns the failed flag of one attribute into a health level, an area level and a reason. The area
// gets the same number as the health: 3 for failing now, 2 for failed in the past.
void BRSMARTDrive::judgeFailingAttribute(const BRSMARTAttribute& attribute)
{
    const int id = attribute.getIDNumber();
    // Ignoring covers health, area and reason alike; the debug line is written all the same.
    const bool ignored =
        (id == 190 && setting(kIgnoreAttribute190)) || (id == 196 && setting(kIgnoreAttribute196));
    const FailingReason* known = nullptr;
    for (const FailingReason& reason : kFailingReasons)
        if (reason.id == id)
            known = &reason;
    // Ids without an area of their own, 190 among them, share otherAttributesFail_.
    int* area = &otherAttributesFail_;
    switch (id) {
    case 5:
        area = &reallocatedSectorsFail_;
        break;
    case 196:
        area = &reallocatedEventsFail_;
        break;
    case 197:
        area = &currentSectorsFail_;
        break;
    case 198:
        area = &offlineSectorsFail_;
        break;
    default:
        break;
    }

    // Failing now is recorded whatever the health was, so several such attributes each add their
    // reason. A past failure counts only while the health is below 3, which makes the order
    // matter: 5 in the past followed by 197 failing now gives two reasons, the reverse order only
    // the one for 197.
    if (attribute.getFailed() == BRSMARTAttribute::kFailingNow) {
        if (!ignored) {
            health_ = 3;
            *area = 3;
            addFailureReasonsString(known ? QString::fromLatin1(known->failingNow)
                                          : QStringLiteral("Attribute %1 failed").arg(id));
        }
        debug(QStringLiteral("Found failed attribute!!"));
    } else if (attribute.getFailed() == BRSMARTAttribute::kInThePast && health_ != 3) {
        if (!ignored) {
            health_ = 2;
            *area = 2;
            addFailureReasonsString(known ? QString::fromLatin1(known->inThePast)
                                          : QStringLiteral("Attribute %1 failed in the past").arg(id));
        }
        debug(QStringLiteral("Found failing in the past attribute!!"));
    }
}

// Warns when a raw count is above the threshold and has grown since the stored run. Attributes
// without a row in kBadSectorRules are left alone, and nothing is stored for them.
void BRSMARTDrive::judgeBadSectorCount(const BRSMARTAttribute& attribute)
{
    const int id = attribute.getIDNumber();
    const BadSectorRule* rule = nullptr;
    for (const BadSectorRule& candidate : kBadSectorRules)
        if (candidate.id == id)
            rule = &candidate;
    if (!rule)
        return;
    // The final branch can only mean 198, since the rule lookup has let through just four ids. A
    // new row in the table needs its own branch here.
    int* area = id == 5     ? &reallocatedSectorsFail_
                : id == 196 ? &reallocatedEventsFail_
                : id == 197 ? &currentSectorsFail_
                            : &offlineSectorsFail_;

    const QString key = driveKey() + *rule->suffix;
    const bool remember = setting(kRememberBadSectors);
    // Without a custom value the threshold is 0, so a single bad sector is enough.
    const qint64 threshold = setting(kCustomBadSectorCount) ? integerSetting(kCustomBadSectorCountValue) : 0;
    // The -1 lies below every real count, so with remembering off the growth test always passes
    // and the same count warns on every run.
    const qint64 last = remember ? integerSetting(key) : -1;
    const qint64 count = attribute.getRaw();
    // With remembering on, threshold 0 and 3 stored, a count of 5 warns; on the next run 5 < 5 is
    // false and the drive stays quiet until the count rises again.
    if (last < count && count > threshold && count <= kLargestJudgedCount && health_ != 3 && *area != 3 &&
        !(id == 196 && setting(kIgnoreAttribute196))) {
        health_ = 2;
        *area = 2;
        addFailureReasonsString(QString::fromLatin1(rule->reason));
        debug(QString::fromLatin1(rule->debugLine));
    }
    // Stored on every path that has a rule, even when remembering is off or the attribute is
    // ignored, so that switching the setting on later compares with the latest run. It must follow
    // the read of the old value above.
    storeInteger(key, count);
}

// parseErrorLog calls this once errorCount_ is set. The comparison is strict: with the default of
// 50, a count of 50 passes and 51 warns.
void BRSMARTDrive::judgeErrorCount()
{
    const qint64 threshold = setting(kCustomErrorCount) ? integerSetting(kCustomErrorCountValue) : 50;
    const QString key = driveKey() + kLastErrorCount;
    if (errorCount_ > threshold && health_ != 3) {
        // With remembering on, 60 stored and 60 read stays quiet, while 61 warns.
        const qint64 last = setting(kRememberErrorCount) ? integerSetting(key) : -1;
        if (last < errorCount_) {
            health_ = 2;
            errorsFail_ = true;
            addFailureReasonsString(QStringLiteral("Too many drive errors"));
            debug(QStringLiteral("Found too many drive errors!!"));
        }
    }
    storeInteger(key, errorCount_);
}

// Any failed entry in the log sets testsFail_, but the health changes only if the newest test is
// also later than the stored hours.
void BRSMARTDrive::judgeSelfTestLog()
{
    testsFail_ = false;
    newTestFail_ = false;
    for (const BRSMARTSelfTestLog& entry : selfTestLog_) {
        // An entry without a status becomes an empty text, which matches none of the words below.
        // The match is case-sensitive.
        const QString status = entry.getStatus().value_or(QString());
        if (status.contains(QLatin1String("failure")) || status.contains(QLatin1String("Fatal")) ||
            status.contains(QLatin1String("damage")))
            testsFail_ = true;
    }
    const QString key = driveKey() + kLastTestPowerOnHours;
    // With the setting on and 1200 hours stored, a newest test at 1200 is old news and one at 1300
    // is judged. With it off, -1 lets every log through.
    const qint64 last = setting(kFailedTestIsNew) ? integerSetting(key) : -1;
    const qsizetype newestIndex = newestTestIndex();
    // A negative index means there is no newest test; 0 hours is then compared and stored.
    const qint64 newest = newestIndex < 0 ? 0 : selfTestLog_.at(newestIndex).getLifetime();
    if (last < newest && testsFail_ && health_ != 3) {
        health_ = 2;
        newTestFail_ = true;
        addFailureReasonsString(QStringLiteral("Tests with errors"));
        debug(QStringLiteral("Found tests with errors!!"));
    }
    storeInteger(key, newest);
}
