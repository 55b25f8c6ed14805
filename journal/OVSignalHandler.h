#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <memory>

namespace orvane::platform {
class SignalEvents;
}

// Turns one signal into an action on the main event loop: the signal is blocked and read from a
// descriptor, so it never interrupts code. A handler lives for the rest of the process.
class OVSignalHandler {
public:
    // A new handler for the signal, or nothing (logged) when it cannot be set up.
    static OVSignalHandler* signalHandlerForSignal(int signal);
    ~OVSignalHandler();

    int signal() const { return signal_; }
    QObject* target() const { return target_; }
    void setTarget(QObject* target) { target_ = target; }
    // The name of an invokable member of the target, run with no argument.
    QByteArray action() const { return action_; }
    void setAction(const QByteArray& action) { action_ = action; }

    // Runs the action when target and action are both set.
    void gotActivity();

private:
    explicit OVSignalHandler(int signal);
    bool initForSignal();

    int signal_;
    QPointer<QObject> target_;
    QByteArray action_;
    std::unique_ptr<orvane::platform::SignalEvents> events_;
};
