// Starts and aborts a drive's self-tests (smartctl -t, -X) and remembers what was started.
#include "BRSMARTDrive.h"

#include "PreferenceStore.h"

#include <QDateTime>

using namespace brsettings;

quint64 BRSMARTDrive::runSelfTest(quint64 code)
{
    const QDateTime started = QDateTime::currentDateTimeUtc();
    argumentCode_ = code;
    const std::optional<QStringList> lines = runSMARTbinary(false);
    if (!lines) {
        debug(QStringLiteral("Error running self test."));
        return 0;
    }
    debug(QStringLiteral("Running self test: %1").arg(code));
    for (const QString& line : *lines) {
        if (line.contains(QLatin1String("Testing has begun"))) {
            if (code == kRequestLongSelfTest || code == kRequestShortSelfTest) {
                const int minutes = code == kRequestLongSelfTest ? longSelftestTime_ : shortSelftestTime_;
                if (context_.settings) {
                    context_.settings->setDate(location_ + kTestEndTime,
                                               started.addSecs(qint64(minutes) * 60));
                    context_.settings->setInteger(location_ + kTestRunTime, minutes);
                }
            }
            if (driveAbortOfflineCollection()) {
                storeInteger(kTestsInProgress, integerSetting(kTestsInProgress) + 1);
                testInProgress_ = true;
            }
            storeInteger(location_ + kTestType, qint64(code));
            debug(QStringLiteral("Starting test."));
            return 1;
        }
        if (line.contains(QLatin1String("failed")))
            return 2;
        if (line.contains(QLatin1String("without aborting current test")))
            return 3;
        if (line.contains(QLatin1String("Self-testing aborted"))) {
            if (context_.settings)
                context_.settings->removeObjectForKey(location_ + kTestEndTime);
            testInProgress_ = false;
            return 1;
        }
    }
    return 2;
}

quint64 BRSMARTDrive::stopSelfTest()
{
    if (driveAbortOfflineCollection()) {
        storeInteger(kTestsInProgress, std::max<qint64>(0, integerSetting(kTestsInProgress) - 1));
        testInProgress_ = false;
    }
    return runSelfTest(kRequestAbortSelfTest) == 1 ? 1 : 0;
}
