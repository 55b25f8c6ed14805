#pragma once

#include "helper/HelperProtocol.h"
#include "helper/PrefHelper.h"

#include <QObject>
#include <QProcess>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <memory>

class QThread;

// Runs helper requests as root for the application. Every writer of the application goes through
// one executor. Replies come back on the GUI thread, in the order of the requests; the window keeps
// repainting while a request runs.
class PrivilegedExecutor : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const HelperReply&)>;

    // Why starting did not give a ready helper.
    enum class StartFailure {
        Dismissed, // the user dismissed the authentication dialog: nothing to say
        Refused,   // not authorised, or no authentication agent
        Broken,    // the helper could not be started or did not answer
    };
    Q_ENUM(StartFailure)

    explicit PrivilegedExecutor(QObject* parent = nullptr) : QObject(parent) {}

    // Queues a request; done is called on the GUI thread with the reply. When the executor is not
    // ready the reply is kUnavailable (still delivered asynchronously).
    virtual void submit(const QVariantMap& request, Done done) = 0;

    // Waits for the reply of one request (quick verbs only).
    HelperReply perform(const QVariantMap& request);

    virtual bool isReady() const = 0;

    // Starts the helper (asynchronously); emits ready() or startFailed(). stop() ends it quietly.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isStarting() const { return false; }

signals:
    void ready();
    void startFailed(PrivilegedExecutor::StartFailure failure, const QString& reason);
    // A ready helper ended without being stopped.
    void helperEnded(const QString& reason);
};

// Runs handleRequest on a worker thread of this process: for tests, and when the application already
// runs as root.
class InProcessExecutor : public PrivilegedExecutor {
    Q_OBJECT
public:
    explicit InProcessExecutor(HelperContext context, QObject* parent = nullptr);
    ~InProcessExecutor() override;

    void submit(const QVariantMap& request, Done done) override;
    bool isReady() const override { return ready_; }
    void start() override;
    void stop() override;

private:
    HelperContext context_;
    std::unique_ptr<QThread> worker_;
    QObject* workerContext_ = nullptr; // lives on worker_
    bool ready_ = false;
    quint64 generation_ = 0; // replies of a stopped run are dropped
};

// Talks to the helper binary over its standard input and output: through pkexec for a user, or
// started directly when the application already runs as root.
class PkexecExecutor : public PrivilegedExecutor {
    Q_OBJECT
public:
    struct Launch {
        QString program; // "pkexec", or the helper itself
        QStringList arguments;
    };
    // The launch for this process: pkexec with the installed helper for a user, the helper directly
    // (with --root when the install root is not the default) for root.
    static Launch defaultLaunch();

    explicit PkexecExecutor(Launch launch, QObject* parent = nullptr);
    ~PkexecExecutor() override;

    void submit(const QVariantMap& request, Done done) override;
    bool isReady() const override { return ready_; }
    bool isStarting() const override { return starting_; }
    void start() override;
    void stop() override;
    // The helper's (or pkexec's) process id; 0 when none runs.
    qint64 processId() const { return process_ ? process_->processId() : 0; }

private:
    void readReplies();
    void processEnded(int exitCode, QProcess::ExitStatus status);
    void failPending(const QString& reason);

    Launch launch_;
    std::unique_ptr<QProcess> process_;
    orvane::prefhelper::FrameReader reader_;
    std::deque<Done> pending_;
    bool ready_ = false;
    bool starting_ = false;
    bool stopping_ = false;
};
