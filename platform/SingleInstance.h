#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

namespace orvane::platform {

// One instance of an application per user, the newest winning: each instance listens on a local
// socket named for the application and the user, and only its own user may talk to it.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& applicationName, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket's path: under $XDG_RUNTIME_DIR, else /tmp with the user id in its name.
    QString socketPath() const { return path_; }

    // Asks a running instance to quit and waits for it (at most timeoutMs), then listens.
    bool quitOthersAndListen(int timeoutMs = 60000);

    // Called when a newer instance asks this one to quit.
    void setQuitRequested(std::function<void()> handler) { quitRequested_ = std::move(handler); }

private:
    void acceptConnection();

    QString path_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> quitRequested_;
};

} // namespace orvane::platform
