#pragma once

#include "PrefHelper.h"

#include <QString>
#include <QStringList>

// The rules every path the helper reads or writes must pass.
//
// A path is absolute and holds no "." or ".." component; it is on the allow-list (the client settings,
// any property list below PluginSupport, the automount file, or a storage path declared by a
// root-owned plug-in descriptor); every folder from "/" down to it passes the trusted-folder rule
// (TrustedFolders.h, the allowed base it lies in as the top), for reading as for writing, and the
// file itself is no link. A missing file is created only below the install root, below root's home,
// or as the automount file.
namespace orvane::prefhelper {

enum class Access { Read, Write };

struct PathVerdict {
    bool allowed = false;
    QString path;        // the cleaned path
    bool exists = false; // a regular file is there now
    bool mayCreate = false;
    QString reason; // why it is refused
};

// The fixed allow-list (exact paths), the one pattern "<root>/PluginSupport/**.plist", then the
// settings files root-owned plug-in descriptors declare.
bool isAllowListed(const QString& cleanPath, const HelperContext& context);

// The allowed base a path lies under ("/" when none of the known ones).
QString allowedBase(const QString& cleanPath, const HelperContext& context);

PathVerdict checkPath(const QVariant& path, Access access, const HelperContext& context);

} // namespace orvane::prefhelper
