/*
 * Answers the helper's requests to read, change and check property-list files. Verbs that take a
 * path pass it through checkPath before touching the disk; the two maintenance verbs take none and
 * work on a fixed set of places through maintainedFiles, which hands them files already opened.
 * setKeys merges keys into the current dictionary and replaces the file, while fixPermissions
 * changes modes alone. Both ask declaredPasswordStoragePaths which files hold passwords, so that
 * one does not loosen what the other restricted.
 */
#include "Verbs.h"

#include "Log.h"
#include "PluginDeclarations.h"
#include "PropertyList.h"
#include "SafeFiles.h"
#include "TrustedFolders.h"
#include "WritePolicy.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <vector>

namespace orvane::prefhelper::verbs {

namespace {

constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kPasswordFileMode = 0600; // files holding a password field's value: root reads them
constexpr mode_t kNewFolderMode = 0755;
constexpr int kHelperVersion = 1;

// A maintained folder and the names in it the permission and syntax checks cover.
struct MaintainedFolder {
    const char* folder; // below the install root; empty: the install root itself
    const char* name;   // one file; null: every "*.plist"
};
// Each non-empty folder starts with a slash because it is appended to the install root without a
// separator.
constexpr MaintainedFolder kMaintainedFolders[] = {
    {"", "ClientSettings.plist"},
    {"/PluginSupport", nullptr},
    {"/Utilities/UpdaterSupport", nullptr},
};

// The maintained files, each opened through a trusted folder without following a link. Folders
// another user could change, links, other kinds of file and files with more than one hard link
// (another name may lie anywhere on the disk) are left alone and named in skipped.
std::vector<orvane::platform::FolderEntry> maintainedFiles(const HelperContext& context, QStringList* skipped)
{
    std::vector<orvane::platform::FolderEntry> files;
    for (const MaintainedFolder& maintained : kMaintainedFolders) {
        const orvane::platform::TrustedFolder folder =
            orvane::platform::openTrustedFolder(context.installRoot + QLatin1String(maintained.folder),
                                                {context.trustedOwner, context.installRoot});
        if (!folder.ok()) {
            // A folder that fails to open without giving a refusal text is passed over silently;
            // the remaining folders are still covered.
            if (!folder.refusal.isEmpty())
                skipped->append(folder.refusal);
            continue;
        }
        QStringList names;
        if (maintained.name) {
            names.append(QLatin1String(maintained.name));
        } else {
            QString error;
            const std::optional<QStringList> listed = orvane::platform::entryNames(folder, &error);
            if (!listed)
                skipped->append(error);
            // After a failed listing the fallback is an empty list, so the error is noted once and
            // the loop simply has nothing to do.
            for (const QString& name : listed.value_or(QStringList()))
                if (name.endsWith(QLatin1String(".plist")))
                    names.append(name);
        }
        for (const QString& name : names) {
            // The order of the tests matters: a link is named as such before the descriptor is
            // looked at, and only an open, regular, singly linked file reaches the result. A
            // missing file (ENOENT) matches no branch and goes unmentioned, so an absent
            // "ClientSettings.plist" is not reported as a problem. Accepted entries are moved with
            // their descriptor, which spares callers a second lookup by name.
            orvane::platform::FolderEntry entry = orvane::platform::openEntry(folder, name);
            if (entry.isSymlink)
                skipped->append(QStringLiteral("%1 is a symbolic link").arg(entry.path));
            else if (!entry.fd.valid() && entry.errorNumber != ENOENT)
                skipped->append(entry.error);
            else if (entry.fd.valid() && !entry.isRegular)
                skipped->append(QStringLiteral("%1 is not a regular file").arg(entry.path));
            else if (entry.fd.valid() && entry.links > 1)
                skipped->append(QStringLiteral("%1 has %2 hard links").arg(entry.path).arg(entry.links));
            else if (entry.fd.valid())
                files.push_back(std::move(entry));
        }
    }
    return files;
}

// What the checks left alone, for the reply and the log.
QString skippedMessage(const QStringList& skipped)
{
    // With nothing skipped there is no log line either, and the empty text adds nothing to the
    // reply.
    if (skipped.isEmpty())
        return {};
    const QString message = QStringLiteral("Left alone: %1.").arg(skipped.join(QStringLiteral("; ")));
    orvane::log::warning(message);
    return message;
}

// Reads an optional list of texts. An absent value is a valid empty list; a wrong type, or a
// single entry that is not text, clears ok and drops the entries gathered so far, so a request is
// never half applied. Callers must look at ok, since an empty result alone does not tell the two
// apart.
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
    // A missing file is a successful answer without a value, so the caller can tell "no settings
    // yet" from a failed read.
    if (!verdict.exists)
        return HelperReply::done({}, QStringLiteral("%1 does not exist.").arg(verdict.path));
    QString error;
    // The contents travel back in the reply, so the read is held to the message size limit.
    const std::optional<QByteArray> bytes =
        orvane::platform::readRegularFile(verdict.path, kMaxMessageBytes, &error);
    if (!bytes)
        return HelperReply::failure(kFailed, error);
    // A property list may also have an array or a single value at its top; that parses but is
    // refused here, as callers expect keys.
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
    // An absent "Set" becomes an empty dictionary. A request with neither "Set" nor "Remove" is
    // accepted too and writes the existing keys back unchanged.
    const QVariantMap set = setValue.toMap();
    bool removeOk = false;
    const QStringList remove = stringList(request.value(QLatin1String(kRemove)), &removeOk);
    if (!removeOk)
        return HelperReply::failure(kBadRequest, QStringLiteral("\"Remove\" is not a list of keys."));
    // Sets are applied before removals further down, so a key in both would silently end up
    // removed; the contradiction is refused instead.
    for (const QString& key : remove) {
        if (set.contains(key))
            return HelperReply::failure(kBadRequest,
                                        QStringLiteral("\"%1\" is both set and removed.").arg(key));
    }

    const PathVerdict verdict = checkPath(request.value(QLatin1String(kPath)), Access::Write, context);
    if (!verdict.allowed)
        return HelperReply::failure(kRefused, verdict.reason);
    const bool holdsPasswords = declaredPasswordStoragePaths(context).contains(verdict.path);

    // The folder is reached from "/" down through descriptors, each missing folder made in the one
    // above it and opened without following a link; the file is read and replaced relative to that
    // folder, so nothing is looked up by its path again after its check.
    uid_t owner = context.trustedOwner;
    // Owner, group and mode start as those of a newly made file; if the file already exists, its
    // own values take their place below.
    gid_t group = context.trustedOwner == 0 ? 0 : context.trustedGroup;
    mode_t mode = holdsPasswords ? kPasswordFileMode : kNewFileMode;
    const QFileInfo target(verdict.path);
    const QString base = allowedBase(verdict.path, context);
    const orvane::platform::TrustedFolder folder = orvane::platform::openOrMakeTrustedFolder(
        target.path(), {context.trustedOwner, base == QLatin1String("/") ? QString() : base},
        {kNewFolderMode, owner, group});
    if (!folder.ok())
        return HelperReply::failure(kFailed, folder.refusal + QLatin1Char('.'));
    const orvane::platform::FolderEntry existing = orvane::platform::openEntry(folder, target.fileName());
    if (existing.isSymlink)
        return HelperReply::failure(kRefused, QStringLiteral("%1 is a symbolic link.").arg(verdict.path));
    // Two cases go on: an opened file, and a missing one that the verdict allows to be created.
    // Any other error is refused, because carrying on with an empty dictionary would replace an
    // existing file with just the new keys.
    if (!existing.fd.valid() && (existing.errorNumber != ENOENT || !verdict.mayCreate))
        return HelperReply::failure(
            kRefused, QStringLiteral("%1 cannot be read; it is left as it is.").arg(verdict.path));

    // The file as it is now, read as root through the same bounded reader as every other file:
    // only the keys asked for change.
    QVariantMap root;
    QString error;
    if (existing.fd.valid()) {
        if (!existing.isRegular)
            return HelperReply::failure(kRefused,
                                        QStringLiteral("%1 is not a regular file.").arg(verdict.path));
        // The replacement takes over the present owner and group, so a change of keys does not
        // change who owns the file. For a file with passwords the group and other bits are
        // cleared: 0644 and 0640 both become 0600.
        owner = existing.owner;
        group = existing.group;
        // A password is never written into a file others can read.
        mode = holdsPasswords ? (existing.mode & ~mode_t(077)) : existing.mode;
        const std::optional<QByteArray> bytes =
            orvane::platform::readEntry(existing, kMaxMessageBytes, &error);
        if (!bytes)
            return HelperReply::failure(
                kRefused, QStringLiteral("%1 cannot be read; it is left as it is.").arg(verdict.path));
        const plist::ReadResult read = plist::readBytes(*bytes);
        // Damaged contents are refused rather than taken as empty, which would lose every key the
        // request does not name.
        if (!read.ok() || read.value.typeId() != QMetaType::QVariantMap)
            return HelperReply::failure(
                kRefused, QStringLiteral("%1 is not a property-list dictionary; it is left as it is.")
                              .arg(verdict.path));
        root = read.value.toMap();
    }

    // Each value is encoded alone first so that the reply can name the key at fault. Nothing has
    // been written yet, so the stored file keeps its old contents.
    for (auto it = set.cbegin(); it != set.cend(); ++it) {
        // Checked where it will stand, one level inside the file's dictionary.
        if (!plist::toXml(QVariantMap{{it.key(), it.value()}}))
            return HelperReply::failure(
                kBadRequest, QStringLiteral("The value of \"%1\" cannot be stored.").arg(it.key()));
        root.insert(it.key(), it.value());
    }
    // Removing an absent key does nothing. With {A: 1, B: 2} stored, "Set" {B: 3, C: 4} and
    // "Remove" [A] leave {B: 3, C: 4}.
    for (const QString& key : remove)
        root.remove(key);

    // The whole dictionary is encoded before the file is touched, so a failure here leaves the old
    // file in place.
    const std::optional<QByteArray> bytes = plist::toXml(root);
    if (!bytes)
        return HelperReply::failure(
            kFailed, QStringLiteral("The new contents of %1 cannot be encoded.").arg(verdict.path));

    if (!orvane::platform::replaceFileIn(folder.fd.get(), target.fileName(), verdict.path, *bytes, owner,
                                         group, mode, &error))
        return HelperReply::failure(kFailed, error);
    return HelperReply::done();
}

HelperReply fixPermissions(const QVariantMap&, const HelperContext& context)
{
    QStringList changed;
    QStringList problems;
    QStringList skipped;
    // Everyone may read the settings, except the files that hold a password field's value.
    const QStringList passwordFiles = declaredPasswordStoragePaths(context);
    for (const orvane::platform::FolderEntry& file : maintainedFiles(context, &skipped)) {
        const mode_t wanted = passwordFiles.contains(file.path) ? kPasswordFileMode : kNewFileMode;
        // Only the nine permission bits are compared, and a file that already has the wanted ones
        // is neither touched nor listed as changed.
        if ((file.mode & 0777) == wanted)
            continue;
        QString error;
        // Bits above the permission bits are kept: with 0644 wanted, 02664 becomes 02644.
        if (orvane::platform::setMode(file, (file.mode & ~mode_t(0777)) | wanted, &error))
            changed.append(file.path);
        else
            problems.append(error);
    }
    const QString message = skippedMessage(skipped);
    // One failure does not stop the loop, so the failed reply still lists the files that were
    // changed. Problems stand one to a line; trimming removes the line break left over when
    // nothing was skipped.
    if (!problems.isEmpty())
        return HelperReply{kFailed, (problems + QStringList{message}).join(QLatin1Char('\n')).trimmed(),
                           changed};
    return HelperReply::done(changed, message);
}

HelperReply checkFiles(const QVariantMap&, const HelperContext& context)
{
    QVariantList unreadable;
    QStringList skipped;
    for (const orvane::platform::FolderEntry& file : maintainedFiles(context, &skipped)) {
        QString error;
        const std::optional<QByteArray> bytes = orvane::platform::readEntry(file, kMaxMessageBytes, &error);
        // Any well-formed property list passes here, whatever its top value, unlike in
        // readDictionary. Whether bytes were obtained decides between the parser's complaint and
        // the read error.
        if (!bytes || !plist::readBytes(*bytes).ok())
            unreadable.append(QVariantMap{
                {QStringLiteral("Path"), file.path},
                {QStringLiteral("Problem"), bytes ? QStringLiteral("not a property list") : error}});
    }
    // Bad files are the result of the check, not a failure of it, so the reply is a success even
    // when the list is not empty.
    return HelperReply::done(unreadable, skippedMessage(skipped));
}

} // namespace orvane::prefhelper::verbs
