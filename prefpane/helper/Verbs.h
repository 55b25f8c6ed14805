#pragma once

#include "PrefHelper.h"

// One function per verb of the helper's table (PrefHelper.cpp). Each checks its own arguments.
namespace orvane::prefhelper::verbs {

using Handler = HelperReply (*)(const QVariantMap& request, const HelperContext& context);

// Store verbs (StoreVerbs.cpp).
HelperReply hello(const QVariantMap& request, const HelperContext& context);
HelperReply readDictionary(const QVariantMap& request, const HelperContext& context);
HelperReply setKeys(const QVariantMap& request, const HelperContext& context);
HelperReply fixPermissions(const QVariantMap& request, const HelperContext& context);
HelperReply checkFiles(const QVariantMap& request, const HelperContext& context);

// Client verbs (ClientVerbs.cpp) and plug-in verbs (PluginVerbs.cpp) are declared below them.

// Plug-in verbs (PluginVerbs.cpp).
HelperReply validatePlugin(const QVariantMap& request, const HelperContext& context);
// Client verbs (ClientVerbs.cpp): start the runner ("Flag": -F, -FR or -FRQ) or the updater detached
// and say whether it started; replace the volume-watch list ("Entries").
HelperReply runClient(const QVariantMap& request, const HelperContext& context);
HelperReply runUpdater(const QVariantMap& request, const HelperContext& context);
HelperReply writeVolumeList(const QVariantMap& request, const HelperContext& context);

} // namespace orvane::prefhelper::verbs
