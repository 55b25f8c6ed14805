/*
 * Builds metrics text by appending to one buffer. Starting a family stores its name, and each
 * later sample is written under that name, so a family has to come before its samples. Escaping
 * and number formatting keep no state.
 */
#include "MetricsText.h"

#include <QLocale>

#include <cmath>

namespace orvane::metrics {

namespace {

QByteArray escaped(const QString& text, bool quotes)
{
    QByteArray out;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size());
    // Going byte by byte is fine in UTF-8, as bytes of multi-byte characters never equal these
    // ASCII ones. A single pass also keeps added backslashes from being escaped again.
    for (const char c : utf8) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' && quotes)
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

} // namespace

QByteArray escapeLabelValue(const QString& value)
{
    return escaped(value, true);
}

QByteArray escapeHelp(const QString& help)
{
    return escaped(help, false);
}

QByteArray formatValue(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    // Counts and times in seconds are whole numbers far below 2^53: written as such, they read back exactly.
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0)
        return QByteArray::number(qint64(value));
    // The shortest digits that read back as the same number (0.044, not 0.043999999999999997).
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

void MetricsText::family(const QString& name, Type type, const QString& help)
{
    name_ = name.toLatin1();
    text_ += "# HELP " + name_ + ' ' + escapeHelp(help) + '\n';
    text_ += "# TYPE " + name_ + (type == Type::Counter ? " counter\n" : " gauge\n");
}

void MetricsText::sample(const Labels& labels, double value)
{
    text_ += name_;
    QByteArray labelText;
    for (const auto& [label, labelValue] : labels) {
        if (labelValue.isEmpty())
            continue;
        // The brace or comma depends on the text so far, not on the position: an empty first label
        // followed by b="x" still gives {b="x"}.
        labelText +=
            (labelText.isEmpty() ? "{" : ",") + label.toLatin1() + "=\"" + escapeLabelValue(labelValue) + '"';
    }
    // With no label text the braces are left out too, as in "name 3".
    if (!labelText.isEmpty())
        text_ += labelText + '}';
    text_ += ' ' + formatValue(value) + '\n';
}

} // namespace orvane::metrics
