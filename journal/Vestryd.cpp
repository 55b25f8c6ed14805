#include "Vestryd.h"

#include "Log.h"
#include "OVDriveMonitor.h"
#include "OVFileWatcher.h"
#include "OVJobRemover.h"
#include "OVSignalHandler.h"
#include "Paths.h"
#include "PropertyList.h"
#include "ServiceControl.h"
#include "SystemClock.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray& pidFilePath()
{
    static QByteArray path;
    return path;
}

void unlinkPidfileAtexit()
{
    unlink(pidFilePath().constData());
}

} // namespace

bool takePidFile(const QString& pidPath, int& fd, const std::function<std::optional<double>()>& bootTimeOf)
{
    const QByteArray path = QFile::encodeName(pidPath);
    std::optional<double> bootTime;
    bool bootTimeAsked = false;
    for (;;) {
        fd = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
            return true;
        if (errno != EEXIST) {
            orvane::log::error(QStringLiteral("Could not exclusively open PID file: %1")
                                   .arg(QString::fromLocal8Bit(strerror(errno))));
            return false;
        }
        if (!bootTimeAsked) {
            bootTime = bootTimeOf();
            bootTimeAsked = true;
        }
        struct stat info {};
        if (bootTime && stat(path.constData(), &info) == 0) {
            const double changed = double(info.st_ctim.tv_sec) + double(info.st_ctim.tv_nsec) / 1e9;
            if (*bootTime > changed) {
                orvane::log::notice(
                    QStringLiteral("Detected leftover PID file from previous vestryd process prior to "
                                   "last boot; deleting it and continuing"));
                if (unlink(path.constData()) == 0)
                    continue;
            }
        }
        orvane::log::notice(QStringLiteral("Detected already running vestryd process; exiting"));
        return false;
    }
}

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
            watcher.setDelegate(nullptr);
            watcher.endWatching();
        }
    } endEnableWatch{*enableWatcher};

    int pidFd = -1;
    if (!takePidFile(orvane::paths::vestrydPidFile(), pidFd, orvane::platform::bootTime))
        return 0;
    const QByteArray pid = QByteArray::number(quint64(getpid())) + '\n';
    if (write(pidFd, pid.constData(), size_t(pid.size())) < 0)
        orvane::log::error(
            QStringLiteral("Could not write PID file: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    fsync(pidFd);
    pidFilePath() = QFile::encodeName(orvane::paths::vestrydPidFile());
    std::atexit(unlinkPidfileAtexit);

    const bool clean = arguments.mid(1).contains(QStringLiteral("--clean"));
    const bool verbose = arguments.mid(1).contains(QStringLiteral("--verbose"));

    auto updater = std::make_shared<OVDeviceNodeJournalUpdater>(std::move(sessionFactory));
    updater->setMirrorToStandardOutput(verbose);
    if (!clean)
        updater->loadExistingJournal();

    const QString watchList = orvane::paths::volumeWatchListFile();
    if (!QFile::exists(watchList))
        orvane::plist::writeFile(watchList, QVariantMap());
    std::unique_ptr<OVDriveMonitor> monitor;
    const std::shared_ptr<OVFileWatcher> listWatcher = OVFileWatcher::initWithPath(watchList, true);
    if (listWatcher) {
        monitor = std::make_unique<OVDriveMonitor>(updater);
        listWatcher->setDelegate(monitor.get());
        monitor->parsePlist();
    } else {
        orvane::log::notice(QStringLiteral("File %1 not found; continuing").arg(watchList));
    }

    const std::pair<int, const char*> actions[] = {
        {SIGUSR1, "trimJournal"}, {SIGINT, "terminate"}, {SIGTERM, "terminate"}};
    for (const auto& [signal, action] : actions) {
        if (OVSignalHandler* handler = OVSignalHandler::signalHandlerForSignal(signal)) {
            handler->setTarget(updater.get());
            handler->setAction(action);
        }
    }

    updater->watchForDisksComingAndGoing();

    const int status = updater->recommendedExitStatus();
    if (listWatcher) {
        listWatcher->setDelegate(nullptr);
        listWatcher->endWatching();
    }
    monitor.reset();
    updater.reset();
    close(pidFd);
    return status;
}
