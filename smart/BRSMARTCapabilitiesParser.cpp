// Reads the capabilities report (smartctl -c) into the drive record: the offline data collection and
// self-test execution status, the capability bytes and the self-tests' polling times.
#include "BRSMARTDrive.h"

#include "Localizable.h"

// Each line is tested against every label still open, and the first usable match fills the field.
// The converters throw when a matched line has no proper parenthesised value; that ends the step,
// with the fields read so far kept.
void BRSMARTDrive::parseCapabilities()
{
    argumentCode_ = kRequestCapabilities;
    const std::optional<QStringList> lines = runSMARTbinary(false);
    if (!lines) {
        debug(QStringLiteral("Error parsing capabilities."));
        return;
    }
    debug(QStringLiteral("Parsing capabilities."));
    // Drops a mark left by setSelfTestInProgress(), so that driveSelfTestExecutionInProgress()
    // follows the status read below. A failed run returns earlier and keeps the mark.
    testInProgress_ = false;

    // The values index found[], and Count gives its size, so Count has to stay last.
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
    struct Label {
        Field field;
        const char* label;
        const char* nextLineLabel; // when set, the value is on the following line
        const char* found;
    };
    // Labels may overlap: "Offline data collection" also occurs in the status line, and only the
    // check of the following line tells the two apart.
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
    bool found[Count] = {};

    for (qsizetype i = 0; i < lines->size(); ++i) {
        const QString& line = lines->at(i);
        for (const Label& label : kLabels) {
            if (found[label.field] || !line.contains(QLatin1String(label.label)))
                continue;
            QString source = line;
            if (label.nextLineLabel) {
                // The report ends right after a label whose value should follow. Fields not yet
                // read keep their former values.
                if (i + 1 >= lines->size()) {
                    NSLogOverride(
                        QStringLiteral("Warning: Capabilities did not return all data. Please rescan."));
                    return;
                }
                source = lines->at(i + 1);
                // The field stays open here, so a later line can still supply it. This is how the
                // status line is passed over for the capabilities field.
                if (!source.contains(QLatin1String(label.nextLineLabel)))
                    continue;
            }
            switch (label.field) {
            case Offline:
                offlineDataStatus_ = convertStringToHex(source);
                break;
            case SelfTest:
                // For "(  249)" the upper bits give 240, a test in progress, and the low four bits
                // give 9, which driveSelfTestExecutionRemaining() reports as 90.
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
                // The full ending matters: a line that says only "support." carries the label too,
                // but gives false.
                generalPurposeLogging_ = source.contains(QLatin1String("supported."));
                break;
            case Short:
                // Polling times stand in padded parentheses: "(   2) minutes." is read as 2.
                shortSelftestTime_ = convertStringToInt(source, true);
                break;
            case Long:
                longSelftestTime_ = convertStringToInt(source, true);
                break;
            case Conveyance:
                conveyanceSelftestTime_ = convertStringToInt(source, true);
                break;
            // No label uses Count; the case only completes the switch over the enum.
            case Count:
                break;
            }
            found[label.field] = true;
            debug(QLatin1String(label.found));

            // The judgement reads selftestStatus_, so it runs after the store, and at most once
            // per report because the field is now marked as found.
            if (label.field == SelfTest)
                judgeSelfTestStatus();
        }
    }
    debug(QStringLiteral("Done parsing capabilites."));
}
