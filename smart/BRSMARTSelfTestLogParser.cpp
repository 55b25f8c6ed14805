// Reads the self-test log (smartctl -l selftest) into the drive record.
#include "BRSMARTDrive.h"

#include "PreferenceStore.h"
#include "TextScanner.h"

using namespace brsettings;

BRSMARTSelfTestLog BRSMARTDrive::parseSelfTestLine(const QString& line)
{
    constexpr qsizetype kStatusColumn = 25;
    BRSMARTSelfTestLog entry;
    TextScanner scanner(line, 1);
    if (const std::optional<qint64> number = scanner.scanInteger())
        entry.setNumber(int(std::clamp<qint64>(*number, INT32_MIN, INT32_MAX)));
    if (std::optional<QString> type = scanner.scanToken()) {
        // A one-word description takes the next word too (the status column starts at 25).
        if (scanner.position() < kStatusColumn) {
            if (const std::optional<QString> second = scanner.scanToken())
                *type += QLatin1Char(' ') + *second;
        }
        entry.setType(*type);
    }
    if (const std::optional<QString> status = scanner.scanUpToDigit()) {
        QString trimmed = *status;
        while (trimmed.endsWith(QLatin1Char(' ')) || trimmed.endsWith(QLatin1Char('\t')))
            trimmed.chop(1);
        entry.setStatus(trimmed);
    }
    if (const std::optional<qint64> remaining = scanner.scanInteger())
        entry.setRemaining(int(std::clamp<qint64>(*remaining, INT32_MIN, INT32_MAX)));
    scanner.skipCharacter();
    if (const std::optional<qint64> lifetime = scanner.scanInteger())
        entry.setLifetime(int(std::clamp<qint64>(*lifetime, INT32_MIN, INT32_MAX)));
    const std::optional<qint64> lba = scanner.scanInteger();
    entry.setLBA(lba ? int(std::clamp<qint64>(*lba, INT32_MIN, INT32_MAX)) : -1);
    return entry;
}

qsizetype BRSMARTDrive::newestTestIndex() const
{
    if (selfTestLog_.isEmpty())
        return -1;
    const qsizetype last = selfTestLog_.size() - 1;
    return selfTestLog_.at(last).getLifetime() > selfTestLog_.first().getLifetime() ? last : 0;
}

void BRSMARTDrive::parseSelftestLog()
{
    argumentCode_ = kRequestSelfTestLog;
    const std::optional<QStringList> lines = runSMARTbinary(false);
    if (!lines) {
        debug(QStringLiteral("Error parsing self test log."));
        return;
    }
    debug(QStringLiteral("Parsing self test log."));
    selfTestLog_.clear();
    selfTestCount_ = 0;
    bool revisionFound = false;
    const QLatin1String revisionLabel("SMART Self-test log structure revision number");

    for (const QString& line : *lines) {
        if (!revisionFound) {
            if (line.contains(QLatin1String("Disabled"))) {
                debug(QStringLiteral(
                    "SMART Disabled. Re-enabling may cause test to fail. Initiating protective measures."));
                storeInteger(kTestsInProgress, integerSetting(kTestsInProgress) + 1);
                testInProgress_ = true;
            }
            if (line.contains(revisionLabel)) {
                selfTestLog_.clear();
                selfTestLogRevision_ = convertStringToInt(line.mid(revisionLabel.size()), false);
                debug(QStringLiteral("Found SMART self test log revision."));
                revisionFound = true;
            }
            continue;
        }
        if (line.startsWith(QLatin1String("No self-tests have been logged"))) {
            debug(QStringLiteral("Done parsing self test log."));
            return;
        }
        if (line.startsWith(QLatin1Char('#'))) {
            debug(QStringLiteral("Found self test log entry."));
            selfTestLog_.append(parseSelfTestLine(line));
        }
    }

    judgeSelfTestLog();
    selfTestCount_ = quint64(selfTestLog_.size());
    debug(QStringLiteral("Done parsing self test log."));
}

std::optional<BRSMARTSelfTestLog> BRSMARTDrive::driveSelfTestLog(quint64 index) const
{
    if (index >= quint64(selfTestLog_.size()))
        return std::nullopt;
    return selfTestLog_.at(qsizetype(index));
}

std::optional<QString> BRSMARTDrive::driveLastTestStatus() const
{
    const qsizetype newest = newestTestIndex();
    if (newest < 0)
        return std::nullopt;
    return selfTestLog_.at(newest).getStatus();
}
