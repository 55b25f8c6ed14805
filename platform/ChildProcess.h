#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace orvane::platform {

// What a child process left behind: its combined standard output and standard error.
struct ChildResult {
    bool started = false;
    bool crashed = false; // ended by a signal
    int exitStatus = 0;   // the exit status, or minus the signal number that ended it
    QByteArray output;
    bool deadlinePassed = false; // stopped by the runner: it ran past its deadline
    bool outputCut = false;      // stopped by the runner: it printed more than the output limit
};

// Bounds on one run. A child that passes either is killed with everything it started (its whole
// process group) and its output is dropped; nothing bounds a run by default.
struct ChildLimits {
    qint64 deadlineMilliseconds = 0; // 0: no deadline
    qint64 outputLimit = 0;          // bytes of output kept at most; 0: no limit
};

// Runs a program to completion and collects its output (standard input inherited).
class ChildRunner {
public:
    virtual ~ChildRunner() = default;
    virtual ChildResult run(const QString& program, const QStringList& arguments) = 0;

    // Bounds for the runs that follow.
    void setLimits(const ChildLimits& limits) { limits_ = limits; }
    const ChildLimits& limits() const { return limits_; }

protected:
    ChildLimits limits_;
};

// The real thing, on posix_spawn.
class ProcessRunner : public ChildRunner {
public:
    ChildResult run(const QString& program, const QStringList& arguments) override;
};

} // namespace orvane::platform
