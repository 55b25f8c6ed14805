#pragma once

#include "TestSupport.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

// Copies the fixture install root (tests/prefpane/fixtures/install-root) into a test's root. Its plug-in
// descriptors name their settings files under "/Library/Orvane", as installed ones do: the copy
// names them under root instead.
inline void copyFixtureInstallRoot(const QString& root)
{
    const QString source = QStringLiteral(ORVANE_PREFPANE_FIXTURES "/install-root");
    QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString relative = from.mid(source.size());
        const QString to = root + relative;
        QDir().mkpath(QFileInfo(to).path());
        QFile::remove(to);
        QByteArray bytes = readText(from);
        if (relative.startsWith(QLatin1String("/Plugins/")) && relative.endsWith(QLatin1String(".plist")))
            bytes.replace("<string>/Library/Orvane/", "<string>" + root.toUtf8() + '/');
        writeText(to, bytes);
        QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadGroup | QFileDevice::ReadOther;
        if (QFileInfo(from).isExecutable())
            permissions |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        QFile::setPermissions(to, permissions);
    }
}

// A live process whose kernel name is "vestryd": a copy of sleep(1) under that name.
class FakeVestrydProcess {
public:
    explicit FakeVestrydProcess(const QString& folder)
    {
        const QString program = folder + QStringLiteral("/vestryd");
        QFile::copy(QStringLiteral("/bin/sleep"), program);
        QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        process.start(program, {QStringLiteral("60")});
        process.waitForStarted();
    }
    ~FakeVestrydProcess()
    {
        process.kill();
        process.waitForFinished();
    }
    qint64 pid() const { return process.processId(); }

    QProcess process;
};

#include "OrvanePref.h"
#include "RecordingAlertPresenter.h"
#include "RecordingExecutor.h"

// The window on the fixture install root, unlocked, with a recording executor and alerts.
class PaneHarness {
public:
    explicit PaneHarness(bool unlocked = true)
    {
        copyFixtureInstallRoot(root.root);
        OrvanePref::Environment environment;
        auto executorOwned = std::make_unique<RecordingExecutor>();
        auto alertsOwned = std::make_unique<RecordingAlertPresenter>();
        executor = executorOwned.get();
        alerts = alertsOwned.get();
        environment.executor = std::move(executorOwned);
        environment.alerts = std::move(alertsOwned);
        environment.watchMountTable = false;
        window = std::make_unique<OrvanePref>(std::move(environment));
        executor->start();
        window->setUnlocked(unlocked);
        // The executor's start and the refresh it brings are delivered now, before the test acts:
        // a refresh that came later would undo what the test set up.
        spinUntil([this] { return executor->idle(); });
        spinFor(30);
    }
    ~PaneHarness() { window.reset(); }

    QList<QVariantMap> requestsOf(const char* verb) const { return executor->requestsOf(verb); }

    TempRoot root;
    RecordingExecutor* executor = nullptr;
    RecordingAlertPresenter* alerts = nullptr;
    std::unique_ptr<OrvanePref> window;
};
