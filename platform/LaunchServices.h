#pragma once

#include <QString>
#include <QUrl>

#include <functional>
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

    // A launch that open() reported as started but that failed afterwards: the desktop's launcher
    // reported the failure, or the program ended at once with an error. Receives what open() was
    // asked (address, application location), the status (kLaunchFailed) and its short description.
    using LaunchFailureHandler =
        std::function<void(const QUrl& url, const QString& location, int status, const QString& description)>;
    void setLaunchFailureHandler(LaunchFailureHandler handler) { *failureHandler_ = std::move(handler); }

protected:
    // Reports through the handler set when the failure is known, if one is still set then.
    std::weak_ptr<LaunchFailureHandler> failureHandler() const { return failureHandler_; }

private:
    std::shared_ptr<LaunchFailureHandler> failureHandler_ = std::make_shared<LaunchFailureHandler>();
};

// GIO's desktop-entry support.
std::unique_ptr<LaunchServices> createLaunchServices();

} // namespace orvane::platform
