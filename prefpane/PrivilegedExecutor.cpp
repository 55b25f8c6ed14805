#include "PrivilegedExecutor.h"

#include "Log.h"
#include "Paths.h"
#include "UserIds.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#ifndef ORVANE_HELPER_PATH
#define ORVANE_HELPER_PATH "/usr/libexec/orvane/orvane-prefhelper"
#endif

using namespace orvane::prefhelper;

namespace {
// pkexec's statuses when no authorisation was obtained.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

// Why a program could not be started, in the user's words: a missing pkexec is a missing package,
// not an error of the system call that looked for it.
QString startFailureReason(const QString& program, const QString& error)
{
    const bool found = program.contains(QLatin1Char('/'))
                           ? QFileInfo(program).isExecutable()
                           : !QStandardPaths::findExecutable(program).isEmpty();
    if (found)
        return QCoreApplication::translate("PkexecExecutor", "The privileged helper could not be started: %1")
            .arg(error);
    if (QFileInfo(program).fileName() == QLatin1String("pkexec"))
        return QCoreApplication::translate(
            "PkexecExecutor", "Unlocking needs pkexec, which is not installed on this computer "
                              "(Debian package \"pkexec\"). Ask an administrator to install it.");
    return QCoreApplication::translate("PkexecExecutor", "The privileged helper %1 is not installed.")
        .arg(program);
}

HelperReply unavailable()
{
    return HelperReply::failure(kUnavailable, QStringLiteral("The settings are locked."));
}
} // namespace

// Turns the asynchronous submit() into a blocking call by running a nested event loop. User input
// is held back, but timers and queued calls still run, so other code may be entered before this
// returns. The flag covers a callback that comes before exec(), when quit() would have no effect.
HelperReply PrivilegedExecutor::perform(const QVariantMap& request)
{
    HelperReply result;
    bool finished = false;
    QEventLoop loop;
    submit(request, [&](const HelperReply& reply) {
        result = reply;
        finished = true;
        loop.quit();
    });
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return result;
}

// ---- in process

InProcessExecutor::InProcessExecutor(HelperContext context, QObject* parent)
    : PrivilegedExecutor(parent), context_(std::move(context)), worker_(std::make_unique<QThread>())
{
    worker_->setObjectName(QStringLiteral("helper"));
    workerContext_ = new QObject;
    workerContext_->moveToThread(worker_.get());
    connect(worker_.get(), &QThread::finished, workerContext_, &QObject::deleteLater);
    worker_->start();
}

// The quit takes effect only after a request that is already running has returned; destroying a
// QThread that still runs aborts the program.
InProcessExecutor::~InProcessExecutor()
{
    worker_->quit();
    worker_->wait();
}

void InProcessExecutor::start()
{
    if (ready_)
        return;
    ready_ = true;
    ++generation_;
    // Deferred so that ready() comes after start() has returned; a stop() in between suppresses
    // it.
    QTimer::singleShot(0, this, [this] {
        if (ready_)
            emit ready();
    });
}

void InProcessExecutor::stop()
{
    ready_ = false;
    ++generation_;
}

void InProcessExecutor::submit(const QVariantMap& request, Done done)
{
    QPointer<InProcessExecutor> self(this);
    if (!ready_) {
        QTimer::singleShot(0, this, [done] {
            if (done)
                done(unavailable());
        });
        return;
    }
    // Ties the reply to this run. If start() made it 1 and stop() then makes it 2, the request may
    // still be carried out, but its callback gets kUnavailable, even when a new start() has raised
    // it to 3.
    const quint64 generation = generation_;
    const HelperContext context = context_;
    // One worker thread runs the requests in order; the replies are queued back in the same order.
    QMetaObject::invokeMethod(workerContext_, [self, request, context, done, generation] {
        const HelperReply reply = handleRequest(request, context);
        if (!self)
            return;
        QMetaObject::invokeMethod(self.data(), [self, reply, done, generation] {
            if (!self || !done)
                return;
            done(self->generation_ == generation ? reply : unavailable());
        });
    });
}

// ---- helper process

PkexecExecutor::Launch PkexecExecutor::defaultLaunch()
{
    QString helper = QString::fromUtf8(ORVANE_HELPER_PATH);
    // Next to the application when it runs from its build folder.
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/orvane-prefhelper");
    if (!QFileInfo::exists(helper) && QFileInfo::exists(beside))
        helper = beside;
    if (orvane::platform::runsAsRoot()) {
        QStringList arguments{QStringLiteral("--serve")};
        if (qEnvironmentVariableIsSet(orvane::paths::kInstallRootVariable))
            arguments << QStringLiteral("--root") << orvane::paths::installRoot();
        return {helper, arguments};
    }
    return {QStringLiteral("pkexec"), {helper, QStringLiteral("--serve")}};
}

PkexecExecutor::PkexecExecutor(Launch launch, QObject* parent)
    : PrivilegedExecutor(parent), launch_(std::move(launch))
{
}

PkexecExecutor::~PkexecExecutor()
{
    stop();
}

void PkexecExecutor::start()
{
    if (ready_ || starting_)
        return;
    starting_ = true;
    stopping_ = false;
    reader_ = FrameReader();
    process_ = std::make_unique<QProcess>();
    process_->setProgram(launch_.program);
    process_->setArguments(launch_.arguments);
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->setReadChannel(QProcess::StandardOutput);
    QProcess* process = process_.get();
    connect(process, &QProcess::readyReadStandardOutput, this, &PkexecExecutor::readReplies);
    connect(process, &QProcess::readyReadStandardError, this, [process] {
        const QByteArray text = process->readAllStandardError().trimmed();
        if (!text.isEmpty())
            orvane::log::notice(QStringLiteral("orvane-prefhelper: %1").arg(QString::fromLocal8Bit(text)));
    });
    connect(process, &QProcess::finished, this, &PkexecExecutor::processEnded);
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || process != process_.get())
            return;
        starting_ = false;
        const QString reason = startFailureReason(launch_.program, process->errorString());
        process_.release()->deleteLater();
        emit startFailed(StartFailure::Refused, reason);
    });
    process->start();
    // The helper answers Hello once authorised; until then pkexec shows its dialog.
    const std::optional<QByteArray> hello = encodeFrame(request(kHello));
    process->write(*hello);
    pending_.push_back([this](const HelperReply& reply) {
        if (!starting_)
            return;
        starting_ = false;
        if (reply.ok()) {
            ready_ = true;
            emit ready();
        } else {
            const QString reason = reply.message;
            stop();
            emit startFailed(StartFailure::Broken, reason);
        }
    });
}

void PkexecExecutor::stop()
{
    if (!process_)
        return;
    stopping_ = true;
    ready_ = false;
    starting_ = false;
    // Taking the process out and disconnecting it keeps the waits below from running
    // processEnded(), so the callbacks are failed by the last line here instead. The waits block
    // the caller, for about four seconds at worst.
    std::unique_ptr<QProcess> process = std::move(process_);
    process->disconnect(this);
    // Closing its input ends the helper; pkexec passes the end on.
    process->closeWriteChannel();
    if (!process->waitForFinished(2000)) {
        process->terminate();
        if (!process->waitForFinished(1000))
            process->kill();
        process->waitForFinished(1000);
    }
    failPending(QStringLiteral("The settings were locked."));
}

void PkexecExecutor::submit(const QVariantMap& request, Done done)
{
    if (!ready_ || !process_) {
        QTimer::singleShot(0, this, [done] {
            if (done)
                done(unavailable());
        });
        return;
    }
    const std::optional<QByteArray> frame = encodeFrame(request);
    if (!frame) {
        QTimer::singleShot(0, this, [done] {
            if (done)
                done(HelperReply::failure(kBadRequest, QStringLiteral("The request cannot be sent.")));
        });
        return;
    }
    pending_.push_back(std::move(done));
    process_->write(*frame);
}

void PkexecExecutor::readReplies()
{
    if (!process_)
        return;
    reader_.append(process_->readAllStandardOutput());
    for (;;) {
        QVariantMap message;
        QString error;
        const FrameReader::State state = reader_.next(&message, &error);
        if (state == FrameReader::State::NeedMore)
            return;
        if (state == FrameReader::State::Broken) {
            orvane::log::warning(QStringLiteral("Broken reply from the helper: %1").arg(error));
            const bool wasReady = ready_;
            stop();
            if (wasReady)
                emit helperEnded(error);
            return;
        }
        if (pending_.empty())
            continue;
        // Taken off the queue before it runs, because the callback may submit another request or
        // call stop(), which both change pending_. After a stop() process_ is empty and the loop
        // must end.
        Done done = std::move(pending_.front());
        pending_.pop_front();
        if (done)
            done(HelperReply::fromPlist(message));
        if (!process_)
            return;
    }
}

void PkexecExecutor::processEnded(int exitCode, QProcess::ExitStatus status)
{
    // Copied, then cleared before failPending(), so that callbacks find the executor not ready and
    // the Hello callback stays silent. The exit status then picks the report: a normal exit with
    // 126 while starting gives Dismissed, but the same status from a ready helper goes out through
    // helperEnded().
    const bool wasStarting = starting_;
    const bool wasReady = ready_;
    ready_ = false;
    starting_ = false;
    if (process_)
        process_.release()->deleteLater();
    failPending(QStringLiteral("The privileged helper ended."));
    if (stopping_)
        return;
    if (wasStarting) {
        if (status == QProcess::NormalExit && exitCode == kPkexecDismissed)
            emit startFailed(StartFailure::Dismissed, {});
        else if (status == QProcess::NormalExit && exitCode == kPkexecNotAuthorized)
            emit startFailed(StartFailure::Refused,
                             tr("Authorization was refused, or no authentication agent is running."));
        else
            emit startFailed(StartFailure::Broken,
                             tr("The privileged helper ended with status %1.").arg(exitCode));
    } else if (wasReady) {
        emit helperEnded(status == QProcess::CrashExit ? tr("it crashed")
                                                       : tr("it ended with status %1").arg(exitCode));
    }
}

void PkexecExecutor::failPending(const QString& reason)
{
    // Swapped out first, so that a callback which queues something new changes pending_ and not
    // the queue being walked here.
    std::deque<Done> pending;
    pending.swap(pending_);
    for (Done& done : pending) {
        if (done)
            done(HelperReply::failure(kUnavailable, reason));
    }
}
