#pragma once

#include "HelperProtocol.h"
#include "UserIds.h"

#include <QString>
#include <QVariantMap>

#include <chrono>

// What the helper works on. The helper binary fills it from its compiled-in layout (or --root when
// root starts it directly); tests point it at a temporary folder and trust their own user.
struct HelperContext {
    QString installRoot;                                    // "/Library/Orvane" by default
    QString rootHome = QStringLiteral("/root");             // root's home: files may be created below it
    QString automountFile;                                  // the system's automount preferences
    std::chrono::milliseconds pluginValidationLimit{60000}; // a validation run is killed after it
    orvane::platform::UserId trustedOwner = 0;  // trusted besides root on every path read, written or run
    orvane::platform::GroupId trustedGroup = 0; // the group of new files when the owner is not root

    // The context for an install root, with the operating-system paths that belong to it.
    static HelperContext forInstallRoot(const QString& installRoot);
};

// Answers one request: dispatches on its "Verb" through the helper's verb table. Never throws; a
// request it does not understand gets kBadRequest.
HelperReply handleRequest(const QVariantMap& request, const HelperContext& context);

// The verb names the helper offers, in table order.
QStringList helperVerbs();
