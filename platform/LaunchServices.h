#pragma once

#include <QString>
#include <QUrl>

#include <memory>

namespace orvane::platform {

// Finding and opening applications and addresses: the stand-in for Launch Services.
class LaunchServices {
public:
    // Statuses, with the values the system's messages show.
    static constexpr int kNoError = 0;
    static constexpr int kApplicationNotFound = -10814;
    static constexpr int kLaunchFailed = -10810;

    virtual ~LaunchServices() = default;

    // The application with a bundle identifier ("com.example.Viewer" names the desktop entry
    // "com.example.Viewer.desktop"); with no identifier, the one whose name is fileName minus ".app".
    // location receives the desktop entry's path.
    virtual int findApplication(const QString& bundleIdentifier, const QString& fileName,
                                QString* location) = 0;
    // Whether the application declares the address's scheme.
    virtual bool applicationCanOpen(const QString& location, const QUrl& url) = 0;
    // Whether some application is the default for the address's scheme.
    virtual bool hasDefaultApplication(const QUrl& url) = 0;
    // The application's display name (its desktop entry's Name).
    virtual QString displayName(const QString& location) = 0;
    // Opens the address with the application, launches the application, or opens the address with its
    // default application, as given; the status, and its short description in description.
    virtual int open(const QUrl& url, const QString& location, QString* description) = 0;
    // Shows the file in the file browser.
    virtual void reveal(const QString& path) = 0;
};

// GIO's desktop-entry support.
std::unique_ptr<LaunchServices> createLaunchServices();

} // namespace orvane::platform
