/*
 * Runs the journal daemon from its start checks to its exit status. It goes on only if the enable
 * file exists and the pid lock can be taken, and only then touches the journal or the watch list.
 * One journal updater is shared by the list monitor and the signal actions, which reach it while
 * it runs the event loop. Once the loop ends, the list watcher is detached before the monitor and
 * updater behind it are released.
 */
#include "Vestryd.h"

#include "ExclusiveFile.h"
#include "Log.h"
#include "OVDriveMonitor.h"
#include "OVFileWatcher.h"
#include "OVJobRemover.h"
#include "OVSignalHandler.h"
#include "Paths.h"
#include "PidLock.h"
#include "PropertyList.h"
#include "ServiceControl.h"
#include "Signals.h"

#include <cstring>

// On true, held carries the locked descriptor. On false it is left untouched, and the status tells
// the cases apart: 0 when another instance runs, which is no failure, and kExCantCreat (73) when
// the file could not be locked. exitStatus may be null.
bool takePidFile(const QString& pidPath, orvane::platform::FileDescriptor& held, int* exitStatus)
{
    if (exitStatus)
        *exitStatus = 0;
    const orvane::platform::PidLock lock = orvane::platform::lockPidFile(pidPath);
    switch (lock.outcome) {
    case orvane::platform::PidLock::Outcome::Taken:
        break;
    case orvane::platform::PidLock::Outcome::TakenOver:
        orvane::log::notice(
            QStringLiteral("Detected leftover PID file from previous vestryd process %1, which "
                           "no longer runs; taking it over and continuing")
                .arg(lock.previousOwner));
        break;
    case orvane::platform::PidLock::Outcome::HeldByAnother:
        orvane::log::notice(QStringLiteral("Detected already running vestryd process; exiting"));
        return false;
    case orvane::platform::PidLock::Outcome::Failed:
        orvane::log::error(QStringLiteral("Could not exclusively open PID file: %1")
                               .arg(QString::fromLocal8Bit(strerror(lock.errorNumber))));
        if (exitStatus)
            *exitStatus = kExCantCreat;
        return false;
    }
    held = orvane::platform::FileDescriptor(lock.fd);
    return true;
}

// Blocks until the updater's event loop ends. A missing enable file or an instance already running
// returns 0 early.
int vestrydMain(const QStringList& arguments, OVDeviceNodeJournalUpdater::SessionFactory sessionFactory)
{
    const QString enableFile = orvane::paths::vestrydEnableFile();
    const std::shared_ptr<OVFileWatcher> enableWatcher = OVFileWatcher::initWithPath(enableFile, false);
    if (!enableWatcher) {
        orvane::log::notice(QStringLiteral("File %1 not found; exiting").arg(enableFile));
        return 0;
    }
    static OVJobRemover remover{QString::fromLatin1(orvane::platform::kVestrydService)};
    enableWatcher->setDelegate(&remover);
    // However the daemon ends from here, the watcher it armed is released.
    struct EndWatching {
        OVFileWatcher& watcher;
        ~EndWatching()
        {
            // Detached first, so nothing more reaches the remover, which would stop the service.
            // This matters for a second instance that leaves at the pid lock while the first still
            // runs.
            watcher.setDelegate(nullptr);
            watcher.endWatching();
        }
    } endEnableWatch{*enableWatcher};

    // The pid file stays open, and so locked, until the end: the lock is what tells that this
    // instance runs.
    orvane::platform::FileDescriptor pidFile;
    if (int status = 0; !takePidFile(orvane::paths::vestrydPidFile(), pidFile, &status))
        return status;
    // The descriptor moves to the exit handler, so the lock outlasts the locals of this function.
    orvane::platform::removePidFileAtExit(orvane::paths::vestrydPidFile(), std::move(pidFile));

    const bool clean = arguments.mid(1).contains(QStringLiteral("--clean"));
    const bool verbose = arguments.mid(1).contains(QStringLiteral("--verbose"));

    auto updater = std::make_shared<OVDeviceNodeJournalUpdater>(std::move(sessionFactory));
    updater->setMirrorToStandardOutput(verbose);
    // Test hook: the length of a threshold minute in milliseconds (a real number).
    if (bool ok = false; qEnvironmentVariableIsSet("ORVANE_VESTRYD_MINUTE_MS")) {
        const double minute = qEnvironmentVariable("ORVANE_VESTRYD_MINUTE_MS").toDouble(&ok);
        // Text that is no number, or a negative one, leaves the default of 60000. A value of 50
        // makes a threshold of 3 minutes last 150 ms.
        if (ok && minute >= 0)
            updater->setMinuteLength(minute);
    }
    if (!clean)
        updater->loadExistingJournal();

    const QString watchList = orvane::paths::volumeWatchListFile();
    // Created only where nothing is, a link included: a link planted there is never written through.
    if (const std::optional<QByteArray> empty = orvane::plist::toXml(QVariantMap()))
        orvane::platform::createFileExclusively(watchList, *empty);
    std::unique_ptr<OVDriveMonitor> monitor;
    // Comes after the creation above, because a path without a file gives no watcher.
    const std::shared_ptr<OVFileWatcher> listWatcher = OVFileWatcher::initWithPath(watchList, true);
    if (listWatcher) {
        monitor = std::make_unique<OVDriveMonitor>(updater);
        listWatcher->setDelegate(monitor.get());
        // Timers started by this first reading fire only once the event loop runs.
        monitor->parsePlist();
    } else {
        orvane::log::notice(QStringLiteral("File %1 not found; continuing").arg(watchList));
    }

    using Action = void (OVDeviceNodeJournalUpdater::*)();
    const std::pair<int, Action> actions[] = {
        {orvane::platform::kUserSignal1, &OVDeviceNodeJournalUpdater::trimJournal},
        {orvane::platform::kInterruptSignal, &OVDeviceNodeJournalUpdater::terminate},
        {orvane::platform::kTerminationSignal, &OVDeviceNodeJournalUpdater::terminate}};
    // A signal whose handler cannot be set up is skipped and the daemon carries on. The handlers
    // outlive the updater, but hold it weakly and do nothing once it is gone.
    for (const auto& [signal, action] : actions)
        if (OVSignalHandler* handler = OVSignalHandler::signalHandlerForSignal(signal))
            handler->setAction(updater.get(), action);

    updater->watchForDisksComingAndGoing();

    // Read now, as the updater is released below.
    const int status = updater->recommendedExitStatus();
    if (listWatcher) {
        // The watcher holds a plain pointer to the monitor, so it must let go before the monitor
        // is destroyed.
        listWatcher->setDelegate(nullptr);
        listWatcher->endWatching();
    }
    // The monitor shares ownership of the updater, so it goes first.
    monitor.reset();
    updater.reset();
    return status; // the exit handler removes the pid file and releases its lock
}
