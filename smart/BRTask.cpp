#include "BRTask.h"
#include "SafeFiles.h"

#include "BRException.h"

#include <QFile>
#include <QStringDecoder>

// Must be called from inside a catch block: with no exception in flight, the bare throw ends the
// program.
BRFailure describeCurrentException()
{
    try {
        throw;
    } catch (const BRException& e) {
        return {e.name, e.reason};
    } catch (const std::exception& e) {
        return {QStringLiteral("std::exception"), QString::fromLocal8Bit(e.what())};
    } catch (...) {
        return {QStringLiteral("unknown"), QStringLiteral("unknown failure")};
    }
}

std::optional<QStringList> BRTask::splitLines(const QString& text)
{
    const qsizetype firstBreak = text.indexOf(QLatin1Char('\n'));
    if (firstBreak < 0)
        return std::nullopt;
    // The first line is kept even when empty, unlike later ones. For "a\n\r\tb\n\nc" the result is
    // "a" and "b": the empty line is skipped and "c" has no line feed after it.
    QStringList lines{text.left(firstBreak)};
    qsizetype start = firstBreak + 1;
    for (;;) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            break; // text after the last line feed is dropped
        qsizetype from = start;
        while (from < end && (text.at(from) == QLatin1Char('\r') || text.at(from) == QLatin1Char('\t')))
            ++from;
        if (from < end)
            lines.append(text.mid(from, end - from));
        start = end + 1;
    }
    return lines;
}

std::optional<QStringList> BRTask::parseCommandLine(const QString& launchPath, const QStringList& arguments)
{
    const orvane::platform::ChildResult child = runner_.run(launchPath, arguments);
    if (!child.started)
        throw BRException(QStringLiteral("NSInvalidArgumentException"),
                          QStringLiteral("launch path not accessible: %1").arg(launchPath));

    stopped_ = child.deadlinePassed ? Stopped::Deadline
               : child.outputCut    ? Stopped::OutputLimit
                                    : Stopped::No;
    if (stopped_ != Stopped::No) {
        errorCode_ = child.exitStatus;
        return std::nullopt;
    }

    // The whole output is decoded at once: a multi-byte character split between two reads of the
    // pipe is still valid text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(child.output);
    notText_ = decoder.hasError();
    if (notText_)
        return std::nullopt;

    if (child.exitStatus < 0) {
        errorCode_ = child.exitStatus;
        return std::nullopt;
    }

    if (!rawDataPath_.isEmpty()) {
        // Replaced whole and never through a link, like every file the tool writes.
        orvane::platform::replaceFile(rawDataPath_, text.toUtf8());
        return std::nullopt;
    }

    std::optional<QStringList> lines = splitLines(text);
    if (!lines)
        throw BRException(QStringLiteral("NSRangeException"),
                          QStringLiteral("output of %1 holds no line feed").arg(launchPath));
    return lines;
}
