#pragma once

#include <QString>

// The machine's record page on the service's web console. Servers in the service's own domain are
// shown on the product's web domain; both domains are settings of the support menu's preference
// domain, shared with the preferences application.
namespace orvane::recordpage {

inline constexpr const char* kPreferenceDomain = "com.orvane.reachline";
inline constexpr const char* kServiceDomainKey = "ServiceDomain";
inline constexpr const char* kProductDomainKey = "ProductDomain";
inline constexpr const char* kDefaultServiceDomain = "keldormonitoring.net";
inline constexpr const char* kDefaultProductDomain = "orvane.com";

struct Domains {
    QString service;
    QString product;
};

// The configured domains, or the defaults for settings that are absent or not text.
Domains domains();

// server with its service domain (the whole name, or its ".domain" ending) put on the product's domain.
QString consoleServer(const QString& server, const Domains& domains);

} // namespace orvane::recordpage
