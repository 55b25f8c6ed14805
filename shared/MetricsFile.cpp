/*
 * Writes a tool's finished metrics text to a file named after the tool and reports whether that
 * worked.
 */
#include "MetricsFile.h"

#include "Log.h"
#include "TextfileDirectory.h"

namespace orvane::metrics {

bool publish(const QString& tool, const QByteArray& text)
{
    const QString name = QStringLiteral("orvane_%1.prom").arg(tool);
    const platform::TextfileResult result =
        platform::writeTextfile(platform::textfileDirectory(), name, text);
    // An outcome that is neither Failed nor Written returns false without a log line.
    if (result.outcome == platform::TextfileOutcome::Failed)
        log::warning(QStringLiteral("Metrics for node_exporter: %1").arg(result.error));
    return result.outcome == platform::TextfileOutcome::Written;
}

} // namespace orvane::metrics
