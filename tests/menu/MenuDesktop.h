#pragma once

// The desktop a test runs the menu program in: its runtime folder, the menu switched on, an
// application that notes the addresses it is handed, and the exported menu as a host reads it.

#include "Paths.h"
#include "TestSupport.h"

#include <QDBusArgument>
#include <QDBusVariant>
#include <QProcess>
#include <QVariantMap>

// A private runtime folder in runtime, the menu switched on, and as the desktop's default
// application for scheme ("tel", "https") a script named after application that appends each
// address it is asked to open, one a line, to the file noted.
inline void prepareMenuDesktop(const TempRoot& root, const QByteArray& scheme, const QByteArray& application,
                               QString& runtime, QString& noted)
{
    runtime = root.scratch() + "/run";
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    writeText(orvane::paths::reachlineEnableFile(), "");
    noted = root.scratch() + "/noted";
    const QString script = root.scratch() + "/" + QString::fromUtf8(application.toLower());
    writeText(script, "#!/bin/sh\necho \"$1\" >> '" + noted.toUtf8() + "'\n");
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(root.scratch() + "/data/applications");
    QDir().mkpath(root.home + "/.config");
    const QByteArray entry = "org.example." + application + ".desktop";
    writeText(root.scratch() + "/data/applications/" + QString::fromUtf8(entry),
              "[Desktop Entry]\nType=Application\nName=" + application + "\nExec=" + script.toUtf8() +
                  " %u\nMimeType=x-scheme-handler/" + scheme + ";\n");
    writeText(root.home + "/.config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/" + scheme + "=" + entry + "\n");
}

// Whether what the process has written to its error output so far, gathered in seen, holds text.
inline bool stderrContains(QProcess* process, QByteArray* seen, const QByteArray& text)
{
    *seen += process->readAllStandardError();
    return seen->contains(text);
}

// One entry of an exported menu layout.
struct LayoutEntry {
    int id = 0;
    QVariantMap properties;
};

// The entries right below the root of a layout as GetLayout gives it ("(ia{sv}av)").
inline QList<LayoutEntry> childrenOf(const QDBusArgument& layout)
{
    QList<LayoutEntry> entries;
    int id = 0;
    QVariantMap properties;
    layout.beginStructure();
    layout >> id >> properties;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        const QDBusArgument item = child.variant().value<QDBusArgument>();
        LayoutEntry entry;
        item.beginStructure();
        item >> entry.id >> entry.properties;
        item.endStructure();
        entries.append(entry);
    }
    layout.endArray();
    layout.endStructure();
    return entries;
}
