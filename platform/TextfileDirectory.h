#pragma once

#include <QByteArray>
#include <QString>

// node_exporter's textfile collector: the folder it reads "*.prom" files from, and writing one file
// there so that the collector never reads half of it and nothing else is left behind.
namespace orvane::platform {

// ORVANE_TEXTFILE_DIR when set (tests), else Debian's /var/lib/prometheus/node-exporter.
QString textfileDirectory();

enum class TextfileOutcome {
    Written,
    NoDirectory, // the folder (or one above it) does not exist: no collector here, nothing to do
    Failed,      // see error
};

struct TextfileResult {
    TextfileOutcome outcome = TextfileOutcome::Failed;
    QString error;
};

// Replaces directory/fileName with bytes. The walk to directory opens each folder below the one
// above without following a link; every folder must belong to root, to a system account or to
// this process's user, and none may be writable by others (root's sticky folders such as /tmp
// aside, above the directory itself); the directory itself may not be written by its group either.
// The new content goes to a hidden temporary file created exclusively in the directory's
// descriptor (a name the collector skips), is synced, and is renamed over fileName.
TextfileResult writeTextfile(const QString& directory, const QString& fileName, const QByteArray& bytes);

} // namespace orvane::platform
