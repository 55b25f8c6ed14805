// Writing a journal of 10,000 records across 500 devices (one write, flushed to disk).
#include "Log.h"
#include "OVDeviceNodeJournalUpdater.h"
#include "Paths.h"
#include "PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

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
    for (auto _ : state)
        updater.writeJournalToFile();
    state.counters["file_MB"] = double(QFileInfo(orvane::paths::journalFile()).size()) / 1e6;
    state.counters["records"] = 10000;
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
