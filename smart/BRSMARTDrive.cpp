// The drive record: its update sequence (every step under its own failure handler), its settings,
// and the small text routines all the parsers share.
#include "BRSMARTDrive.h"

#include "BRException.h"
#include "Log.h"
#include "PreferenceStore.h"
#include "TextScanner.h"

#include <QFileInfo>

void NSLogOverride(const QString& message)
{
    orvane::log::notice(message);
}

void BRSMARTDrive::addPartitionName(const QString& name)
{
    // The name and the counter change together, so partitionCount_ equals the length of the list.
    partitionNames_.append(name);
    ++partitionCount_;
}

QString BRSMARTDrive::bsdName() const
{
    // Keeps the part after the last slash: "/dev/disk0" gives "disk0".
    return QFileInfo(location_).fileName();
}

void BRSMARTDrive::debug(const QString& message) const
{
    if (outputDebugMessages_)
        NSLogOverride(message);
}

QString BRSMARTDrive::driveKey() const
{
    // A serial number keeps stored counts with the drive when its location changes; the location
    // serves only when no serial was read.
    return serialNumber_ ? *serialNumber_ : location_;
}

bool BRSMARTDrive::setting(const QString& key) const
{
    // The preference store is optional: without one, switches read as false, numbers as 0, and
    // storeInteger() does nothing.
    return context_.settings && context_.settings->boolForKey(key);
}

qint64 BRSMARTDrive::integerSetting(const QString& key) const
{
    return context_.settings ? context_.settings->integerForKey(key) : 0;
}

void BRSMARTDrive::storeInteger(const QString& key, qint64 value)
{
    if (context_.settings)
        context_.settings->setInteger(key, value);
}

void BRSMARTDrive::updateInfo()
{
    debug(QStringLiteral("Updating drive: %1").arg(location_));
    // The verdicts start afresh before any step runs, since the parsers judge as they read.
    // raiseHealthTo2() can lift this 1 to 2 but leaves a 3 alone.
    health_ = 1;
    reallocatedSectorsFail_ = reallocatedEventsFail_ = currentSectorsFail_ = offlineSectorsFail_ =
        otherAttributesFail_ = 1;
    selftestFail_ = errorsFail_ = testsFail_ = false;

    struct Step {
        void (BRSMARTDrive::*run)();
        const char* message;
    };
    static constexpr Step kSteps[] = {
        {&BRSMARTDrive::parseInfo, "Exception occured in parseInfo- %1: %2"},
        {&BRSMARTDrive::parseHealth, "Exception occured in parseHealth. %1: %2"},
        {&BRSMARTDrive::parseCapabilities, "Exception occured in parseCapabilities. %1: %2"},
        {&BRSMARTDrive::parseAttributes, "Exception occured in parseAttributes. %1: %2"},
        {&BRSMARTDrive::parseErrorLog, "Exception occured in parseErrorLog. %1: %2"},
        {&BRSMARTDrive::parseSelftestLog, "Exception occured in parseSelftestLog. %1: %2"},
        {&BRSMARTDrive::saveRawData, "Exception occured in saveRawData. %1: %2"},
    };
    for (const Step& step : kSteps) {
        // The try block sits inside the loop, so a throwing step loses only its own remainder and
        // the next one still runs.
        try {
            (this->*step.run)();
        } catch (...) {
            // Has to be called within the handler, while the exception is still the current one.
            const BRFailure failure = describeCurrentException();
            // Passing both texts in one call fills both places at once, so a "%2" inside the name
            // is not replaced by the reason.
            NSLogOverride(QString::fromLatin1(step.message).arg(failure.name, failure.reason));
        }
    }
}

// ---- text routines

QString BRSMARTDrive::parseLine(const QString& line)
{
    // Splits at the first ": ", so a value that contains another one stays whole. A line with
    // nothing but blanks after it throws like one with no separator.
    const qsizetype separator = line.indexOf(QLatin1String(": "));
    if (separator >= 0) {
        qsizetype start = separator + 2;
        while (start < line.size() &&
               (line.at(start) == QLatin1Char(' ') || line.at(start) == QLatin1Char('\t')))
            ++start;
        if (start < line.size())
            return line.mid(start);
    }
    throw BRException(QStringLiteral("NSRangeException"), QStringLiteral("no value in line: %1").arg(line));
}

static QString parenthesisWindow(const QString& line)
{
    const qsizetype open = line.indexOf(QLatin1Char('('));
    // Six characters must follow the bracket, counting the closing one and any text behind it.
    if (open < 0 || line.size() - (open + 1) < 6)
        throw BRException(QStringLiteral("NSRangeException"),
                          QStringLiteral("no value in parentheses: %1").arg(line));
    // Six characters hold "0x0003" in full; a shorter "(0x82)" brings its closing bracket along,
    // where the scan stops.
    return line.mid(open + 1, 6);
}

quint32 BRSMARTDrive::convertStringToHex(const QString& line)
{
    return quint32(TextScanner(parenthesisWindow(line)).scanHex().value_or(0));
}

int BRSMARTDrive::convertStringToInt(const QString& line, bool searchParan)
{
    // With searchParan a line without a usable bracket throws; without it the number is read from
    // the line's start. In both modes a missing number gives 0.
    const std::optional<qint64> value =
        searchParan ? TextScanner(parenthesisWindow(line)).scanInteger() : leadingInteger(line);
    return int(std::clamp<qint64>(value.value_or(0), INT32_MIN, INT32_MAX));
}

// The first row with the id wins. -1 means no such row, but also a row whose raw value could not
// be read. Temperatures come back in the unit chosen when the rows were parsed.
qint64 BRSMARTDrive::readRawAttribute(int id) const
{
    for (const BRSMARTAttribute& attribute : attributes_)
        if (attribute.getIDNumber() == id)
            return attribute.getRaw();
    return -1;
}
