#pragma once

#include "ChildProcess.h"

#include <QList>

// Answers every run with the next of its outputs, the last one repeating: how the fuzz harness and
// its regression test feed arbitrary text to the drive record.
struct ReplayRunner : orvane::platform::ChildRunner {
    QList<QByteArray> outputs;
    qsizetype next = 0;
    orvane::platform::ChildResult run(const QString&, const QStringList&) override
    {
        orvane::platform::ChildResult result;
        result.started = true;
        if (!outputs.isEmpty())
            result.output = outputs.at(std::min<qsizetype>(next++, outputs.size() - 1));
        return result;
    }
};
