#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

// Metrics in Prometheus' text exposition format (version 0.0.4), as node_exporter's textfile
// collector reads them: each family's HELP and TYPE lines, then its samples.
namespace orvane::metrics {

using Labels = QList<std::pair<QString, QString>>;

class MetricsText {
public:
    enum class Type { Gauge, Counter };

    // Starts a family; the samples that follow belong to it. name is a valid metric name.
    void family(const QString& name, Type type, const QString& help);
    // A sample of the current family; labels with an empty value are left out.
    void sample(const Labels& labels, double value);

    QByteArray bytes() const { return text_; }

private:
    QByteArray text_;
    QByteArray name_;
};

// A label value or HELP text as the format writes it: backslash, double quote (label values only)
// and line feed escaped.
QByteArray escapeLabelValue(const QString& value);
QByteArray escapeHelp(const QString& help);
// A sample value: integers without exponent, other numbers in the fewest digits that read back exactly,
// NaN and the infinities by name.
QByteArray formatValue(double value);

} // namespace orvane::metrics
