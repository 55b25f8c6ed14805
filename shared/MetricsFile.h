#pragma once

#include <QByteArray>
#include <QString>

// Publishing a tool's metrics: one file "orvane_<tool>.prom" in node_exporter's textfile folder
// when that folder exists. A failure is one log line and never changes what the tool reports.
namespace orvane::metrics {

// True when written; false when there is no textfile folder or the file could not be written.
bool publish(const QString& tool, const QByteArray& text);

} // namespace orvane::metrics
