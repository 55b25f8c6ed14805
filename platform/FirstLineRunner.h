#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace orvane::platform {

// What a program printed first: the whole first line of its standard output.
struct FirstLineResult {
    enum class Outcome {
        Line,       // a line was read (ended by a line break, by the end of the output, or by the size cap)
        Silent,     // the program ended without printing anything
        TimedOut,   // no whole line within the time limit; the program was killed
        NotStarted, // the program could not be started
    };
    Outcome outcome = Outcome::NotStarted;
    // The line without its line break (and without a carriage return before it); cut at the size
    // cap on a UTF-8 character boundary, never inside a character.
    QByteArray line;
};

// Runs a program and keeps the first line it prints on standard output; standard error is discarded,
// standard input is empty. The whole child process group is killed when the time limit passes.
class FirstLineRunner {
public:
    virtual ~FirstLineRunner() = default;
    virtual FirstLineResult run(const QString& program, const QStringList& arguments,
                                std::chrono::milliseconds limit) = 0;
};

// The real thing, on posix_spawn: the child starts in its own session (so its group can be killed
// whole), with an empty signal mask and default dispositions.
class ProcessFirstLineRunner : public FirstLineRunner {
public:
    // At most this much of the line is kept.
    static constexpr qsizetype kLineCap = 64 * 1024;

    FirstLineResult run(const QString& program, const QStringList& arguments,
                        std::chrono::milliseconds limit) override;

    // The child's whole environment ("NAME=value" items) instead of this process's.
    void setEnvironment(const QStringList& environment) { environment_ = environment; }

private:
    std::optional<QStringList> environment_;
};

// Cuts bytes to at most cap bytes without leaving a partial UTF-8 sequence at the end.
QByteArray cutOnUtf8Boundary(const QByteArray& bytes, qsizetype cap);

} // namespace orvane::platform
