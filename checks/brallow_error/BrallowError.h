#pragma once

#include "DiskList.h"
#include "SmartVerdict.h"

#include <QByteArray>
#include <QDateTime>

#include <functional>

// The SMART error check: at most once a day, not before a set hour, asks each internal drive for
// its own SMART verdict.
namespace brallow {

inline constexpr const char* kLastDateKey = "SmartCheckLastDate";
inline constexpr const char* kHourKey = "brallow_Hour";
inline constexpr int kDefaultHour = 1;
inline constexpr int kNotRespondingRetries = 50;
inline constexpr int kRetryPauseMilliseconds = 100;

// The earliest date the schedule file can hold: stands for "never ran".
QDateTime distantPast();

struct Environment {
    const orvane::platform::DiskInventory* inventory = nullptr;
    orvane::platform::SmartVerdictReader* reader = nullptr;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    std::function<void(int milliseconds)> pause;
};

// A check that could not run reports no failing disk: 2 would tell the client a drive is failing.
inline constexpr int kCouldNotCheckStatus = 0;

// Standard output of a run refused before it checked anything (its folders are open to others).
QByteArray couldNotCheck(const QString& reason);

// The whole run; output receives standard output, the result is the exit status.
int run(const Environment& environment, QByteArray& output);

// Whether a run at now is skipped after a run at last, with the configured hour (local time).
bool skipped(const QDateTime& now, const QDateTime& last, int hour);

// What the check found of one disk: "passed", "failing", "could_not_check" or "unsupported".
struct DiskVerdict {
    QString disk;
    QString serial;
    QString verdict;
};

// Reads every disk's verdict and prints the failing ones; the exit status. found, when given,
// receives each disk's verdict.
int smartErrorCheck(const QList<DiskEntry>& disks, const Environment& environment, QByteArray& output,
                    QList<DiskVerdict>* found = nullptr);

// The metrics file's text: each disk's verdict, and when the drives were asked.
QByteArray metrics(const QList<DiskVerdict>& verdicts, const QDateTime& checked);

} // namespace brallow
