#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <type_traits>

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
    bool hasAction() const { return bool(action_); }
    // What the signal does: the member function action of target, run on the main event loop. Nothing
    // happens once the target is gone.
    template <typename Target> void setAction(Target* target, void (Target::*action)())
    {
        static_assert(std::is_base_of_v<QObject, Target>, "a target is a QObject, so its end is noticed");
        target_ = target;
        action_ = [action](QObject* object) { (static_cast<Target*>(object)->*action)(); };
    }

    // Runs the action when target and action are both set.
    void gotActivity();

private:
    explicit OVSignalHandler(int signal);
    bool initForSignal();

    int signal_;
    QPointer<QObject> target_;
    std::function<void(QObject*)> action_;
    std::unique_ptr<orvane::platform::SignalEvents> events_;
};
