// Reads the ATA error log (smartctl -l error) into the drive record: the log's version and error
// count, and its newest entries with their registers and commands.
#include "BRSMARTDrive.h"

#include "Localizable.h"
#include "TextScanner.h"

namespace {
// The abbreviation is searched in smartctl's text, the code is what the log entry keeps, and the
// display pair is used to show it. Abbreviation and key may differ, as with ABRT and ABORT.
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

// The first row found in the text wins, not the first word of the text: "ICRC, ABRT" as a whole
// would give 1 for ABRT. That is why readErrorEntry splits at the comma before calling. 0 means no
// known abbreviation.
int BRSMARTErrorLog::parseErrorType(const QString& description)
{
    for (const ErrorType& type : kErrorTypes)
        if (description.contains(QLatin1String(type.abbreviation)))
            return type.code;
    return 0;
}

// The way back from parseErrorType; its 0 matches no row and so ends as "Unknown".
QString BRSMARTErrorLog::errorTypeToString(int code)
{
    for (const ErrorType& type : kErrorTypes)
        if (type.code == code)
            return localizedString(QLatin1String(type.displayKey), "Main",
                                   QLatin1String(type.displayDefault));
    return localizedString(QStringLiteral("UNK"), "Main", QStringLiteral("Unknown"));
}

// Takes the command row listed first under the error, or nothing if the entry was stored without
// commands.
std::optional<QString> BRSMARTErrorLog::getLastErrorCommand() const
{
    if (commands_.isEmpty())
        return std::nullopt;
    return commands_.first().getCommand();
}

// Splits one command row by position. "25 00 08 ff ff ff ef 00 00:01:12.345 READ DMA EXT" gives CR
// 0x25, FR 0, SC 8 and so on up to DC, then the time, and the rest of the row as the command.
BRSMARTErrorCommand BRSMARTDrive::parseErrorCommandLine(const QString& line)
{
    BRSMARTErrorCommand command;
    TextScanner scanner(line);
    // The order is that of the printed columns; swapping two setters would silently swap two
    // registers.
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

// Reads the entry whose "Error " line is at i and returns the index of the first line after it.
// The parts are found by fixed distance: activity at i + 1, registers at i + 5, commands from i +
// 9. These distances fit smartctl's layout only with its blank lines left out. An empty result
// makes parseErrorLog stop.
std::optional<qsizetype> BRSMARTDrive::readErrorEntry(const QStringList& lines, qsizetype i)
{
    if (i < 5)
        return std::nullopt;
    debug(QStringLiteral("Found and reading error."));
    const QString& head = lines.at(i);
    BRSMARTErrorLog entry;
    // Six characters are the length of "Error ", so the text handed on starts with the entry's
    // number.
    entry.setNumber(convertStringToInt(head.mid(6), false));
    const QLatin1String lifetime("occurred at disk power-on lifetime:");
    if (const qsizetype at = head.indexOf(lifetime); at >= 0)
        entry.setTime(convertStringToInt(head.mid(at + lifetime.size()), false));

    // Used before the entry is appended, so a log cut off in the middle of an entry leaves no
    // half-filled record.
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
    // Remembered because scanUpToDigit moves the scanner on, while the search for the address
    // below has to start again from here.
    const qsizetype descriptionStart = scanner.position();
    // In "Error: UNC 8 sectors at LBA = 0x00abcdef" the description ends before the 8, the count
    // becomes 8 and the address 0x00abcdef. Without a sector count the first digit belongs to the
    // address, the word after it is not "sectors", and no count is set.
    if (const std::optional<QString> description = scanner.scanUpToDigit()) {
        if (description->size() >= 8) {
            // Two errors are split here: "Error: ICRC, ABRT at" stores 5 as the first error and 1
            // as the second.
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
            if (number && word && word->startsWith(QLatin1String("sectors")))
                entry.setSectors(int(std::clamp<qint64>(*number, INT32_MIN, INT32_MAX)));
            TextScanner address(registers, descriptionStart);
            if (address.skipPast(QStringView(u"at LBA =")))
                entry.setLBA(qint64(address.scanHex().value_or(0)));
        }
    }

    // A log that ends right after the command table's heading passes this test; the entry is then
    // kept with an empty command list.
    if (i + 9 > lines.size())
        return truncated();
    debug(QStringLiteral("Reading error commands."));
    QList<BRSMARTErrorCommand> commands;
    qsizetype k = 0;
    for (; k < 5; ++k) {
        const qsizetype at = i + 9 + k;
        // The head of the next entry also contains "Error ", so a short command list ends there
        // and is not read as a register row.
        if (at >= lines.size() || lines.at(at).contains(QLatin1String("Error "))) {
            debug(QStringLiteral("Less than 5 commands- stopping read."));
            break;
        }
        commands.append(parseErrorCommandLine(lines.at(at)));
    }
    entry.setErrorCommands(commands);
    errorLog_.append(entry);
    // With the head at 10 and two commands at 19 and 20, k is 2 and the result is 21, the next
    // entry's head.
    return i + 9 + k;
}

// When smartctl gives no result, the method returns before clearing, so the log and count of the
// previous read stay.
void BRSMARTDrive::parseErrorLog()
{
    argumentCode_ = kRequestErrorLog;
    const std::optional<QStringList> lines = runSMARTbinary(false);
    if (!lines) {
        debug(QStringLiteral("Error parsing error log."));
        return;
    }
    debug(QStringLiteral("Parsing error log."));
    errorLog_.clear();
    errorCount_ = 0;
    bool readFailed = false;
    const QLatin1String versionLabel("SMART Error Log Version:");
    const QLatin1String countLabel("ATA Error Count:");

    for (qsizetype i = 0; i < lines->size();) {
        const QString& line = lines->at(i);
        // After a failed read the remaining lines are passed over, so nothing in them is taken for
        // an entry.
        if (readFailed) {
            ++i;
            continue;
        }
        // Tested before the check for entry heads, because this message can itself begin with
        // "Error ".
        if (line.contains(QLatin1String("Error SMART Error Log Read failed"))) {
            debug(QStringLiteral("Error reading SMART Error log."));
            readFailed = true;
            ++i;
            continue;
        }
        if (line.contains(versionLabel)) {
            // The cut is counted from the start of the line, so it relies on the label standing at
            // the very beginning; the same holds for the error count below.
            errorLogVersion_ = convertStringToInt(line.mid(versionLabel.size()), false);
            debug(QStringLiteral("Found SMART error log version."));
        }
        if (line.contains(countLabel)) {
            errorCount_ = convertStringToInt(line.mid(countLabel.size()), false);
            debug(QStringLiteral("Found log count."));
            // Judged only when the report has a count line. Without one errorCount_ stays 0 and
            // the remembered count is not overwritten.
            judgeErrorCount();
        }
        if (!line.startsWith(QLatin1String("Error "))) {
            ++i;
            continue;
        }
        // An empty result ends the whole parse, but entries already appended are kept.
        const std::optional<qsizetype> next = readErrorEntry(*lines, i);
        if (!next)
            break;
        i = *next;
    }
    debug(QStringLiteral("Done parsing error log."));
}

// Gives at most the first five entries, index 0 to 4, even if more were read.
std::optional<BRSMARTErrorLog> BRSMARTDrive::driveErrorLog(quint64 index) const
{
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
