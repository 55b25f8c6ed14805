// The judging steps of the drive update: capabilities, attributes, error log and self-test log,
// and the self-test control.
#include "BRSMARTDrive.h"

#include "BRException.h"
#include "Localizable.h"
#include "Numbers.h"
#include "PreferenceStore.h"
#include "TextScanner.h"

#include <QDateTime>

#include <limits>

using namespace brsettings;

// ---- capabilities

void BRSMARTDrive::parseCapabilities()
{
    // The request travels in argumentCode_, a shared member that must be set before runSMARTbinary
    // is called. Without output the method returns early and the capability fields keep the values
    // of the previous update.
    argumentCode_ = kRequestCapabilities;
    const std::optional<QStringList> lines = runSMARTbinary(false);
    if (!lines) {
        debug(QStringLiteral("Error parsing capabilities."));
        return;
    }
    debug(QStringLiteral("Parsing capabilities."));
    // Cleared once output has arrived; parseSelftestLog and runSelfTest can set it again.
    testInProgress_ = false;

    // The enumerators index found[], and Count, kept last, gives its size.
    enum Field {
        Offline,
        SelfTest,
        OfflineTime,
        DataCaps,
        SmartCaps,
        ErrorCaps,
        Gpl,
        Short,
        Long,
        Conveyance,
        Count
    };
    // One text to look for in the output. With nextLineLabel set, label must match the current
    // line and nextLineLabel the one after it, and the value is then read from that second line.
    struct Label {
        Field field;
        const char* label;
        const char* nextLineLabel; // when set, the value is on the following line
        const char* found;
    };
    // "Offline data collection" is also part of the "Offline data collection status:" line. The
    // two entries are told apart by the second label, since DataCaps is accepted only if the
    // following line holds "capabilities:".
    static constexpr Label kLabels[] = {
        {Offline, "Offline data collection status:", nullptr, "Found offline data collection status."},
        {SelfTest, "Self-test execution status:", nullptr, "Found self-test execution status."},
        {OfflineTime, "data collection:", nullptr, "Found offline data collection time."},
        {DataCaps, "Offline data collection", "capabilities:", "Found offline data collection capabilities."},
        {SmartCaps, "SMART capabilities:", nullptr, "Found SMART capabilites."},
        {ErrorCaps, "Error logging capability:", nullptr, "Found error logging capability."},
        {Gpl, "General Purpose Logging", nullptr, "Found general purpose logging."},
        {Short, "Short self-test routine", "recommended polling time:", "Found short self-test time."},
        {Long, "Extended self-test routine", "recommended polling time:", "Found long self-test time."},
        {Conveyance, "Conveyance self-test routine",
         "recommended polling time:", "Found conveyance self-test time."},
    };
    // The first match for a field wins; later lines with the same label do not overwrite it.
    bool found[Count] = {};

    for (qsizetype i = 0; i < lines->size(); ++i) {
        const QString& line = lines->at(i);
        for (const Label& label : kLabels) {
            if (found[label.field] || !line.contains(QLatin1String(label.label)))
                continue;
            QString source = line;
            if (label.nextLineLabel) {
                // A two-line label on the last line has no value to read. This leaves the whole
                // method, not just the loop over labels, and the fields stored so far stay.
                if (i + 1 >= lines->size()) {
                    NSLogOverride(
                        QStringLiteral("Warning: Capabilities did not return all data. Please rescan."));
                    return;
                }
                source = lines->at(i + 1);
                // Moves on to the next label without marking the field as found, so a later line
                // can still supply it.
                if (!source.contains(QLatin1String(label.nextLineLabel)))
                    continue;
            }
            switch (label.field) {
            case Offline:
                offlineDataStatus_ = convertStringToHex(source);
                break;
            case SelfTest:
                selftestStatus_ = convertStringToInt(source, true);
                break;
            case OfflineTime:
                timeOfflineData_ = convertStringToInt(source, true);
                break;
            case DataCaps:
                dataCapabilities_ = convertStringToHex(source);
                break;
            case SmartCaps:
                smartCapabilities_ = convertStringToHex(source);
                break;
            case ErrorCaps:
                errorLoggingCapabilities_ = convertStringToHex(source);
                break;
            case Gpl:
                generalPurposeLogging_ = source.contains(QLatin1String("supported."));
                break;
            case Short:
                shortSelftestTime_ = convertStringToInt(source, true);
                break;
            case Long:
                longSelftestTime_ = convertStringToInt(source, true);
                break;
            case Conveyance:
                conveyanceSelftestTime_ = convertStringToInt(source, true);
                break;
            // No table row carries Count; the case is here so that the switch names each
            // enumerator.
            case Count:
                break;
            }
            found[label.field] = true;
            debug(QLatin1String(label.found));

            if (label.field == SelfTest) {
                // The upper four bits of the status hold the outcome of the last test, the lower
                // four its remaining share. A status of 121 gives 121 >> 4 = 7 and counts as
                // failed; 249 gives 15, a test still running, and does not.
                const int upper = selftestStatus_ >> 4;
                // With kFailedTestIsNew on, the status is not judged here, because it cannot tell
                // an old failure from a new one; parseSelftestLog then compares power-on hours
                // instead. A health_ of 3 is the worse verdict and must not be replaced by 2.
                if (upper >= 3 && upper <= 7 && !setting(kFailedTestIsNew) && health_ != 3) {
                    health_ = 2;
                    selftestFail_ = true;
                    addFailureReasonsString(QStringLiteral("Failed selftest status"));
                    debug(QStringLiteral("Found Failing selftest status!!"));
                }
            }
        }
    }
    debug(QStringLiteral("Done parsing capabilites."));
}

// ---- attributes

namespace {

// Truncated toward zero; a garbage raw value beyond the 64-bit range is held at its bounds.
qint64 toFahrenheit(qint64 celsius)
{
    // For example 35 gives 95, and 37 gives 98.6, which becomes 98.
    return orvane::truncateToInt64(double(celsius) * 1.8 + 32.0);
}

// Reason texts of the failing-now and failed-in-the-past judgements. Their wording differs on
// purpose; the status file carries them verbatim.
struct FailingReason {
    int id;
    const char* failingNow;
    const char* inThePast;
};
// Searched by id in judgeFailingAttribute; an id without a row gets a generic "Attribute N" text
// there. 190 has its own wording but no area of its own, so it is recorded under
// otherAttributesFail_.
constexpr FailingReason kFailingReasons[] = {
    {5, "Reallocated bad sector status is failed", "Reallocated bad sector status failed in the past"},
    {196, "Reallocated event status is failed", "Reallocated event status failed in the past"},
    {197, "Current bad sectors status is failed", "Current bad sector status failed in the past"},
    {198, "Offline bad sector status is failed", "Offline bad sector status failed in the past"},
    {190, "Attribute 190 status is failed", "Attribute 190 status is failed in the past"},
};

// suffix is the address of a settings key string and is followed only when a count is judged, so
// building this table does not depend on that string having been constructed first.
struct BadSectorRule {
    int id;
    const QString* suffix;
    const char* reason;
    const char* debugLine;
};
// The ids must agree with the area choice in judgeBadSectorCount, where an id other than 5, 196 or
// 197 falls through to the offline sectors area. A new row needs a branch there too.
const BadSectorRule kBadSectorRules[] = {
    {5, &kLastReallocatedSectorCount, "Too many reallocated bad sectors",
     "Found too many reallocated bad sectors!!!"},
    {196, &kLastReallocatedEventCount, "Too many reallocated events", "Found too many reallocated events!!!"},
    {197, &kLastCurrentSectorCount, "Too many current bad sectors", "Found too many current bad sectors!!!"},
    {198, &kLastOfflineSectorCount, "Too many offline bad sectors", "Found too many offline bad sectors!!!"},
};

// A raw value above this bound raises no warning, though it is still stored as the last count.
constexpr qint64 kLargestJudgedCount = 999999;

} // namespace

// Reads one table row from left to right with a single scanner: id, name, flag, value, worst,
// threshold, type, updated, when failed, raw value. Each column has to be consumed even if it is
// unusable, or the ones after it would be read from the wrong place.
BRSMARTAttribute BRSMARTDrive::parseAttributeLine(const QString& line) const
{
    const bool fahrenheit = setting(kDisplayTempInFahrenheit);
    BRSMARTAttribute attribute;
    TextScanner scanner(line);
    if (const std::optional<qint64> id = scanner.scanInteger())
        attribute.setIDNumber(int(std::clamp<qint64>(*id, INT32_MIN, INT32_MAX)));
    const int id = attribute.getIDNumber();
    const bool temperature = id == 190 || id == 194;

    // Taken from the line even when the name is replaced by the Fahrenheit text, so that the
    // scanner moves on to the flag column.
    const QString token = scanner.scanToken().value_or(QString());
    if (temperature && fahrenheit)
        attribute.setName(
            localizedString(QStringLiteral("TempFahr2"), "Attributes", QStringLiteral("Temperature (F)")));
    else
        attribute.setName(localizedString(token, "Attributes"));

    if (const std::optional<quint64> flag = scanner.scanHex()) {
        attribute.setFlag(quint32(*flag));
    } else {
        // A flag that is not hexadecimal becomes 0, and its text is stepped over as a plain token
        // to keep the following columns aligned.
        attribute.setFlag(0);
        scanner.scanToken();
    }
    // Listed in column order; the loop below relies on it.
    void (BRSMARTAttribute::*setters[])(qint64) = {&BRSMARTAttribute::setValue, &BRSMARTAttribute::setWorst,
                                                   &BRSMARTAttribute::setThresh};
    for (auto setter : setters) {
        if (const std::optional<qint64> number = scanner.scanInteger()) {
            (attribute.*setter)(*number);
        } else {
            (attribute.*setter)(-1);
            // A column without a number, such as "---", is stored as -1 and skipped as a token,
            // for the same alignment.
            scanner.scanToken();
        }
    }
    if (const std::optional<QString> type = scanner.scanToken())
        attribute.setType(localizedString(*type, "Main"));
    if (const std::optional<QString> updated = scanner.scanToken())
        attribute.setUpdated(localizedString(*updated, "Main"));
    // A lone "-" means the attribute has not failed. The two failure words are written with
    // underscores, so they do not also match the test for the hyphen.
    if (const std::optional<QString> whenFailed = scanner.scanToken()) {
        if (whenFailed->contains(QLatin1Char('-')))
            attribute.setFailed(BRSMARTAttribute::kNever);
        if (whenFailed->contains(QLatin1String("FAILING_NOW")))
            attribute.setFailed(BRSMARTAttribute::kFailingNow);
        if (whenFailed->contains(QLatin1String("In_the_past")))
            attribute.setFailed(BRSMARTAttribute::kInThePast);
    }
    // -1 marks a missing raw value and is kept out of the conversion, which would turn it into 30
    // and make it look like a real temperature. From "35 (Min/Max 20/45)" this reads 35.
    qint64 raw = scanner.scanInteger().value_or(-1);
    if (fahrenheit && temperature && raw != -1)
        raw = toFahrenheit(raw);
    attribute.setRaw(raw);

    // A second scanner continues from where the raw value ended. "Min/Max 20/45" yields 20 and 45,
    // with skipToDigit stepping over the slash between them. A missing bound counts as 0, which
    // shows as 32 after conversion.
    if (line.contains(QLatin1String("Min/Max"))) {
        TextScanner rest(line, scanner.position());
        rest.skipPast(QStringView(u"Min/Max"));
        qint64 bounds[2] = {0, 0};
        for (qint64& bound : bounds) {
            rest.skipToDigit();
            bound = rest.scanInteger().value_or(0);
            if (fahrenheit)
                bound = toFahrenheit(bound);
        }
        attribute.setMin(bounds[0]);
        attribute.setMax(bounds[1]);
        attribute.setTemperatureAvailable(true);
    }
    return attribute;
}

// Turns one "key: value" line of an NVMe log into an attribute. Temperature and power-on hours are
// given an id and a numeric raw value; other keys carry just their name and the value as text.
BRSMARTAttribute BRSMARTDrive::parseNVMeAttributeLine(const QString& line) const
{
    const qsizetype separator = line.indexOf(QLatin1String(": "));
    // The exception is not caught in parseAttributes, so a line without ": " ends the parsing
    // there, with the attributes appended so far still in the list.
    if (separator < 0)
        throw BRException(QStringLiteral("NSRangeException"),
                          QStringLiteral("no key in NVMe line: %1").arg(line));
    const QString key = line.left(separator);
    // Commas that group digits are removed before a number is read, so "1,234" becomes "1234".
    const QString value = parseLine(line).remove(QLatin1Char(','));
    BRSMARTAttribute attribute;
    if (key == QLatin1String("Temperature")) {
        // NVMe lines have no attribute id. 194 is the number parseAttributeLine treats as a
        // temperature, so both kinds of drive give their temperature the same id; 9 does the same
        // for power-on hours below.
        attribute.setIDNumber(194);
        qint64 raw = leadingInteger(value).value_or(0);
        if (setting(kDisplayTempInFahrenheit)) {
            attribute.setName(localizedString(QStringLiteral("TempFahr2"), "Attributes",
                                              QStringLiteral("Temperature Fahrenheit")));
            raw = toFahrenheit(raw);
        } else {
            attribute.setName(localizedString(QStringLiteral("TempCel2"), "Attributes",
                                              QStringLiteral("Temperature Celsius")));
        }
        attribute.setRaw(raw);
        // The text repeats the number after any conversion, so it agrees with the raw value.
        attribute.setNvmeValue(QString::number(raw));
    } else if (key == QLatin1String("Power On Hours")) {
        attribute.setIDNumber(9);
        attribute.setName(localizedString(key, "Attributes"));
        attribute.setRaw(leadingInteger(value).value_or(0));
        attribute.setNvmeValue(QString::number(attribute.getRaw()));
    } else {
        attribute.setName(localizedString(key, "Attributes"));
        attribute.setNvmeValue(value);
    }
    return attribute;
}

// Judges the "when failed" column. A present failure sets health_ and the matching area to 3, a
// past one sets them to 2, and each adds a reason. It has to run before judgeBadSectorCount, which
// checks the area set here.
void BRSMARTDrive::judgeFailingAttribute(const BRSMARTAttribute& attribute)
{
    const int id = attribute.getIDNumber();
    // The two ignore settings keep the attribute from touching health_, its area and the reasons;
    // the debug line is still written.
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

    if (attribute.getFailed() == BRSMARTAttribute::kFailingNow) {
        // A present failure applies whatever health_ was before, so it can raise an earlier 2 to
        // 3.
        if (!ignored) {
            health_ = 3;
            *area = 3;
            addFailureReasonsString(known ? QString::fromLatin1(known->failingNow)
                                          : QStringLiteral("Attribute %1 failed").arg(id));
        }
        debug(QStringLiteral("Found failed attribute!!"));
    } else if (attribute.getFailed() == BRSMARTAttribute::kInThePast && health_ != 3) {
        // Reached only while health_ is not 3. Once some attribute is failing now, past failures
        // in later rows add neither a mark nor a reason.
        if (!ignored) {
            health_ = 2;
            *area = 2;
            addFailureReasonsString(known ? QString::fromLatin1(known->inThePast)
                                          : QStringLiteral("Attribute %1 failed in the past").arg(id));
        }
        debug(QStringLiteral("Found failing in the past attribute!!"));
    }
}

// Warns about a growing count of bad sectors or reallocation events, for the ids in
// kBadSectorRules. The count has to exceed both the threshold and, if counts are remembered, the
// one stored by the previous update.
void BRSMARTDrive::judgeBadSectorCount(const BRSMARTAttribute& attribute)
{
    const int id = attribute.getIDNumber();
    const BadSectorRule* rule = nullptr;
    for (const BadSectorRule& candidate : kBadSectorRules)
        if (candidate.id == id)
            rule = &candidate;
    if (!rule)
        return;
    int* area = id == 5     ? &reallocatedSectorsFail_
                : id == 196 ? &reallocatedEventsFail_
                : id == 197 ? &currentSectorsFail_
                            : &offlineSectorsFail_;

    const QString key = driveKey() + *rule->suffix;
    const bool remember = setting(kRememberBadSectors);
    // Without a custom threshold the limit is 0, so a single bad sector is enough.
    const qint64 threshold = setting(kCustomBadSectorCount) ? integerSetting(kCustomBadSectorCountValue) : 0;
    // When counts are not remembered, -1 lies below any real count, so the same count warns again
    // at each update.
    const qint64 last = remember ? integerSetting(key) : -1;
    const qint64 count = attribute.getRaw();
    // With 8 remembered and a threshold of 0, a count of 8 stays quiet and 9 sets health_ to 2. A
    // missing raw value of -1 cannot pass a threshold of 0. The checks for 3 keep this warning
    // from covering a failure found by judgeFailingAttribute.
    if (last < count && count > threshold && count <= kLargestJudgedCount && health_ != 3 && *area != 3 &&
        !(id == 196 && setting(kIgnoreAttribute196))) {
        health_ = 2;
        *area = 2;
        addFailureReasonsString(QString::fromLatin1(rule->reason));
        debug(QString::fromLatin1(rule->debugLine));
    }
    // Stored after the comparison and whatever its result. Storing first would make the remembered
    // count equal to the new one, and no increase would be seen. It is also written with
    // remembering off, so a baseline exists when that is turned on.
    storeInteger(key, count);
}

// Reads the attribute table and judges each row as soon as it is appended. The old list is dropped
// only after output has arrived, so a failed run leaves the previous attributes in place.
void BRSMARTDrive::parseAttributes()
{
    argumentCode_ = kRequestAttributes;
    const std::optional<QStringList> lines = runSMARTbinary(false);
    if (!lines) {
        debug(QStringLiteral("Error parsing attributes."));
        return;
    }
    debug(QStringLiteral("Parsing attributes."));
    attributeCount_ = 0;
    attributes_.clear();

    const QLatin1String revisionLabel("SMART Attributes Data Structure revision number:");
    bool revisionFound = false;
    bool inTable = false;
    for (const QString& line : *lines) {
        if (!revisionFound && line.contains(revisionLabel)) {
            // The number is cut out by the length of the label, which relies on the label standing
            // at the start of the line.
            attributeRevision_ = convertStringToInt(line.mid(revisionLabel.size()), false);
            debug(QStringLiteral("Found SMART attributes data structure revision."));
            revisionFound = true;
        }
        // Lines up to and including the table heading are skipped. After it there is no test for
        // the end of the table: each further line without "REPLAY-IOCTL" is parsed as an
        // attribute.
        if (!inTable) {
            if (line.contains(QLatin1String("ID# ATTRIBUTE_NAME")) ||
                line.contains(QLatin1String("NVMe Log")))
                inTable = true;
            continue;
        }
        if (line.contains(QLatin1String("REPLAY-IOCTL")))
            continue;
        debug(QStringLiteral("Found attribute."));
        attributes_.append(isNVMe_ ? parseNVMeAttributeLine(line) : parseAttributeLine(line));
        ++attributeCount_;
        // Both judgements look at the same new entry, and their order matters: an area set to 3 by
        // the first keeps the second from lowering it to 2.
        judgeFailingAttribute(attributes_.constLast());
        judgeBadSectorCount(attributes_.constLast());
    }
    debug(QStringLiteral("Done parsing attributes"));
}

// ---- error log

namespace {
// Links the abbreviation found in the log, the number kept in the entry and the text shown. The
// display key is separate because it can differ from the abbreviation, as with "ABRT" and "ABORT".
struct ErrorType {
    const char* abbreviation;
    int code;
    const char* displayKey;
    const char* displayDefault;
};
// Tested in this order: "MCR" before "MC", so a media change request is never a media change.
constexpr ErrorType kErrorTypes[] = {
    {"ABRT", 1, "ABORT", "Command Aborted"},
    {"AMNF", 2, "AMNF", "Address Mark Not Found"},
    {"CCTO", 3, "CTO", "Command Timed Out"},
    {"EOM", 4, "EOM", "End Of Media"},
    {"ICRC", 5, "ICRC", "Interface CRC error"},
    {"IDNF", 6, "IDNF", "Identity Not Found"},
    {"ILI", 7, "ILI", "ILI"},
    {"MCR", 9, "MCR", "Media Change Request"},
    {"MC", 8, "MC", "Media Changed"},
    {"NM", 10, "NM", "No Media"},
    {"OBS", 11, "OBS", "Obsolete"},
    {"TK0NF", 12, "TK0NF", "TracK 0 Not Found"},
    {"UNC", 13, "UNC", "Uncorrectable Error"},
    {"WP", 14, "WP", "Write Protected"},
};
} // namespace

// The first abbreviation in table order wins, not the first one in the text: "UNC ABRT" gives 1,
// not 13. Callers therefore split a description at its comma before asking. 0 means that nothing
// matched.
int BRSMARTErrorLog::parseErrorType(const QString& description)
{
    for (const ErrorType& type : kErrorTypes)
        if (description.contains(QLatin1String(type.abbreviation)))
            return type.code;
    return 0;
}

// The way back from parseErrorType; 0 and any other code outside the table come out as "Unknown".
QString BRSMARTErrorLog::errorTypeToString(int code)
{
    for (const ErrorType& type : kErrorTypes)
        if (type.code == code)
            return localizedString(QLatin1String(type.displayKey), "Main",
                                   QLatin1String(type.displayDefault));
    return localizedString(QStringLiteral("UNK"), "Main", QStringLiteral("Unknown"));
}

// Commands are kept in the order of the output, so this is the topmost one of the entry. An entry
// cut off before its commands has an empty list and gives nullopt.
std::optional<QString> BRSMARTErrorLog::getLastErrorCommand() const
{
    if (commands_.isEmpty())
        return std::nullopt;
    return commands_.first().getCommand();
}

// Splits one command row: eight hexadecimal registers, the power-up time as one word, and the rest
// of the line as the command name, which may contain spaces, as in "READ DMA EXT".
BRSMARTErrorCommand BRSMARTDrive::parseErrorCommandLine(const QString& line)
{
    BRSMARTErrorCommand command;
    TextScanner scanner(line);
    // The setters stand in column order, since each scan takes the next number from the line.
    void (BRSMARTErrorCommand::*setters[])(quint32) = {
        &BRSMARTErrorCommand::setRegisterCR, &BRSMARTErrorCommand::setRegisterFR,
        &BRSMARTErrorCommand::setRegisterSC, &BRSMARTErrorCommand::setRegisterSN,
        &BRSMARTErrorCommand::setRegisterCL, &BRSMARTErrorCommand::setRegisterCH,
        &BRSMARTErrorCommand::setRegisterDH, &BRSMARTErrorCommand::setRegisterDC};
    for (auto setter : setters)
        if (const std::optional<quint64> value = scanner.scanHex())
            (command.*setter)(quint32(*value));
    if (const std::optional<QString> time = scanner.scanToken())
        command.setPowerUpTime(*time);
    if (const std::optional<QString> rest = scanner.scanRest())
        command.setCommand(*rest);
    return command;
}

void BRSMARTDrive::judgeErrorCount()
{
    // Without a custom limit, 50 errors are tolerated and the 51st brings the warning.
    const qint64 threshold = setting(kCustomErrorCount) ? integerSetting(kCustomErrorCountValue) : 50;
    const QString key = driveKey() + kLastErrorCount;
    if (errorCount_ > threshold && health_ != 3) {
        // With remembering on, a total that has not grown since the last update is not reported
        // again; otherwise -1 lets any total above the limit through.
        const qint64 last = setting(kRememberErrorCount) ? integerSetting(key) : -1;
        if (last < errorCount_) {
            health_ = 2;
            errorsFail_ = true;
            addFailureReasonsString(QStringLiteral("Too many drive errors"));
            debug(QStringLiteral("Found too many drive errors!!"));
        }
    }
    // Written after the comparison, even when nothing was reported, so that the next update has a
    // value to compare with.
    storeInteger(key, errorCount_);
}

// Reads one error entry whose heading is at line i, using fixed distances from it: activity at i +
// 1, registers at i + 5, commands from i + 9. Returns the index of the first line not consumed, or
// nullopt to make parseErrorLog stop reading.
std::optional<qsizetype> BRSMARTDrive::readErrorEntry(const QStringList& lines, qsizetype i)
{
    // A line beginning with "Error " among the first five lines is not accepted as an entry
    // heading, and the nullopt ends the read.
    if (i < 5)
        return std::nullopt;
    debug(QStringLiteral("Found and reading error."));
    const QString& head = lines.at(i);
    BRSMARTErrorLog entry;
    // Skips the six characters of "Error ", so that the entry number comes first.
    entry.setNumber(convertStringToInt(head.mid(6), false));
    const QLatin1String lifetime("occurred at disk power-on lifetime:");
    if (const qsizetype at = head.indexOf(lifetime); at >= 0)
        entry.setTime(convertStringToInt(head.mid(at + lifetime.size()), false));

    // The entry is appended only at the end of this method, so one that is cut short here is
    // dropped as a whole.
    const auto truncated = [this] {
        debug(QStringLiteral("Error log truncated- stopping read."));
        return std::nullopt;
    };
    if (i + 1 >= lines.size())
        return truncated();
    const QLatin1String activity("When the command that caused the error occurred, ");
    const QString& activityLine = lines.at(i + 1);
    if (const qsizetype at = activityLine.indexOf(activity); at >= 0)
        entry.setActivity(activityLine.mid(at + activity.size()));

    // Each group of lines gets its own bounds check just before it is read, because the output may
    // end anywhere.
    if (i + 5 >= lines.size())
        return truncated();
    const QString& registers = lines.at(i + 5);
    TextScanner scanner(registers);
    void (BRSMARTErrorLog::*setters[])(quint32) = {
        &BRSMARTErrorLog::setRegisterER, &BRSMARTErrorLog::setRegisterST, &BRSMARTErrorLog::setRegisterSC,
        &BRSMARTErrorLog::setRegisterSN, &BRSMARTErrorLog::setRegisterCL, &BRSMARTErrorLog::setRegisterCH,
        &BRSMARTErrorLog::setRegisterDH};
    for (auto setter : setters)
        if (const std::optional<quint64> value = scanner.scanHex())
            (entry.*setter)(quint32(*value));
    // Remembered because the address is searched for again from here. In a description without a
    // sector count, the text up to the first digit already includes "at LBA =", so a search from
    // the scanner's later position would miss it.
    const qsizetype descriptionStart = scanner.position();
    if (const std::optional<QString> description = scanner.scanUpToDigit()) {
        // A description shorter than eight characters is not classified, and neither error type is
        // set.
        if (description->size() >= 8) {
            // Two errors are separated by a comma: "Error: ICRC, ABRT" gives 5 for the first and 1
            // for the second. Unsplit, the text would yield just ABRT, which comes earlier in the
            // table.
            const qsizetype comma = description->indexOf(QLatin1Char(','));
            if (comma >= 0) {
                entry.setError2(BRSMARTErrorLog::parseErrorType(description->mid(comma + 1)));
                entry.setError1(BRSMARTErrorLog::parseErrorType(description->left(comma)));
            } else {
                entry.setError1(BRSMARTErrorLog::parseErrorType(*description));
            }
        }
        if (!scanner.atEnd()) {
            TextScanner count(registers, scanner.position());
            const std::optional<qint64> number = count.scanInteger();
            const std::optional<QString> word = count.scanToken();
            // In "8 sectors at LBA = ..." the number is a sector count. Checking the next word
            // keeps the leading digits of an address from being taken for one.
            if (number && word && word->startsWith(QLatin1String("sectors")))
                entry.setSectors(int(std::clamp<qint64>(*number, INT32_MIN, INT32_MAX)));
            TextScanner address(registers, descriptionStart);
            if (address.skipPast(QStringView(u"at LBA =")))
                entry.setLBA(qint64(address.scanHex().value_or(0)));
        }
    }

    // Exactly i + 9 lines are enough: with i = 5, 14 lines give an entry with no commands, while
    // 13 lines drop it.
    if (i + 9 > lines.size())
        return truncated();
    debug(QStringLiteral("Reading error commands."));
    QList<BRSMARTErrorCommand> commands;
    qsizetype k = 0;
    for (; k < 5; ++k) {
        const qsizetype at = i + 9 + k;
        // Fewer than five commands is normal. The list stops at the end of the output or at the
        // heading of the next error, which must stay unread for parseErrorLog.
        if (at >= lines.size() || lines.at(at).contains(QLatin1String("Error "))) {
            debug(QStringLiteral("Less than 5 commands- stopping read."));
            break;
        }
        commands.append(parseErrorCommandLine(lines.at(at)));
    }
    entry.setErrorCommands(commands);
    errorLog_.append(entry);
    // With i = 5 and three commands this is 17, the line that ended the list. The result is at
    // least i + 9, so the caller's loop moves forward.
    return i + 9 + k;
}

void BRSMARTDrive::parseErrorLog()
{
    argumentCode_ = kRequestErrorLog;
    const std::optional<QStringList> lines = runSMARTbinary(false);
    if (!lines) {
        debug(QStringLiteral("Error parsing error log."));
        return;
    }
    debug(QStringLiteral("Parsing error log."));
    // Reset after output has arrived. If the output has no count line, errorCount_ stays 0 and
    // judgeErrorCount is not called, so the remembered total is left alone.
    errorLog_.clear();
    errorCount_ = 0;
    bool readFailed = false;
    const QLatin1String versionLabel("SMART Error Log Version:");
    const QLatin1String countLabel("ATA Error Count:");

    // The loop header has no increment because readErrorEntry consumes several lines at once; each
    // path through the body must advance i or leave the loop.
    for (qsizetype i = 0; i < lines->size();) {
        const QString& line = lines->at(i);
        if (readFailed) {
            ++i;
            continue;
        }
        // Must be tested before the search for headings, since this message also begins with
        // "Error " and would be read as an entry. After it the remaining lines are passed over.
        if (line.contains(QLatin1String("Error SMART Error Log Read failed"))) {
            debug(QStringLiteral("Error reading SMART Error log."));
            readFailed = true;
            ++i;
            continue;
        }
        if (line.contains(versionLabel)) {
            errorLogVersion_ = convertStringToInt(line.mid(versionLabel.size()), false);
            debug(QStringLiteral("Found SMART error log version."));
        }
        if (line.contains(countLabel)) {
            // This is the total reported by the drive, which can be larger than the number of
            // entries read into errorLog_.
            errorCount_ = convertStringToInt(line.mid(countLabel.size()), false);
            debug(QStringLiteral("Found log count."));
            judgeErrorCount();
        }
        if (!line.startsWith(QLatin1String("Error "))) {
            ++i;
            continue;
        }
        // A nullopt stops the reading, but entries already appended are kept.
        const std::optional<qsizetype> next = readErrorEntry(*lines, i);
        if (!next)
            break;
        i = *next;
    }
    debug(QStringLiteral("Done parsing error log."));
}

std::optional<BRSMARTErrorLog> BRSMARTDrive::driveErrorLog(quint64 index) const
{
    // Indices 0 to 4 are served, even if more entries were read. The comparison is made unsigned,
    // before the index is converted to a signed type.
    if (index > 4 || index >= quint64(errorLog_.size()))
        return std::nullopt;
    return errorLog_.at(qsizetype(index));
}

std::optional<QString> BRSMARTDrive::driveLastErrorType() const
{
    if (errorLog_.isEmpty())
        return std::nullopt;
    return errorLog_.first().getError1();
}

// ---- self-test log

BRSMARTSelfTestLog BRSMARTDrive::parseSelfTestLine(const QString& line)
{
    // A row such as "# 1  Short offline  Completed without error  00%  1234  -" is split into
    // number, type, status, remaining share, lifetime hours and address. Scanning starts at column
    // 1 to pass the "#".
    constexpr qsizetype kStatusColumn = 25;
    BRSMARTSelfTestLog entry;
    TextScanner scanner(line, 1);
    if (const std::optional<qint64> number = scanner.scanInteger())
        entry.setNumber(int(std::clamp<qint64>(*number, INT32_MIN, INT32_MAX)));
    if (std::optional<QString> type = scanner.scanToken()) {
        // A one-word description takes the next word too (the status column starts at 25).
        if (scanner.position() < kStatusColumn) {
            // After "Short" the scanner is still well before column 25, so "offline" is added and
            // the type becomes "Short offline".
            if (const std::optional<QString> second = scanner.scanToken())
                *type += QLatin1Char(' ') + *second;
        }
        entry.setType(*type);
    }
    if (const std::optional<QString> status = scanner.scanUpToDigit()) {
        QString trimmed = *status;
        // The status is read up to the first digit, so it includes the padding before the next
        // column.
        while (trimmed.endsWith(QLatin1Char(' ')) || trimmed.endsWith(QLatin1Char('\t')))
            trimmed.chop(1);
        entry.setStatus(trimmed);
    }
    if (const std::optional<qint64> remaining = scanner.scanInteger())
        entry.setRemaining(int(std::clamp<qint64>(*remaining, INT32_MIN, INT32_MAX)));
    // Steps over the percent sign after the remaining share, which would otherwise stand in the
    // way of the lifetime number.
    scanner.skipCharacter();
    if (const std::optional<qint64> lifetime = scanner.scanInteger())
        entry.setLifetime(int(std::clamp<qint64>(*lifetime, INT32_MIN, INT32_MAX)));
    const std::optional<qint64> lba = scanner.scanInteger();
    // -1 means that no address was given, as when the column holds "-".
    entry.setLBA(lba ? int(std::clamp<qint64>(*lba, INT32_MIN, INT32_MAX)) : -1);
    return entry;
}

// Compares just the two ends of the log, which relies on the entries being ordered by age in one
// direction or the other. With lifetimes 1200 first and 900 last it returns 0; the other way
// round, the last index. A tie or a single entry gives 0, an empty log -1.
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
    // Set to the real number at the very end, so the early return for an empty log leaves it at 0.
    selfTestCount_ = 0;
    bool revisionFound = false;
    const QLatin1String revisionLabel("SMART Self-test log structure revision number");

    for (const QString& line : *lines) {
        if (!revisionFound) {
            if (line.contains(QLatin1String("Disabled"))) {
                debug(QStringLiteral(
                    "SMART Disabled. Re-enabling may cause test to fail. Initiating protective measures."));
                // Treats the drive as if a test were running. The stored number is shared with
                // runSelfTest, which raises it, and stopSelfTest, which lowers it; its key has no
                // drive prefix.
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
        // Returns before the judgement, so the remembered lifetime from earlier tests is not
        // overwritten.
        if (line.startsWith(QLatin1String("No self-tests have been logged"))) {
            debug(QStringLiteral("Done parsing self test log."));
            return;
        }
        if (line.startsWith(QLatin1Char('#'))) {
            debug(QStringLiteral("Found self test log entry."));
            selfTestLog_.append(parseSelfTestLine(line));
        }
    }

    testsFail_ = false;
    newTestFail_ = false;
    for (const BRSMARTSelfTestLog& entry : selfTestLog_) {
        const QString status = entry.getStatus().value_or(QString());
        // Substring tests that respect case: "Completed: read failure" matches, "Completed without
        // error" does not.
        if (status.contains(QLatin1String("failure")) || status.contains(QLatin1String("Fatal")) ||
            status.contains(QLatin1String("damage")))
            testsFail_ = true;
    }
    const QString key = driveKey() + kLastTestPowerOnHours;
    // With kFailedTestIsNew on, the newest lifetime seen by the last update is the mark to beat;
    // otherwise -1 makes failed tests count at each update.
    const qint64 last = setting(kFailedTestIsNew) ? integerSetting(key) : -1;
    const qsizetype newestIndex = newestTestIndex();
    const qint64 newest = newestIndex < 0 ? 0 : selfTestLog_.at(newestIndex).getLifetime();
    // With 1200 hours remembered, a newest test at 1200 is not reported again, while one at 1300
    // can be. The flag testsFail_ is set either way, whereas newTestFail_ follows this condition.
    if (last < newest && testsFail_ && health_ != 3) {
        health_ = 2;
        newTestFail_ = true;
        addFailureReasonsString(QStringLiteral("Tests with errors"));
        debug(QStringLiteral("Found tests with errors!!"));
    }
    // Has to follow the comparison above, which would otherwise find the two values equal.
    storeInteger(key, newest);
    selfTestCount_ = quint64(selfTestLog_.size());
    debug(QStringLiteral("Done parsing self test log."));
}

std::optional<BRSMARTSelfTestLog> BRSMARTDrive::driveSelfTestLog(quint64 index) const
{
    // Unlike driveErrorLog, there is no fixed upper limit here, just the size of the log.
    if (index >= quint64(selfTestLog_.size()))
        return std::nullopt;
    return selfTestLog_.at(qsizetype(index));
}

std::optional<QString> BRSMARTDrive::driveLastTestStatus() const
{
    // Uses the same choice of newest entry as the judgement in parseSelftestLog, so both refer to
    // the same test.
    const qsizetype newest = newestTestIndex();
    if (newest < 0)
        return std::nullopt;
    return selfTestLog_.at(newest).getStatus();
}

// Sends a self-test request and reads the answer line by line; the first recognised phrase
// decides. Returns 0 if there was no output, 1 if the test began or was aborted, 2 on failure or
// an unknown answer, and 3 if another test is already running.
quint64 BRSMARTDrive::runSelfTest(quint64 code)
{
    // Taken before the call, so the time spent waiting for the answer does not push back the
    // expected end.
    const QDateTime started = QDateTime::currentDateTimeUtc();
    argumentCode_ = code;
    const std::optional<QStringList> lines = runSMARTbinary(false);
    if (!lines) {
        debug(QStringLiteral("Error running self test."));
        return 0;
    }
    debug(QStringLiteral("Running self test: %1").arg(code));
    for (const QString& line : *lines) {
        if (line.contains(QLatin1String("Testing has begun"))) {
            if (code == kRequestLongSelfTest || code == kRequestShortSelfTest) {
                // These durations are filled in by parseCapabilities, which has to run first for
                // the end time to mean anything. A duration of 2 minutes puts the end 120 seconds
                // after the start.
                const int minutes = code == kRequestLongSelfTest ? longSelftestTime_ : shortSelftestTime_;
                if (context_.settings) {
                    context_.settings->setDate(location_ + kTestEndTime,
                                               started.addSecs(qint64(minutes) * 60));
                    context_.settings->setInteger(location_ + kTestRunTime, minutes);
                }
            }
            // stopSelfTest lowers the shared number under the same condition, which keeps starts
            // and stops in balance.
            if (driveAbortOfflineCollection()) {
                storeInteger(kTestsInProgress, integerSetting(kTestsInProgress) + 1);
                testInProgress_ = true;
            }
            // Stored for any test that has begun, not just for the short and long ones that get an
            // end time.
            storeInteger(location_ + kTestType, qint64(code));
            debug(QStringLiteral("Starting test."));
            return 1;
        }
        if (line.contains(QLatin1String("failed")))
            return 2;
        if (line.contains(QLatin1String("without aborting current test")))
            return 3;
        if (line.contains(QLatin1String("Self-testing aborted"))) {
            // An aborted test has no expected end any more, so the stored date is removed.
            if (context_.settings)
                context_.settings->removeObjectForKey(location_ + kTestEndTime);
            testInProgress_ = false;
            return 1;
        }
    }
    // Output without any known phrase is reported as a failure.
    return 2;
}

quint64 BRSMARTDrive::stopSelfTest()
{
    if (driveAbortOfflineCollection()) {
        // The shared number is held at 0, so a stop without a counted start cannot make it
        // negative.
        storeInteger(kTestsInProgress, std::max<qint64>(0, integerSetting(kTestsInProgress) - 1));
        testInProgress_ = false;
    }
    // The finer codes of runSelfTest are reduced to 1 for success and 0 for anything else.
    return runSelfTest(kRequestAbortSelfTest) == 1 ? 1 : 0;
}
