#include "Log.h"

#include <QDateTime>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace orvane::log {
namespace {

// Any thread may log (the preferences window's in-process helper runs on a thread of its own): one
// lock keeps the settings, the syslog connection and a sink consistent, and each message whole. It
// is recursive so that a sink may log.
struct State {
    std::recursive_mutex lock;
    QByteArray programName = QByteArray(program_invocation_short_name);
    bool syslogEnabled = true;
    bool standardErrorEnabled = true;
    bool syslogOpen = false;
    Sink sink;
};

State& state()
{
    static State s;
    return s;
}

int syslogPriority(Level level)
{
    switch (level) {
    case Level::Debug:
        return LOG_DEBUG;
    case Level::Info:
        return LOG_INFO;
    case Level::Notice:
        return LOG_NOTICE;
    case Level::Warning:
        return LOG_WARNING;
    case Level::Error:
        return LOG_ERR;
    }
    return LOG_NOTICE;
}

// Under a systemd unit standard error is a stream into the journal, which systemd names in
// JOURNAL_STREAM ("device:inode"). Written there and to syslog, each message would be in the
// journal twice; there it goes once, with its priority as the journal reads it ("<N>" first).
bool standardErrorIsTheJournal()
{
    const char* stream = getenv("JOURNAL_STREAM");
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (stream == nullptr || sscanf(stream, "%llu:%llu", &device, &inode) != 2)
        return false;
    struct stat status {};
    // A child process inherits the variable even when its standard error was redirected, so the
    // open descriptor must match both numbers.
    return fstat(STDERR_FILENO, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

} // namespace

void setProgramName(const QString& name)
{
    State& s = state();
    const std::lock_guard guard(s.lock);
    s.programName = name.toUtf8();
    if (s.syslogOpen) {
        closelog();
        s.syslogOpen = false;
    }
}

void setSyslogEnabled(bool enabled)
{
    State& s = state();
    const std::lock_guard guard(s.lock);
    s.syslogEnabled = enabled;
}
void setStandardErrorEnabled(bool enabled)
{
    State& s = state();
    const std::lock_guard guard(s.lock);
    s.standardErrorEnabled = enabled;
}

QString timestampNow()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

void message(Level level, const QString& text)
{
    State& s = state();
    const std::lock_guard guard(s.lock);
    if (s.sink) {
        s.sink(level, text);
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    if (s.standardErrorEnabled && s.syslogEnabled && standardErrorIsTheJournal()) {
        const QByteArray line = '<' + QByteArray::number(syslogPriority(level)) + '>' + utf8 + '\n';
        fwrite(line.constData(), 1, size_t(line.size()), stderr);
        fflush(stderr);
        return;
    }
    if (s.standardErrorEnabled) {
        const QByteArray line = timestampNow().toUtf8() + ' ' + s.programName + '[' +
                                QByteArray::number(qint64(getpid())) + "] " + utf8 + '\n';
        fwrite(line.constData(), 1, size_t(line.size()), stderr);
        fflush(stderr);
    }
    if (s.syslogEnabled) {
        if (!s.syslogOpen) {
            openlog(s.programName.constData(), LOG_PID, LOG_USER);
            s.syslogOpen = true;
        }
        syslog(syslogPriority(level), "%s", utf8.constData());
    }
}

ScopedSink::ScopedSink(Sink sink)
{
    State& s = state();
    const std::lock_guard guard(s.lock);
    previous_ = std::move(s.sink);
    s.sink = std::move(sink);
}

ScopedSink::~ScopedSink()
{
    State& s = state();
    const std::lock_guard guard(s.lock);
    s.sink = std::move(previous_);
}

} // namespace orvane::log
