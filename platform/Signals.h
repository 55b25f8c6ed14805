#pragma once

#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace orvane::platform {

// The numbers of the signals a daemon is told things by: to stop (an interrupt from a terminal, or a
// termination request) and the first user-defined signal.
extern const int kInterruptSignal;
extern const int kTerminationSignal;
extern const int kUserSignal1;

// Blocks the signals in the calling thread, and so in every thread started after it. Called first
// thing in main, so the signals are only ever seen through a SignalEvents descriptor.
bool blockSignals(std::initializer_list<int> signalNumbers);

// Gives the signals their default disposition where it was "ignore" (a parent may pass SIG_IGN on:
// a script's "cmd &" does for SIGINT). An ignored signal is discarded even while blocked, so a
// signal read from a descriptor must not stay ignored.
void resetIgnoredSignals(std::initializer_list<int> signalNumbers);

// Delivers one signal through the Qt event loop (signalfd). Several deliveries before the
// descriptor is read give one callback; later deliveries give later callbacks.
class SignalEvents {
public:
    // Nothing when the descriptor cannot be made; errorNumber then holds errno.
    static std::unique_ptr<SignalEvents> create(int signal, int* errorNumber);
    ~SignalEvents();

    void setCallback(std::function<void()> callback);

private:
    explicit SignalEvents(int fd);
    void drain();

    int fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> callback_;
};

// A write to a closed pipe or socket then fails with EPIPE instead of ending the process.
void ignoreBrokenPipes();

// Starts a program without waiting for it, with a clean signal mask and default signal dispositions.
// The daemon reaps such children automatically (SIGCHLD ignored). False when it could not start.
bool startDetached(const QString& program, const QStringList& arguments);

// Children are reaped by the kernel: nothing a daemon starts and does not await becomes a zombie.
void reapChildrenAutomatically();

} // namespace orvane::platform
