#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace orvane::platform {

// What a child process left behind: its combined standard output and standard error.
struct ChildResult {
    bool started = false;
    bool crashed = false; // ended by a signal
    int exitStatus = 0;
    QByteArray output;
};

// Runs a program to completion and collects its output (standard input inherited).
class ChildRunner {
public:
    virtual ~ChildRunner() = default;
    virtual ChildResult run(const QString& program, const QStringList& arguments) = 0;
};

// The real thing, on QProcess.
class ProcessRunner : public ChildRunner {
public:
    ChildResult run(const QString& program, const QStringList& arguments) override;
};

} // namespace orvane::platform
