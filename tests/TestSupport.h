#pragma once

#include "Log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

// A private install root, home and XDG folders for one test: nothing outside it is touched.
class TempRoot {
public:
    TempRoot()
    {
        saved_ = {qgetenv("ORVANE_ROOT"), qgetenv("HOME"), qgetenv("XDG_CONFIG_HOME"),
                  qgetenv("XDG_STATE_HOME"), qgetenv("ORVANE_TEXTFILE_DIR")};
        root = dir_.path() + QStringLiteral("/root");
        home = dir_.path() + QStringLiteral("/home");
        for (const char* sub :
             {"ClientData/LocalInfo", "ClientData/Logs", "PluginSupport", "Plugins", "Utilities"})
            QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
        // Writable by the owner alone, as the root programs require whatever the umask.
        for (const char* sub :
             {"", "/ClientData", "/ClientData/LocalInfo", "/ClientData/Logs", "/PluginSupport"})
            QFile::setPermissions(root + QLatin1String(sub),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        QDir().mkpath(home);
        // Running as root, only existing folders root owns are taken from XDG_*.
        QDir().mkpath(home + QStringLiteral("/.config"));
        QDir().mkpath(home + QStringLiteral("/.local/state"));
        qputenv("ORVANE_ROOT", root.toUtf8());
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
        qputenv("XDG_STATE_HOME", (home + QStringLiteral("/.local/state")).toUtf8());
        // node_exporter's folder, never the machine's own: absent until a test makes it.
        textfiles = dir_.path() + QStringLiteral("/node-exporter");
        qputenv("ORVANE_TEXTFILE_DIR", textfiles.toUtf8());
    }
    ~TempRoot()
    {
        const char* names[] = {"ORVANE_ROOT", "HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                               "ORVANE_TEXTFILE_DIR"};
        for (int i = 0; i < 5; ++i) {
            if (saved_[i].isNull())
                qunsetenv(names[i]);
            else
                qputenv(names[i], saved_[i]);
        }
    }
    QString path(const QString& relative) const { return root + QLatin1Char('/') + relative; }
    QString scratch() const { return dir_.path(); }

    QString root;
    QString home;
    QString textfiles;

private:
    QTemporaryDir dir_;
    QList<QByteArray> saved_;
};

// Collects what a component logs while it lives.
class LogCapture {
public:
    LogCapture()
        : sink_([this](orvane::log::Level level, const QString& text) {
              lines.append(text);
              levels.append(level);
          })
    {
    }
    bool contains(const QString& fragment) const
    {
        for (const QString& line : lines)
            if (line.contains(fragment))
                return true;
        return false;
    }
    QStringList lines;
    QList<orvane::log::Level> levels;

private:
    orvane::log::ScopedSink sink_;
};

// Runs the event loop until the condition holds or the time is up.
inline bool spinUntil(const std::function<bool()>& condition, int milliseconds = 2000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Objects released with deleteLater go now, as a running event loop would let them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Runs the event loop for a while (to show that something does not happen).
inline void spinFor(int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

inline void writeText(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

inline QByteArray readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// A program's environment in an empty machine made under scratch: no disks, no mounts, an empty
// kernel log, a service manager that does nothing, no session bus and a private runtime folder.
inline void prepareEmptyMachine(const QString& scratch, QProcessEnvironment& env)
{
    QDir().mkpath(scratch + QStringLiteral("/sys/block"));
    QDir().mkpath(scratch + QStringLiteral("/dev"));
    QDir().mkpath(scratch + QStringLiteral("/run"));
    QFile::setPermissions(scratch + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    writeText(scratch + QStringLiteral("/mountinfo"), "");
    writeText(scratch + QStringLiteral("/kernel.log"), "");
    env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANE_SYSFS"), scratch + QStringLiteral("/sys"));
    env.insert(QStringLiteral("ORVANE_DEVFS"), scratch + QStringLiteral("/dev"));
    env.insert(QStringLiteral("ORVANE_MOUNTINFO"), scratch + QStringLiteral("/mountinfo"));
    env.insert(QStringLiteral("ORVANE_KERNEL_LOG"), scratch + QStringLiteral("/kernel.log"));
    env.insert(QStringLiteral("ORVANE_SYSTEMCTL"), QStringLiteral("/bin/true"));
    env.insert(QStringLiteral("ORVANE_SMARTCTL"), QStringLiteral("/bin/false"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch + QStringLiteral("/run"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
}
