#include "LoginSession.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>

#include <unistd.h>

namespace orvane::platform {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
// Applies to each call on its own. A lookup makes several in a row, so a bus that never answers
// can hold the caller for longer than this.
constexpr int kTimeoutMs = 5000;

QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                  const QVariantList& arguments)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    // The empty message is not of type ReplyMessage, so the callers' one test for a reply also
    // covers a missing bus.
    if (!bus.isConnected())
        return {};
    QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(kLogind), path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, kTimeoutMs);
}

// The object path a manager method answers; empty on any error.
QString managerPath(const QString& method, const QVariant& argument)
{
    const QDBusMessage answer =
        call(QLatin1String(kManagerPath), QLatin1String(kManager), method, {argument});
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return {};
    return answer.arguments().constFirst().value<QDBusObjectPath>().path();
}

QVariant property(const QString& path, const char* interface, const char* name)
{
    const QDBusMessage answer = call(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                     QStringLiteral("Get"), {QLatin1String(interface), QLatin1String(name)});
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return {};
    // Get wraps its answer in a D-Bus variant; without this unwrapping, callers would convert the
    // wrapper instead of the value.
    return answer.arguments().constFirst().value<QDBusVariant>().variant();
}

// The session's id; empty when logind has no such session (a path it made up, or "/").
QString sessionId(const QString& path)
{
    if (path.isEmpty() || path == QLatin1String("/"))
        return {};
    return property(path, "org.freedesktop.login1.Session", "Id").toString();
}

// The user's display session, as logind names it on the user's object ("(so)": id and path).
QString displaySessionOfUser(const QString& userPath)
{
    if (userPath.isEmpty())
        return {};
    const QVariant display = property(userPath, "org.freedesktop.login1.User", "Display");
    // A structure arrives as a still encoded QDBusArgument, while a failed property call gives an
    // invalid variant, which stops here.
    if (!display.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument argument = display.value<QDBusArgument>();
    QString id;
    QDBusObjectPath path;
    argument.beginStructure();
    // The id is read only to get past it: the fields have to be taken in the order they were sent.
    argument >> id >> path;
    argument.endStructure();
    return path.path();
}

// An X display names its default screen optionally (":0" and ":0.0" are one display).
QString withoutScreen(QString display)
{
    const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
    const qsizetype dot = display.lastIndexOf(QLatin1Char('.'));
    if (colon >= 0 && dot > colon)
        display.truncate(dot);
    return display;
}

// The user's session on this X display, as logind records it for X11 sessions (remote ones
// included); empty when none is. A program of the user's service manager is in no session itself: it
// belongs to the one whose display it shows on, which need not be logind's display session (a later
// session may have given the manager its display).
QString sessionOnDisplay(const QString& userPath, const QString& x11Display)
{
    if (userPath.isEmpty() || x11Display.isEmpty())
        return {};
    const QVariant sessions = property(userPath, "org.freedesktop.login1.User", "Sessions");
    if (!sessions.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument argument = sessions.value<QDBusArgument>();
    QStringList paths;
    argument.beginArray();
    while (!argument.atEnd()) {
        QString id;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> id >> path;
        argument.endStructure();
        paths.append(path.path());
    }
    argument.endArray();
    for (const QString& path : paths)
        if (withoutScreen(property(path, "org.freedesktop.login1.Session", "Display").toString()) ==
            x11Display)
            return path;
    return {};
}

// The session a program of the user's service manager belongs to: the one on its X display, else the
// user's display session.
QString sessionOfUserService(const QString& userPath, const QString& x11Display)
{
    const QString onDisplay = sessionOnDisplay(userPath, x11Display);
    return onDisplay.isEmpty() ? displaySessionOfUser(userPath) : onDisplay;
}

// The path is kept only once the session object has told its id, so objectPath and id are either
// both filled or both empty.
LoginSession resolved(const QString& path, const QString& display)
{
    LoginSession session;
    session.id = sessionId(path);
    if (!session.id.isEmpty())
        session.objectPath = path;
    session.display = display;
    return session;
}

QString displayOfEnvironment(const QByteArray& wayland, const QByteArray& x11)
{
    if (!wayland.isEmpty())
        return QString::fromLocal8Bit(wayland);
    return withoutScreen(QString::fromLocal8Bit(x11));
}

} // namespace

LoginSession LoginSession::ofThisProcess()
{
    const QByteArray x11 = qgetenv("DISPLAY");
    const QString display = displayOfEnvironment(qgetenv("WAYLAND_DISPLAY"), x11);
    // logind sends its signals on the session's own object, never on the "auto" alias: the real path
    // is asked for, and each answer is checked against the session it names.
    for (const auto& [method, argument] :
         {std::pair<QString, QVariant>{QStringLiteral("GetSessionByPID"),
                                       uint(QCoreApplication::applicationPid())},
          {QStringLiteral("GetSession"), qEnvironmentVariable("XDG_SESSION_ID")}}) {
        if (argument.typeId() == QMetaType::QString && argument.toString().isEmpty())
            continue;
        const LoginSession session = resolved(managerPath(method, argument), display);
        if (!session.id.isEmpty())
            return session;
    }
    // In no session of its own (started by the user's service manager): the session it shows on.
    const LoginSession onDisplay =
        resolved(sessionOnDisplay(managerPath(QStringLiteral("GetUser"), uint(getuid())),
                                  withoutScreen(QString::fromLocal8Bit(x11))),
                 display);
    if (!onDisplay.id.isEmpty())
        return onDisplay;
    return resolved(managerPath(QStringLiteral("GetSession"), QStringLiteral("auto")), display);
}

LoginSession LoginSession::ofProcess(qint64 pid)
{
    // The process's environment tells its display; only the display variables are taken from it.
    QByteArray wayland, x11;
    QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
    if (environment.open(QIODevice::ReadOnly)) {
        for (const QByteArray& entry : environment.read(1 << 20).split('\0')) {
            if (entry.startsWith("WAYLAND_DISPLAY="))
                wayland = entry.mid(16);
            else if (entry.startsWith("DISPLAY="))
                x11 = entry.mid(8);
        }
    }
    const QString display = displayOfEnvironment(wayland, x11);
    LoginSession session = resolved(managerPath(QStringLiteral("GetSessionByPID"), uint(pid)), display);
    if (session.id.isEmpty())
        session = resolved(sessionOfUserService(managerPath(QStringLiteral("GetUserByPID"), uint(pid)),
                                                withoutScreen(QString::fromLocal8Bit(x11))),
                           display);
    return session;
}

LoginSession LoginSession::ofUserServices()
{
    return resolved(displaySessionOfUser(managerPath(QStringLiteral("GetUser"), uint(getuid()))), QString());
}

bool LoginSession::isSameAs(const LoginSession& other) const
{
    // Ids outrank displays: "3" and "c2" differ even if both show on ":0", while a session without
    // an id matches "3" if their displays agree.
    if (!id.isEmpty() && !other.id.isEmpty())
        return id == other.id;
    if (!display.isEmpty() && !other.display.isEmpty())
        return display == other.display;
    return true;
}

QString LoginSession::name() const
{
    QString name = id.isEmpty() ? display : id;
    // isLetterOrNumber() also accepts letters beyond ASCII, hence the limit of 128. ":0" becomes
    // "_0", and "wayland-0" stays as it is.
    for (QChar& c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.') && c != QLatin1Char('_') &&
            c != QLatin1Char('-'))
            c = QLatin1Char('_');
    return name;
}

} // namespace orvane::platform
