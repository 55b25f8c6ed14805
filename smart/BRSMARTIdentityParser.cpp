// Reads the identity report (smartctl -i) and the overall health report (smartctl -H) into the drive
// record.
#include "BRSMARTDrive.h"

#include "BRException.h"
#include "DiskInventory.h"
#include "TextScanner.h"

// Looks for each label until its first hit and stores the value only if the drive has none yet. A
// repeated call therefore keeps the strings already read, while isNVMe_ is worked out afresh.
void BRSMARTDrive::parseInfo()
{
    // Only a "PCI Vendor" line sets this to true further down, so it has to be cleared first.
    isNVMe_ = false;
    argumentCode_ = kRequestIdentity;
    const std::optional<QStringList> lines = runSMARTbinary(false);
    if (!lines) {
        debug(QStringLiteral("Error parsing information."));
        return;
    }
    debug(QStringLiteral("Parsing information."));

    // The values index both found and targets, so the order here and in targets must stay the
    // same, with FieldCount last as the array size.
    enum Field { Family, Model, Serial, Firmware, Capacity, Rotation, Ata, Sata, FieldCount };
    struct Label {
        Field field;
        const char* label;
        const char* alternative; // searched when the label is not in the line
        const char* found;
    };
    // "ATA Version" is also part of "SATA Version", so the row for Ata matches both lines. It gets
    // the right value because the ATA line comes first in the report and found[Ata] then blocks
    // the second hit.
    static constexpr Label kLabels[] = {
        {Family, "Model Family", nullptr, "Found model family"},
        {Model, "Device Model", "Model Number", "Found device model."},
        {Serial, "Serial Number", nullptr, "Found serial number."},
        {Firmware, "Firmware Version", nullptr, "Found firmware version."},
        {Capacity, "User Capacity", nullptr, "Found capacity."},
        {Rotation, "Rotation Rate", "PCI Vendor", "Found rotation rate."},
        {Ata, "ATA Version", nullptr, "Found ATA version."},
        {Sata, "SATA Version", nullptr, "Found SATA version."},
    };
    // Tracks hits in this report only; whether the drive already holds a value is a separate test
    // on the target.
    bool found[FieldCount] = {};
    std::optional<QString>* targets[FieldCount] = {&modelFamily_,     &model_,      &serialNumber_,
                                                   &firmwareVersion_, &capacity_,   &rotationRate_,
                                                   &ataVersion_,      &sataVersion_};

    for (const QString& line : *lines) {
        for (const Label& label : kLabels) {
            if (found[label.field])
                continue;
            const bool primary = line.contains(QLatin1String(label.label));
            const bool alternative =
                !primary && label.alternative && line.contains(QLatin1String(label.alternative));
            if (!primary && !alternative)
                continue;
            QString value;
            if (label.field == Capacity) {
                const QString text = parseLine(line);
                // "500,107,862,016 bytes [500 GB]" is reduced to "500 GB". The closing bracket is
                // searched only after the opening one, so the length passed to mid cannot be
                // negative.
                const qsizetype open = text.indexOf(QLatin1Char('['));
                const qsizetype close = open < 0 ? -1 : text.indexOf(QLatin1Char(']'), open + 1);
                if (open >= 0 && close > open)
                    value = text.mid(open + 1, close - open - 1).trimmed();
                else
                    value = text; // no bracketed short form: keep what smartctl printed
            } else if (label.field == Rotation && alternative) {
                // An NVMe report has no rotation rate, so its PCI vendor line serves as the sign
                // of the type, and a fixed text replaces the printed value. If a "Rotation Rate"
                // line came first, the field is taken and isNVMe_ stays false.
                value = QStringLiteral("NVMe SSD");
                isNVMe_ = true;
            } else if (label.field == Ata) {
                const QString text = parseLine(line);
                // smartctl says so when the drive names no ATA draft version.
                if (text.contains(QLatin1String("draft version not indicated"))) {
                    value = QStringLiteral("Unknown");
                } else {
                    // Keeps only the first number of the text: "ACS-3 T13/2161-D revision 3b"
                    // becomes "3". Skipping to the digit first also keeps the hyphen from being
                    // read as a minus sign.
                    TextScanner scanner(text);
                    scanner.skipToDigit();
                    const std::optional<qint64> number = scanner.scanInteger();
                    value = number ? QString::number(*number) : QStringLiteral("Unknown");
                }
            } else {
                value = parseLine(line);
            }
            if (!targets[label.field]->has_value())
                *targets[label.field] = value;
            // Set even when an older value was kept, so later lines are not examined for this
            // field again.
            found[label.field] = true;
            debug(QLatin1String(label.found));
        }

        // The word counts only from the ATA version line onward, so the same word in an earlier
        // line does not trigger the request.
        if (found[Ata] && line.contains(QLatin1String("Disabled"))) {
            debug(QStringLiteral("SMART Disabled. Reenabling..."));
            // runSMARTbinary takes its request from argumentCode_, so this has to be set before
            // the call. The loop goes on over the identity report, which the reply does not
            // replace.
            argumentCode_ = kRequestEnableSMART;
            bool enabled = false;
            if (const std::optional<QStringList> reply = runSMARTbinary(false)) {
                for (const QString& replyLine : *reply) {
                    if (replyLine.contains(QLatin1String("SMART Enabled."))) {
                        debug(QStringLiteral("SMART Reenabled."));
                        enabled = true;
                    }
                }
            }
            // Covers both a request that gave no reply and a reply without the confirming text.
            // Either way the parse goes on.
            if (!enabled)
                debug(QStringLiteral("SMART cannot be reenabled."));
        }
    }

    // Reached only if no capacity line was found now or in an earlier call; the size then comes
    // from the system instead of smartctl.
    if (!capacity_ && isNVMe_) {
        try {
            // The system's size of the disk, printed the way disk utilities do: decimal units,
            // one decimal.
            const std::optional<quint64> bytes =
                context_.inventory ? context_.inventory->sizeInBytes(bsdName()) : std::nullopt;
            NSLogOverride(
                QStringLiteral("(\n    \"Disk Size: %1\"\n)")
                    .arg(bytes ? QString::number(*bytes) + QStringLiteral(" Bytes") : QStringLiteral("-")));
            // Thrown only to reach the handler below, which logs it. The capacity stays empty and
            // the rest of the update is not disturbed.
            if (!bytes)
                throw BRException(QStringLiteral("NSInvalidArgumentException"),
                                  QStringLiteral("no size known for %1").arg(location_));
            static const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
            double size = double(*bytes);
            int unit = 0;
            // 1000204886016 bytes is divided four times to about 1.0002 and printed as "1.0 TB".
            // The limit of 6 is the index of the last unit, so a huge size stays in EB and does
            // not run past the table.
            while (size >= 1000.0 && unit < 6) {
                size /= 1000.0;
                ++unit;
            }
            capacity_ = QStringLiteral("%1 %2").arg(size, 0, 'f', 1).arg(QLatin1String(kUnits[unit]));
        } catch (...) {
            const BRFailure failure = describeCurrentException();
            NSLogOverride(QStringLiteral("Exception occured in parseInfo->NVMe capacity read- %1: %2")
                              .arg(failure.name, failure.reason));
        }
    }
    debug(QStringLiteral("Done parsing information."));
}

// Sets health_ outright: 1 for passed, 3 for failed, 0 for unknown. It must run before the judge
// rules, as it would overwrite a warning level of 2 they had set; a 3 from here makes them skip
// their own warnings.
void BRSMARTDrive::parseHealth()
{
    argumentCode_ = kRequestHealth;
    const std::optional<QStringList> lines = runSMARTbinary(false);
    if (!lines) {
        // Without its report the verdict is unknown, not the "passed" the update starts from.
        debug(QStringLiteral("Error parsing health."));
        health_ = 0;
        return;
    }
    debug(QStringLiteral("Parsing health."));
    const QLatin1String marker("result: ");
    // The first three lines are not searched. A report of three lines or fewer never enters the
    // loop and ends as unknown.
    for (qsizetype i = 3; i < lines->size(); ++i) {
        const QString& line = lines->at(i);
        const qsizetype at = line.indexOf(marker);
        if (at < 0)
            continue;
        // The text after the marker is kept as printed, even when neither word below is in it and
        // the verdict becomes 0.
        overallHealth_ = line.mid(at + marker.size());
        if (overallHealth_->contains(QLatin1String("PASSED"))) {
            debug(QStringLiteral("Found PASSED health."));
            health_ = 1;
        } else if (overallHealth_->contains(QLatin1String("FAILED"))) {
            debug(QStringLiteral("Found FAILED health."));
            health_ = 3;
        } else {
            debug(QStringLiteral("Could not find health."));
            health_ = 0;
        }
        // The first line with the marker decides; later ones are not looked at.
        return;
    }
    debug(QStringLiteral("Error parsing health: health not returned."));
    // No line had the marker. Only the verdict is reset; overallHealth_ keeps whatever it held
    // before.
    health_ = 0;
}
