/*
 * Picks a private socket path when constructed, then lets a new instance ask the running one to
 * quit and take over that path. The open connection doubles as the sign of life: the new instance
 * sends "quit" and waits for the disconnect that comes when the old process ends. Both sides check
 * the peer's user id before acting. quitOthersAndListen must succeed before this instance can be
 * asked to quit itself.
 */
#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::platform {
namespace {

bool peerIsThisUser(qintptr fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == getuid();
}

} // namespace

SingleInstance::SingleInstance(const QString& applicationName, const QString& session,
                               const QString& fallbackBase, QObject* parent)
    : QObject(parent)
{
    const QString name = applicationName + (session.isEmpty() ? QString() : QLatin1Char('-') + session) +
                         QStringLiteral(".socket");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The runtime folder is checked but never created. For application menu, session c2 and user
    // 1000 the path is $XDG_RUNTIME_DIR/menu-c2.socket, or /tmp/menu-1000/menu-c2.socket with the
    // default fallback.
    if (!runtime.isEmpty() && checkPrivateFolder(runtime, false).isEmpty()) {
        path_ = runtime + QLatin1Char('/') + name;
        return;
    }
    // A shared folder such as /tmp: the socket goes into a folder of this user's own, so another user
    // cannot take its name first.
    const QString folder = QStringLiteral("%1/%2-%3").arg(fallbackBase, applicationName).arg(getuid());
    const QString why = checkPrivateFolder(folder, true);
    if (!why.isEmpty()) {
        problem_ = QStringLiteral("Not using %1 for the single-instance socket: %2").arg(folder, why);
        return;
    }
    path_ = folder + QLatin1Char('/') + name;
}

QString SingleInstance::checkPrivateFolder(const QString& path, bool create)
{
    const QByteArray native = QFile::encodeName(path);
    if (create && mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QString::fromLocal8Bit(std::strerror(errno));
    struct stat status {};
    // Checked even after mkdir, because EEXIST says nothing about what is there. lstat reports a
    // link as a link, so one pointing to a suitable folder is refused too.
    if (lstat(native.constData(), &status) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("it is not a folder");
    if (status.st_uid != getuid())
        return QStringLiteral("it belongs to user %1").arg(status.st_uid);
    // One bit for group or others is enough to refuse: 0750 & 077 is 050, and the message shows
    // 0750.
    if (status.st_mode & 077)
        return QStringLiteral("others may use it (mode %1)")
            .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

SingleInstance::~SingleInstance()
{
    if (server_)
        server_->close();
}

bool SingleInstance::quitOthersAndListen(int timeoutMs)
{
    if (path_.isEmpty())
        return false;
    QLocalSocket other;
    other.connectToServer(path_);
    if (other.waitForConnected(1000)) {
        // Only an instance of this user is asked, and only it is waited for.
        if (peerIsThisUser(other.socketDescriptor())) {
            other.write("quit\n");
            other.flush();
            QDeadlineTimer deadline(timeoutMs);
            // Waits in slices of at most a second: a timeoutMs of 2500 gives up to 1000, 1000 and
            // then 500 ms.
            while (other.state() == QLocalSocket::ConnectedState && !deadline.hasExpired())
                other.waitForDisconnected(int(std::min<qint64>(deadline.remainingTime(), 1000)));
        }
        other.abort();
    }

    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_)) {
        // A socket nobody answers was left by an instance that was killed: only then is it removed.
        QLocalSocket probe;
        probe.connectToServer(path_);
        // A refused connection means the socket file has no listener. If the probe connects or
        // fails in another way, the file is left alone, so a live instance does not lose its
        // socket.
        if (!probe.waitForConnected(500) && probe.error() == QLocalSocket::ConnectionRefusedError) {
            QLocalServer::removeServer(path_);
            if (!server_->listen(path_))
                return false;
        } else {
            return false;
        }
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    return true;
}

void SingleInstance::acceptConnection()
{
    // One newConnection signal may stand for several waiting connections, so the queue is emptied
    // here.
    while (QLocalSocket* connection = server_->nextPendingConnection()) {
        if (!peerIsThisUser(connection->socketDescriptor())) {
            connection->abort();
            connection->deleteLater();
            continue;
        }
        connect(connection, &QLocalSocket::readyRead, this, [this, connection] {
            if (connection->readAll().startsWith("quit") && quitRequested_)
                quitRequested_(); // the connection closes as this process ends
        });
        // Frees the socket once the peer leaves; otherwise it would stay until the server is
        // destroyed.
        connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    }
}

} // namespace orvane::platform
