// One input through the property-list reader, and the value it gives through the XML writer and
// back (PropertyListFuzzBed.h).
#include "PropertyListFuzzBed.h"

#include "PropertyList.h"

namespace orvane::plist::fuzzing {

Outcome exercise(const QByteArray& input)
{
    Outcome outcome;
    const ReadResult read = readBytes(input);
    if (!read.ok())
        return outcome;
    outcome.read = true;
    (void)describe(read.value);
    // A value the XML form cannot carry (a date beyond year 9999, say) is refused by the writer:
    // the programs then keep the old file, which is no finding.
    const std::optional<QByteArray> xml = toXml(read.value);
    if (!xml)
        return outcome;
    outcome.written = true;
    const ReadResult again = readBytes(*xml);
    if (!again.ok()) {
        outcome.broken = QStringLiteral("the XML written is not read back");
        return outcome;
    }
    const std::optional<QByteArray> xmlAgain = toXml(again.value);
    if (!xmlAgain || *xmlAgain != *xml)
        outcome.broken = QStringLiteral("the XML read back is written differently");
    return outcome;
}

} // namespace orvane::plist::fuzzing
