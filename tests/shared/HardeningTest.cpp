// Every program is built with the distribution's usual hardening: a position-independent
// executable, a read-only GOT bound at start, stack canaries and (in optimised builds without the
// sanitizers) fortified library calls.

#include "TestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace {

QString readelf(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("readelf"), QStringList{QStringLiteral("-W")} + arguments);
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

TEST(Hardening, EveryProgramIsAPieWithFullRelroAndStackCanaries)
{
    const QString binaries = QStringLiteral(ORVANE_BINARY_DIR);
    const char* const programs[] = {
        "smart/ferrowen",  "checks/fennick_error/fennick_error", "checks/brallow_error/brallow_error",
        "journal/vestryd", "prefpane/orvane-prefhelper",         "prefpane/Orvane",
        "menu/Reachline",
    };
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        const QString binary = binaries + QLatin1Char('/') + QLatin1String(program);
        // Every program is built before this test (tests/CMakeLists.txt): a missing one is a fault,
        // never a program left unchecked.
        if (!QFileInfo::exists(binary)) {
            ADD_FAILURE() << binary.toStdString() << " is not built";
            continue;
        }
        EXPECT_TRUE(
            readelf({QStringLiteral("-h"), binary}).contains(QLatin1String("DYN (Position-Independent")));
        EXPECT_TRUE(readelf({QStringLiteral("-l"), binary}).contains(QLatin1String("GNU_RELRO")));
        const QString dynamic = readelf({QStringLiteral("-d"), binary});
        EXPECT_TRUE(dynamic.contains(QLatin1String("BIND_NOW"))) << dynamic.toStdString();
        EXPECT_TRUE(dynamic.contains(QRegularExpression(QStringLiteral("FLAGS_1.*PIE"))))
            << dynamic.toStdString();
        const QString symbols = readelf({QStringLiteral("--dyn-syms"), binary});
        EXPECT_TRUE(symbols.contains(QLatin1String("__stack_chk_fail")));
#if defined(_FORTIFY_SOURCE) && _FORTIFY_SOURCE >= 2
        // Built with the same flags as this test.
        EXPECT_TRUE(symbols.contains(QRegularExpression(QStringLiteral("__\\w+_chk\\b"))))
            << "no fortified call";
#endif
    }
}
