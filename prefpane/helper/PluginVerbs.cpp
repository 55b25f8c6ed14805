#include "FirstLineRunner.h"
#include "Log.h"
#include "Paths.h"
#include "PluginValidation.h"
#include "Verbs.h"

namespace orvane::prefhelper::verbs {

namespace {

// A plug-in runs as root with a small, fixed environment, nothing of the helper's own (which came
// from the administrator's session): the system's programs, a neutral locale, root's home, and the
// install root the plug-in belongs to.
QStringList pluginEnvironment(const HelperContext& context)
{
    return {QStringLiteral("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), QStringLiteral("LANG=C.UTF-8"),
            QStringLiteral("HOME=") + context.rootHome,
            QStringLiteral("%1=%2").arg(QLatin1String(paths::kInstallRootVariable), context.installRoot)};
}

} // namespace

// ValidatePlugin {FileName}: runs the plug-in's own program with "-T" and answers its verdict as
// {Code, Message}. The helper reads the descriptor itself; the application only names the plug-in.
HelperReply validatePlugin(const QVariantMap& request, const HelperContext& context)
{
    const QVariant fileName = request.value(QStringLiteral("FileName"));
    if (fileName.typeId() != QMetaType::QString)
        return HelperReply::failure(kBadRequest, QStringLiteral("ValidatePlugin needs a FileName text."));
    prefpane::ValidationSetup setup;
    setup.pluginsFolder = context.installRoot + QStringLiteral("/Plugins");
    setup.limit = context.pluginValidationLimit;
    setup.trustedOwner = context.trustedOwner;
    const prefpane::ValidationRequestCheck check = prefpane::prepareValidation(fileName.toString(), setup);
    if (!check.refusal.isEmpty()) {
        log::warning(check.refusal);
        return HelperReply::failure(kRefused, check.refusal);
    }
    platform::ProcessFirstLineRunner runner;
    runner.setEnvironment(pluginEnvironment(context));
    const prefpane::ValidationOutcome outcome =
        prefpane::interpretFirstLine(runner.run(check.program, check.arguments, setup.limit));
    return HelperReply::done(
        QVariantMap{{QStringLiteral("Code"), outcome.code}, {QStringLiteral("Message"), outcome.message}});
}

} // namespace orvane::prefhelper::verbs
