#include "Verbs.h"

#include "PluginDeclarations.h"
#include "PropertyList.h"
#include "SafeFiles.h"
#include "WritePolicy.h"

#include <QDir>
#include <QFileInfo>

namespace orvane::prefhelper::verbs {

namespace {

constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kPasswordFileMode = 0600; // files holding a password field's value: root reads them
constexpr mode_t kNewFolderMode = 0755;
constexpr int kHelperVersion = 1;

// The files the permission and syntax checks cover.
QStringList maintainedFiles(const HelperContext& context)
{
    QStringList files;
    const QString settings = context.installRoot + QStringLiteral("/ClientSettings.plist");
    if (orvane::platform::linkStatus(settings).exists)
        files.append(settings);
    for (const char* folder : {"/PluginSupport", "/Utilities/UpdaterSupport"}) {
        const QDir dir(context.installRoot + QLatin1String(folder));
        for (const QString& name : dir.entryList({QStringLiteral("*.plist")},
                                                 QDir::Files | QDir::System | QDir::Hidden, QDir::Name))
            files.append(dir.filePath(name));
    }
    return files;
}

// Creates the missing folders on the way to path, from its allowed base down.
bool createFolders(const QString& path, const HelperContext& context, QString* error)
{
    const QString parent = QFileInfo(path).path();
    QStringList missing;
    for (QString folder = parent; !orvane::platform::linkStatus(folder).exists;
         folder = QFileInfo(folder).path())
        missing.prepend(folder);
    const gid_t group = context.trustedOwner == 0 ? 0 : context.trustedGroup;
    for (const QString& folder : missing) {
        if (!orvane::platform::makeDirectory(folder, kNewFolderMode, context.trustedOwner, group, error))
            return false;
    }
    return true;
}

QStringList stringList(const QVariant& value, bool* ok)
{
    *ok = true;
    if (!value.isValid())
        return {};
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList) {
        *ok = false;
        return {};
    }
    QStringList list;
    for (const QVariant& item : value.toList()) {
        if (item.typeId() != QMetaType::QString) {
            *ok = false;
            return {};
        }
        list.append(item.toString());
    }
    return list;
}

} // namespace

HelperReply hello(const QVariantMap&, const HelperContext& context)
{
    return HelperReply::done(QVariantMap{{QStringLiteral("Version"), qint64(kHelperVersion)},
                                         {QStringLiteral("Verbs"), helperVerbs()},
                                         {QStringLiteral("InstallRoot"), context.installRoot}});
}

HelperReply readDictionary(const QVariantMap& request, const HelperContext& context)
{
    const PathVerdict verdict = checkPath(request.value(QLatin1String(kPath)), Access::Read, context);
    if (!verdict.allowed)
        return HelperReply::failure(kRefused, verdict.reason);
    if (!verdict.exists)
        return HelperReply::done({}, QStringLiteral("%1 does not exist.").arg(verdict.path));
    QString error;
    const std::optional<QByteArray> bytes =
        orvane::platform::readRegularFile(verdict.path, kMaxMessageBytes, &error);
    if (!bytes)
        return HelperReply::failure(kFailed, error);
    const plist::ReadResult read = plist::readBytes(*bytes);
    if (!read.ok() || read.value.typeId() != QMetaType::QVariantMap)
        return HelperReply::failure(kFailed,
                                    QStringLiteral("%1 does not hold a dictionary.").arg(verdict.path));
    return HelperReply::done(read.value);
}

HelperReply setKeys(const QVariantMap& request, const HelperContext& context)
{
    const QVariant setValue = request.value(QLatin1String(kSet));
    if (setValue.isValid() && setValue.typeId() != QMetaType::QVariantMap)
        return HelperReply::failure(kBadRequest, QStringLiteral("\"Set\" is not a dictionary."));
    const QVariantMap set = setValue.toMap();
    bool removeOk = false;
    const QStringList remove = stringList(request.value(QLatin1String(kRemove)), &removeOk);
    if (!removeOk)
        return HelperReply::failure(kBadRequest, QStringLiteral("\"Remove\" is not a list of keys."));
    for (const QString& key : remove) {
        if (set.contains(key))
            return HelperReply::failure(kBadRequest,
                                        QStringLiteral("\"%1\" is both set and removed.").arg(key));
    }

    const PathVerdict verdict = checkPath(request.value(QLatin1String(kPath)), Access::Write, context);
    if (!verdict.allowed)
        return HelperReply::failure(kRefused, verdict.reason);
    const bool holdsPasswords = declaredPasswordStoragePaths(context).contains(verdict.path);

    // The file as it is now, read as root through the same bounded reader as every other file:
    // only the keys asked for change.
    QVariantMap root;
    uid_t owner = context.trustedOwner;
    gid_t group = context.trustedOwner == 0 ? 0 : context.trustedGroup;
    mode_t mode = holdsPasswords ? kPasswordFileMode : kNewFileMode;
    QString error;
    if (verdict.exists) {
        const orvane::platform::LinkStatus status = orvane::platform::linkStatus(verdict.path);
        owner = status.owner;
        group = status.group;
        // A password is never written into a file others can read.
        mode = holdsPasswords ? (status.mode & ~mode_t(077)) : status.mode;
        const std::optional<QByteArray> bytes =
            orvane::platform::readRegularFile(verdict.path, kMaxMessageBytes, &error);
        if (!bytes)
            return HelperReply::failure(
                kRefused, QStringLiteral("%1 cannot be read; it is left as it is.").arg(verdict.path));
        const plist::ReadResult read = plist::readBytes(*bytes);
        if (!read.ok() || read.value.typeId() != QMetaType::QVariantMap)
            return HelperReply::failure(
                kRefused, QStringLiteral("%1 is not a property-list dictionary; it is left as it is.")
                              .arg(verdict.path));
        root = read.value.toMap();
    }

    for (auto it = set.cbegin(); it != set.cend(); ++it) {
        // Checked where it will stand, one level inside the file's dictionary.
        if (!plist::toXml(QVariantMap{{it.key(), it.value()}}))
            return HelperReply::failure(
                kBadRequest, QStringLiteral("The value of \"%1\" cannot be stored.").arg(it.key()));
        root.insert(it.key(), it.value());
    }
    for (const QString& key : remove)
        root.remove(key);

    const std::optional<QByteArray> bytes = plist::toXml(root);
    if (!bytes)
        return HelperReply::failure(
            kFailed, QStringLiteral("The new contents of %1 cannot be encoded.").arg(verdict.path));

    if (!verdict.exists && !createFolders(verdict.path, context, &error))
        return HelperReply::failure(kFailed, error);
    if (!orvane::platform::replaceFile(verdict.path, *bytes, owner, group, mode, &error))
        return HelperReply::failure(kFailed, error);
    return HelperReply::done();
}

HelperReply fixPermissions(const QVariantMap&, const HelperContext& context)
{
    QStringList changed;
    QStringList problems;
    // Everyone may read the settings, except the files that hold a password field's value.
    const QStringList passwordFiles = declaredPasswordStoragePaths(context);
    for (const QString& file : maintainedFiles(context)) {
        const orvane::platform::LinkStatus status = orvane::platform::linkStatus(file);
        if (!status.isRegular)
            continue; // links and other kinds are left alone
        const mode_t wanted =
            passwordFiles.contains(QDir::cleanPath(file)) ? kPasswordFileMode : kNewFileMode;
        if ((status.mode & 0777) == wanted)
            continue;
        QString error;
        if (orvane::platform::setRegularFileMode(file, (status.mode & ~mode_t(0777)) | wanted, &error))
            changed.append(file);
        else
            problems.append(error);
    }
    if (!problems.isEmpty())
        return HelperReply{kFailed, problems.join(QLatin1Char('\n')), changed};
    return HelperReply::done(changed);
}

HelperReply checkFiles(const QVariantMap&, const HelperContext& context)
{
    QVariantList unreadable;
    for (const QString& file : maintainedFiles(context)) {
        if (!orvane::platform::linkStatus(file).isRegular)
            continue;
        QString error;
        const std::optional<QByteArray> bytes =
            orvane::platform::readRegularFile(file, kMaxMessageBytes, &error);
        if (!bytes || !plist::readBytes(*bytes).ok())
            unreadable.append(QVariantMap{
                {QStringLiteral("Path"), file},
                {QStringLiteral("Problem"), bytes ? QStringLiteral("not a property list") : error}});
    }
    return HelperReply::done(unreadable);
}

} // namespace orvane::prefhelper::verbs
