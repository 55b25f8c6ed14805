/*
 * Takes two domains from preferences, or defaults, and moves a server name from the service domain
 * to the product domain.
 */
#include "RecordPage.h"

#include "PreferenceStore.h"

namespace orvane::recordpage {

Domains domains()
{
    const PreferenceStore preferences(QString::fromLatin1(kPreferenceDomain));
    const QVariant service = preferences.objectForKey(QLatin1String(kServiceDomainKey));
    const QVariant product = preferences.objectForKey(QLatin1String(kProductDomainKey));
    // A non-string value gives the default, but a stored empty string is kept.
    return {
        service.typeId() == QMetaType::QString ? service.toString() : QLatin1String(kDefaultServiceDomain),
        product.typeId() == QMetaType::QString ? product.toString() : QLatin1String(kDefaultProductDomain)};
}

QString consoleServer(const QString& server, const Domains& domains)
{
    // With an empty domain the suffix below would be a bare dot.
    if (domains.service.isEmpty())
        return server;
    if (server == domains.service)
        return domains.product;
    // The dot limits matches to whole labels: with a.test and b.test, x.a.test becomes x.b.test
    // but xa.test stays.
    const QString suffix = QLatin1Char('.') + domains.service;
    if (server.endsWith(suffix))
        return server.left(server.size() - suffix.size()) + QLatin1Char('.') + domains.product;
    return server;
}

} // namespace orvane::recordpage
