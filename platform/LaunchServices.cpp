// GIO's headers use "signals" as a name, which Qt defines as a keyword: they come first.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "LaunchServices.h"

#include <QFileInfo>
#include <QStringList>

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
            launched = g_app_info_launch_uris(info.get(), uris, nullptr, &error);
            g_list_free(uris);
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
