#include "ClientProper.h"
#include "EnvironmentProgram.h"
#include "Log.h"
#include "Paths.h"
#include "PropertyList.h"
#include "SafeFiles.h"
#include "Spawn.h"
#include "TrustedFolders.h"
#include "Verbs.h"
#include "VolumeWatchList.h"
#include "WritePolicy.h"

#include <QDir>
#include <QFileInfo>

namespace orvane::prefhelper::verbs {

namespace {

// The runner's requests the application may make: run now, remove and report, remove quietly.
constexpr client::RunnerRequest kRunnerRequests[] = {client::RunnerRequest::RunNow,
                                                     client::RunnerRequest::RemoveAndReport,
                                                     client::RunnerRequest::RemoveWithoutReport};

// A new list is readable by everyone (the application reads it as the user), writable by root.
constexpr mode_t kVolumeListMode = 0644;

// Where a path named relative to the install root lies for this helper.
QString underInstallRoot(const HelperContext& context, const char* relative)
{
    return context.installRoot + QLatin1Char('/') + QLatin1String(relative);
}

// What a program started for the client sees: a small, fixed environment, nothing of the
// application's or of the authentication agent's.
QStringList clientEnvironment(const HelperContext& context)
{
    return {QStringLiteral("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"),
            QStringLiteral("HOME=") + context.rootHome, QStringLiteral("LANG=C.UTF-8"),
            QStringLiteral("%1=%2").arg(QLatin1String(paths::kInstallRootVariable), context.installRoot)};
}

HelperReply startThroughInterpreter(const HelperContext& context, const QString& script,
                                    const QStringList& flags)
{
    const QString interpreter = client::interpreter();
    if (!QDir::isAbsolutePath(interpreter) || !QFileInfo(interpreter).isExecutable())
        return HelperReply::failure(kFailed,
                                    QStringLiteral("The interpreter %1 was not found.").arg(interpreter));
    // One named by the environment runs only when it is a file no other user could have put there,
    // and then through the descriptor that was checked (EnvironmentProgram.h).
    const platform::EnvironmentProgram chosen =
        platform::programFromEnvironment(client::kInterpreterVariable);
    if (chosen.refused()) {
        const QString message = QStringLiteral("Nothing was started: %1").arg(chosen.refusal);
        log::warning(message);
        return HelperReply::failure(kFailed, message);
    }
    const QString started = chosen.named ? chosen.program : interpreter;
    // Root runs the script: it must be a file only root could have put there, and the interpreter
    // reads the very file checked, through its descriptor, whatever happens to the path meanwhile.
    const platform::TrustedProgram program =
        platform::openTrustedProgram(script, {context.trustedOwner, context.installRoot});
    if (!program.ok()) {
        const QString message = QStringLiteral("Nothing was started: %1").arg(program.refusal);
        log::warning(message);
        return HelperReply::failure(kFailed, message);
    }
    QStringList arguments{platform::descriptorPath(program.fd.get())};
    arguments.append(flags);
    const QString shown = QStringLiteral("%1 %2 %3").arg(interpreter, script, flags.join(QLatin1Char(' ')));
    std::vector<int> kept{program.fd.get()};
    if (chosen.fd.valid())
        kept.push_back(chosen.fd.get());
    const platform::DetachedStart start =
        platform::spawnDetached(started, arguments, clientEnvironment(context), kept);
    if (start.pid <= 0) {
        const QString message = QStringLiteral("%1 could not be started: %2").arg(shown, start.error);
        log::warning(message);
        return HelperReply::failure(kFailed, message);
    }
    log::notice(QStringLiteral("Started %1 (pid %2)").arg(shown).arg(start.pid));
    return HelperReply::done(qint64(start.pid));
}

} // namespace

HelperReply runClient(const QVariantMap& request, const HelperContext& context)
{
    const QVariant flag = request.value(QLatin1String(kFlag));
    for (const client::RunnerRequest runnerRequest : kRunnerRequests) {
        if (flag.typeId() == QMetaType::QString && flag.toString() == client::runnerFlag(runnerRequest))
            return startThroughInterpreter(context, underInstallRoot(context, paths::kClientRunner),
                                           {client::runnerFlag(runnerRequest)});
    }
    return HelperReply::failure(kBadRequest, QStringLiteral("RunClient takes -F, -FR or -FRQ."));
}

HelperReply runUpdater(const QVariantMap&, const HelperContext& context)
{
    return startThroughInterpreter(context, underInstallRoot(context, paths::kClientUpdater),
                                   {QStringLiteral("-F")});
}

HelperReply writeVolumeList(const QVariantMap& request, const HelperContext& context)
{
    const QVariant entries = request.value(QStringLiteral("Entries"));
    if (entries.typeId() != QMetaType::QVariantList)
        return HelperReply::failure(kBadRequest,
                                    QStringLiteral("WriteVolumeList needs an array of entries."));
    const QVariantList list = entries.toList();
    if (const std::optional<QString> problem = volumewatch::problemOf(list))
        return HelperReply::failure(kBadRequest, QStringLiteral("Volume list refused: %1.").arg(*problem));

    const PathVerdict verdict =
        checkPath(underInstallRoot(context, paths::kVolumeWatchList), Access::Write, context);
    if (!verdict.allowed)
        return HelperReply::failure(kRefused, verdict.reason);
    QString error;
    const std::optional<QByteArray> bytes = volumewatch::encode(list, &error);
    if (!bytes)
        return HelperReply::failure(kBadRequest,
                                    QStringLiteral("The volume list cannot be stored: %1").arg(error));
    // Replaced by rename like every file the helper writes; the journal daemon follows the new file.
    uid_t owner = context.trustedOwner;
    gid_t group = context.trustedOwner == 0 ? 0 : context.trustedGroup;
    mode_t mode = kVolumeListMode;
    if (verdict.exists) {
        const platform::LinkStatus status = platform::linkStatus(verdict.path);
        owner = status.owner;
        group = status.group;
        mode = status.mode;
    }
    if (!platform::replaceFile(verdict.path, *bytes, owner, group, mode, &error))
        return HelperReply::failure(kFailed, error);
    return HelperReply::done();
}

} // namespace orvane::prefhelper::verbs
