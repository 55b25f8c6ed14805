#include "OVActionItemEvaluator.h"

#include "BoolValue.h"
#include "LaunchServices.h"
#include "Log.h"
#include "MenuConstants.h"
#include "MenuValues.h"

#include <QCoreApplication>

using orvane::menu::stringValue;
using orvane::platform::LaunchServices;

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("OVMenuBarItemController", text);
}

bool neverEscaped(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    static constexpr char kKept[] = "-_.!~/:@,#=?&";
    for (const char k : kKept)
        if (k && c == static_cast<unsigned char>(k))
            return true;
    return false;
}

} // namespace

bool OVActionItemEvaluator::validateMenuItemWithDictionary(const QVariantMap& dictionary) const
{
    if (orvane::boolValue(dictionary.value(QLatin1String(OVMenuItemActionBigText)), false))
        return true;
    // An item naming its application only by name is shown once that application is found: it can act.
    if (dictionary.contains(QLatin1String(OVMenuItemActionApplicationBundleIdentifierKey)) ||
        dictionary.contains(QLatin1String(OVMenuItemActionApplicationNameKey)))
        return true;
    // The address is judged as it will be opened: a placeholder in its host is not yet a valid host.
    std::optional<QString> address = stringValue(dictionary.value(QLatin1String(OVMenuItemActionURLKey)));
    if (address)
        address = replaceMarkupVariables(*address);
    return URLStringIfValidURLString(address).has_value();
}

// ---- evaluation

std::optional<QString> OVActionItemEvaluator::URLStringIfValidURLString(const std::optional<QString>& string)
{
    if (!string)
        return std::nullopt;
    QByteArray escaped;
    for (const char byte : string->toUtf8()) {
        const auto c = static_cast<unsigned char>(byte);
        if (neverEscaped(c)) {
            escaped += char(c);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            escaped += '%';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 0xF];
        }
    }
    // Tolerant parsing: an escaped international host name becomes its ASCII form.
    const QUrl url = QUrl::fromEncoded(escaped, QUrl::TolerantMode);
    // Files are never opened from the menu, whatever the case of the scheme.
    if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return QString::fromLatin1(url.toEncoded());
}

QString OVActionItemEvaluator::replaceMarkupVariables(const QString& string) const
{
    QString result = string;
    for (const Markup& markup : kMarkups) {
        const QString* value = nullptr;
        switch (markup.value) {
        case MarkupValue::KeldorID:
            value = &markup_.keldorID;
            break;
        case MarkupValue::AssetID:
            value = &markup_.assetID;
            break;
        case MarkupValue::ClientGroup:
            value = &markup_.clientGroup;
            break;
        case MarkupValue::Subdomain:
            value = &markup_.subdomain;
            break;
        }
        result.replace(QLatin1String(markup.text), *value, Qt::CaseInsensitive);
    }
    return result;
}

int OVActionItemEvaluator::findAppURLFromBundle(const QString& bundleIdentifier, const QString& name,
                                                QString* location)
{
    int status = launch_.findApplication(bundleIdentifier, QString(), location);
    if (status == LaunchServices::kApplicationNotFound && !name.isEmpty())
        status = launch_.findApplication(QString(), name + QStringLiteral(".app"), location);
    return status;
}

int OVActionItemEvaluator::findAppURLWithAlternates(const QString& bundleIdentifier, const QString& name,
                                                    QString* location)
{
    int status = findAppURLFromBundle(bundleIdentifier, name, location);
    if (status == LaunchServices::kNoError)
        return status;
    for (const ApplicationAlternates& row : kApplicationAlternates) {
        if (bundleIdentifier != QLatin1String(row.bundleIdentifier))
            continue;
        for (const char* alternate : row.alternates) {
            status = findAppURLFromBundle(QLatin1String(alternate), name, location);
            if (status == LaunchServices::kNoError)
                return status;
        }
    }
    return status;
}

QString OVActionItemEvaluator::applicationNameWithBundleIdentifier(const QString& bundleIdentifier)
{
    QString location;
    if (launch_.findApplication(bundleIdentifier, QString(), &location) == LaunchServices::kNoError) {
        if (!location.isEmpty())
            return launch_.displayName(location);
        orvane::log::notice(
            QStringLiteral("LSFindApplicationForInfo (looking for %1) reported success, but did not "
                           "return a URL for the application's location.")
                .arg(bundleIdentifier));
    }
    return bundleIdentifier.section(QLatin1Char('.'), -1);
}

bool OVActionItemEvaluator::fromMenuItemDictionary(const QVariantMap& dictionary, OVActionEvaluation* out)
{
    const auto text = [&](const char* key) { return stringValue(dictionary.value(QLatin1String(key))); };

    // 1. The address.
    std::optional<QString> urlText = text(OVMenuItemActionURLKey);
    if (urlText)
        urlText = replaceMarkupVariables(*urlText);
    const std::optional<QString> u = URLStringIfValidURLString(urlText);
    const std::optional<QUrl> url = u ? std::optional<QUrl>(QUrl::fromEncoded(u->toLatin1())) : std::nullopt;
    const bool urlGivenButInvalid = dictionary.contains(QLatin1String(OVMenuItemActionURLKey)) && !u;

    // 2. The application.
    const QString b = text(OVMenuItemActionApplicationBundleIdentifierKey).value_or(QString());
    QString n = text(OVMenuItemActionApplicationNameKey).value_or(QString());
    if (!b.isEmpty() && n.isEmpty())
        n = applicationNameWithBundleIdentifier(b);
    const bool applicationWanted = !b.isEmpty() || !n.isEmpty();

    // 3. The alternative.
    const std::optional<QString> t2 = text(OVMenuItemActionAlternateTitleKey);
    std::optional<QString> alternateText = text(OVMenuItemActionAlternateURLKey);
    if (alternateText)
        alternateText = replaceMarkupVariables(*alternateText);
    const std::optional<QString> u2 = URLStringIfValidURLString(alternateText);

    // 4. The panel.
    out->bigTextDisplay = text(OVMenuItemActionBigTextDisplayText).value_or(QString());
    out->bigTextToShow = orvane::boolValue(dictionary.value(QLatin1String(OVMenuItemActionBigText)), false);
    out->dialerToShow = orvane::boolValue(dictionary.value(QLatin1String(OVMenuItemActionDialer)), false);

    // 5. and 6.
    QString location;
    const bool found = applicationWanted &&
                       findAppURLWithAlternates(b, n, &location) == LaunchServices::kNoError &&
                       !location.isEmpty();
    bool openable = false;
    if (url && applicationWanted)
        openable = found && launch_.applicationCanOpen(location, *url);
    else if (url)
        openable = launch_.hasDefaultApplication(*url);

    // 7. The main action is impossible: the alternative.
    if ((url && !openable) || (applicationWanted && !found)) {
        if (t2)
            out->title = replaceMarkupVariables(*t2);
        else if (u2)
            out->title = tr("Open %1").arg(*u2);
        else
            out->title.reset();
        out->url = u2 ? std::optional<QUrl>(QUrl::fromEncoded(u2->toLatin1())) : std::nullopt;
        out->application.clear();
        out->applicationName.clear();
        out->applicationLocation.clear();
        return out->title.has_value() && u2.has_value();
    }

    // 8. The main action.
    if (const std::optional<QString> title = text(OVMenuItemTitleKey))
        out->title = replaceMarkupVariables(*title);
    else if (openable && found)
        out->title = tr("Open %1 in %2").arg(*u, n);
    else if (openable)
        out->title = tr("Open %1").arg(*u);
    else if (!n.isEmpty() && found)
        out->title = tr("Open %1").arg(n);
    else
        out->title.reset();
    out->url = url;
    out->application = b;
    out->applicationName = n;
    out->applicationLocation = found ? location : QString();
    return out->title.has_value() && !urlGivenButInvalid;
}
