/*
 * Stands in for the privileged helper in window tests. submit() logs the request at once and posts
 * its reply through a zero timer, so a caller never hears back inside its own call. A request made
 * before a successful start fails with kUnavailable and leaves the scripted replies unused.
 * start() announces ready() from the event loop; with holdStart set it waits for the test to call
 * finishStart().
 */
#pragma once

#include "PrivilegedExecutor.h"

#include <QTimer>

#include <deque>

// Records every request and answers scripted replies (done by default), asynchronously and in order.
class RecordingExecutor : public PrivilegedExecutor {
public:
    void submit(const QVariantMap& request, Done done) override
    {
        requests.append(request);
        HelperReply reply;
        if (!ready_) {
            reply = HelperReply::failure(orvane::prefhelper::kUnavailable, QStringLiteral("locked"));
        } else if (!scripted.empty()) {
            // The reply is settled here, not when the timer fires, so a stop() in between does not
            // change it.
            reply = scripted.front();
            scripted.pop_front();
        }
        QTimer::singleShot(0, this, [this, done, reply] {
            // Counted even when there is no callback, because idle() compares this number with the
            // requests logged.
            ++answered;
            if (done)
                done(reply);
        });
    }
    bool isReady() const override { return ready_; }
    bool isStarting() const override { return starting_; }
    void start() override
    {
        ++starts;
        if (holdStart) {
            starting_ = true;
            return;
        }
        ready_ = true;
        QTimer::singleShot(0, this, [this] { emit ready(); });
    }
    void stop() override
    {
        ++stops;
        ready_ = false;
        starting_ = false;
    }
    // Ends a held start as the executor would.
    void finishStart(bool succeeded, StartFailure failure = StartFailure::Refused)
    {
        starting_ = false;
        ready_ = succeeded;
        if (succeeded)
            emit ready();
        else
            emit startFailed(failure, QStringLiteral("refused"));
    }
    void end(const QString& reason)
    {
        ready_ = false;
        emit helperEnded(reason);
    }

    // Requests of one verb.
    QList<QVariantMap> requestsOf(const char* verb) const
    {
        QList<QVariantMap> found;
        for (const QVariantMap& request : requests) {
            if (request.value(QLatin1String(orvane::prefhelper::kVerb)).toString() == QLatin1String(verb))
                found.append(request);
        }
        return found;
    }

    // Every request has had its reply.
    bool idle() const { return answered == requests.size(); }

    QList<QVariantMap> requests;
    qsizetype answered = 0;
    std::deque<HelperReply> scripted;
    bool holdStart = false;
    int starts = 0;
    int stops = 0;

private:
    bool ready_ = false;
    bool starting_ = false;
};
