#include "SmartMetrics.h"

#include "MetricsText.h"

#include <array>

namespace smartmetrics {

namespace {

using orvane::metrics::Labels;
using orvane::metrics::MetricsText;

struct HealthWord {
    const char* word;
    const char* state;
};
// Every health word of the status file; a word not listed (none today) counts as not checked.
constexpr std::array kHealthWords{
    HealthWord{"PASSED", "passed"},
    HealthWord{"FAILING", "warning"},
    HealthWord{"FAILED", "failed"},
    HealthWord{"UNKNOWN", "could_not_check"},
    HealthWord{"UNREADABLE", "could_not_check"},
    HealthWord{"UNSUPPORTED", "unsupported"},
};
constexpr std::array kStates{"passed", "warning", "failed", "could_not_check", "unsupported"};

struct Count {
    const char* key;  // in the status entry
    const char* name; // of the metric
    const char* help;
    double scale; // to the metric's base unit
};
constexpr std::array kCounts{
    Count{"BRErrorCount", "orvane_smart_disk_logged_errors", "Errors in the drive's own error log.", 1},
    Count{"BRMaxBadSectors", "orvane_smart_disk_bad_sectors",
          "The largest of the drive's pending, reallocated and removed sector counts.", 1},
    Count{"BRDrivePowerOnHours", "orvane_smart_disk_power_on_seconds", "The drive's power-on time.", 3600},
    Count{"BRUncorrectedErrors", "orvane_smart_disk_uncorrected_errors",
          "Errors the drive could not correct (attribute 187).", 1},
};

// A disk's series are named by what the status entry keeps: a run that examines one drive ("-d") knows
// no other drive's model, and a label that came and went would make new series of the same disk.
Labels diskLabels(const QString& disk, const QVariantMap& entry)
{
    return {{QStringLiteral("disk"), disk},
            {QStringLiteral("serial"), entry.value(QStringLiteral("BRDriveSerialNumber")).toString()}};
}

} // namespace

QString healthState(const QString& healthWord)
{
    for (const HealthWord& known : kHealthWords)
        if (healthWord == QLatin1String(known.word))
            return QString::fromLatin1(known.state);
    return QStringLiteral("could_not_check");
}

QByteArray metrics(const QVariantMap& status, const QHash<QString, QString>& models,
                   const QDateTime& finished, double durationSeconds)
{
    MetricsText text;
    text.family(QStringLiteral("orvane_smart_disk_health"), MetricsText::Type::Gauge,
                QStringLiteral("The judged SMART health of a disk: 1 for its state, 0 for the others."));
    for (auto disk = status.cbegin(); disk != status.cend(); ++disk) {
        const QVariantMap entry = disk.value().toMap();
        const QString state = healthState(entry.value(QStringLiteral("BRHealth")).toString());
        for (const char* each : kStates) {
            Labels labels = diskLabels(disk.key(), entry);
            labels.append({QStringLiteral("state"), QString::fromLatin1(each)});
            text.sample(labels, state == QLatin1String(each) ? 1 : 0);
        }
    }
    for (const Count& count : kCounts) {
        text.family(QString::fromLatin1(count.name), MetricsText::Type::Gauge,
                    QString::fromLatin1(count.help));
        for (auto disk = status.cbegin(); disk != status.cend(); ++disk) {
            const QVariantMap entry = disk.value().toMap();
            const QVariant value = entry.value(QString::fromLatin1(count.key));
            bool ok = false;
            const qint64 number = value.toLongLong(&ok);
            // A count the drive does not report is stored as a negative number or not at all.
            if (ok && number >= 0)
                text.sample(diskLabels(disk.key(), entry), double(number) * count.scale);
        }
    }
    text.family(QStringLiteral("orvane_smart_disk_info"), MetricsText::Type::Gauge,
                QStringLiteral("The model of a disk the last SMART check examined: always 1."));
    for (auto disk = status.cbegin(); disk != status.cend(); ++disk) {
        const QString model = models.value(disk.key());
        if (model.isEmpty())
            continue;
        Labels labels = diskLabels(disk.key(), disk.value().toMap());
        labels.append({QStringLiteral("model"), model});
        text.sample(labels, 1);
    }
    text.family(QStringLiteral("orvane_smart_last_run_timestamp_seconds"), MetricsText::Type::Gauge,
                QStringLiteral("When the last SMART check ended, in seconds since 1970."));
    text.sample({}, double(finished.toSecsSinceEpoch()));
    text.family(QStringLiteral("orvane_smart_run_duration_seconds"), MetricsText::Type::Gauge,
                QStringLiteral("How long the last SMART check took."));
    text.sample({}, durationSeconds);
    return text.bytes();
}

} // namespace smartmetrics
