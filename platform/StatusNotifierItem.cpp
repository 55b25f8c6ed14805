#include "StatusNotifierItem.h"

#include <QAction>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDataStream>
#include <QEvent>
#include <QIODevice>
#include <QImage>
#include <QMenu>
#include <QTimer>
#include <QtEndian>

#include <unistd.h>

// The protocol's structures and their D-Bus signatures.
namespace {

struct IconPixmap { // (iiay): ARGB32 in network byte order
    int width = 0;
    int height = 0;
    QByteArray bytes;
};
using IconPixmapList = QList<IconPixmap>;

struct ToolTip { // (sa(iiay)ss)
    QString iconName;
    IconPixmapList pixmaps;
    QString title;
    QString text;
};

struct MenuLayoutItem { // (ia{sv}av), children as variants of the same structure
    int id = 0;
    QVariantMap properties;
    QList<MenuLayoutItem> children;
};

struct MenuItemProperties { // (ia{sv})
    int id = 0;
    QVariantMap properties;
};
using MenuItemPropertiesList = QList<MenuItemProperties>;

} // namespace

// The macro specialises a Qt template, which must happen at global scope, so the anonymous
// namespace is closed before it and opened again after it.
Q_DECLARE_METATYPE(IconPixmap)
Q_DECLARE_METATYPE(ToolTip)
Q_DECLARE_METATYPE(MenuLayoutItem)
Q_DECLARE_METATYPE(MenuItemProperties)

namespace {

// The fields go out in the order of the signature (iiay), and operator>> reads them back in the
// same order, so the two change together, along with the introspection text. qDBusRegisterMetaType
// needs both operators, even for a type that is only sent.
QDBusArgument& operator<<(QDBusArgument& argument, const IconPixmap& icon)
{
    argument.beginStructure();
    argument << icon.width << icon.height << icon.bytes;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, IconPixmap& icon)
{
    argument.beginStructure();
    argument >> icon.width >> icon.height >> icon.bytes;
    argument.endStructure();
    return argument;
}
QDBusArgument& operator<<(QDBusArgument& argument, const ToolTip& tip)
{
    argument.beginStructure();
    argument << tip.iconName << tip.pixmaps << tip.title << tip.text;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, ToolTip& tip)
{
    argument.beginStructure();
    argument >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}
QDBusArgument& operator<<(QDBusArgument& argument, const MenuLayoutItem& item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    // A D-Bus signature cannot refer to itself, so the children are an array of variants instead
    // of structures; this operator runs again for each wrapped child. An entry without children
    // still writes an empty array, which keeps the type at av.
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    for (const MenuLayoutItem& child : item.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuLayoutItem& item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // Inside the variant the child is still undecoded data. qdbus_cast runs this operator on
        // it, one level deeper each time.
        item.children.append(qdbus_cast<MenuLayoutItem>(child.variant()));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}
QDBusArgument& operator<<(QDBusArgument& argument, const MenuItemProperties& item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuItemProperties& item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

// Qt D-Bus can marshal these types only once they are registered, so the constructor calls this
// first. The initialiser of the static runs once per process, however many items are made.
void registerTypes()
{
    static const bool done = [] {
        qDBusRegisterMetaType<IconPixmap>();
        qDBusRegisterMetaType<IconPixmapList>();
        qDBusRegisterMetaType<ToolTip>();
        qDBusRegisterMetaType<MenuLayoutItem>();
        qDBusRegisterMetaType<MenuItemProperties>();
        qDBusRegisterMetaType<MenuItemPropertiesList>();
        return true;
    }();
    Q_UNUSED(done);
}

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kIntrospectableInterface = "org.freedesktop.DBus.Introspectable";

// Qt marks a mnemonic with "&" ("&&" is an "&"); the menu protocol marks it with "_" ("__").
QString dbusMenuLabel(const QString& text)
{
    // "&Save_as && quit" becomes "_Save__as & quit". A "&" at the very end has no letter to mark
    // and is dropped, so "Save&" gives "Save".
    QString label;
    label.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
                label += QLatin1Char('&');
                ++i;
            } else if (i + 1 < text.size()) {
                label += QLatin1Char('_');
            }
        } else if (c == QLatin1Char('_')) {
            label += QStringLiteral("__");
        } else {
            label += c;
        }
    }
    return label;
}

// Renders the icon at four sizes for the host to choose from. Width and height are taken from the
// image, because QIcon may return a pixmap of another size than the one asked for. An icon without
// a picture gives null images and so an empty list.
IconPixmapList pixmapsOf(const QIcon& icon)
{
    IconPixmapList list;
    for (int side : {16, 22, 32, 48}) {
        const QImage image = icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            continue;
        IconPixmap pixmap{image.width(), image.height(), {}};
        // Four bytes for each pixel and no padding between rows: a 22 by 22 image takes 1936
        // bytes.
        pixmap.bytes.resize(qsizetype(image.width()) * image.height() * 4);
        auto* out = reinterpret_cast<quint32*>(pixmap.bytes.data());
        for (int y = 0; y < image.height(); ++y) {
            // ARGB32 pixels are 32-bit words in the machine's own byte order. On a little-endian
            // machine 0xAARRGGBB lies in memory as BB GG RR AA, and qToBigEndian turns it into AA
            // RR GG BB.
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                *out++ = qToBigEndian(line[x]);
        }
        list.append(pixmap);
    }
    return list;
}

// Handed out as it stands, and nothing compares it with the code. A property added here needs an
// entry of the same name and type in allProperties(), as the int 0 is for the "i" of WindowId, and
// a method needs a branch in itemCall().
const char kItemIntrospection[] = R"xml(<interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
</interface>
)xml";

// Bound in the same way to allProperties() and menuCall(). Types can differ between the two texts:
// IconThemePath is "as" here but "s" in the item, so the menu's value is a QStringList.
const char kMenuIntrospection[] = R"xml(<interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
    <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
    <arg name="propertyNames" type="as" direction="in"/>
    <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
    <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
    <arg name="properties" type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
    <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
    <arg name="value" type="v" direction="out"/>
  </method>
  <method name="Event">
    <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
    <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
  </method>
  <method name="EventGroup">
    <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <method name="AboutToShow">
    <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
    <arg name="ids" type="ai" direction="in"/><arg name="updatesNeeded" type="ai" direction="out"/>
    <arg name="idErrors" type="ai" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
    <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
  </signal>
  <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
</interface>
)xml";

} // namespace

namespace orvane::platform {

// One object on the bus (the item or its menu), answering its interface, its properties and
// introspection.
class StatusNotifierObject : public QDBusVirtualObject {
public:
    enum class Kind { Item, Menu };
    // The owner is held by reference and must outlive this object. It keeps both objects in
    // itemObject_ and menuObject_, and hide() takes them off the bus before freeing them.
    StatusNotifierObject(StatusNotifierItem& owner, Kind kind) : owner_(owner), kind_(kind) {}

    QString introspect(const QString&) const override
    {
        return QString::fromLatin1(kind_ == Kind::Item ? kItemIntrospection : kMenuIntrospection);
    }

    // True tells Qt that the message has been dealt with, its reply included; false hands it back
    // to the library. D-Bus lets a call leave out its interface, so an empty one is accepted and
    // the member name alone decides.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString interface = message.interface();
        const QString member = message.member();
        const QString own = QLatin1String(kind_ == Kind::Item ? kItemInterface : kMenuInterface);
        if (interface == QLatin1String(kPropertiesInterface))
            return properties(message, connection, own);
        if (interface == QLatin1String(kIntrospectableInterface))
            return false; // answered by the bus library from introspect()
        if (!interface.isEmpty() && interface != own)
            return false;
        return kind_ == Kind::Item ? itemCall(message, connection, member)
                                   : menuCall(message, connection, member);
    }

private:
    // The map is built anew for each request from the item's present fields, so no copy has to be
    // kept up to date. The C++ type of a value fixes its D-Bus type: the menu path is a
    // QDBusObjectPath because a QString would go out as "s" instead of "o".
    QVariantMap allProperties() const
    {
        if (kind_ == Kind::Item) {
            const IconPixmapList pixmaps = pixmapsOf(owner_.icon_);
            return {
                {QStringLiteral("Category"), QStringLiteral("ApplicationStatus")},
                {QStringLiteral("Id"), owner_.id_},
                {QStringLiteral("Title"), owner_.title_},
                {QStringLiteral("Status"), QStringLiteral("Active")},
                {QStringLiteral("WindowId"), 0},
                {QStringLiteral("IconThemePath"), QString()},
                {QStringLiteral("IconName"), QString()},
                {QStringLiteral("IconPixmap"), QVariant::fromValue(pixmaps)},
                {QStringLiteral("OverlayIconName"), QString()},
                {QStringLiteral("OverlayIconPixmap"), QVariant::fromValue(IconPixmapList())},
                {QStringLiteral("AttentionIconName"), QString()},
                {QStringLiteral("AttentionIconPixmap"), QVariant::fromValue(IconPixmapList())},
                {QStringLiteral("AttentionMovieName"), QString()},
                {QStringLiteral("ToolTip"),
                 QVariant::fromValue(ToolTip{QString(), {}, owner_.title_, QString()})},
                {QStringLiteral("ItemIsMenu"), true},
                {QStringLiteral("Menu"),
                 QVariant::fromValue(QDBusObjectPath(QLatin1String(StatusNotifierItem::kMenuPath)))},
            };
        }
        // The uint matters: a plain 3 would be sent as "i", where the introspection text promises
        // "u".
        return {
            {QStringLiteral("Version"), uint(3)},
            {QStringLiteral("TextDirection"), QStringLiteral("ltr")},
            {QStringLiteral("Status"), QStringLiteral("normal")},
            {QStringLiteral("IconThemePath"), QStringList()},
        };
    }

    // Get and GetAll carry the interface name as their first argument. A name other than this
    // object's own, or no argument at all, is answered with UnknownInterface, so the item never
    // answers for the menu's properties or the reverse.
    bool properties(const QDBusMessage& message, const QDBusConnection& connection, const QString& own)
    {
        const QList<QVariant> arguments = message.arguments();
        if (arguments.isEmpty() || arguments[0].toString() != own)
            return reply(connection, message.createErrorReply(QDBusError::UnknownInterface, own));
        const QVariantMap all = allProperties();
        if (message.member() == QLatin1String("GetAll"))
            return reply(connection, message.createReply(QVariant(all)));
        if (message.member() == QLatin1String("Get") && arguments.size() == 2) {
            const QString name = arguments[1].toString();
            if (!all.contains(name))
                return reply(connection, message.createErrorReply(QDBusError::UnknownProperty, name));
            // Get is declared to return a variant. Without the QDBusVariant around it the value
            // would go out bare, under its own type.
            return reply(connection, message.createReply(QVariant::fromValue(QDBusVariant(all.value(name)))));
        }
        // Set ends here, as both introspection texts declare their properties read-only.
        return reply(connection, message.createErrorReply(QDBusError::PropertyReadOnly, own));
    }

    bool itemCall(const QDBusMessage& message, const QDBusConnection& connection, const QString& member)
    {
        if (member == QLatin1String("ContextMenu") || member == QLatin1String("Activate") ||
            member == QLatin1String("SecondaryActivate")) {
            const QList<QVariant> arguments = message.arguments();
            // value() yields an invalid QVariant for a missing argument, which toInt() turns into
            // 0.
            const QPoint at(arguments.value(0).toInt(), arguments.value(1).toInt());
            reply(connection, message.createReply());
            // A host that does not show the exported menu itself asks the item to show it.
            if (member != QLatin1String("SecondaryActivate") && owner_.menu_) {
                // The menu opens from the event loop, once the reply has been sent. It may be
                // deleted in between; the timer then does not fire, because its context object is
                // gone, and the QPointer reads null.
                QPointer<QMenu> menu = owner_.menu_;
                QTimer::singleShot(0, menu, [menu, at] {
                    if (menu)
                        menu->popup(at);
                });
            }
            return true;
        }
        if (member == QLatin1String("Scroll"))
            return reply(connection, message.createReply());
        return false;
    }

    // Calls that work with ids run layoutChanged() first, so that the ids are matched against the
    // menu as it is now; this costs nothing when no change is pending. The AboutToShow calls go
    // further and let the menu's owner rebuild it.
    bool menuCall(const QDBusMessage& message, const QDBusConnection& connection, const QString& member)
    {
        const QList<QVariant> arguments = message.arguments();
        if (member == QLatin1String("AboutToShow")) {
            const bool root = arguments.value(0).toInt() == 0;
            // The rebuild happens within menuMayHaveChanged(), so a revision that moved meanwhile
            // tells the host to fetch the layout again. Id 0 is the root. Other ids trigger no
            // rebuild, so their answer is false.
            const uint before = owner_.revision_;
            if (root)
                owner_.menuMayHaveChanged();
            return reply(connection, message.createReply(QVariant(owner_.revision_ != before)));
        }
        if (member == QLatin1String("AboutToShowGroup")) {
            const QList<int> ids = qdbus_cast<QList<int>>(arguments.value(0));
            const uint before = owner_.revision_;
            if (ids.contains(0))
                owner_.menuMayHaveChanged();
            QList<int> updates;
            // The menu is exported as a single level, so the root is the one id whose children can
            // have changed.
            if (owner_.revision_ != before)
                updates.append(0);
            return reply(connection, message.createReply(
                                         {QVariant::fromValue(updates), QVariant::fromValue(QList<int>())}));
        }
        if (member == QLatin1String("GetLayout")) {
            owner_.layoutChanged(); // brings the ids up to date without asking the owner to rebuild
            const int parent = arguments.value(0).toInt();
            // Entries appear only beneath the root, and any other parent comes back as a single
            // item without children. Hidden actions are left out. The properties sent for the
            // entries are the copies layoutChanged() made, so they belong to the revision sent
            // with them.
            MenuLayoutItem root{0, {{QStringLiteral("children-display"), QStringLiteral("submenu")}}, {}};
            if (parent == 0) {
                for (const StatusNotifierItem::ExportedItem& item : owner_.layout_)
                    if (item.action && item.action->isVisible())
                        root.children.append({item.id, item.properties, {}});
            } else {
                // An id that no longer leads to an action still gets a reply: an item with that id
                // and no properties.
                root.id = parent;
                if (QAction* action = owner_.actionForId(parent))
                    root.properties = propertiesOf(action);
            }
            return reply(connection,
                         message.createReply({QVariant(owner_.revision_), QVariant::fromValue(root)}));
        }
        if (member == QLatin1String("GetGroupProperties")) {
            owner_.layoutChanged();
            MenuItemPropertiesList list;
            for (int id : qdbus_cast<QList<int>>(arguments.value(0))) {
                // No action stands behind the root, so its one property is written out here. Ids
                // that lead to no action are left out of the list.
                if (id == 0)
                    list.append({0, {{QStringLiteral("children-display"), QStringLiteral("submenu")}}});
                else if (QAction* action = owner_.actionForId(id))
                    list.append({id, propertiesOf(action)});
            }
            return reply(connection, message.createReply(QVariant::fromValue(list)));
        }
        if (member == QLatin1String("GetProperty")) {
            owner_.layoutChanged();
            QAction* action = owner_.actionForId(arguments.value(0).toInt());
            const QVariant value =
                action ? propertiesOf(action).value(arguments.value(1).toString()) : QVariant();
            // value() gives an invalid QVariant for a key that is not in the map, so an unknown
            // item and an unknown property end in the same error.
            if (!value.isValid())
                return reply(connection,
                             message.createErrorReply(QDBusError::InvalidArgs,
                                                      QStringLiteral("no such item or property")));
            return reply(connection, message.createReply(QVariant::fromValue(QDBusVariant(value))));
        }
        if (member == QLatin1String("Event")) {
            owner_.layoutChanged();
            reply(connection, message.createReply());
            activate(arguments.value(0).toInt(), arguments.value(1).toString());
            return true;
        }
        if (member == QLatin1String("EventGroup")) {
            owner_.layoutChanged();
            QList<int> errors;
            const QDBusArgument events = arguments.value(0).value<QDBusArgument>();
            QList<std::pair<int, QString>> todo;
            // This argument has no registered C++ type, so it arrives as raw a(isvu) data and is
            // taken apart by hand in signature order. The data and timestamp fields are read only
            // to step over them.
            events.beginArray();
            while (!events.atEnd()) {
                int id = 0;
                QString eventId;
                QDBusVariant data;
                uint timestamp = 0;
                events.beginStructure();
                events >> id >> eventId >> data >> timestamp;
                events.endStructure();
                // Id 0 is the root and so a valid target, though no action stands behind it.
                // Unknown ids go back to the host, and the events for the others still run.
                if (id != 0 && !owner_.actionForId(id))
                    errors.append(id);
                else
                    todo.append({id, eventId});
            }
            events.endArray();
            reply(connection, message.createReply(QVariant::fromValue(errors)));
            // Run only after the whole array has been read and answered, so the reply does not
            // depend on what the actions do.
            for (const auto& [id, eventId] : todo)
                activate(id, eventId);
            return true;
        }
        return false;
    }

public:
    // Lists only what departs from the protocol's defaults, where a missing "enabled" or "visible"
    // counts as true. An enabled, visible "&Quit" gives just the label "_Quit"; once disabled it
    // gains enabled=false. layoutChanged() compares these maps, so whatever is put in here also
    // decides what raises the revision.
    static QVariantMap propertiesOf(QAction* action)
    {
        QVariantMap properties;
        if (action->isSeparator()) {
            properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        } else {
            properties.insert(QStringLiteral("label"), dbusMenuLabel(action->text()));
            if (!action->isEnabled())
                properties.insert(QStringLiteral("enabled"), false);
        }
        if (!action->isVisible())
            properties.insert(QStringLiteral("visible"), false);
        return properties;
    }

private:
    // Only a click has an effect; other events a host may send, such as "hovered", are ignored.
    // The action is looked up now and not in the timer, so a menu rebuilt in between cannot turn
    // the click into a choice of another entry.
    void activate(int id, const QString& eventId)
    {
        if (eventId != QLatin1String("clicked"))
            return;
        // Chosen after the reply has gone: the action may open a window or an alert of its own.
        QPointer<QAction> action = owner_.actionForId(id);
        if (!action)
            return;
        // The enabled state is read when the timer fires, because the host may still be showing an
        // entry that has since been disabled.
        QTimer::singleShot(0, action, [action] {
            if (action && action->isEnabled())
                action->trigger();
        });
    }

    static bool reply(const QDBusConnection& connection, const QDBusMessage& answer)
    {
        // A QDBusConnection is only a handle, so the copy sends over the same connection. The true
        // returned below means that the message was handled, which lets callers end with "return
        // reply(...)".
        QDBusConnection(connection).send(answer);
        return true;
    }

    StatusNotifierItem& owner_;
    Kind kind_;
};

// The session bus may be absent. The item then exists without a watcher_, and show() tests the bus
// again for itself. The event filter is installed before that test, so menu changes are noted
// either way.
StatusNotifierItem::StatusNotifierItem(const QString& id, QMenu* menu, QObject* parent)
    : QObject(parent), id_(id), title_(id), menu_(menu)
{
    registerTypes();
    // The process id keeps the names of different processes apart: process 4321 asks for
    // org.kde.StatusNotifierItem-4321-1.
    service_ = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(getpid());
    if (menu_)
        menu_->installEventFilter(this);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    watcher_ = std::make_unique<QDBusServiceWatcher>(QLatin1String(kWatcherService), bus,
                                                     QDBusServiceWatcher::WatchForOwnerChange);
    // An empty newOwner means that the watcher has gone. Dropping to unregistered first makes a
    // replaced watcher visible to listeners, who get false and then true if the new registration
    // succeeds. A hidden item is left for show() to register.
    connect(watcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                // A new watcher knows nothing of this item: register again.
                setRegistered(false);
                if (!newOwner.isEmpty() && shown_)
                    registerWithWatcher();
            });
}

StatusNotifierItem::~StatusNotifierItem()
{
    // Takes the two objects off the bus while the fields they read still exist.
    hide();
}

// This is a blocking question to the bus daemon. If the query fails, value() is a default false,
// so an error counts as no watcher.
bool StatusNotifierItem::watcherPresent()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() &&
           bus.interface()->isServiceRegistered(QLatin1String(kWatcherService)).value();
}

void StatusNotifierItem::setIcon(const QIcon& icon)
{
    // Hosts are told only when the images they would read differ: each NewIcon makes every tray fetch
    // and redraw them. An icon made again with the same pixels is no change.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const IconPixmap& pixmap : pixmapsOf(icon)) {
        const int size[] = {pixmap.width, pixmap.height};
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(size), sizeof size));
        hash.addData(pixmap.bytes);
    }
    const QByteArray key = hash.result();
    icon_ = icon;
    if (key == iconKey_)
        return;
    iconKey_ = key;
    if (shown_)
        QDBusConnection::sessionBus().send(QDBusMessage::createSignal(
            QLatin1String(kItemPath), QLatin1String(kItemInterface), QStringLiteral("NewIcon")));
}

void StatusNotifierItem::setTitle(const QString& title)
{
    if (title == title_)
        return;
    title_ = title;
    if (shown_) {
        for (const char* signal : {"NewTitle", "NewToolTip"})
            QDBusConnection::sessionBus().send(QDBusMessage::createSignal(
                QLatin1String(kItemPath), QLatin1String(kItemInterface), QLatin1String(signal)));
    }
}

// The order counts: first the objects, then the bus name, then the watcher, so that a host told of
// the item finds it ready to answer. A call while shown does nothing. After a failure shown_ is
// still false, so a later call can try again.
void StatusNotifierItem::show()
{
    if (shown_)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    itemObject_ = std::make_unique<StatusNotifierObject>(*this, StatusNotifierObject::Kind::Item);
    menuObject_ = std::make_unique<StatusNotifierObject>(*this, StatusNotifierObject::Kind::Menu);
    if (!bus.registerVirtualObject(QLatin1String(kItemPath), itemObject_.get()) ||
        !bus.registerVirtualObject(QLatin1String(kMenuPath), menuObject_.get()) ||
        !bus.registerService(service_)) {
        // The chain of tests stops at the first failure, so either object may be on the bus by
        // now. Both paths are cleared before the objects are freed.
        bus.unregisterObject(QLatin1String(kItemPath));
        bus.unregisterObject(QLatin1String(kMenuPath));
        itemObject_.reset();
        menuObject_.reset();
        return;
    }
    shown_ = true;
    // Without a watcher the item stays shown but unregistered, and the serviceOwnerChanged handler
    // registers it once one appears.
    if (watcherPresent())
        registerWithWatcher();
}

void StatusNotifierItem::hide()
{
    if (!shown_)
        return;
    // Cleared first, because the handler of the watcher, the setters and layoutChanged() look at
    // this flag before they register or send anything.
    shown_ = false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(service_);
    bus.unregisterObject(QLatin1String(kItemPath));
    bus.unregisterObject(QLatin1String(kMenuPath));
    itemObject_.reset();
    menuObject_.reset();
    // Listeners are told last, when everything is off the bus, so a slot that calls show() again
    // starts from an empty state.
    setRegistered(false);
}

void StatusNotifierItem::registerWithWatcher()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A filter, when set, is given the process id behind the watcher's bus name and can turn it
    // down. The watcher is then not called at all, and the item counts as unregistered.
    if (watcherFilter_ && bus.interface()) {
        const QDBusReply<uint> pid = bus.interface()->servicePid(QLatin1String(kWatcherService));
        if (pid.isValid() && !watcherFilter_(qint64(pid.value()))) {
            setRegistered(false);
            return;
        }
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kWatcherService), QLatin1String(kWatcherPath), QLatin1String(kWatcherService),
        QStringLiteral("RegisterStatusNotifierItem"));
    call << service_;
    // Waits up to 5000 ms without running the event loop, so calls to this item's objects are
    // handled only after it returns. An error or a timeout comes back as a message of another type
    // and leaves the item unregistered.
    const QDBusMessage answer = bus.call(call, QDBus::Block, 5000);
    setRegistered(answer.type() == QDBusMessage::ReplyMessage);
}

// The signal goes out only on a real change, so callers may repeat a value, as hide() does for an
// item that never got registered. The field is set before the signal, so slots already see the new
// state.
void StatusNotifierItem::setRegistered(bool registered)
{
    if (registered == registered_)
        return;
    registered_ = registered;
    emit registeredChanged(registered);
}

void StatusNotifierItem::menuMayHaveChanged()
{
    // The menu's owner rebuilds it before it is shown; the exported layout then follows.
    if (menu_)
        emit menu_->aboutToShow();
    // Directly connected slots have run by now, and the actions they added or removed have reached
    // eventFilter() and set layoutDirty_. Calling this here, ahead of the queued timer, moves the
    // revision before menuCall() compares it.
    layoutChanged();
}

namespace {

// What an item is, apart from its place: a separator, the data its owner gave it, else its text.
QString identityOf(QAction* action)
{
    // The prefixes below keep the kinds apart: an action whose text is "separator" becomes
    // "text:separator".
    if (action->isSeparator())
        return QStringLiteral("separator");
    // Data outranks text, so an entry relabelled from "Mute" to "Unmute" keeps its identity while
    // its data stays the same. Hashing the streamed value gives 40 hex digits whatever its size.
    // Two entries with equal data share one identity.
    if (action->data().isValid()) {
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream << action->data();
        return QStringLiteral("data:") +
               QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
    }
    return QStringLiteral("text:") + action->text();
}

} // namespace

// Resolves an id the host holds, which may come from the layout before the last change. Say "Quit"
// has id 3 at position 2 and "Help" is inserted before it: Help gets id 4 and Quit id 5, yet 3
// still leads to Quit through the identity "text:Quit". Null means unknown or ambiguous, and
// callers have to test for it.
QAction* StatusNotifierItem::actionForId(int id) const
{
    for (const ExportedItem& item : layout_)
        if (item.id == id)
            return item.action;
    // An id of the previous revision: the item it named, when the menu holds that item once.
    const auto previous = previousIdentities_.constFind(id);
    if (previous == previousIdentities_.cend())
        return nullptr;
    QAction* found = nullptr;
    for (const ExportedItem& item : layout_) {
        if (item.identity != *previous)
            continue;
        if (found)
            return nullptr; // two such items: which one the host meant is not known
        found = item.action;
    }
    return found;
}

// Turns the QMenu into the exported list. It can be called at any time, as it returns at once
// unless a change is pending. A menu cleared and filled again with the same entries keeps its ids
// and its revision, so the host is not disturbed. The flag is cleared before the work, so a later
// change sets it again and is not lost.
void StatusNotifierItem::layoutChanged()
{
    if (!layoutDirty_ || !menu_)
        return;
    layoutDirty_ = false;
    QList<ExportedItem> fresh;
    QHash<QString, int> freshKeys;
    const QList<QAction*> actions = menu_->actions();
    for (qsizetype position = 0; position < actions.size(); ++position) {
        QAction* action = actions[position];
        const QString identity = identityOf(action);
        // The position keeps keys unique where identities repeat: two separators become
        // "1/separator" and "4/separator" and get ids of their own. It also means that an entry
        // that moves gets another key.
        const QString key = QString::number(position) + QLatin1Char('/') + identity;
        // value() gives 0 for a key not seen before. As 0 is the root's id, it can stand for
        // "none" here.
        int id = keys_.value(key);
        if (id == 0)
            id = nextId_++;
        freshKeys.insert(key, id);
        fresh.append({id, identity, action, StatusNotifierObject::propertiesOf(action)});
    }
    // An id already stands for a position and an identity, so comparing ids and properties covers
    // the order, the entries, their labels and their states.
    bool same = fresh.size() == layout_.size();
    for (qsizetype i = 0; same && i < fresh.size(); ++i)
        same = fresh[i].id == layout_[i].id && fresh[i].properties == layout_[i].properties;
    if (same) {
        // The same items made again: only the actions behind the ids are new.
        layout_ = fresh;
        return;
    }
    // Filled from layout_ before that is replaced; actionForId() needs these to resolve ids that
    // are one revision old.
    previousIdentities_.clear();
    for (const ExportedItem& item : layout_)
        previousIdentities_.insert(item.id, item.identity);
    // Keys of this revision and the previous one; older ones are forgotten.
    for (auto it = keys_.cbegin(); it != keys_.cend(); ++it)
        if (previousIdentities_.contains(it.value()) && !freshKeys.contains(it.key()))
            freshKeys.insert(it.key(), it.value());
    // An entry that is away for one revision gets its id back: "2/text:Quit" with id 3 is kept
    // although the new menu lacks it, and is dropped when the next change lacks it too.
    keys_ = freshKeys;
    layout_ = fresh;
    // Raised and announced after layout_ and keys_ are in place, so a GetLayout sent in response
    // finds the new list. The 0 in the signal names the root, meaning that the whole menu is to be
    // read again.
    ++revision_;
    if (shown_)
        QDBusConnection::sessionBus().send(QDBusMessage::createSignal(QLatin1String(kMenuPath),
                                                                      QLatin1String(kMenuInterface),
                                                                      QStringLiteral("LayoutUpdated"))
                                           << revision_ << 0);
}

bool StatusNotifierItem::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == menu_ && (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved ||
                             event->type() == QEvent::ActionChanged)) {
        // Filling a menu with ten entries sends ten ActionAdded events: the first sets the flag
        // and starts the timer, the other nine find it set. If a host's call runs layoutChanged()
        // sooner, the timer finds the flag cleared and does nothing.
        if (!layoutDirty_) {
            layoutDirty_ = true;
            // Coalesced: a rebuild adds and removes many items at once.
            QTimer::singleShot(0, this, &StatusNotifierItem::layoutChanged);
        }
    }
    // The base class returns false, so the event is not swallowed and the menu still handles it.
    return QObject::eventFilter(watched, event);
}

} // namespace orvane::platform
