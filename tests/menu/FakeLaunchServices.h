/*
 * Answers lookups from a table in memory and records what it is asked to find, open and reveal, so
 * a test sets the answers beforehand and compares the requests afterwards. Opening starts nothing:
 * it returns openStatus, and failLater() plays a failure that arrives after open() has returned.
 * The records grow until the test clears them.
 */
#pragma once

#include "LaunchServices.h"

#include <QHash>
#include <QStringList>

// A described set of installed applications.
class FakeLaunchServices : public orvane::platform::LaunchServices {
public:
    struct App {
        QString location;
        QString name;
        QStringList schemes;
    };
    int findApplication(const QString& bundle, const QString& fileName, QString* location) override
    {
        // Failed lookups are recorded too. A bundle, when given, decides alone; the file name
        // counts only without one, so "Browser.app" finds the application named "Browser".
        lookups.append(bundle.isEmpty() ? fileName : bundle);
        for (auto it = apps.cbegin(); it != apps.cend(); ++it) {
            if ((!bundle.isEmpty() && it.key() == bundle) ||
                (bundle.isEmpty() && it.value().name + QStringLiteral(".app") == fileName)) {
                *location = it.value().location;
                return kNoError;
            }
        }
        return kApplicationNotFound;
    }
    bool applicationCanOpen(const QString& location, const QUrl& url) override
    {
        for (const App& app : apps)
            if (app.location == location)
                return app.schemes.contains(url.scheme());
        return false;
    }
    bool hasDefaultApplication(const QUrl& url) override { return defaultSchemes.contains(url.scheme()); }
    QString displayName(const QString& location) override
    {
        for (const App& app : apps)
            if (app.location == location)
                return app.name;
        return {};
    }
    int open(const QUrl& url, const QString& location, QString* description) override
    {
        // Recorded before the status is considered, so refused launches appear in the list as
        // well.
        opened.append({url, location});
        if (description && openStatus != kNoError)
            *description = QStringLiteral("it would not");
        return openStatus;
    }
    void reveal(const QString& path) override { revealed.append(path); }
    // A launch that failed after open() had reported it started.
    void failLater(const QUrl& url, const QString& location, const QString& description)
    {
        // The lock keeps the handler alive during the call; a handler that is gone or empty is
        // skipped.
        if (const auto handler = failureHandler().lock(); handler && *handler)
            (*handler)(url, location, kLaunchFailed, description);
    }

    QHash<QString, App> apps;
    QStringList defaultSchemes{"http", "https", "mailto", "tel"};
    int openStatus = kNoError;
    QStringList lookups;
    QList<std::pair<QUrl, QString>> opened;
    QStringList revealed;
};
