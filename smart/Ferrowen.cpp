#include "Ferrowen.h"

#include "BRException.h"
#include "BRSMARTScanner.h"
#include "ChildProcess.h"
#include "DiskInventory.h"
#include "Log.h"
#include "MetricsFile.h"
#include "Paths.h"
#include "PlistFile.h"
#include "PreferenceStore.h"
#include "PropertyList.h"
#include "SafeFiles.h"
#include "Signals.h"
#include "SmartMetrics.h"
#include "SystemLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cstdio>

namespace {

constexpr const char* kPreferenceDomain = "com.orvane.ferrowen";
constexpr const char* kMacBookAirModel = "MacBookAir6,1";
// Attributes whose simultaneous failure that model reports wrongly.
constexpr int kFalseFailureAttributes[] = {1, 5, 9, 12, 192, 194, 197, 199, 174, 175};
// A count has to exceed this, so at least eight of the ten ids must be failing; with seven the
// failure is still taken as real.
constexpr int kFalseFailureLimit = 7;
// Bounds of one smartctl run: a dying disk can hang it, a broken one can make it print for ever.
constexpr double kDefaultSmartctlTimeoutSeconds = 120;
constexpr double kLongestSmartctlTimeoutSeconds = 24 * 3600;
constexpr qint64 kSmartctlOutputLimit = 16 * 1024 * 1024;

void writeSmartLine(orvane::log::Level level, const QString& message)
{
    const QByteArray line = formatSmartLogLine(message);
    fwrite(line.constData(), 1, size_t(line.size()), stderr);
    fflush(stderr);
    // In the default mode standard error is the day's log, which a full disk keeps from growing:
    // a failure is told to the system's journal as well, so that it is always heard of.
    if (level == orvane::log::Level::Error)
        orvane::platform::sendToSystemLog(orvane::platform::LogPriority::Error, "ferrowen", message);
}

void printBanner()
{
    for (const QString& line : versionBanner())
        NSLogOverride(line);
}

// Decides whether a failed verdict is to be doubted: only health 3 qualifies, and a known model
// must be the listed one. An unknown model passes, so the attributes alone then decide.
bool falseFailure(const BRSMARTDrive& drive, const std::optional<QString>& model)
{
    if (drive.driveHealth() != 3 || (model && *model != QLatin1String(kMacBookAirModel)))
        return false;
    const int count = drive.driveAttributeCount();
    if (count <= 0)
        return false;
    int failing = 0;
    for (int i = 0; i < count; ++i) {
        const BRSMARTAttribute& attribute = drive.driveAttribute(quint64(i));
        if (attribute.getFailed() != BRSMARTAttribute::kFailingNow)
            continue;
        for (int id : kFalseFailureAttributes)
            if (attribute.getIDNumber() == id)
                ++failing;
    }
    return failing > kFalseFailureLimit;
}

// A setting not stored as a 64-bit integer or a double, and a value of zero, below zero or NaN,
// leave the default of 120 seconds. The upper bound also keeps the conversion to milliseconds in
// range: even infinity becomes 86,400,000.
orvane::platform::ChildLimits smartctlLimits(const PreferenceStore& settings)
{
    const QVariant configured = settings.objectForKey(brsettings::kSmartctlTimeout);
    double seconds = kDefaultSmartctlTimeoutSeconds;
    if (configured.typeId() == QMetaType::LongLong || configured.typeId() == QMetaType::ULongLong ||
        configured.typeId() == QMetaType::Double) {
        if (const double value = configured.toDouble(); value > 0)
            seconds = std::min(value, kLongestSmartctlTimeoutSeconds);
    }
    // Truncation would turn a tiny setting into zero, so 1 is the floor: 0.0005 seconds gives 0.5,
    // cut to 0, raised to 1 millisecond.
    return {std::max<qint64>(1, qint64(seconds * 1000)), kSmartctlOutputLimit};
}

// The drive named after "-d": the last non-empty component of what was given ("sda/" and
// "/dev/sda" name sda); empty when there is none.
QString namedDrive(const QString& given)
{
    const QStringList parts = given.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

// Follows Devices, then the drive's name, then the first record of its list. A step that is absent
// or of an unfit type converts to an empty map or list, so a malformed journal ends in an invalid
// QVariant, for which statusEntry leaves the key out.
QVariant appearanceTime(const QVariantMap& journal, const QString& bsdName)
{
    const QVariantMap devices = journal.value(QStringLiteral("Devices")).toMap();
    if (devices.isEmpty())
        return {};
    const QVariantList records = devices.value(bsdName).toList();
    if (records.isEmpty())
        return {};
    const QVariantMap first = records.first().toMap();
    if (first.isEmpty())
        return {};
    // Only a time is copied: the journal is another program's file, and any other value (a text,
    // a deeply nested list) has no business in the status file.
    const QVariant time = first.value(QStringLiteral("DAAppearanceTime"));
    switch (time.typeId()) {
    case QMetaType::Double:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::QDateTime:
        return time;
    default:
        return {};
    }
}

} // namespace

QByteArray formatSmartLogLine(const QString& message)
{
    QString text = message;
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    return QStringLiteral("[%1] [SMART] [%2] %3")
        .arg(orvane::log::timestampNow())
        .arg(QCoreApplication::applicationPid())
        .arg(text)
        .toUtf8();
}

QStringList versionBanner()
{
    return {
        QStringLiteral("Ferrowen CLI Version 1.2.7 Build 1C036"),
        QStringLiteral("Copyright (c) Orvane. All rights reserved."),
        QStringLiteral("Complete details at ") +
            qEnvironmentVariable("ORVANE_FERROWEN_URL", QStringLiteral("https://www.orvane.com/ferrowen"))};
}

QVariantMap statusEntry(const BRSMARTDrive& drive, const std::optional<QString>& model,
                        const QVariantMap& journal)
{
    QVariantMap entry;
    QString health;
    QStringList messages;
    const std::optional<QString> notChecked = drive.couldNotCheckReason();
    // A drive that could not be checked reports no SMART support after its skipped requests: what was
    // judged before still counts.
    if (!drive.smartSupported() && !notChecked) {
        health = QStringLiteral("UNSUPPORTED");
        messages = {QStringLiteral("This drive does not support reading SMART data.")};
    } else if (drive.driveHealth() == 1) {
        health = QStringLiteral("PASSED");
        messages = {QStringLiteral("No problems found")};
    } else if (drive.driveHealth() == 2) {
        health = QStringLiteral("FAILING");
        messages = drive.getFailureReasonsText().value_or(QStringList());
    } else if (drive.driveHealth() == 3 && !falseFailure(drive, model)) {
        health = QStringLiteral("FAILED");
        messages = drive.getFailureReasonsText().value_or(QStringList());
    } else if (drive.driveHealth() == 3) {
        health = QStringLiteral("UNKNOWN");
        messages = {QStringLiteral("This drive is the MacBookAir type that erroneously reports failing..")};
    } else {
        health = QStringLiteral("UNKNOWN");
        messages = {QStringLiteral("There was a problem finding the health of this drive.")};
    }
    // A drive whose reports could not all be read was not checked: it is never passed (nor merely
    // unknown or unsupported), but a failure found before stays a failure.
    if (notChecked) {
        const QString text = QStringLiteral("Could not check this drive: %1").arg(*notChecked);
        if (health == QLatin1String("FAILING") || health == QLatin1String("FAILED")) {
            messages.append(text);
        } else {
            health = QString::fromLatin1(kHealthCouldNotCheck);
            messages = {text};
        }
    }
    entry.insert(QStringLiteral("BRHealth"), health);
    entry.insert(QStringLiteral("BRHealthMessage"), QVariant(messages).toList());
    entry.insert(QStringLiteral("BRErrorCount"), qint64(drive.driveTotalErrors()));

    qint64 maxBad = drive.drivePendingBadSectors();
    maxBad = std::max(maxBad, drive.driveRemovedBadSectors());
    maxBad = std::max(maxBad, drive.driveReallocatedBadSectors());
    entry.insert(QStringLiteral("BRMaxBadSectors"), maxBad);
    entry.insert(QStringLiteral("BRDrivePowerOnHours"), drive.drivePowerOnHours());
    entry.insert(QStringLiteral("BRUncorrectedErrors"), drive.readRawAttribute(187));
    entry.insert(QStringLiteral("BRLastErrorPowerOnHours"), qint64(drive.driveLastErrorTime()));

    const std::optional<QString> rotation = drive.driveRotationRate();
    QString type = QStringLiteral("Unknown");
    if (!rotation || *rotation == QLatin1String("Solid State Device"))
        type = QStringLiteral("SSD");
    else if (rotation->contains(QLatin1String("rpm")))
        type = QStringLiteral("Rotational");
    entry.insert(QStringLiteral("BRDriveType"), type);

    if (const std::optional<QString> serial = drive.driveSerialNumber())
        entry.insert(QStringLiteral("BRDriveSerialNumber"), *serial);
    if (const QVariant appeared = appearanceTime(journal, drive.bsdName()); appeared.isValid())
        entry.insert(QStringLiteral("DAAppearanceTime"), appeared);
    return entry;
}

int ferrowenMain(const QStringList& arguments, const FerrowenEnvironment& environment)
{
    orvane::log::setProgramName(QStringLiteral("ferrowen"));
    orvane::log::ScopedSink smartLog(writeSmartLine);

    QElapsedTimer running;
    running.start();
    const QString startDate = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    orvane::plist::writeBytesAtomically(orvane::paths::ferrowenPidFile(),
                                        QByteArray::number(QCoreApplication::applicationPid()));

    const QString first = arguments.value(1);
    bool output = false;
    bool debug = false;
    bool singleDrive = false;
    if (first == QLatin1String("-v")) {
        printBanner();
        return 0;
    }
    if (first == QLatin1String("-vv") || first == QLatin1String("-o") || first == QLatin1String("-vvv")) {
        printBanner();
        output = true;
        debug = first == QLatin1String("-vvv");
    } else if (first == QLatin1String("-d")) {
        if (arguments.size() < 3 || namedDrive(arguments.at(2)).isEmpty()) {
            orvane::log::error(QStringLiteral("Error: -d option requires location argument"));
            return 1;
        }
        singleDrive = true;
    }

    if (!output) {
        // The terminal keeps standard error when the day's log cannot be opened.
        orvane::platform::appendStandardErrorTo(orvane::paths::logFile(startDate));
        orvane::platform::ignoreBrokenPipes();
    }

    PreferenceStore settings{QString::fromLatin1(kPreferenceDomain)};
    settings.setBool(brsettings::kIgnoreAttribute190, true);
    settings.setBool(brsettings::kIgnoreAttribute196, true);
    // Remembered counts reach the store on every way out.
    struct Sync {
        PreferenceStore& store;
        ~Sync() { store.synchronize(); }
    } sync{settings};

    environment.runner->setLimits(smartctlLimits(settings));
    const BRToolContext context{environment.runner, &settings, environment.inventory};

    // The drives to examine: one named drive, or the scanner's list.
    std::optional<BRSMARTScanner> scanner;
    BRSMARTScanner::DriveList single;
    BRSMARTScanner::DriveList* drives = &single;
    if (singleDrive) {
        auto drive = std::make_unique<BRSMARTDrive>(BRSMARTDrive::initForCommandLine(context));
        drive->setLocation(QStringLiteral("/dev/") + namedDrive(arguments.at(2)));
        drive->setDebugState(false);
        single.push_back(std::move(drive));
    } else {
        scanner.emplace(BRSMARTScanner::initForCommandLine(context));
        scanner->setOutputDebugMessages(debug);
        if (!scanner->scanForDrives()) {
            printBanner();
            orvane::log::error(QStringLiteral("Error scanning for drives. Please contact developer."));
            return 1;
        }
        drives = &scanner->getDrives();
    }

    try {
        if (singleDrive) {
            single.front()->updateInfo();
        } else {
            if (drives->empty())
                throw BRException(QStringLiteral("NSRangeException"),
                                  QStringLiteral("no drive was found to update"));
            scanner->updateDrives();
        }
    } catch (...) {
        const BRFailure failure = describeCurrentException();
        printBanner();
        orvane::log::error(
            QStringLiteral("Exception occured in updating drives. %1: %2").arg(failure.name, failure.reason));
        return 1;
    }

    const QString statusPath = orvane::paths::smartStatusFile();
    QVariantMap status;
    if (singleDrive) {
        const orvane::plist::DictionaryResult existing = orvane::plist::loadDictionary(statusPath);
        if (existing.ok())
            status = existing.value;
    }
    const orvane::plist::DictionaryResult journal =
        orvane::plist::loadDictionary(orvane::paths::journalFile());
    const std::optional<QString> model =
        environment.inventory ? environment.inventory->machineModel() : std::nullopt;
    for (const auto& drive : *drives)
        status.insert(drive->bsdName(),
                      statusEntry(*drive, model, journal.ok() ? journal.value : QVariantMap()));
    if (drives->empty())
        NSLogOverride(QStringLiteral("No supported drives found"));

    // The fleet's view of the judgement, whatever becomes of the status file below.
    QHash<QString, QString> models;
    for (const auto& drive : *drives)
        if (const std::optional<QString> driveModel = drive->driveModel())
            models.insert(drive->bsdName(), *driveModel);
    orvane::metrics::publish(QStringLiteral("ferrowen"),
                             smartmetrics::metrics(status, models, QDateTime::currentDateTimeUtc(),
                                                   double(running.elapsed()) / 1000));

    if (!QFileInfo(QFileInfo(statusPath).absolutePath()).isDir()) {
        orvane::log::error(QStringLiteral("Erroring writing plist."));
        NSLogOverride(QStringLiteral("Plist data: %1").arg(orvane::plist::describe(status)));
        return 1;
    }
    QString writeError;
    if (!orvane::plist::writeFile(statusPath, status, &writeError)) {
        orvane::log::error(QStringLiteral("Erroring writing plist."));
        orvane::log::error(writeError);
        NSLogOverride(QStringLiteral("Plist data: %1").arg(orvane::plist::describe(status)));
        return 1;
    }
    if (output)
        NSLogOverride(QStringLiteral("plist output: %1").arg(orvane::plist::describe(status)));

    QFile::remove(orvane::paths::ferrowenPidFile());
    return 0;
}
