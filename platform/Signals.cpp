#include "Signals.h"

#include "Spawn.h"

#include <QFile>
#include <QSocketNotifier>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace orvane::platform {

const int kInterruptSignal = SIGINT;
const int kTerminationSignal = SIGTERM;
const int kUserSignal1 = SIGUSR1;

bool blockSignals(std::initializer_list<int> signalNumbers)
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : signalNumbers)
        sigaddset(&set, signal);
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

void resetIgnoredSignals(std::initializer_list<int> signalNumbers)
{
    for (int signal : signalNumbers) {
        struct sigaction current = {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            struct sigaction defaults = {};
            defaults.sa_handler = SIG_DFL;
            sigemptyset(&defaults.sa_mask);
            sigaction(signal, &defaults, nullptr);
        }
    }
}

std::unique_ptr<SignalEvents> SignalEvents::create(int signal, int* errorNumber)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    // SFD_NONBLOCK is what lets the read loop in drain end once nothing is pending, instead of
    // blocking the event loop.
    const int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
        if (errorNumber)
            *errorNumber = errno;
        return nullptr;
    }
    return std::unique_ptr<SignalEvents>(new SignalEvents(fd));
}

SignalEvents::SignalEvents(int fd) : fd_(fd) {}

SignalEvents::~SignalEvents()
{
    // The notifier goes before the descriptor is closed, so it never watches a closed number that
    // may be reused.
    notifier_.reset();
    close(fd_);
}

void SignalEvents::setCallback(std::function<void()> callback)
{
    callback_ = std::move(callback);
    // The notifier is made once; a later call only swaps the callback. A blocked signal that
    // arrived before the first call stays pending and is delivered then.
    if (!notifier_) {
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
    }
}

void SignalEvents::drain()
{
    // Everything pending is one delivery.
    signalfd_siginfo info;
    bool any = false;
    while (read(fd_, &info, sizeof info) == ssize_t(sizeof info))
        any = true;
    if (any && callback_)
        callback_();
}

bool startDetached(const QString& program, const QStringList& arguments)
{
    return spawnProgram(program, arguments, {.newSession = true}) > 0;
}

void reapChildrenAutomatically()
{
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    // After this, waitpid cannot collect the exit status of an ended child.
    action.sa_flags = SA_NOCLDWAIT;
    sigaction(SIGCHLD, &action, nullptr);
}

void ignoreBrokenPipes()
{
    signal(SIGPIPE, SIG_IGN);
}

} // namespace orvane::platform
