#include "OVSignalHandler.h"

#include "Log.h"
#include "Signals.h"

#include <cstring>
#include <vector>

namespace {
// Handlers are kept alive by their registration, for the life of the process.
std::vector<std::unique_ptr<OVSignalHandler>>& registry()
{
    static std::vector<std::unique_ptr<OVSignalHandler>> handlers;
    return handlers;
}
} // namespace

OVSignalHandler::OVSignalHandler(int signal) : signal_(signal) {}

OVSignalHandler::~OVSignalHandler() = default;

OVSignalHandler* OVSignalHandler::signalHandlerForSignal(int signal)
{
    std::unique_ptr<OVSignalHandler> handler(new OVSignalHandler(signal));
    if (!handler->initForSignal())
        return nullptr;
    // Moving the unique_ptr leaves the handler at its heap address, so the callback's captured
    // pointer and the returned one stay valid when the vector grows.
    registry().push_back(std::move(handler));
    return registry().back().get();
}

bool OVSignalHandler::initForSignal()
{
    // The signal must stay blocked, so that it is only ever seen through the descriptor.
    if (!orvane::platform::blockSignals({signal_})) {
        orvane::log::error(
            QStringLiteral("Could not ignore POSIX signal handling for %1 in favor of kevent").arg(signal_));
        return false;
    }
    int errorNumber = 0;
    events_ = orvane::platform::SignalEvents::create(signal_, &errorNumber);
    if (!events_) {
        orvane::log::error(QStringLiteral("Could not create a kqueue to watch for trim-journal signals: %1")
                               .arg(QString::fromLocal8Bit(strerror(errorNumber))));
        return false;
    }
    events_->setCallback([this] { gotActivity(); });
    return true;
}

void OVSignalHandler::gotActivity()
{
    if (target_ && action_)
        action_(target_);
}
