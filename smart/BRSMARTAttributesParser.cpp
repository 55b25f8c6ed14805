// Reads the attribute table (smartctl -A) into the drive record: one BRSMARTAttribute per row of an
// ATA table, or per line of an NVMe health log; each row is handed to the judgement as it is read.
#include "BRSMARTDrive.h"

#include "BRException.h"
#include "Localizable.h"
#include "Numbers.h"
#include "TextScanner.h"

using namespace brsettings;

namespace {

// Truncated toward zero; a garbage raw value beyond the 64-bit range is held at its bounds.
qint64 toFahrenheit(qint64 celsius)
{
    // Working in double lets a huge raw value pass through the sum without integer overflow before
    // it is cut: 36 gives 96.8, stored as 96.
    return orvane::truncateToInt64(double(celsius) * 1.8 + 32.0);
}

} // namespace

// One scanner walks the columns from left to right, so every column must be consumed even when it
// cannot be read; otherwise all later fields would shift by one. A row such as "194
// Temperature_Celsius 0x0022 036 045 000 Old_age Always - 36 (Min/Max 20/45)" gives id 194, value
// 36, worst 45, threshold 0 and raw 36.
BRSMARTAttribute BRSMARTDrive::parseAttributeLine(const QString& line) const
{
    const bool fahrenheit = setting(kDisplayTempInFahrenheit);
    BRSMARTAttribute attribute;
    TextScanner scanner(line);
    if (const std::optional<qint64> id = scanner.scanInteger())
        attribute.setIDNumber(int(std::clamp<qint64>(*id, INT32_MIN, INT32_MAX)));
    const int id = attribute.getIDNumber();
    const bool temperature = id == 190 || id == 194;

    // The name is taken off the line even when the Fahrenheit name replaces it, because the flag
    // is expected next.
    const QString token = scanner.scanToken().value_or(QString());
    if (temperature && fahrenheit)
        attribute.setName(
            localizedString(QStringLiteral("TempFahr2"), "Attributes", QStringLiteral("Temperature (F)")));
    else
        attribute.setName(localizedString(token, "Attributes"));

    if (const std::optional<quint64> flag = scanner.scanHex()) {
        attribute.setFlag(quint32(*flag));
    } else {
        // An unreadable flag counts as 0, and its token is stepped over so that the value column
        // is read next.
        attribute.setFlag(0);
        scanner.scanToken();
    }
    void (BRSMARTAttribute::*setters[])(qint64) = {&BRSMARTAttribute::setValue, &BRSMARTAttribute::setWorst,
                                                   &BRSMARTAttribute::setThresh};
    // Value, worst and threshold follow each other in this order. A column without a number is
    // stored as -1 and its token skipped.
    for (auto setter : setters) {
        if (const std::optional<qint64> number = scanner.scanInteger()) {
            (attribute.*setter)(*number);
        } else {
            (attribute.*setter)(-1);
            scanner.scanToken();
        }
    }
    if (const std::optional<QString> type = scanner.scanToken())
        attribute.setType(localizedString(*type, "Main"));
    if (const std::optional<QString> updated = scanner.scanToken())
        attribute.setUpdated(localizedString(*updated, "Main"));
    // The tests are independent and a later match overrides an earlier one; text that matches none
    // leaves the attribute's initial state.
    if (const std::optional<QString> whenFailed = scanner.scanToken()) {
        if (whenFailed->contains(QLatin1Char('-')))
            attribute.setFailed(BRSMARTAttribute::kNever);
        if (whenFailed->contains(QLatin1String("FAILING_NOW")))
            attribute.setFailed(BRSMARTAttribute::kFailingNow);
        if (whenFailed->contains(QLatin1String("In_the_past")))
            attribute.setFailed(BRSMARTAttribute::kInThePast);
    }
    // -1 stands for a missing raw value and must stay out of the conversion, which would turn it
    // into a plausible 30 degrees.
    qint64 raw = scanner.scanInteger().value_or(-1);
    if (fahrenheit && temperature && raw != -1)
        raw = toFahrenheit(raw);
    attribute.setRaw(raw);

    // The search goes on behind the raw value. With "(Min/Max 20/45)" the first pass reads 20, the
    // second steps over the slash and reads 45; in Fahrenheit they become 68 and 113.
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

// Handles a "key: value" line. Temperature and Power On Hours get the ATA ids 194 and 9, so
// driveTemperature() and drivePowerOnHours() find them through readRawAttribute() as on an ATA
// drive.
BRSMARTAttribute BRSMARTDrive::parseNVMeAttributeLine(const QString& line) const
{
    const qsizetype separator = line.indexOf(QLatin1String(": "));
    // parseAttributes() does not catch this, so one such line ends the step; rows appended before
    // it stay in the record, already judged.
    if (separator < 0)
        throw BRException(QStringLiteral("NSRangeException"),
                          QStringLiteral("no key in NVMe line: %1").arg(line));
    const QString key = line.left(separator);
    // Commas group the digits of large counts: "12,345" must become "12345" before the number is
    // read.
    const QString value = parseLine(line).remove(QLatin1Char(','));
    BRSMARTAttribute attribute;
    if (key == QLatin1String("Temperature")) {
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
        // The text form is built from the converted number, so both agree and the unit word of the
        // report is dropped.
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

void BRSMARTDrive::parseAttributes()
{
    // runSMARTbinary() builds its request from this code, so it has to be set first.
    argumentCode_ = kRequestAttributes;
    const std::optional<QStringList> lines = runSMARTbinary(false);
    // Without a report the method leaves before the reset below, and the rows of an earlier update
    // remain.
    if (!lines) {
        debug(QStringLiteral("Error parsing attributes."));
        return;
    }
    debug(QStringLiteral("Parsing attributes."));
    // The counter and the list are reset together and grow together, so attributeCount_ matches
    // the list's size.
    attributeCount_ = 0;
    attributes_.clear();

    const QLatin1String revisionLabel("SMART Attributes Data Structure revision number:");
    bool revisionFound = false;
    bool inTable = false;
    for (const QString& line : *lines) {
        if (!revisionFound && line.contains(revisionLabel)) {
            // The cut is measured from the start of the line, so the label has to stand there;
            // what follows it, such as " 16", is read as 16.
            attributeRevision_ = convertStringToInt(line.mid(revisionLabel.size()), false);
            debug(QStringLiteral("Found SMART attributes data structure revision."));
            revisionFound = true;
        }
        // The heading itself is skipped too. From the next line on, everything to the end of the
        // report is treated as a row.
        if (!inTable) {
            if (line.contains(QLatin1String("ID# ATTRIBUTE_NAME")) ||
                line.contains(QLatin1String("NVMe Log")))
                inTable = true;
            continue;
        }
        if (line.contains(QLatin1String("REPLAY-IOCTL")))
            continue;
        debug(QStringLiteral("Found attribute."));
        // isNVMe_ must already be settled by an earlier step, as it alone picks the row format.
        attributes_.append(isNVMe_ ? parseNVMeAttributeLine(line) : parseAttributeLine(line));
        ++attributeCount_;
        judgeFailingAttribute(attributes_.constLast());
        judgeBadSectorCount(attributes_.constLast());
    }
    debug(QStringLiteral("Done parsing attributes"));
}
