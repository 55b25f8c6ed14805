#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

namespace orvane::platform {

// One instance of an application per login session, the newest winning: each instance listens on a
// local socket named for the application and the session, in a folder only its user can enter, and only
// its own user may talk to it.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kFallbackBase = "/tmp";

    // session: the session's name (LoginSession::name()); fallbackBase: where the private folder is made
    // when there is no usable runtime folder.
    SingleInstance(const QString& applicationName, const QString& session,
                   const QString& fallbackBase = QLatin1String(kFallbackBase), QObject* parent = nullptr);
    ~SingleInstance() override;

    // A folder only this user may use: made 0700 when missing; an existing one must be a real folder
    // (not a link) owned by this user that no one else can enter. Empty when it is; otherwise why not.
    static QString checkPrivateFolder(const QString& path, bool create);

    // The socket's path: "<app>[-<session>].socket" in $XDG_RUNTIME_DIR when that folder is private,
    // else in the private folder "<fallbackBase>/<app>-<uid>". Empty when neither can be used.
    QString socketPath() const { return path_; }
    // Why socketPath() is empty.
    QString problem() const { return problem_; }

    // Asks a running instance to quit and waits for it (at most timeoutMs), then listens. False (and
    // logged) when there is no safe place for the socket or listening fails.
    bool quitOthersAndListen(int timeoutMs = 60000);

    // Called when a newer instance asks this one to quit.
    void setQuitRequested(std::function<void()> handler) { quitRequested_ = std::move(handler); }

private:
    void acceptConnection();

    QString path_;
    QString problem_; // why there is no path
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> quitRequested_;
};

} // namespace orvane::platform
