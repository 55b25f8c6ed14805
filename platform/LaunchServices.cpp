// GIO's headers use "signals" as a name, which Qt defines as a keyword: they come first.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "LaunchServices.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::platform {
namespace {

template <typename T> struct GObjectDeleter {
    void operator()(T* object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <typename T> using GPointer = std::unique_ptr<T, GObjectDeleter<T>>;

GDesktopAppInfo* infoFor(const QString& location)
{
    return g_desktop_app_info_new_from_filename(QFile::encodeName(location).constData());
}

// GIO starts an entry through a helper and reports success even when the entry's program is missing:
// the program (TryExec, else the first word of Exec) is looked up first. Empty when it can run.
QString whyItCannotRun(GAppInfo* info)
{
    QByteArray program;
    if (G_IS_DESKTOP_APP_INFO(info)) {
        if (char* tryExec = g_desktop_app_info_get_string(G_DESKTOP_APP_INFO(info), "TryExec")) {
            program = tryExec;
            g_free(tryExec);
        }
    }
    if (program.isEmpty())
        if (const char* executable = g_app_info_get_executable(info))
            program = executable;
    if (program.isEmpty())
        return QStringLiteral("the application names no program");
    char* found = g_find_program_in_path(program.constData());
    const bool runnable = found && QFileInfo(QFile::decodeName(found)).isExecutable();
    g_free(found);
    if (runnable)
        return {};
    return QStringLiteral("the program %1 cannot be found or is not executable")
        .arg(QFile::decodeName(program));
}

// A program that ends with an error this soon after its start did not really start (a missing
// library, an interpreter that is not there): the launch failed.
constexpr qint64 kEarlyExitMilliseconds = 3000;

void reportFailure(const std::weak_ptr<LaunchServices::LaunchFailureHandler>& handler, const QUrl& url,
                   const QString& location, const QString& description)
{
    // Reported from the event loop, not from inside GIO or a notifier: the handler may show a dialog.
    QTimer::singleShot(0, [handler, url, location, description] {
        if (const auto current = handler.lock(); current && *current)
            (*current)(url, location, LaunchServices::kLaunchFailed, description);
    });
}

// A program this process launched. GIO leaves it to us to collect (so that its exit status can be
// read): it is collected whenever it ends, and an error exit soon after the start is a failed launch.
class LaunchedChild : public QObject {
public:
    LaunchedChild(pid_t pid, std::function<void(const QString&)> failed)
        : pid_(pid), failed_(std::move(failed))
    {
        started_.start();
        pidfd_ = int(syscall(SYS_pidfd_open, pid, 0));
        if (pidfd_ >= 0) {
            auto* notifier = new QSocketNotifier(pidfd_, QSocketNotifier::Read, this);
            connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
                if (collect())
                    notifier->setEnabled(false);
            });
            return;
        }
        // Without process descriptors the child is looked at often while an early exit counts, then
        // now and then until it ends.
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, timer] {
            if (collect())
                timer->stop();
            else if (started_.elapsed() > kEarlyExitMilliseconds)
                timer->setInterval(5000);
        });
        timer->start(100);
    }
    ~LaunchedChild() override
    {
        if (pidfd_ >= 0)
            close(pidfd_);
    }

private:
    // True once the child is gone.
    bool collect()
    {
        int status = 0;
        const pid_t ended = waitpid(pid_, &status, WNOHANG);
        if (ended == 0)
            return false;
        if (ended == pid_ && started_.elapsed() < kEarlyExitMilliseconds) {
            if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
                failed_(QStringLiteral("the program ended at once with status %1").arg(WEXITSTATUS(status)));
            else if (WIFSIGNALED(status))
                failed_(QStringLiteral("the program was ended at once by signal %1").arg(WTERMSIG(status)));
        }
        deleteLater();
        return true;
    }

    pid_t pid_;
    int pidfd_ = -1;
    QElapsedTimer started_;
    std::function<void(const QString&)> failed_;
};

// What one launch was asked to do, for the failures reported after open() has returned. Lives as
// long as the launch context.
struct LaunchRecord {
    std::weak_ptr<LaunchServices::LaunchFailureHandler> handler;
    QUrl url;
    QString location;
    bool inLaunchCall = true;
    bool failedInLaunchCall = false;
};

constexpr const char* kLauncherFailure = "the desktop's launcher reported that the application did not start";

void onLaunchFailed(GAppLaunchContext*, gchar*, gpointer data)
{
    auto* record = static_cast<LaunchRecord*>(data);
    if (record->inLaunchCall)
        record->failedInLaunchCall = true;
    else
        reportFailure(record->handler, record->url, record->location, QString::fromLatin1(kLauncherFailure));
}

void onLaunched(GDesktopAppInfo*, GPid pid, gpointer data)
{
    const LaunchRecord* record = static_cast<LaunchRecord*>(data);
    if (pid <= 0)
        return;
    new LaunchedChild(pid, [handler = record->handler, url = record->url, location = record->location](
                               const QString& why) { reportFailure(handler, url, location, why); });
}

void deleteRecord(gpointer data, GClosure*)
{
    delete static_cast<LaunchRecord*>(data);
}

class GioLaunchServices : public LaunchServices {
public:
    int findApplication(const QString& bundleIdentifier, const QString& fileName, QString* location) override
    {
        if (!bundleIdentifier.isEmpty()) {
            GPointer<GDesktopAppInfo> info(
                g_desktop_app_info_new((bundleIdentifier + QStringLiteral(".desktop")).toUtf8().constData()));
            if (info && g_desktop_app_info_get_filename(info.get())) {
                if (location)
                    *location = QFile::decodeName(g_desktop_app_info_get_filename(info.get()));
                return kNoError;
            }
            return kApplicationNotFound;
        }
        // No identifier: look the application up by its name.
        QString name = fileName;
        if (name.endsWith(QLatin1String(".app")))
            name.chop(4);
        if (name.isEmpty())
            return kApplicationNotFound;
        GList* all = g_app_info_get_all();
        int status = kApplicationNotFound;
        for (GList* item = all; item; item = item->next) {
            auto* info = G_APP_INFO(item->data);
            if (G_IS_DESKTOP_APP_INFO(info) && QString::fromUtf8(g_app_info_get_name(info)) == name) {
                if (const char* path = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info))) {
                    if (location)
                        *location = QFile::decodeName(path);
                    status = kNoError;
                    break;
                }
            }
        }
        g_list_free_full(all, g_object_unref);
        return status;
    }

    bool applicationCanOpen(const QString& location, const QUrl& url) override
    {
        GPointer<GDesktopAppInfo> info(infoFor(location));
        if (!info || url.scheme().isEmpty())
            return false;
        const QString scheme = url.scheme().toLower();
        QStringList accepted{QStringLiteral("x-scheme-handler/") + scheme};
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            accepted << QStringLiteral("text/html") << QStringLiteral("application/xhtml+xml");
        if (const char* const* types = g_app_info_get_supported_types(G_APP_INFO(info.get()))) {
            for (; *types; ++types)
                if (accepted.contains(QString::fromUtf8(*types)))
                    return true;
        }
        return false;
    }

    bool hasDefaultApplication(const QUrl& url) override
    {
        if (url.scheme().isEmpty())
            return false;
        GPointer<GAppInfo> info(
            g_app_info_get_default_for_uri_scheme(url.scheme().toLower().toUtf8().constData()));
        return bool(info);
    }

    QString displayName(const QString& location) override
    {
        GPointer<GDesktopAppInfo> info(infoFor(location));
        if (!info)
            return QFileInfo(location).completeBaseName();
        return QString::fromUtf8(g_app_info_get_display_name(G_APP_INFO(info.get())));
    }

    int open(const QUrl& url, const QString& location, QString* description) override
    {
        GError* error = nullptr;
        gboolean launched = false;
        const QByteArray uri = url.toEncoded();
        GPointer<GAppInfo> info;
        if (!location.isEmpty()) {
            info.reset(G_APP_INFO(infoFor(location)));
            if (!info) {
                if (description)
                    *description = QStringLiteral("application not found");
                return kApplicationNotFound;
            }
        } else if (!url.isEmpty()) {
            // The address's default application, so its program can be checked like any other.
            info.reset(g_app_info_get_default_for_uri_scheme(url.scheme().toLower().toUtf8().constData()));
        } else {
            return kNoError;
        }
        if (info) {
            const QString why = whyItCannotRun(info.get());
            if (!why.isEmpty()) {
                if (description)
                    *description = why;
                return kLaunchFailed;
            }
            GList* uris = nullptr;
            if (!url.isEmpty())
                uris = g_list_append(uris, const_cast<char*>(uri.constData()));
            GPointer<GAppLaunchContext> context(g_app_launch_context_new());
            auto* record = new LaunchRecord{failureHandler(), url, location};
            g_signal_connect_data(context.get(), "launch-failed", G_CALLBACK(onLaunchFailed), record,
                                  deleteRecord, GConnectFlags(0));
            if (G_IS_DESKTOP_APP_INFO(info.get()))
                launched = g_desktop_app_info_launch_uris_as_manager(
                    G_DESKTOP_APP_INFO(info.get()), uris, context.get(),
                    GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                    onLaunched, record, &error);
            else
                launched = g_app_info_launch_uris(info.get(), uris, context.get(), &error);
            record->inLaunchCall = false;
            g_list_free(uris);
            if (launched && record->failedInLaunchCall) {
                if (description)
                    *description = QString::fromLatin1(kLauncherFailure);
                return kLaunchFailed;
            }
        } else {
            launched = g_app_info_launch_default_for_uri(uri.constData(), nullptr, &error);
        }
        if (launched)
            return kNoError;
        if (description)
            *description = error ? QString::fromUtf8(error->message) : QStringLiteral("launch failed");
        if (error)
            g_error_free(error);
        return kLaunchFailed;
    }

    void reveal(const QString& path) override
    {
        const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
        g_app_info_launch_default_for_uri(folder.toEncoded().constData(), nullptr, nullptr);
    }
};

} // namespace

std::unique_ptr<LaunchServices> createLaunchServices()
{
    return std::make_unique<GioLaunchServices>();
}

} // namespace orvane::platform
