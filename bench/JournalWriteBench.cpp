// Writing a journal of 10,000 records across 500 devices (one write, flushed to disk), as a ratio to
// dd writing and syncing as many bytes in the same run, with the write's parts timed apart.
#include "Log.h"
#include "OVDeviceNodeJournalUpdater.h"
#include "Paths.h"
#include "PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

// What the disk session reports for a removable backup disk.
QVariantMap sampleDescription(const QString& name, int device, int record)
{
    return {{"DAMediaBSDName", name},
            {"DAMediaSize", qint64(500107862016)},
            {"DAMediaWhole", false},
            {"DAMediaLeaf", true},
            {"DAMediaRemovable", true},
            {"DAMediaContent", "0FC63DAF-8483-4772-8E79-3D69D8477DE4"},
            {"DAMediaUUID", "9F1A2B3C-4D5E-6F70-8192-A3B4C5D6E7F8"},
            {"DAVolumeName", QStringLiteral("Backup %1").arg(device)},
            {"DAVolumeKind", "ext4"},
            {"DAVolumePath", QStringLiteral("/media/backup%1").arg(device)},
            {"DADeviceModel", "Portable SSD T7"},
            {"DADeviceVendor", "Samsung"},
            {"DADeviceProtocol", "USB"},
            {"DAAppearanceTime", 819100000.5 + record}};
}

// Wall time of dd writing the same number of bytes to a file in the same folder and syncing it:
// what the disk and the page cache cost at the least. Median of five runs, in milliseconds.
double ddBaselineMilliseconds(const QString& folder, qint64 bytes)
{
    QList<double> runs;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        QProcess dd;
        dd.start(QStringLiteral("dd"),
                 {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + folder + "/dd.out",
                  QStringLiteral("bs=%1").arg(bytes), QStringLiteral("count=1"), QStringLiteral("conv=fsync"),
                  QStringLiteral("status=none")});
        if (!dd.waitForFinished(60000) || dd.exitCode() != 0)
            return 0;
        runs.append(double(timer.nsecsElapsed()) / 1e6);
        QFile::remove(folder + "/dd.out");
    }
    std::sort(runs.begin(), runs.end());
    return runs.at(runs.size() / 2);
}

// The journal as the updater writes it, for timing its parts apart.
QVariantMap rootOf(const OVDeviceNodeJournalUpdater& updater)
{
    const QMap<QString, QList<QVariantMap>> journal = updater.journal();
    QVariantMap devices;
    for (auto it = journal.cbegin(); it != journal.cend(); ++it) {
        QVariantList column;
        for (const QVariantMap& record : it.value())
            column.append(record);
        devices.insert(it.key(), column);
    }
    return {{"vestrydVersion", "201803121"}, {"Devices", devices}};
}

void BM_JournalWrite(benchmark::State& state)
{
    QTemporaryDir root;
    qputenv("ORVANE_ROOT", root.path().toUtf8());
    QDir().mkpath(orvane::paths::localInfoFolder());
    orvane::log::ScopedSink quiet([](orvane::log::Level, const QString&) {});
    OVDeviceNodeJournalUpdater updater;
    for (int device = 0; device < 500; ++device) {
        const QString name = QStringLiteral("disk%1s1").arg(device);
        for (int record = 0; record < 20; ++record) {
            const QVariantMap description = sampleDescription(name, device, record);
            updater.diskAppeared({name, description});
            updater.diskDisappeared({name, description});
        }
    }
    QList<double> writes;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        updater.writeJournalToFile();
        writes.append(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(writes.begin(), writes.end());
    const double write = writes.at(writes.size() / 2);

    // Where the time goes: encoding the whole journal as one tree (what a write cost before older
    // records were kept encoded), the atomic write of the bytes (temporary file, sync, rename), and
    // dd of as many bytes in the same run.
    const QVariantMap journal = rootOf(updater);
    QList<double> encodes, saves;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        const std::optional<QByteArray> xml = orvane::plist::toXml(journal);
        encodes.append(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        orvane::plist::writeBytesAtomically(orvane::paths::localInfoFolder() + "/copy.plist", *xml);
        saves.append(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(encodes.begin(), encodes.end());
    std::sort(saves.begin(), saves.end());
    const qint64 bytes = QFileInfo(orvane::paths::journalFile()).size();
    const double dd = ddBaselineMilliseconds(orvane::paths::localInfoFolder(), bytes);
    state.counters["file_MB"] = double(bytes) / 1e6;
    state.counters["records"] = 10000;
    state.counters["write_ms"] = write;
    state.counters["encode_ms"] = encodes.at(2);
    state.counters["save_ms"] = saves.at(2);
    state.counters["dd_ms"] = dd;
    state.counters["ratio_to_dd"] = dd > 0 ? write / dd : 0;
}
BENCHMARK(BM_JournalWrite)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

namespace {
void BM_JournalEncodeOnly(benchmark::State& state)
{
    QVariantList column;
    for (int record = 0; record < 20; ++record) {
        QVariantMap description = sampleDescription(QStringLiteral("disk1s1"), 1, record);
        for (const char* key : {"com.orvane.vestryd.EntryDate", "com.orvane.vestryd.AppearedDate",
                                "com.orvane.vestryd.DisappearedDate"})
            description.insert(QLatin1String(key), QDateTime::currentDateTimeUtc());
        column.append(description);
    }
    QVariantMap devices;
    for (int device = 0; device < 500; ++device)
        devices.insert(QStringLiteral("disk%1s1").arg(device), column);
    const QVariantMap root{{"Devices", devices}};
    for (auto _ : state)
        benchmark::DoNotOptimize(orvane::plist::toXml(root));
}
BENCHMARK(BM_JournalEncodeOnly)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
