/*
 * Turns a plug-in's file name into a checked command line, and the result of running it into a
 * code and a message. prepareValidation comes first: it resolves the folder, checks and reads the
 * descriptor, then checks the program, and stops at the first failure with a refusal text. The
 * caller runs the command and gives the result to interpretFirstLine, which passes an answered
 * line to interpretValidationLine and gives the other outcomes fixed negative codes.
 */
#include "PluginValidation.h"

#include "ClientProper.h"
#include "PlistFile.h"
#include "PluginDescriptor.h"
#include "PropertyList.h"
#include "TrustedFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace orvane::prefpane {

ValidationOutcome interpretValidationLine(const QByteArray& line)
{
    const QString text = QString::fromUtf8(line);
    // Nine digits at most fit a 32-bit int, so toInt cannot overflow. The digits end at the first
    // comma: "0,Good, thanks" gives 0 and "Good, thanks". The dot also matches line breaks, so a
    // message holding one still matches.
    static const QRegularExpression answer(QStringLiteral("^(-?[0-9]{1,9}),(.*)$"),
                                           QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = answer.match(text);
    // A bare "0" ends here as well: without the comma it counts as unreadable (-4), not as
    // success.
    if (!match.hasMatch())
        return {kValidationUnreadable, text};
    return {match.captured(1).toInt(), match.captured(2)};
}

ValidationOutcome interpretFirstLine(const platform::FirstLineResult& result)
{
    using Outcome = platform::FirstLineResult::Outcome;
    switch (result.outcome) {
    case Outcome::Line:
        return interpretValidationLine(result.line);
    case Outcome::Silent:
        return {kValidationSilent, QLatin1String(kErrorRunningPlugin)};
    case Outcome::TimedOut:
        return {kValidationTimedOut, QLatin1String(kDidNotAnswerInTime)};
    case Outcome::NotStarted:
        break;
    }
    // Reached by NotStarted, and by a value outside the enumeration, so no path leaves the
    // function without a result.
    return {kValidationNotRun, QLatin1String(kErrorRunningPlugin)};
}

bool isTrustedPath(const QString& path, const QString& pluginsFolder, uid_t owner)
{
    const QString folder = QDir::cleanPath(pluginsFolder);
    const QString clean = QDir::cleanPath(path);
    // Both sides are cleaned first, so "Plugins/../x" cannot keep the prefix. The added slash
    // keeps a sibling such as "Plugins2/x" from matching "Plugins".
    if (!clean.startsWith(folder + QLatin1Char('/')))
        return false;
    // Every folder from "/" down, the install root above the plug-ins folder being the top: whoever
    // could change one of them could swap the plug-in after it was checked.
    // The file itself: a regular file (no link) of root or the trusted owner that neither its group
    // nor others may write.
    return platform::openTrustedProgram(clean, {owner, QFileInfo(folder).path()}).ok();
}

ValidationRequestCheck prepareValidation(const QString& fileName, const ValidationSetup& setup)
{
    ValidationRequestCheck check;
    // canonicalFilePath resolves links and is empty for a folder that does not exist, which the
    // next test refuses.
    const QString folder = QFileInfo(setup.pluginsFolder).canonicalFilePath();
    const QString clean = QDir::cleanPath(fileName);
    // The name must already be in its clean form: "sub/probe" passes, while "sub//probe" and
    // "sub/../probe" change when cleaned and are refused. "../probe" survives cleaning, hence the
    // separate test for "..".
    if (folder.isEmpty() || fileName.isEmpty() || QDir::isAbsolutePath(fileName) || clean != fileName ||
        clean.startsWith(QLatin1String("..")) || fileName.contains(QChar(0))) {
        check.refusal = QStringLiteral("The plug-in name \"%1\" is not a descriptor in the plug-ins folder.")
                            .arg(fileName);
        return check;
    }
    const QString descriptorPath = folder + QLatin1Char('/') + fileName + QStringLiteral(".plist");
    // Trust is settled before the descriptor is parsed, because its contents choose the program to
    // run.
    if (!isTrustedPath(descriptorPath, folder, setup.trustedOwner) || !QFileInfo(descriptorPath).isFile()) {
        check.refusal = QStringLiteral("The descriptor %1 is not a trusted file.").arg(descriptorPath);
        return check;
    }
    const plist::DictionaryResult descriptor = plist::loadDictionary(descriptorPath);
    if (!descriptor.ok()) {
        check.refusal = QStringLiteral("The descriptor %1 cannot be read.").arg(descriptorPath);
        return check;
    }
    QStringList arguments;
    const QVariant list = descriptor.value.value(QLatin1String(pluginkeys::kProgramArguments));
    if (list.typeId() == QMetaType::QVariantList)
        for (const QVariant& argument : list.toList())
            arguments.append(argument.toString());
    const std::optional<client::Command> command = client::pluginValidation(arguments, folder);
    const QString named = arguments.value(0);
    const QString lexical = QDir::cleanPath(folder + QLatin1Char('/') + named);
    // Both this branch and the next refuse; only the message differs. The link test is needed
    // because exists() follows links and would report a dangling one as missing.
    if (!command && !named.isEmpty() && !QDir::isAbsolutePath(named) &&
        lexical.startsWith(folder + QLatin1Char('/')) && !QFileInfo(lexical).isSymLink() &&
        !QFileInfo::exists(lexical)) {
        // Named inside the folder but not there: an incomplete install, not a descriptor reaching out.
        check.refusal =
            QStringLiteral("The plug-in's program \"%1\" does not exist in the plug-ins folder.").arg(named);
        return check;
    }
    if (!command) {
        check.refusal = QStringLiteral("The plug-in's program \"%1\" is not inside the plug-ins folder.")
                            .arg(arguments.value(0));
        return check;
    }
    if (!isTrustedPath(command->program, folder, setup.trustedOwner) ||
        !QFileInfo(command->program).isFile()) {
        check.refusal =
            QStringLiteral("The plug-in's program %1 is not a trusted file.").arg(command->program);
        return check;
    }
    // Filled in only after the last check, so a refused result carries no program to start.
    check.program = command->program;
    check.arguments = command->arguments;
    return check;
}

} // namespace orvane::prefpane
