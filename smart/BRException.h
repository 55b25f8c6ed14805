#pragma once

#include <QString>

#include <exception>

// A failure raised inside one step of the SMART tool; caught by the step's handler, which logs
// its name and reason and lets the next step run.
struct BRException : std::exception {
    BRException(QString failureName, QString failureReason)
        : name(std::move(failureName)), reason(std::move(failureReason))
    {
    }
    const char* what() const noexcept override { return "BRException"; }

    QString name;
    QString reason;
};

// Name and reason of whatever a handler caught.
struct BRFailure {
    QString name;
    QString reason;
};
BRFailure describeCurrentException();
