#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVariantMap>

// ferrowen's judgement as Prometheus metrics: per disk (by kernel name and serial) a health state and
// the judged counts of its status entry, the model of each disk examined, and when the run ended and
// how long it took.
namespace smartmetrics {

// The health state a status entry's health word stands for: "passed", "warning", "failed",
// "could_not_check" or "unsupported".
QString healthState(const QString& healthWord);

// status: the status file's dictionary (kernel name → entry); models: each disk's model, where known.
QByteArray metrics(const QVariantMap& status, const QHash<QString, QString>& models,
                   const QDateTime& finished, double durationSeconds);

} // namespace smartmetrics
