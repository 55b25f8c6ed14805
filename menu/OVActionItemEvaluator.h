#pragma once

// What an action item of the support menu does: placeholders, address validation, finding the
// application and the item's title, decided from its dictionary and the installed applications,
// without any widget.

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace orvane::platform {
class LaunchServices;
}

// What an action item turns out to do.
struct OVActionEvaluation {
    std::optional<QString> title;
    std::optional<QUrl> url;
    QString application;         // bundle identifier
    QString applicationName;     // display name
    QString applicationLocation; // where the application was found; empty when not found or not wanted
    QString bigTextDisplay;
    bool bigTextToShow = false;
    bool dialerToShow = false;
};

// The values substituted for the placeholders of titles and addresses.
struct OVMarkupValues {
    QString keldorID, assetID, clientGroup, subdomain;
};

class OVActionItemEvaluator {
public:
    explicit OVActionItemEvaluator(orvane::platform::LaunchServices& launchServices) : launch_(launchServices)
    {
    }

    void setMarkupValues(const OVMarkupValues& values) { markup_ = values; }

    // True when the item can act; evaluation receives what it would do.
    bool fromMenuItemDictionary(const QVariantMap& dictionary, OVActionEvaluation* evaluation);
    bool validateMenuItemWithDictionary(const QVariantMap& dictionary) const;
    static std::optional<QString> URLStringIfValidURLString(const std::optional<QString>& string);
    QString replaceMarkupVariables(const QString& string) const;
    int findAppURLFromBundle(const QString& bundleIdentifier, const QString& name, QString* location);
    int findAppURLWithAlternates(const QString& bundleIdentifier, const QString& name, QString* location);
    QString applicationNameWithBundleIdentifier(const QString& bundleIdentifier);

private:
    orvane::platform::LaunchServices& launch_;
    OVMarkupValues markup_;
};
