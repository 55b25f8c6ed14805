#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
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

SingleInstance::SingleInstance(const QString& applicationName, QObject* parent) : QObject(parent)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        path_ = runtime + QLatin1Char('/') + applicationName + QStringLiteral(".socket");
    else
        path_ = QStringLiteral("/tmp/%1-%2.socket").arg(applicationName).arg(getuid());
}

SingleInstance::~SingleInstance()
{
    if (server_)
        server_->close();
}

bool SingleInstance::quitOthersAndListen(int timeoutMs)
{
    QLocalSocket other;
    other.connectToServer(path_);
    if (other.waitForConnected(1000)) {
        // Only an instance of this user is asked, and only it is waited for.
        if (peerIsThisUser(other.socketDescriptor())) {
            other.write("quit\n");
            other.flush();
            QDeadlineTimer deadline(timeoutMs);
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
        connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    }
}

} // namespace orvane::platform
