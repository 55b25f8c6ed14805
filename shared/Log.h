#pragma once

#include <QString>

#include <functional>

// The system log of every program: one line "YYYY-MM-DD HH:MM:SS.mmm program[pid] message" on
// standard error and the same message to syslog at the call's priority. Every function may be
// called from any thread; messages are written one at a time, each whole.
namespace orvane::log {

enum class Level { Debug, Info, Notice, Warning, Error };

// Names the program in log lines and in syslog; called once by each main().
void setProgramName(const QString& name);

// Whether messages also go to syslog (on by default; tests may turn it off).
void setSyslogEnabled(bool enabled);

// Whether messages also go to standard error (on by default; the check tools keep it for results).
void setStandardErrorEnabled(bool enabled);

void message(Level level, const QString& text);

inline void notice(const QString& text)
{
    message(Level::Notice, text);
}
inline void warning(const QString& text)
{
    message(Level::Warning, text);
}
inline void error(const QString& text)
{
    message(Level::Error, text);
}

// Replaces where messages go (standard error and syslog) until the returned object is destroyed;
// tests use it to see what a component logged. The sink is called one message at a time, under the
// logger's lock: it must not wait for another thread that logs.
using Sink = std::function<void(Level, const QString&)>;
class ScopedSink {
public:
    explicit ScopedSink(Sink sink);
    ~ScopedSink();
    ScopedSink(const ScopedSink&) = delete;
    ScopedSink& operator=(const ScopedSink&) = delete;

private:
    Sink previous_;
};

// "YYYY-MM-DD HH:MM:SS.mmm" of now, local time.
QString timestampNow();

} // namespace orvane::log
