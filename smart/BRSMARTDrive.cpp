/*
 * Runs smartctl for one drive and turns its text into the fields of the record. updateInfo()
 * resets the verdicts and calls the steps in a fixed order; a step sets argumentCode_ and calls
 * runSMARTbinary(), which builds the command line, starts the program and hands back its lines or
 * nothing. The steps share argumentCode_, runVeryPermissive_ and smartctlStopped_, so they cannot
 * run side by side on one record. Malformed text raises BRException, which ends the step but not
 * the update. The location and the context's runner must be set before a run.
 */
#include "BRSMARTDrive.h"

#include "BRException.h"
#include "BRTask.h"
#include "DiskInventory.h"
#include "Log.h"
#include "PreferenceStore.h"
#include "TextScanner.h"
#include "UserFolders.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cmath>

void NSLogOverride(const QString& message)
{
    orvane::log::notice(message);
}

namespace {

// Options of each request code; codes not listed ask for the version only.
struct RequestOptions {
    quint64 code;
    // Unfilled places are null and argumentsFor() skips them, so an entry holds at most three
    // words.
    const char* options[3];
    bool permissiveAllowed; // whether -T verypermissive may precede the options
};
// Example: kRequestErrorLog for /dev/sda gives "-l error /dev/sda", and in permissive mode "-T
// verypermissive -l error /dev/sda".
constexpr RequestOptions kRequestTable[] = {
    {kRequestHealth, {"-H"}, true},
    {kRequestIdentity, {"-i"}, true},
    {kRequestCapabilities, {"-c"}, true},
    {kRequestAttributes, {"-A"}, true},
    {kRequestErrorLog, {"-l", "error"}, true},
    {kRequestSelfTestLog, {"-l", "selftest"}, true},
    {kRequestShortSelfTest, {"-t", "short"}, false},
    {kRequestLongSelfTest, {"-t", "long"}, false},
    {kRequestAbortSelfTest, {"-X"}, false},
    {kRequestEnableSMART, {"-s", "on"}, true},
    {kRequestRawCapture, {"-r", "ataioctl,2", "-a"}, true},
};

// Codes whose options never carry -T verypermissive.
bool ignoresPermissive(quint64 code)
{
    // Both codes have permissiveAllowed set in the table, so in permissive mode they still run
    // with their usual options instead of falling back to -V; just the -T pair is left out.
    return code == kRequestEnableSMART || code == kRequestRawCapture;
}

// What smartctl prints on the third line (after its two banner lines) when it cannot reach the
// device at all: the open failure, an identity read that failed, and every way its device-type
// detection gives up ("<device>: <reason>", then "Please specify device type with the -d option.").
constexpr const char* kDeviceAccessFailures[] = {
    " failed: ",                         // "Smartctl open device: /dev/sdz failed: No such device"
    "Device Read Identity Failed",       // "Read Device Identity Failed: Device Read Identity Failed"
    "Unable to detect device type",      // virtio disks, loop devices, unknown names
    "Unknown USB bridge",                // "Unknown USB bridge [0x152d:0x0578 (0x214)]"
    "Unsupported USB bridge",            // a bridge known to offer no pass-through
    "type is ambiguous",                 // "USB bridge [...] type is ambiguous: 'sat' or 'usbjmicron'"
    "requires option '-d ",              // RAID controllers: "requires option '-d cciss,N'"
    "Neither ATA, SCSI nor NVMe device", // opened, but no protocol to speak
    "NVMe devices are not supported",    // a smartctl built without NVMe support
};

bool reportsDeviceAccessFailure(const QString& line)
{
    // A case-sensitive substring test, because device names and reasons vary around the fixed
    // words. A form added to the list must not occur on the third line of a normal reply, or that
    // reply is thrown away.
    for (const char* form : kDeviceAccessFailures)
        if (line.contains(QLatin1String(form)))
            return true;
    return false;
}

const QString kAmbiguousMessage = QStringLiteral(
    "smartctl returned error message: SMART support is ambiguous but SMART cannot be enabled.");

} // namespace

// Returns the arguments without the program name. The device comes last, after the options; the -V
// replies name no device.
QStringList BRSMARTDrive::argumentsFor(quint64 code, bool veryPermissive, const QString& location)
{
    for (const RequestOptions& request : kRequestTable) {
        if (request.code != code)
            continue;
        // A test request in permissive mode asks for the version, so no test starts by accident.
        if (veryPermissive && !request.permissiveAllowed)
            return {QStringLiteral("-V")};
        QStringList arguments;
        if (veryPermissive && !ignoresPermissive(code))
            arguments << QStringLiteral("-T") << QStringLiteral("verypermissive");
        for (const char* option : request.options)
            if (option)
                arguments << QLatin1String(option);
        arguments << location;
        return arguments;
    }
    // Reached by a code without a table entry, such as the 0 that argumentCode_ starts with.
    return {QStringLiteral("-V")};
}

void BRSMARTDrive::addPartitionName(const QString& name)
{
    // List and count grow together, so drivePartitionCount() gives the valid range for
    // partitionNameAtIndex().
    partitionNames_.append(name);
    ++partitionCount_;
}

QString BRSMARTDrive::bsdName() const
{
    // "/dev/sda" gives "sda", used for the capture's file name and for the size lookup in the
    // inventory.
    return QFileInfo(location_).fileName();
}

void BRSMARTDrive::debug(const QString& message) const
{
    if (outputDebugMessages_)
        NSLogOverride(message);
}

QString BRSMARTDrive::driveKey() const
{
    // The serial number stays with the disk when its device path changes, so values stored under
    // it are found again. Until parseInfo() has read one, the location stands in, and a key built
    // then differs from one built later.
    return serialNumber_ ? *serialNumber_ : location_;
}

bool BRSMARTDrive::setting(const QString& key) const
{
    // Without a store, a setting reads as false.
    return context_.settings && context_.settings->boolForKey(key);
}

qint64 BRSMARTDrive::integerSetting(const QString& key) const
{
    // Without a store the answer is 0, which the caller cannot tell from a stored 0.
    return context_.settings ? context_.settings->integerForKey(key) : 0;
}

void BRSMARTDrive::storeInteger(const QString& key, qint64 value)
{
    // Without a store the value is dropped silently.
    if (context_.settings)
        context_.settings->setInteger(key, value);
}

// The first match wins: the environment variable, /usr/local/sbin, the program's own folder, then
// /usr/sbin. The variable's path and the last one are returned without a look at the disk, so a
// missing smartctl shows up only when the run fails.
QString BRSMARTDrive::getsmartctlPath() const
{
    // ORVANE_SMARTCTL names a stand-in (tests, demonstrations); otherwise the usual places.
    if (const QString configured = qEnvironmentVariable("ORVANE_SMARTCTL"); !configured.isEmpty())
        return configured;
    const QString local = QStringLiteral("/usr/local/sbin/smartctl");
    if (QFileInfo::exists(local))
        return local;
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/smartctl");
    if (QCoreApplication::instance() && QFileInfo::exists(beside))
        return beside;
    return QStringLiteral("/usr/sbin/smartctl");
}

// Call it only when stopped() is not No: a value other than Deadline is reported as too much
// output.
void BRSMARTDrive::noteStoppedRun(BRTask::Stopped stopped)
{
    // A drive that makes smartctl hang (as a dying disk does) would hang every request: one stopped
    // run is enough, the scan goes on with the next drive.
    smartctlStopped_ = true;
    const orvane::platform::ChildLimits& limits = context_.runner->limits();
    // The limit is kept in milliseconds and logged in seconds: 1500 is logged as 1.5.
    if (stopped == BRTask::Stopped::Deadline)
        NSLogOverride(QStringLiteral("smartctl did not finish within %1 seconds for %2: it was killed with "
                                     "everything it started; the drive's other requests are skipped.")
                          .arg(double(limits.deadlineMilliseconds) / 1000.0)
                          .arg(location_));
    else
        NSLogOverride(QStringLiteral("smartctl printed more than %1 bytes for %2: it was killed with "
                                     "everything it started and its output dropped; the drive's other "
                                     "requests are skipped.")
                          .arg(limits.outputLimit)
                          .arg(location_));
}

// Runs the request in argumentCode_ and judges the reply in stages: run stopped or failed, too few
// lines, device not reached, then known error lines. The lines come back only if they pass all of
// these. Outside raw capture, a run that ends without an exception rewrites smartSupport_, so a
// later request can undo what an earlier one set.
std::optional<QStringList> BRSMARTDrive::runSMARTbinary(bool saveRawOutput)
{
    const QStringList arguments = argumentsFor(argumentCode_, runVeryPermissive_, location_);
    const QString program = getsmartctlPath();
    // Tested before a task is made, so a drive that hung once does not cost a second deadline. A
    // skipped raw capture leaves smartSupport_ as the earlier requests set it.
    if (smartctlStopped_) {
        debug(QStringLiteral("Skipping smartctl: an earlier run for this drive was stopped."));
        if (!saveRawOutput)
            smartSupport_ = false;
        return std::nullopt;
    }
    debug(QStringLiteral("Running smartctl binary."));
    BRTask task(*context_.runner);

    // The capture returns nothing on every path, since its output is meant for the file, e.g.
    // sda.fwdr for /dev/sda. It also leaves smartSupport_ and smartError_ alone.
    if (saveRawOutput) {
        const QString folder = orvane::platform::userStateFolder() + QStringLiteral("/Ferrowen");
        if (!QFileInfo(folder).isDir())
            return std::nullopt; // the folder is never created for the capture
        task.setRawDataPath(folder + QLatin1Char('/') + bsdName() + QStringLiteral(".fwdr"));
        try {
            task.parseCommandLine(program, arguments);
        } catch (...) {
            const BRFailure failure = describeCurrentException();
            NSLogOverride(QStringLiteral("Exception occured in runSMARTBinary->saveRawData- %1: %2")
                              .arg(failure.name, failure.reason));
        }
        // Stands after the handler, so a stop is noted even when the run ended in an exception.
        if (task.stopped() != BRTask::Stopped::No)
            noteStoppedRun(task.stopped());
        return std::nullopt;
    }

    std::optional<QStringList> lines;
    try {
        lines = task.parseCommandLine(program, arguments);
    } catch (...) {
        const BRFailure failure = describeCurrentException();
        NSLogOverride(
            QStringLiteral("Exception occured in runSMARTBinary- %1: %2").arg(failure.name, failure.reason));
        return std::nullopt;
    }
    if (lines) {
        debug(QStringLiteral("smartctl output:"));
        debug(QStringLiteral("\n**********\n%1\n**********\n").arg(lines->join(QLatin1Char('\n'))));
    }

    // No lines means that the run failed or was stopped. For a stop, the reason is logged first
    // and the error code after it.
    if (!lines) {
        smartSupport_ = false;
        if (task.stopped() != BRTask::Stopped::No)
            noteStoppedRun(task.stopped());
        NSLogOverride(QStringLiteral("smartctl returned error code: %1").arg(task.getErrorCode()));
        return std::nullopt;
    }
    // Provisional: the checks below take it back when the text itself reports a failure.
    smartSupport_ = true;

    // The access to index 2 below needs at least three lines.
    if (lines->size() < 3) {
        debug(QStringLiteral("smartctl returned error message: ") + QStringLiteral("unknown error"));
        NSLogOverride(QStringLiteral("(\n    \"%1\"\n)").arg(lines->join(QStringLiteral("\",\n    \""))));
        smartSupport_ = false;
        smartError_ = QStringLiteral("unknown error");
        return std::nullopt;
    }

    // The third line is where smartctl says it could not reach the device.
    const QString& third = lines->at(2);
    if (reportsDeviceAccessFailure(third)) {
        debug(QStringLiteral("smartctl returned error message: %1").arg(third));
        smartSupport_ = false;
        // Permissive mode ends here, so the next request starts without -T again.
        runVeryPermissive_ = false;
        smartError_ = third;
        return std::nullopt;
    }

    for (qsizetype i = 2; i < lines->size(); ++i) {
        const QString& line = lines->at(i);
        // An ambiguous reply is asked for once more with -T verypermissive. The flag is set before
        // the call and stops the recursion at one level: in the second run this test is false, so
        // the same line no longer counts as a failure and the lines are returned.
        if (line.contains(QLatin1String("SMART support is: Ambiguous")) && !runVeryPermissive_) {
            runVeryPermissive_ = true;
            std::optional<QStringList> retried = runSMARTbinary(false);
            if (retried) {
                // Cleared on success, so permissive mode lasts for this one request and the next
                // one is tried normally first.
                runVeryPermissive_ = false;
                return retried;
            }
            NSLogOverride(kAmbiguousMessage);
            smartSupport_ = false;
            // Replaces the reason that the second run may have stored.
            smartError_ = kAmbiguousMessage;
            return std::nullopt;
        }
        // The first such line rejects the whole reply, even if usable data stands before it, and
        // becomes smartError_.
        if (line.contains(QLatin1String("A mandatory SMART command failed")) ||
            line.contains(QLatin1String("Syntax error: No information found"))) {
            debug(QStringLiteral("smartctl returned error message: %1").arg(line));
            smartSupport_ = false;
            runVeryPermissive_ = false;
            smartError_ = line;
            return std::nullopt;
        }
    }
    return lines;
}

void BRSMARTDrive::saveRawData()
{
    argumentCode_ = kRequestRawCapture;
    runSMARTbinary(true);
}

void BRSMARTDrive::updateInfo()
{
    debug(QStringLiteral("Updating drive: %1").arg(location_));
    // Resets the verdicts, so those of an earlier update do not linger. The identity fields are
    // not reset: parseInfo() keeps the values it already holds.
    health_ = 1;
    reallocatedSectorsFail_ = reallocatedEventsFail_ = currentSectorsFail_ = offlineSectorsFail_ =
        otherAttributesFail_ = 1;
    selftestFail_ = errorsFail_ = testsFail_ = false;

    struct Step {
        void (BRSMARTDrive::*run)();
        const char* message;
    };
    // parseInfo() has to come first: it reads the serial number that driveKey() uses and turns
    // SMART back on before the other requests are made. The two placeholders in a message take the
    // failure's name and reason.
    static constexpr Step kSteps[] = {
        {&BRSMARTDrive::parseInfo, "Exception occured in parseInfo- %1: %2"},
        {&BRSMARTDrive::parseHealth, "Exception occured in parseHealth. %1: %2"},
        {&BRSMARTDrive::parseCapabilities, "Exception occured in parseCapabilities. %1: %2"},
        {&BRSMARTDrive::parseAttributes, "Exception occured in parseAttributes. %1: %2"},
        {&BRSMARTDrive::parseErrorLog, "Exception occured in parseErrorLog. %1: %2"},
        {&BRSMARTDrive::parseSelftestLog, "Exception occured in parseSelftestLog. %1: %2"},
        {&BRSMARTDrive::saveRawData, "Exception occured in saveRawData. %1: %2"},
    };
    // The handler surrounds one call, not the loop: a step that throws keeps what it had filled
    // in, and the steps after it still run.
    for (const Step& step : kSteps) {
        try {
            (this->*step.run)();
        } catch (...) {
            const BRFailure failure = describeCurrentException();
            NSLogOverride(QString::fromLatin1(step.message).arg(failure.name, failure.reason));
        }
    }
}

// ---- text routines

QString BRSMARTDrive::parseLine(const QString& line)
{
    // The first ": " divides label from value, so later ones stay in the value: "Firmware Version:
    // 1.0" gives "1.0". A label followed by nothing but blanks throws, so an empty value is not
    // returned.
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

// Cuts out the six characters after the first "(". That fits "(0x0003)" exactly, giving "0x0003";
// "(   2) minutes" gives "   2) ", with padding and bracket, which is left to the scanner. Fewer
// than six remaining characters throw instead of giving a shorter window.
static QString parenthesisWindow(const QString& line)
{
    const qsizetype open = line.indexOf(QLatin1Char('('));
    if (open < 0 || line.size() - (open + 1) < 6)
        throw BRException(QStringLiteral("NSRangeException"),
                          QStringLiteral("no value in parentheses: %1").arg(line));
    return line.mid(open + 1, 6);
}

// A missing parenthesis throws, but a window without a hexadecimal number gives 0, which the
// caller cannot tell from a real 0.
quint32 BRSMARTDrive::convertStringToHex(const QString& line)
{
    return quint32(TextScanner(parenthesisWindow(line)).scanHex().value_or(0));
}

// With searchParan the number comes from the window after "(", and a missing parenthesis throws;
// otherwise it is read from the line as given. In both forms an unreadable number becomes 0.
int BRSMARTDrive::convertStringToInt(const QString& line, bool searchParan)
{
    const std::optional<qint64> value =
        searchParan ? TextScanner(parenthesisWindow(line)).scanInteger() : leadingInteger(line);
    // Clamped before the cast, so 3000000000 becomes 2147483647 and not a negative number.
    return int(std::clamp<qint64>(value.value_or(0), INT32_MIN, INT32_MAX));
}

// ---- identity and health

void BRSMARTDrive::parseInfo()
{
    // Cleared before the run, so a failed request leaves false and not the answer of an earlier
    // update.
    isNVMe_ = false;
    argumentCode_ = kRequestIdentity;
    const std::optional<QStringList> lines = runSMARTbinary(false);
    if (!lines) {
        debug(QStringLiteral("Error parsing information."));
        return;
    }
    debug(QStringLiteral("Parsing information."));

    // The enumerators index both found and targets: a new field needs its place in the targets
    // array at the same position, and FieldCount must stay last.
    enum Field { Family, Model, Serial, Firmware, Capacity, Rotation, Ata, Sata, FieldCount };
    struct Label {
        Field field;
        const char* label;
        const char* alternative; // searched when the label is not in the line
        const char* found;
    };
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
    bool found[FieldCount] = {};
    std::optional<QString>* targets[FieldCount] = {&modelFamily_,     &model_,      &serialNumber_,
                                                   &firmwareVersion_, &capacity_,   &rotationRate_,
                                                   &ataVersion_,      &sataVersion_};

    for (const QString& line : *lines) {
        // There is no break after a match, since one line may fit several labels. "SATA Version"
        // also contains "ATA Version", so Ata gets its own value only because the ATA line comes
        // before the SATA line.
        for (const Label& label : kLabels) {
            if (found[label.field])
                continue;
            const bool primary = line.contains(QLatin1String(label.label));
            const bool alternative =
                !primary && label.alternative && line.contains(QLatin1String(label.alternative));
            if (!primary && !alternative)
                continue;
            QString value;
            // "500,107,862,016 bytes [500 GB]" gives "500 GB".
            if (label.field == Capacity) {
                const QString text = parseLine(line);
                const qsizetype open = text.indexOf(QLatin1Char('['));
                const qsizetype close = open < 0 ? -1 : text.indexOf(QLatin1Char(']'), open + 1);
                if (open >= 0 && close > open)
                    value = text.mid(open + 1, close - open - 1).trimmed();
                else
                    value = text; // no bracketed short form: keep what smartctl printed
            } else if (label.field == Rotation && alternative) {
                // The mere presence of a "PCI Vendor" line marks an NVMe drive; the value on that
                // line is not read.
                value = QStringLiteral("NVMe SSD");
                isNVMe_ = true;
            } else if (label.field == Ata) {
                const QString text = parseLine(line);
                // smartctl says so when the drive names no ATA draft version.
                if (text.contains(QLatin1String("draft version not indicated"))) {
                    value = QStringLiteral("Unknown");
                } else {
                    // Keeps the first number only: "ACS-3 T13/2161-D revision 5" gives "3".
                    TextScanner scanner(text);
                    scanner.skipToDigit();
                    const std::optional<qint64> number = scanner.scanInteger();
                    value = number ? QString::number(*number) : QStringLiteral("Unknown");
                }
            } else {
                value = parseLine(line);
            }
            // A value from an earlier update is kept, while found is local to this call and makes
            // the first matching line count.
            if (!targets[label.field]->has_value())
                *targets[label.field] = value;
            found[label.field] = true;
            debug(QLatin1String(label.found));
        }

        // Takes effect only once the ATA line has been seen. The extra run changes argumentCode_
        // and smartSupport_, but the walk goes on undisturbed, because lines is a local copy of
        // the first reply.
        if (found[Ata] && line.contains(QLatin1String("Disabled"))) {
            debug(QStringLiteral("SMART Disabled. Reenabling..."));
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
            if (!enabled)
                debug(QStringLiteral("SMART cannot be reenabled."));
        }
    }

    // Reached by an NVMe drive whose reply held no "User Capacity" line. A capacity kept from an
    // earlier update skips it too.
    if (!capacity_ && isNVMe_) {
        try {
            // The system's size of the disk, printed the way disk utilities do: decimal units,
            // one decimal.
            const std::optional<quint64> bytes =
                context_.inventory ? context_.inventory->sizeInBytes(bsdName()) : std::nullopt;
            NSLogOverride(
                QStringLiteral("(\n    \"Disk Size: %1\"\n)")
                    .arg(bytes ? QString::number(*bytes) + QStringLiteral(" Bytes") : QStringLiteral("-")));
            // Thrown to reach the handler just below, which logs it; capacity_ stays unset and the
            // identity already parsed is kept.
            if (!bytes)
                throw BRException(QStringLiteral("NSInvalidArgumentException"),
                                  QStringLiteral("no size known for %1").arg(location_));
            static const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
            double size = double(*bytes);
            int unit = 0;
            // Each division moves up one unit: 500107862016 is divided three times and printed as
            // "500.1 GB". The bound 6 is the last index of kUnits.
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

// Sets health_ to 1 for PASSED, 3 for FAILED and 0 when the reply holds no clear verdict. If no
// lines come back, health_ keeps the value it had before.
void BRSMARTDrive::parseHealth()
{
    argumentCode_ = kRequestHealth;
    const std::optional<QStringList> lines = runSMARTbinary(false);
    if (!lines) {
        debug(QStringLiteral("Error parsing health."));
        return;
    }
    debug(QStringLiteral("Parsing health."));
    const QLatin1String marker("result: ");
    for (qsizetype i = 3; i < lines->size(); ++i) {
        const QString& line = lines->at(i);
        const qsizetype at = line.indexOf(marker);
        if (at < 0)
            continue;
        // "SMART overall-health self-assessment test result: PASSED" leaves "PASSED". The first
        // line with the marker decides, as the method returns after it.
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
        return;
    }
    debug(QStringLiteral("Error parsing health: health not returned."));
    health_ = 0;
}

qint64 BRSMARTDrive::readRawAttribute(int id) const
{
    // The first entry with the id wins. A missing attribute gives -1, so that a raw value of 0
    // keeps its meaning.
    for (const BRSMARTAttribute& attribute : attributes_)
        if (attribute.getIDNumber() == id)
            return attribute.getRaw();
    return -1;
}
