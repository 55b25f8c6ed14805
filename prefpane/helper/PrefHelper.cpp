/*
 * Dispatches a request by looking up its "Verb" text in one constant table and calling that row's
 * handler with the request and the context. helperVerbs reads the same table, so the names
 * reported cannot drift from those dispatched. A new verb therefore needs just a new row.
 */
#include "PrefHelper.h"

#include "SystemPaths.h"
#include "Verbs.h"

#include <QDir>

using namespace orvane::prefhelper;

namespace {

struct VerbRow {
    const char* verb;
    verbs::Handler handler;
};

// Every operation the helper offers. Nothing outside this table is ever run as root.
constexpr VerbRow kVerbTable[] = {
    {kHello, verbs::hello},
    {kReadDictionary, verbs::readDictionary},
    {kSetKeys, verbs::setKeys},
    {kFixPermissions, verbs::fixPermissions},
    {kCheckFiles, verbs::checkFiles},
    {kValidatePlugin, verbs::validatePlugin},
    {kRunClient, verbs::runClient},
    {kRunUpdater, verbs::runUpdater},
    {kWriteVolumeList, verbs::writeVolumeList},
};

} // namespace

HelperContext HelperContext::forInstallRoot(const QString& installRoot)
{
    HelperContext context;
    // Cleaning drops a trailing slash, so "/Library/Orvane/" becomes "/Library/Orvane" and
    // handlers can append "/Plugins" directly.
    context.installRoot = QDir::cleanPath(installRoot);
    context.automountFile = orvane::platform::automountFileFor(context.installRoot);
    context.rootHome = QString::fromLatin1(orvane::platform::kRootHome);
    return context;
}

HelperReply handleRequest(const QVariantMap& request, const HelperContext& context)
{
    const QVariant verb = request.value(QLatin1String(kVerb));
    // Tested by type, not converted: a number as verb is refused instead of being turned into
    // text.
    if (verb.typeId() != QMetaType::QString)
        return HelperReply::failure(kBadRequest, QStringLiteral("The request names no verb."));
    for (const VerbRow& row : kVerbTable) {
        if (verb.toString() == QLatin1String(row.verb))
            return row.handler(request, context);
    }
    return HelperReply::failure(kBadRequest, QStringLiteral("Unknown verb \"%1\".").arg(verb.toString()));
}

QStringList helperVerbs()
{
    QStringList names;
    for (const VerbRow& row : kVerbTable)
        names.append(QString::fromLatin1(row.verb));
    return names;
}
