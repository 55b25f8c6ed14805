// Runs smartctl for a drive: the options of each request, which smartctl to run, the error reports
// smartctl prints instead of a report, the permissive retry and the raw capture.
#include "BRSMARTDrive.h"

#include "BRException.h"
#include "BRTask.h"
#include "EnvironmentProgram.h"
#include "TrustedFolders.h"
#include "UserFolders.h"
#include "UserIds.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

// Options of each request code; codes not listed ask for the version only.
struct RequestOptions {
    quint64 code;
    const char* options[3];
    bool permissiveAllowed; // whether -T verypermissive may precede the options
};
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
    for (const char* form : kDeviceAccessFailures)
        if (line.contains(QLatin1String(form)))
            return true;
    return false;
}

const QString kAmbiguousMessage = QStringLiteral(
    "smartctl returned error message: SMART support is ambiguous but SMART cannot be enabled.");

// Why root may not write into folder (every folder down to it must pass the trusted-folder rule,
// the state folder above it being the top); empty for every other user.
QString rootMayNotWriteIn(const QString& folder)
{
    if (!orvane::platform::runsAsRoot())
        return {};
    return orvane::platform::untrustedFolder(folder, {0, orvane::platform::userStateFolder()});
}

} // namespace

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
    return {QStringLiteral("-V")};
}

QString BRSMARTDrive::getsmartctlPath() const
{
    // The usual places; ORVANE_SMARTCTL, when set, is taken before this (runSMARTbinary).
    const QString local = QStringLiteral("/usr/local/sbin/smartctl");
    if (QFileInfo::exists(local))
        return local;
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/smartctl");
    if (QCoreApplication::instance() && QFileInfo::exists(beside))
        return beside;
    return QStringLiteral("/usr/sbin/smartctl");
}

QString BRSMARTDrive::requestText() const
{
    QStringList options = argumentsFor(argumentCode_, runVeryPermissive_, location_);
    if (options.size() > 1)
        options.removeLast(); // the location
    return QStringLiteral("smartctl ") + options.join(QLatin1Char(' '));
}

void BRSMARTDrive::noteUnreadableReport(const QString& reason)
{
    // The first reason is the one kept: what followed it (skipped requests) is its consequence.
    if (!unreadableReason_)
        unreadableReason_ = reason;
}

void BRSMARTDrive::noteStoppedRun(BRTask::Stopped stopped, bool rawCapture)
{
    // A drive that makes smartctl hang (as a dying disk does) would hang every request: one stopped
    // run is enough, the scan goes on with the next drive.
    smartctlStopped_ = true;
    const orvane::platform::ChildLimits& limits = context_.runner->limits();
    const QString request = requestText();
    if (stopped == BRTask::Stopped::Deadline) {
        const double seconds = double(limits.deadlineMilliseconds) / 1000.0;
        NSLogOverride(QStringLiteral("smartctl did not finish within %1 seconds for %2: it was killed with "
                                     "everything it started; the drive's other requests are skipped.")
                          .arg(seconds)
                          .arg(location_));
        if (!rawCapture)
            noteUnreadableReport(
                QStringLiteral("%1 did not finish within %2 seconds").arg(request).arg(seconds));
    } else {
        NSLogOverride(QStringLiteral("smartctl printed more than %1 bytes for %2: it was killed with "
                                     "everything it started and its output dropped; the drive's other "
                                     "requests are skipped.")
                          .arg(limits.outputLimit)
                          .arg(location_));
        if (!rawCapture)
            noteUnreadableReport(
                QStringLiteral("%1 printed more than %2 bytes").arg(request).arg(limits.outputLimit));
    }
}

std::optional<QStringList> BRSMARTDrive::runSMARTbinary(bool saveRawOutput)
{
    const QStringList arguments = argumentsFor(argumentCode_, runVeryPermissive_, location_);
    if (smartctlStopped_) {
        debug(QStringLiteral("Skipping smartctl: an earlier run for this drive was stopped."));
        if (!saveRawOutput)
            smartSupport_ = false;
        return std::nullopt;
    }
    // ORVANE_SMARTCTL names a stand-in (tests, demonstrations). Run as root (sudo -E passes it on),
    // only a file no other user could have put there is started, through the descriptor checked.
    const orvane::platform::EnvironmentProgram chosen =
        orvane::platform::programFromEnvironment("ORVANE_SMARTCTL");
    if (chosen.refused()) {
        const QString reason = QStringLiteral("%1 was not run: %2").arg(requestText(), chosen.refusal);
        NSLogOverride(QStringLiteral("Could not check %1: %2").arg(location_, reason));
        if (!saveRawOutput)
            noteUnreadableReport(reason);
        smartctlStopped_ = true; // the drive's other requests would meet the same refusal
        return std::nullopt;
    }
    const QString program = chosen.named ? chosen.program : getsmartctlPath();
    debug(QStringLiteral("Running smartctl binary."));
    BRTask task(*context_.runner);

    if (saveRawOutput) {
        const QString folder = orvane::platform::userStateFolder() + QStringLiteral("/Ferrowen");
        if (!QFileInfo(folder).isDir())
            return std::nullopt; // the folder is never created for the capture
        // Root writes only into a folder no other user can change, this last one included.
        if (const QString refusal = rootMayNotWriteIn(folder); !refusal.isEmpty()) {
            NSLogOverride(QStringLiteral("No raw capture for %1: %2").arg(location_, refusal));
            return std::nullopt;
        }
        task.setRawDataPath(folder + QLatin1Char('/') + bsdName() + QStringLiteral(".fwdr"));
        try {
            task.parseCommandLine(program, arguments);
        } catch (...) {
            const BRFailure failure = describeCurrentException();
            NSLogOverride(QStringLiteral("Exception occured in runSMARTBinary->saveRawData- %1: %2")
                              .arg(failure.name, failure.reason));
        }
        if (task.stopped() != BRTask::Stopped::No)
            noteStoppedRun(task.stopped(), true);
        return std::nullopt;
    }

    std::optional<QStringList> lines;
    try {
        lines = task.parseCommandLine(program, arguments);
    } catch (...) {
        const BRFailure failure = describeCurrentException();
        NSLogOverride(
            QStringLiteral("Exception occured in runSMARTBinary- %1: %2").arg(failure.name, failure.reason));
        // No report at all (smartctl missing, or output without a single line): nothing was said
        // about the drive, so it was not checked.
        const QString reason = QStringLiteral("%1 gave no report (%2)").arg(requestText(), failure.reason);
        NSLogOverride(QStringLiteral("Could not check %1: %2.").arg(location_, reason));
        noteUnreadableReport(reason);
        return std::nullopt;
    }
    if (lines) {
        debug(QStringLiteral("smartctl output:"));
        debug(QStringLiteral("\n**********\n%1\n**********\n").arg(lines->join(QLatin1Char('\n'))));
    }

    if (!lines) {
        smartSupport_ = false;
        NSLogOverride(QStringLiteral("smartctl returned error code: %1").arg(task.getErrorCode()));
        // None of these is smartctl's word about the drive: its report could not be read.
        if (task.stopped() != BRTask::Stopped::No) {
            noteStoppedRun(task.stopped(), false);
        } else {
            const QString reason =
                task.outputWasNotText()
                    ? QStringLiteral("%1 printed bytes that are not text").arg(requestText())
                    : QStringLiteral("%1 was ended by signal %2")
                          .arg(requestText())
                          .arg(-task.getErrorCode());
            NSLogOverride(QStringLiteral("Could not check %1: %2.").arg(location_, reason));
            noteUnreadableReport(reason);
        }
        return std::nullopt;
    }
    smartSupport_ = true;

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
        runVeryPermissive_ = false;
        smartError_ = third;
        return std::nullopt;
    }

    for (qsizetype i = 2; i < lines->size(); ++i) {
        const QString& line = lines->at(i);
        if (line.contains(QLatin1String("SMART support is: Ambiguous")) && !runVeryPermissive_) {
            runVeryPermissive_ = true;
            std::optional<QStringList> retried = runSMARTbinary(false);
            if (retried) {
                runVeryPermissive_ = false;
                return retried;
            }
            NSLogOverride(kAmbiguousMessage);
            smartSupport_ = false;
            smartError_ = kAmbiguousMessage;
            return std::nullopt;
        }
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
