/*
 * Lets the drive tests run without starting smartctl. A fixture loads stored outputs into an
 * in-memory runner and hands that runner to each drive, together with a preference store and a
 * fake inventory. When a drive asks for a run, the arguments are turned into a device name and a
 * key, and the text stored under both is the answer. Drives of one test share this state.
 */
#pragma once

#include "BRSMARTDrive.h"
#include "ChildProcess.h"
#include "FakeInventory.h"
#include "PreferenceStore.h"
#include "TestSupport.h"

#include <QFileInfo>
#include <QHash>
#include <QMap>

#include <memory>

// The bundled smartctl outputs, by drive kind.
inline QString fixtureFolder()
{
    // The build must define the macro as a string literal, since QStringLiteral accepts nothing
    // else.
    return QStringLiteral(ORVANE_SMART_FIXTURES);
}

// Answers smartctl runs from memory, with the same keys as the smartctl stand-in script:
// outputs[device name][key]; "vp." before a key for a permissive run.
class FixtureRunner : public orvane::platform::ChildRunner {
public:
    // Loads every output of one fixture kind for a device name.
    void loadKind(const QString& device, const QString& kind)
    {
        // File names are the keys. Keys already present are kept, so loading a second kind for the
        // same device only fills the gaps.
        QDir folder(fixtureFolder() + QLatin1Char('/') + kind);
        for (const QString& file : folder.entryList(QDir::Files))
            if (!file.endsWith(QLatin1String(".status")) && !outputs[device].contains(file))
                outputs[device][file] = readText(folder.filePath(file)); // what a test wrote itself wins
    }
    // Expects at least one argument after the optional -T pair. For example, "-T verypermissive -l
    // selftest /dev/sda" gives the device sda and the key "vp.lselftest".
    static QString keyFor(QStringList arguments, QString* device)
    {
        QString prefix;
        if (arguments.value(0) == QLatin1String("-T")) {
            prefix = QStringLiteral("vp.");
            arguments = arguments.mid(2);
        }
        *device = QFileInfo(arguments.last()).fileName();
        const QString option = arguments.value(0);
        static const QMap<QString, QString> simple{{"-V", "version"}, {"-i", "i"},  {"-H", "H"},
                                                   {"-c", "c"},       {"-A", "A"},  {"-s", "son"},
                                                   {"-X", "X"},       {"-r", "raw"}};
        if (option == QLatin1String("-l") || option == QLatin1String("-t"))
            return prefix + option.mid(1) + arguments.value(1);
        return prefix + simple.value(option, QStringLiteral("unknown"));
    }
    orvane::platform::ChildResult run(const QString& program, const QStringList& arguments) override
    {
        // Recorded before the check below, so runs that fail to start are listed too.
        calls.append(arguments);
        if (program.isEmpty() || notStarting)
            return {};
        QString device;
        const QString key = keyFor(arguments, &device);
        orvane::platform::ChildResult result;
        result.started = true;
        const QHash<QString, QByteArray>& forDevice = outputs[device];
        // A permissive run without an output of its own falls back to the plain one: "vp.i" is
        // tried first, then "i". If both are missing the output is empty.
        result.output =
            forDevice.value(key, forDevice.value(key.startsWith(QLatin1String("vp.")) ? key.mid(3) : key));
        // The exit status has no such fallback: one stored for "sda/i" does not apply to
        // "sda/vp.i".
        result.exitStatus = statuses.value(device + QLatin1Char('/') + key, 0);
        return result;
    }
    QHash<QString, QHash<QString, QByteArray>> outputs;
    QHash<QString, int> statuses;
    QList<QStringList> calls;
    bool notStarting = false;
};

// A drive over fixture outputs, with its own preference store in a temporary home.
class DriveFixture : public ::testing::Test {
protected:
    BRSMARTDrive& drive(const QString& kind, const QString& device = QStringLiteral("sda"))
    {
        runner.loadKind(device, kind);
        // Held by pointer so that references returned earlier stay valid when the vector grows.
        drives.push_back(std::make_unique<BRSMARTDrive>(BRSMARTDrive::initForCommandLine(context())));
        drives.back()->setLocation(QStringLiteral("/dev/") + device);
        return *drives.back();
    }
    BRToolContext context() { return {&runner, store.get(), &inventory}; }
    // Outputs written by the test itself.
    void answer(const QString& device, const QString& key, const QByteArray& output)
    {
        // Replaces a loaded output, and a later loadKind() leaves it in place, so the order of the
        // two calls does not matter.
        runner.outputs[device][key] = output;
    }
    static QByteArray withBanner(const QByteArray& body)
    {
        return "smartctl 7.3 2022-02-28 r5338 [x86_64-linux-6.1.0-28-amd64] (local build)\n"
               "Copyright (C) 2002-22, Bruce Allen, Christian Franke, www.smartmontools.org\n\n" +
               body;
    }

    // Members are built in this order and destroyed in reverse: the temporary home exists before
    // the store, and the drives go before the objects their context points to.
    TempRoot root;
    std::unique_ptr<PreferenceStore> store =
        std::make_unique<PreferenceStore>(QStringLiteral("com.orvane.ferrowen"));
    FixtureRunner runner;
    FakeInventory inventory;
    std::vector<std::unique_ptr<BRSMARTDrive>> drives;
};
