#pragma once

// The record of one drive and everything that fills it: where it is, what smartctl said about it
// and the judgement made (the members are defined in the BRSMART*.cpp files, one report each).

#include "BRSMARTAttribute.h"
#include "BRSMARTErrorLog.h"
#include "BRSMARTSelfTestLog.h"
#include "BRTask.h"

#include <QList>
#include <QStringList>

#include <optional>

class PreferenceStore;
namespace orvane::platform {
class ChildRunner;
class DiskInventory;
} // namespace orvane::platform

// What a drive record needs from its surroundings: the way to run programs, the tool's preference
// store, and the system's disk facts (for an NVMe drive's capacity).
struct BRToolContext {
    // Must be set before the first smartctl run; the other two may stay null.
    orvane::platform::ChildRunner* runner = nullptr;
    // When null, settings read as false or 0 and stored values are dropped.
    PreferenceStore* settings = nullptr;
    // When null, an NVMe drive whose reply has no "User Capacity" line stays without a capacity.
    const orvane::platform::DiskInventory* inventory = nullptr;
};

// Setting keys of the tool's preference domain.
namespace brsettings {
// These texts are the names under which values are stored: after a change to one, a value saved
// under the old name is no longer found.
inline const QString kShowUnsupportedDrives = QStringLiteral("ShowUnsupportedDrives");
inline const QString kFailedTestIsNew = QStringLiteral("FailedTestIsNew");
inline const QString kDisplayTempInFahrenheit = QStringLiteral("DisplayTempInFahrenheit");
inline const QString kIgnoreAttribute190 = QStringLiteral("IgnoreAttribute190");
inline const QString kIgnoreAttribute196 = QStringLiteral("IgnoreAttribute196");
inline const QString kRememberBadSectors = QStringLiteral("RememberBadSectors");
inline const QString kCustomBadSectorCount = QStringLiteral("CustomBadSectorCount");
inline const QString kCustomBadSectorCountValue = QStringLiteral("CustomBadSectorCountValue");
inline const QString kCustomErrorCount = QStringLiteral("CustomErrorCount");
inline const QString kCustomErrorCountValue = QStringLiteral("CustomErrorCountValue");
inline const QString kRememberErrorCount = QStringLiteral("RememberErrorCount");
inline const QString kTestsInProgress = QStringLiteral("TestsInProgress");
// Seconds one smartctl run may take (a number; unset or not above 0: the default).
inline const QString kSmartctlTimeout = QStringLiteral("SmartctlTimeout");
// Suffixes after the drive key (serial number, else location).
inline const QString kLastReallocatedSectorCount = QStringLiteral("_LastReallocatedSectorCount");
// Example: the serial number ABC123 gives the key "ABC123_LastReallocatedEventCount".
inline const QString kLastReallocatedEventCount = QStringLiteral("_LastReallocatedEventCount");
inline const QString kLastCurrentSectorCount = QStringLiteral("_LastCurrentSectorCount");
inline const QString kLastOfflineSectorCount = QStringLiteral("_LastOfflineSectorCount");
inline const QString kLastErrorCount = QStringLiteral("_LastErrorCount");
inline const QString kLastTestPowerOnHours = QStringLiteral("_LastTestPowerOnHours");
// Suffixes after the drive's location.
inline const QString kTestEndTime = QStringLiteral("_TestEndTime");
// Example: "/dev/sda_TestRunTime". Such a key belongs to the path, so another disk at the same
// path shares it.
inline const QString kTestRunTime = QStringLiteral("_TestRunTime");
inline const QString kTestType = QStringLiteral("_TestType");
} // namespace brsettings

// smartctl request codes.
enum BRRequest : quint64 {
    // The numbers have gaps: 7, 11 and 13 have no name, and argumentsFor() answers a code outside
    // its table with -V alone. A new code therefore needs an entry in kRequestTable as well.
    kRequestHealth = 1,
    kRequestIdentity = 2,
    kRequestCapabilities = 3,
    kRequestAttributes = 4,
    kRequestErrorLog = 5,
    kRequestSelfTestLog = 6,
    kRequestShortSelfTest = 8,
    kRequestLongSelfTest = 9,
    kRequestAbortSelfTest = 10,
    kRequestEnableSMART = 12,
    kRequestRawCapture = 14,
};

// The record of one drive: where it is, what smartctl said about it and the judgement made.
class BRSMARTDrive {
public:
    // A record for the command-line tool.
    static BRSMARTDrive initForCommandLine(const BRToolContext& context) { return BRSMARTDrive(context); }

    // Call it before updateInfo(): the path is the last argument of a device request, and
    // driveKey() falls back on it.
    void setLocation(const QString& location) { location_ = location; }
    void setDebugState(bool on) { outputDebugMessages_ = on; }
    void addPartitionName(const QString& name);
    quint64 drivePartitionCount() const { return partitionCount_; }
    // An index past the end gives an empty string, as QList::value() does.
    QString partitionNameAtIndex(quint64 index) const { return partitionNames_.value(qsizetype(index)); }
    const QStringList& partitionNames() const { return partitionNames_; }
    bool sameLocation(const QString& location) const { return location == location_; }

    // Fills the record: every step in order, each under its own failure handler.
    void updateInfo();

    // The steps, in update order.
    void parseInfo();
    void parseHealth();
    void parseCapabilities();
    void parseAttributes();
    void parseErrorLog();
    void parseSelftestLog();
    void saveRawData();

    // smartctl for the current argumentCode; nothing when the information is not available.
    std::optional<QStringList> runSMARTbinary(bool saveRawOutput);
    QString getsmartctlPath() const;
    static QStringList argumentsFor(quint64 code, bool veryPermissive, const QString& location);
    // Logs why the runner stopped a smartctl run; the drive's later requests are skipped.
    void noteStoppedRun(BRTask::Stopped stopped, bool rawCapture);
    void setArgumentCode(quint64 code) { argumentCode_ = code; }

    // Readers.
    bool smartSupported() const { return smartSupport_; }
    std::optional<QString> smartError() const { return smartError_; }
    int driveHealth() const { return health_; }
    QString driveLocation() const { return location_; }
    QString bsdName() const;
    std::optional<QString> driveModelFamily() const { return modelFamily_; }
    std::optional<QString> driveModel() const { return model_; }
    std::optional<QString> driveSerialNumber() const { return serialNumber_; }
    std::optional<QString> driveFirmwareVersion() const { return firmwareVersion_; }
    std::optional<QString> driveCapacity() const { return capacity_; }
    std::optional<QString> driveATAVersion() const { return ataVersion_; }
    std::optional<QString> driveSATAVersion() const { return sataVersion_; }
    std::optional<QString> driveRotationRate() const { return rotationRate_; }
    std::optional<QString> driveOverallHealth() const { return overallHealth_; }
    bool driveIsNVMe() const { return isNVMe_; }
    bool runsVeryPermissive() const { return runVeryPermissive_; }
    bool smartctlWasStopped() const { return smartctlStopped_; }
    // Why the drive could not be checked: a report smartctl was asked for never arrived in a readable
    // form (it hung, flooded, printed bytes that are not text, was killed, could not be started).
    // Nothing when every report arrived (whatever it said). The raw capture does not count.
    std::optional<QString> couldNotCheckReason() const { return unreadableReason_; }

    // Creates the list with the first reason, so an unset optional means that no reason was
    // recorded. Reasons keep the order in which they were added, and repeated ones are not merged.
    void addFailureReasonsString(const QString& reason)
    {
        if (!failureReasons_)
            failureReasons_.emplace();
        failureReasons_->append(reason);
    }
    std::optional<QStringList> getFailureReasonsText() const { return failureReasons_; }

    // Capabilities.
    bool driveAutoSavingSMARTData() const { return smartCapabilities_ != 0; }
    // This reader and the next test single bits, while the one above accepts any bit: 0x3 makes
    // all three true, 0x2 leaves this one false.
    bool driveSavesSMARTDataPowerSave() const { return smartCapabilities_ & 0x1; }
    bool driveSMARTAutoSaveTimer() const { return smartCapabilities_ & 0x2; }
    // Tests the top bit of the status byte alone: 0x82 and 0x80 are true, 0x02 is false.
    bool driveAutoOfflineDataCollectionEnable() const { return offlineDataStatus_ & 0x80; }
    // From here to the selective test, each reader tests one bit of the same word. Example: 0x5b
    // has 0x1, 0x2, 0x8, 0x10 and 0x40 set, so abort (0x4) and conveyance (0x20) are false and the
    // other five are true.
    bool driveSMARTExecuteOfflineImmediate() const { return dataCapabilities_ & 0x1; }
    bool driveAutoOfflineDataCollection() const { return dataCapabilities_ & 0x2; }
    bool driveAbortOfflineCollection() const { return dataCapabilities_ & 0x4; }
    bool driveOfflineSurfaceScan() const { return dataCapabilities_ & 0x8; }
    bool driveSelfTest() const { return dataCapabilities_ & 0x10; }
    bool driveConveyanceSelfTest() const { return dataCapabilities_ & 0x20; }
    bool driveSelectiveSelfTest() const { return dataCapabilities_ & 0x40; }
    bool driveErrorLogging() const { return errorLoggingCapabilities_ & 0x1; }
    bool driveGeneralPurposeLogging() const { return generalPurposeLogging_; }
    int driveOfflineDataCollectionTime() const { return timeOfflineData_; }
    int driveShortSelfTestTime() const { return shortSelftestTime_; }
    int driveExtendedSelfTestTime() const { return longSelftestTime_; }
    int driveConveyanceSelfTestTime() const { return conveyanceSelftestTime_; }
    // True through the flag set by setSelfTestInProgress(), or when the upper four bits of the
    // status byte are all set. Example: 249 without its low four bits is 240, so a test is
    // running; 0 and 25 are not matched.
    bool driveSelfTestExecutionInProgress() const
    {
        return testInProgress_ || (selftestStatus_ & ~0xF) == 240;
    }
    // The low four bits count tenths, returned as a percentage: 249 has 9 there and gives 90.
    int driveSelfTestExecutionRemaining() const { return (selftestStatus_ & 0xF) * 10; }
    quint32 driveOfflineDataStatus() const { return offlineDataStatus_; }
    int driveSelfTestStatus() const { return selftestStatus_; }
    quint32 driveDataCapabilities() const { return dataCapabilities_; }
    quint32 driveSMARTCapabilities() const { return smartCapabilities_; }
    quint32 driveErrorLoggingCapabilities() const { return errorLoggingCapabilities_; }
    bool driveSelftestFail() const { return selftestFail_; }

    // Attributes.
    int driveAttributeCount() const { return attributeCount_; }
    // The index must lie inside the attribute list: QList::at() returns a reference and, unlike
    // partitionNameAtIndex(), has no default for a bad index. The reference is good only while the
    // list is unchanged.
    const BRSMARTAttribute& driveAttribute(quint64 index) const { return attributes_.at(qsizetype(index)); }
    int driveAttributeRevision() const { return attributeRevision_; }
    // Returns -1 when the drive has no such attribute. The readers below pass that on, so test for
    // a negative value before using one as a count, a temperature or hours.
    qint64 readRawAttribute(int id) const;
    qint64 drivePowerOnHours() const { return readRawAttribute(9); }
    qint64 driveAirflowTemperature() const { return readRawAttribute(190); }
    qint64 driveTemperature() const { return readRawAttribute(194); }
    qint64 drivePendingBadSectors() const { return readRawAttribute(197); }
    qint64 driveRemovedBadSectors() const { return readRawAttribute(198); }
    qint64 driveReallocatedBadSectors() const { return readRawAttribute(5); }
    qint64 driveCRCErrorCount() const { return readRawAttribute(199); }
    int reallocatedSectorsFail() const { return reallocatedSectorsFail_; }
    int reallocatedEventsFail() const { return reallocatedEventsFail_; }
    int currentSectorsFail() const { return currentSectorsFail_; }
    int offlineSectorsFail() const { return offlineSectorsFail_; }
    int otherAttributesFail() const { return otherAttributesFail_; }
    BRSMARTAttribute parseAttributeLine(const QString& line) const;
    BRSMARTAttribute parseNVMeAttributeLine(const QString& line) const;

    // Error log.
    int driveTotalErrors() const { return errorCount_; }
    int driveErrorLogVersion() const { return errorLogVersion_; }
    bool driveErrorsFail() const { return errorsFail_; }
    // Takes the first entry as the latest error, so errorLog_ has to be filled newest first; -1
    // means that the log is empty.
    int driveLastErrorTime() const { return errorLog_.isEmpty() ? -1 : errorLog_.first().getTime(); }
    std::optional<BRSMARTErrorLog> driveErrorLog(quint64 index) const;
    std::optional<QString> driveLastErrorType() const;
    qsizetype errorLogSize() const { return errorLog_.size(); }
    static BRSMARTErrorCommand parseErrorCommandLine(const QString& line);

    // Self-test log and control.
    quint64 driveTestsCount() const { return selfTestCount_; }
    bool driveTestsFail() const { return testsFail_; }
    bool driveNewTestFail() const { return newTestFail_; }
    int driveSelfTestLogRevision() const { return selfTestLogRevision_; }
    std::optional<BRSMARTSelfTestLog> driveSelfTestLog(quint64 index) const;
    std::optional<QString> driveLastTestStatus() const;
    // As with the error log, the first entry counts as the latest, and -1 means that there is
    // none.
    int driveLastTestTime() const { return selfTestLog_.isEmpty() ? -1 : selfTestLog_.first().getLifetime(); }
    // Lets the in-progress reader answer true even when the drive's status byte, read earlier,
    // does not show a running test yet.
    void setSelfTestInProgress(bool on) { testInProgress_ = on; }
    quint64 runSelfTest(quint64 code);
    quint64 stopSelfTest();
    static BRSMARTSelfTestLog parseSelfTestLine(const QString& line);

    // Text routines shared by the parsers (they throw BRException on a malformed line).
    static QString parseLine(const QString& line);
    static quint32 convertStringToHex(const QString& line);
    // Pass true for a number in parentheses, such as "(   2) minutes", and false for one that the
    // text starts with.
    static int convertStringToInt(const QString& line, bool searchParan);

    // The drive report.
    QString description() const;

private:
    // Private, so records start from initForCommandLine(). The context is copied, but it holds
    // bare pointers: the runner, the settings and the inventory must outlive the record.
    explicit BRSMARTDrive(const BRToolContext& context) : context_(context) {}

    void debug(const QString& message) const;
    QString requestText() const; // "smartctl -A": the current request, for messages
    void noteUnreadableReport(const QString& reason);
    QString driveKey() const;
    bool setting(const QString& key) const;
    qint64 integerSetting(const QString& key) const;
    void storeInteger(const QString& key, qint64 value);
    void raiseHealthTo2()
    {
        if (health_ != 3)
            health_ = 2;
    }
    // The judgement (BRSMARTDriveJudgement.cpp), called by the parsers once a value is read.
    void judgeSelfTestStatus();
    void judgeFailingAttribute(const BRSMARTAttribute& attribute);
    void judgeBadSectorCount(const BRSMARTAttribute& attribute);
    void judgeErrorCount();
    void judgeSelfTestLog();
    // Reads one error entry at line i; returns the next line to examine, or nothing to stop.
    std::optional<qsizetype> readErrorEntry(const QStringList& lines, qsizetype i);
    qsizetype newestTestIndex() const;

    BRToolContext context_;

    bool smartSupport_ = false;
    std::optional<QString> smartError_;
    QString location_;
    quint64 partitionCount_ = 0;
    QStringList partitionNames_;
    std::optional<QString> modelFamily_;
    std::optional<QString> model_;
    std::optional<QString> serialNumber_;
    std::optional<QString> firmwareVersion_;
    std::optional<QString> capacity_;
    std::optional<QString> ataVersion_;
    std::optional<QString> sataVersion_;
    std::optional<QString> rotationRate_;
    int health_ = 0;
    std::optional<QString> overallHealth_;
    quint32 offlineDataStatus_ = 0;
    int selftestStatus_ = 0;
    int timeOfflineData_ = 0;
    quint32 dataCapabilities_ = 0;
    quint32 smartCapabilities_ = 0;
    quint32 errorLoggingCapabilities_ = 0;
    bool generalPurposeLogging_ = false;
    int shortSelftestTime_ = 0;
    int longSelftestTime_ = 0;
    int conveyanceSelftestTime_ = 0;
    bool isNVMe_ = false;
    int attributeRevision_ = 0;
    int attributeCount_ = 0;
    QList<BRSMARTAttribute> attributes_;
    int errorLogVersion_ = 0;
    int errorCount_ = 0;
    QList<BRSMARTErrorLog> errorLog_;
    int selfTestLogRevision_ = 0;
    quint64 selfTestCount_ = 0;
    QList<BRSMARTSelfTestLog> selfTestLog_;
    quint64 argumentCode_ = 0;
    bool runVeryPermissive_ = false;
    bool smartctlStopped_ = false; // a run was stopped for this drive: its later requests are skipped
    std::optional<QString> unreadableReason_;
    bool outputDebugMessages_ = false;
    bool selftestFail_ = false;
    // This and the four verdicts like it hold 0 before the first update and 1 at the start of each
    // one, so 0 shows that no update has run.
    int reallocatedSectorsFail_ = 0;
    int reallocatedEventsFail_ = 0;
    int currentSectorsFail_ = 0;
    int offlineSectorsFail_ = 0;
    int otherAttributesFail_ = 0;
    bool errorsFail_ = false;
    bool testsFail_ = false;
    bool newTestFail_ = false;
    bool testInProgress_ = false;
    // Not emptied by updateInfo() itself, and unset until the first reason is added.
    std::optional<QStringList> failureReasons_;
};

// Writes one line of the SMART tool's log.
void NSLogOverride(const QString& message);
