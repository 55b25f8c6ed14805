/*
 * Starts a dbus-daemon as a child process, reads the address it prints and opens a named
 * connection to it. The constructor can stop early at each step, so callers check ok() before they
 * use connection() or hasOwner(), which both dereference the connection.
 */
#pragma once

#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

// A throwaway message bus for one test: a dbus-daemon of its own, and this process's connection to it.
class PrivateBus {
public:
    // Empty when dbus-daemon is not installed (the test then skips).
    static QString daemonProgram() { return QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")); }

    explicit PrivateBus(const QString& name) : name_(name)
    {
        daemon_.setProgram(daemonProgram());
        // Without forking, the daemon stays the direct child that the destructor kills. The
        // address goes to descriptor 1, standard output, where readLine() picks it up.
        daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                              QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        daemon_.start();
        if (!daemon_.waitForStarted(5000))
            return;
        // Waits in slices of 100 ms, 10 seconds in total, until a whole line is there, so that a
        // partly written address is not taken.
        QDeadlineTimer deadline(10000);
        while (!daemon_.canReadLine() && !deadline.hasExpired())
            daemon_.waitForReadyRead(100);
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        if (address_.isEmpty())
            return;
        connection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, name_));
    }
    ~PrivateBus()
    {
        // The handle is dropped before the named connection is closed, and the daemon is killed
        // last, so this process leaves the bus while it still runs.
        connection_.reset();
        QDBusConnection::disconnectFromBus(name_);
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    bool ok() const { return connection_ && connection_->isConnected(); }
    QString address() const { return address_; }
    QDBusConnection& connection() { return *connection_; }
    bool hasOwner(const QString& service)
    {
        return connection_->interface()->isServiceRegistered(service).value();
    }

private:
    QString name_;
    QProcess daemon_;
    QString address_;
    std::unique_ptr<QDBusConnection> connection_;
};
