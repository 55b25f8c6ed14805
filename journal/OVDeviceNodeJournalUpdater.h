#pragma once

#include "DiskArbitration.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

// Keys the daemon adds to journal records.
namespace journalkeys {
inline const QString kEntryDate = QStringLiteral("com.orvane.vestryd.EntryDate");
inline const QString kAppearedDate = QStringLiteral("com.orvane.vestryd.AppearedDate");
inline const QString kMountedDate = QStringLiteral("com.orvane.vestryd.MountedDate");
inline const QString kUnmountedDate = QStringLiteral("com.orvane.vestryd.UnmountedDate");
inline const QString kDisappearedDate = QStringLiteral("com.orvane.vestryd.DisappearedDate");
// In a last-unmount record: the alert for this absence was given (no second one at a restart).
inline const QString kAlertedDate = QStringLiteral("com.orvane.vestryd.AlertedDate");
inline const QString kVersion = QStringLiteral("vestrydVersion");
inline const QString kVersionValue = QStringLiteral("201803121");
inline const QString kDevices = QStringLiteral("Devices");
inline const QString kMountedDevices = QStringLiteral("CurrentlyMountedVolumeDevices");
inline const QString kCoreStoragePresent = QStringLiteral("CoreStorageVolumesPresent");
inline const QString kCoreStorageContent = QStringLiteral("53746F72-6167-11AA-AA11-00306543ECAC");
} // namespace journalkeys

// sysexits values of the last journal read or write.
enum JournalExitStatus { kExOK = 0, kExDataErr = 65, kExNoInput = 66, kExCantCreat = 73, kExProtocol = 76 };

// Keeps, for every device node, the records of what happened to it, and writes the journal one
// second after the last change. Also holds the presence watch of volumes (followed by OVDriveMonitor).
class OVDeviceNodeJournalUpdater : public QObject, public orvane::platform::DiskArbitrationDelegate {
    Q_OBJECT
public:
    using SessionFactory = std::function<std::unique_ptr<orvane::platform::DiskArbitrationSession>()>;
    // How a not-awaited child is started (the runner of the missing-drive alert).
    using Launcher = std::function<bool(const QString& program, const QStringList& arguments)>;
    // Milliseconds on a clock that keeps counting through suspend and is not stepped by changes of
    // the wall clock (CLOCK_BOOTTIME); missing-drive deadlines are kept on it.
    using Clock = std::function<qint64()>;

    explicit OVDeviceNodeJournalUpdater(SessionFactory sessionFactory = {}, Launcher launcher = {});
    ~OVDeviceNodeJournalUpdater() override;

    bool mirrorToStandardOutput() const { return mirrorToStandardOutput_; }
    void setMirrorToStandardOutput(bool on) { mirrorToStandardOutput_ = on; }
    int recommendedExitStatus() const { return recommendedExitStatus_; }
    void setRecommendedExitStatus(int status) { recommendedExitStatus_ = status; }

    // Reads the journal file; one that cannot be read or understood is kept aside as
    // "vestryd.plist.bad-<date>" (logged) and the journal starts empty.
    void loadExistingJournal();
    // Creates the disk session, schedules it and runs the event loop until terminate().
    void watchForDisksComingAndGoing();
    void terminate();
    void trimJournal();

    // Disk events.
    void diskAppeared(const orvane::platform::DADisk& disk) override;
    void diskDisappeared(const orvane::platform::DADisk& disk) override;
    void diskDescriptionChanged(const orvane::platform::DADisk& disk, const QStringList& keys) override;
    void diskMounted(const orvane::platform::DADisk& disk);
    void diskUnmounted(const orvane::platform::DADisk& disk);
    void diskRenamed(const orvane::platform::DADisk& disk);

    void addJournalEntry(QVariantMap record);
    // The newest record of a device, changeable in place; null when there is none.
    QVariantMap* lastJournalEntryForDevice(const QString& bsdName);
    static bool checkCoreStoragePresent(const QVariant& mediaContent);
    static QVariantMap plistSafeDictionaryFromDictionary(const QVariantMap& description);
    static QVariant plistSafeObjectForObject(const QVariant& value);
    // Orders device identifiers with digit runs compared as numbers (disk2 before disk10).
    static bool compareDeviceIdentifiers(const QString& a, const QString& b);

    void commenceWriteJournalDelay();
    void writeJournalToFile();

    // Presence watch of volumes.
    void modifyWatchPresenceForDriveName(const QString& volumeName, const QString& drivePath,
                                         bool enableWatch, const QVariant& forMinutes);
    void alertForDriveMissing(const QString& volumeName);

    // What tests and the daemon look at. The journal is rebuilt from what is kept (dates of older
    // records to the whole second, as the file has them).
    QMap<QString, QList<QVariantMap>> journal() const;
    const QSet<QString>& currentDeviceIdentifiers() const { return currentDeviceIdentifiers_; }
    const QSet<QString>& currentlyMountedDeviceIdentifiers() const { return currentlyMounted_; }
    int coreStorageVolumesPresent() const { return coreStorageVolumesPresent_; }
    int writesDone() const { return writesDone_; }
    bool writePending() const { return writeTimer_.isActive(); }
    int runningTimerCount(const QString& volumeName) const;
    // Time units, shortened by tests: the write delay and one "minute" of a threshold.
    void setWriteDelay(int milliseconds) { writeTimer_.setInterval(milliseconds); }
    void setMinuteLength(double milliseconds) { minuteMilliseconds_ = milliseconds; }
    void setClock(Clock clock) { clock_ = std::move(clock); }
    // A missing-drive timer waits in steps of at most this long, checking the clock after each:
    // a deadline beyond what one timer can hold is reached, and one passed during a suspend is
    // noticed soon after the resume.
    void setLongestTimerStep(int milliseconds) { longestTimerStep_ = milliseconds; }

private:
    void keepBadJournalAside();
    void writeJournal();
    void mountStep(const QString& volumeName, const QString& path);
    void unmountStep(const QString& volumeName, const QString& bsdName);
    void startMissingTimer(const QString& volumeName, qint64 milliseconds, bool checkMountAtFire);
    void rememberAlert(const QString& volumeName);
    void cancelMissingTimer(const QString& volumeName);
    bool mountedAtWatchedPath(const QString& volumeName) const;
    static QString bsdNameOf(const orvane::platform::DADisk& disk);
    static QVariantMap describe(const orvane::platform::DADisk& disk);

    // A device's records, oldest first. Only the newest still changes (events, and the closing of
    // an absent device's record at a write); the older ones are kept as the XML they are written
    // as, which holds a journal of thousands of records in a fraction of the memory a dictionary
    // per record takes, and writes it without encoding it again.
    struct Column {
        QVariantList older; // runs of orvane::plist::EncodedElements, and records without an XML form
        std::optional<QVariantMap> newest;
    };
    void append(Column& column, QVariantMap record);
    static void freeze(Column& column, const QVariantMap& record);

    QMap<QString, Column> journal_;
    QSet<QString> currentDeviceIdentifiers_;
    QSet<QString> currentlyMounted_;
    SessionFactory sessionFactory_;
    Launcher launcher_;
    std::unique_ptr<orvane::platform::DiskArbitrationSession> session_;
    int recommendedExitStatus_ = kExOK;
    bool mirrorToStandardOutput_ = false;
    QHash<QString, bool> driveNameWatchList_;
    QHash<QString, QString> drivePathWatchList_;
    QHash<QString, QVariant> driveThreshholdList_;
    QHash<QString, QPointer<QTimer>> driveTimerList_;
    int coreStorageVolumesPresent_ = 0;
    QTimer writeTimer_;
    int writesDone_ = 0;
    double minuteMilliseconds_ = 60 * 1000;
    Clock clock_;
    int longestTimerStep_ = 60 * 1000;
};
