#pragma once

#include "ChildProcess.h"

#include <QStringList>

#include <optional>

// Runs a child program and hands its output back as lines.
class BRTask {
public:
    explicit BRTask(orvane::platform::ChildRunner& runner) : runner_(runner) {}

    void setRawDataPath(const QString& path) { rawDataPath_ = path; }
    int getErrorCode() const { return errorCode_; }

    // Why the runner stopped the last run before it ended by itself.
    enum class Stopped { No, Deadline, OutputLimit };
    Stopped stopped() const { return stopped_; }
    // Whether the last run's output was not UTF-8 text (random bytes, a binary): it has no report.
    bool outputWasNotText() const { return notText_; }

    // The output lines; nothing when the run failed or when the output went to the raw data file.
    // Throws BRException when the program cannot be started or prints no line feed at all.
    std::optional<QStringList> parseCommandLine(const QString& launchPath, const QStringList& arguments);

    // The line rule on its own: the first line as is, later lines without leading carriage returns,
    // tabs and line feeds, empty ones dropped, text after the last line feed dropped. Nothing when
    // the text holds no line feed.
    static std::optional<QStringList> splitLines(const QString& text);

private:
    orvane::platform::ChildRunner& runner_;
    int errorCode_ = 0;
    Stopped stopped_ = Stopped::No;
    bool notText_ = false;
    QString rawDataPath_;
};
