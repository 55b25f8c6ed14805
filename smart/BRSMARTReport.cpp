// The text reports of the drive record and its entries, written to the log with debug output on.
#include "BRSMARTDrive.h"

#include "Localizable.h"

namespace {

const QString kNotSet = QStringLiteral("*not set*");

// Only a missing value becomes the marker. A text that is present but empty is returned empty, so
// the two cases stay distinct in the report.
QString orNotSet(const std::optional<QString>& text)
{
    return text ? *text : kNotSet;
}

// Fills up on the right and never shortens: "ABC" at width 5 gains two spaces, while a text longer
// than the width is returned whole and pushes the later columns to the right.
QString padded(const QString& text, int width)
{
    return text.size() >= width ? text : text + QString(width - text.size(), QLatin1Char(' '));
}

// printf-style conversions on the values the report prints.
QString format(const char* pattern, qint64 value)
{
    // The value is passed as a 64-bit integer, so the pattern must hold exactly one conversion of
    // that size, such as %lld. A plain %d would not match the argument.
    return QString::asprintf(pattern, value);
}

} // namespace

QString BRSMARTAttribute::description() const
{
    // The number is left-aligned in three places and followed by three spaces, so the name starts
    // at the seventh column for numbers of up to three digits.
    QString out = QString::asprintf("%-3d   ", idNumber_);
    // A missing name still yields a full column of spaces, which keeps the following columns in
    // place. The column is wider with French localization.
    out += padded(name_.value_or(QString()), preferredLocalizationIsFrench() ? 90 : 39);
    // An attribute with an NVMe value ends here: it has no flag, thresholds or raw number to
    // print, and the table header is left out for such drives as well.
    if (nvmeValue_)
        return out + *nvmeValue_;
    out += QString::asprintf("0x%04X     ", flag_);
    // At least three digits with leading zeros, so 99 prints as 099 and 100 stays 100.
    for (qint64 column : {value_, worst_, thresh_})
        out += format("%03lld     ", column);
    const QString type = orNotSet(type_);
    out += type;
    // Types starting with O get one extra space to keep the next column aligned. Only the first
    // letter is tested, so the "*not set*" marker gets none. The next column does the same for
    // words starting with A.
    if (type.startsWith(QLatin1Char('O')))
        out += QLatin1Char(' ');
    out += QStringLiteral("     ");
    const QString updated = orNotSet(updated_);
    out += updated;
    if (updated.startsWith(QLatin1Char('A')))
        out += QLatin1Char(' ');
    out += QStringLiteral("     ");
    switch (failed_) {
    case kNever:
        out += QStringLiteral("Never     ");
        break;
    case kFailingNow:
        out += QStringLiteral("FAILING NOW     ");
        break;
    case kInThePast:
        out += QStringLiteral("In the past     ");
        break;
    // Any other state adds no text, so the raw value follows the previous column directly.
    default:
        break;
    }
    out += format("%lld", raw_);
    if (temperatureAvailable_)
        out += QString::asprintf(" (Lifetime Min/Max %lld/%lld)", static_cast<long long>(min_),
                                 static_cast<long long>(max_));
    return out;
}

// Two digits is the least width: 7 prints as 07 and 200 as C8, while a value above 255 would take
// more room and shift the row. The registers must stay in the order of the column heading that the
// error entry prints above these rows.
QString BRSMARTErrorCommand::description() const
{
    QString out = QString::asprintf("%02X", cr_);
    for (quint32 reg : {fr_, sc_, sn_, cl_, ch_, dh_, dc_})
        out += QString::asprintf(" %02X", reg);
    // Both texts go into one arg() call, so a percent sign followed by a digit inside the first
    // text is not taken for the second placeholder.
    return out + QStringLiteral("      %1  %2\n").arg(orNotSet(powerUpTime_), orNotSet(command_));
}

QString BRSMARTErrorLog::description() const
{
    QString out = QString::asprintf("Error %d occured at disk power-on lifetime: %d hours\n", number_, time_);
    out += QStringLiteral("  When the command that caused the error occurred, %1\n").arg(orNotSet(activity_));
    out += QStringLiteral("  After command completion occurred, registers were:\n"
                          "  ER ST SC SN CL CH DH\n"
                          "  -- -- -- -- -- -- --\n");
    // The first register is written apart from the loop because it carries the two-space indent of
    // the row, and the last one because it ends the line.
    out += QString::asprintf("  %02X", er_);
    for (quint32 reg : {st_, sc_, sn_, cl_, ch_})
        out += QString::asprintf(" %02X", reg);
    out += QString::asprintf(" %02X\n", dh_);
    // The address is printed in hexadecimal without a prefix, so 255 appears as FF.
    const QString lba = QString::asprintf("%llX", static_cast<unsigned long long>(lba_));
    // Four wordings, chosen by whether there is a second error and whether sectors are known. With
    // error2_ 0, sectors_ 8 and lba_ 255 the line names the first error and ends in "with 8
    // sectors at LBA = FF"; with sectors_ 0 the address is dropped too.
    if (error2_ <= 0 && sectors_ < 1)
        out += QStringLiteral("  Error: %1\n").arg(getError1());
    else if (error2_ <= 0)
        out += QStringLiteral("  Error: %1  with %2 sectors at LBA = %3\n")
                   .arg(getError1())
                   .arg(sectors_)
                   .arg(lba);
    else if (sectors_ < 1)
        out += QStringLiteral("  Error: %1, %2\n").arg(getError1(), getError2());
    else
        out += QStringLiteral("  Error: %1, %2 with %3 sectors at LBA = %4\n")
                   .arg(getError1(), getError2())
                   .arg(sectors_)
                   .arg(lba);
    out += QStringLiteral("  Commands leading to the command that caused the error were:\n"
                          "  CR FR SC SN CL CH DH DC   Powered_Up_Time  Command/Feature_Name\n"
                          "  -- -- -- -- -- -- -- --  ----------------  --------------------\n");
    for (const BRSMARTErrorCommand& command : commands_)
        out += QStringLiteral("  ") + command.description();
    return out;
}

// Not const, because missing texts are filled in on the object itself: after this call getType()
// and getStatus() return a value even if none was set.
QString BRSMARTSelfTestLog::description()
{
    if (!type_)
        type_ = QStringLiteral("Unknown type");
    if (!status_)
        status_ = QStringLiteral("Unknown type");
    QString out = QString::asprintf("#%2i", number_);
    // The type fills 18 places, but the status is not padded, so the columns after it move with
    // its length.
    out += QStringLiteral("  ") + padded(*type_, 18);
    out += QStringLiteral("  ") + *status_;
    out += QString::asprintf("%10d%%", remaining_);
    out += QString::asprintf("     %5i", lifetime_);
    // A negative address stands for "no failing block" and prints as a dash. Zero counts as an
    // address and prints as 0.
    out += lba_ < 0 ? QStringLiteral("         -") : QString::asprintf("         %i", lba_);
    return out;
}

QString BRSMARTDrive::description() const
{
    QString out;
    out.reserve(100);
    out += QStringLiteral("location: ") + location_ + QLatin1Char('\n');
    out += QStringLiteral("partition count: %1\n").arg(partitionCount_);
    if (partitionCount_ != 0) {
        out += QStringLiteral("partitions: ");
        for (const QString& name : partitionNames_)
            out += name + QStringLiteral(", ");
    }
    // Written in both cases: it ends the partition line when there is one and leaves an empty line
    // when there is none.
    out += QLatin1Char('\n');
    out += QStringLiteral("SMART Support: ") +
           (smartSupport_ ? QStringLiteral("Supported") : QStringLiteral("Unsupported")) + QLatin1Char('\n');
    out += QStringLiteral("Last SMART Error: ") + orNotSet(smartError_);
    // Without SMART support the report stops here, with no line feed after the last error, since
    // the fields below come from SMART data.
    if (!smartSupport_)
        return out;
    out += QLatin1Char('\n');

    // The table holds pointers to the members, so no text is copied. The order of the pairs is the
    // order of the printed lines.
    const std::pair<const char*, const std::optional<QString>*> identity[] = {
        {"Model Family: ", &modelFamily_},   {"Model: ", &model_},
        {"Serial Number: ", &serialNumber_}, {"Firmware Version: ", &firmwareVersion_},
        {"Capacity: ", &capacity_},          {"ATA Version: ", &ataVersion_},
        {"SATA Version: ", &sataVersion_},   {"Rotation Rate: ", &rotationRate_},
    };
    for (const auto& [label, value] : identity)
        out += QLatin1String(label) + orNotSet(*value) + QLatin1Char('\n');

    static const char* kHealthWords[] = {"Unknown\n", "Passed\n", "Failing\n", "Failed\n"};
    // The range check comes before the array access: 2 gives "Failing", while 0, a negative number
    // or anything above 3 falls back to "Unknown".
    out += QStringLiteral("Health: ") +
           QLatin1String(health_ >= 1 && health_ <= 3 ? kHealthWords[health_] : kHealthWords[0]);
    out += QStringLiteral("Overall Health: ") + orNotSet(overallHealth_) + QLatin1Char('\n');

    out += QString::asprintf("Offline Data Status: %X\n", offlineDataStatus_);
    out += QString::asprintf("Self Test Status: %d\n", selftestStatus_);
    out += QString::asprintf("Offline Data Collection Time: %d\n", timeOfflineData_);
    out += QString::asprintf("Data Collection Capabilities: %X\n", dataCapabilities_);
    out += QString::asprintf("SMART Capabilities: %X\n", smartCapabilities_);
    out += QString::asprintf("Error Logging Capabilities: %X\n", errorLoggingCapabilities_);
    out += QString::asprintf("Short Self Test Time: %d\n", shortSelftestTime_);
    out += QString::asprintf("Long Self Test Time: %d\n", longSelftestTime_);
    out += QString::asprintf("Conveyance Self Test Time: %d\n", conveyanceSelftestTime_);
    out += QString::asprintf("Attribute Log Revision: %d\n", attributeRevision_);
    out += QString::asprintf("Attribute Count: %d\n", attributeCount_);

    out += QStringLiteral("Attributes:\n");
    if (!isNVMe_)
        out += QStringLiteral(
            "ID#   ATTRIBUTE NAME                         FLAG       VALUE   WORST   THRESH  TYPE         "
            "UPDATED     FAILED    RAW VALUE\n");
    for (const BRSMARTAttribute& attribute : attributes_)
        out += attribute.description() + QLatin1Char('\n');

    out += QString::asprintf("Error Log Version: %d\n", errorLogVersion_);
    out += QString::asprintf("Error Count: %d\n", errorCount_);
    out += QStringLiteral("Error Log: \n");
    if (errorLog_.isEmpty())
        out += QStringLiteral("No errors logged.\n");
    for (const BRSMARTErrorLog& entry : errorLog_)
        out += entry.description() + QLatin1Char('\n');

    out += QString::asprintf("Self Test Log Revision: %d\n", selfTestLogRevision_);
    out += QStringLiteral("Self Test Log Count: %1\n").arg(selfTestCount_);
    out += QStringLiteral("Self Test Log:\n\n");
    if (selfTestLog_.isEmpty()) {
        out += QStringLiteral("No self tests logged.\n\n");
    } else {
        out += QStringLiteral("Num  Test_Description    Status                   Remaining  LifeTime(hours)  "
                              "LBA_of_first_error\n");
        // Each entry is taken by value on purpose. Its description() changes the object, which a
        // const method cannot do to the stored list, so the filled-in texts land in the copy and
        // the drive keeps its entries as read.
        for (BRSMARTSelfTestLog entry : selfTestLog_)
            out += entry.description() + QLatin1Char('\n');
    }
    return out;
}
