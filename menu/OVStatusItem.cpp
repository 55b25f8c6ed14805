#include "OVStatusItem.h"

#include "Log.h"
#include "Paths.h"
#include "StatusNotifierItem.h"

#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

using orvane::platform::StatusNotifierItem;

// The image resource lives in a static library: it must be registered by hand.
static void initReachlineResources()
{
    Q_INIT_RESOURCE(reachline);
}

OVStatusItem::OVStatusItem(QMenu* menu, QObject* parent) : QObject(parent), menu_(menu)
{
    initReachlineResources();
    menuBarItemImage_ = loadMenuBarItemImage();
}

OVStatusItem::~OVStatusItem()
{
    hide();
}

QIcon OVStatusItem::loadMenuBarItemImage()
{
    initReachlineResources();
    const QIcon drawn(QStringLiteral(":/Reachline.svg"));
    const QString installed = orvane::paths::reachlineIconFile();
    if (!QFileInfo::exists(installed))
        return drawn;
    // An installed image that cannot be decoded would leave an empty slot in the tray.
    QImageReader reader(installed);
    const QImage image = reader.read();
    if (image.isNull()) {
        orvane::log::warning(
            QStringLiteral("Couldn't read the menu-bar image %1: %2; using the built-in image")
                .arg(installed, reader.errorString()));
        return drawn;
    }
    QIcon icon(installed);
    return icon.isNull() ? QIcon(QPixmap::fromImage(image)) : icon;
}

QIcon OVStatusItem::statusImage(bool asTemplate) const
{
    if (!asTemplate)
        return menuBarItemImage_;
    // A template image must read on light and dark panels alike, and the panel's colour is not known
    // here: the image's shape in a light tone inside a dark outline.
    QIcon template_;
    for (int side : {16, 22, 32, 48}) {
        const int outline = std::max(1, side / 16);
        const int inner = side - 2 * outline;
        const QPixmap shape = menuBarItemImage_.pixmap(inner, inner);
        const auto tinted = [&](const QColor& colour) {
            QPixmap out(shape.size());
            out.fill(Qt::transparent);
            QPainter painter(&out);
            painter.drawPixmap(0, 0, shape);
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(out.rect(), colour);
            return out;
        };
        const QPixmap dark = tinted(QColor(0x20, 0x20, 0x20));
        const QPixmap light = tinted(QColor(0xF2, 0xF2, 0xF2));
        QPixmap image(side, side);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        for (int dx = -outline; dx <= outline; ++dx)
            for (int dy = -outline; dy <= outline; ++dy)
                painter.drawPixmap(outline + dx, outline + dy, dark);
        painter.drawPixmap(outline, outline, light);
        painter.end();
        template_.addPixmap(image);
    }
    return template_;
}

void OVStatusItem::show(const QString& title, bool asTemplate)
{
    shown_ = true;
    // The image is drawn again only when its kind changed: each drawing is a new icon to the trays.
    if (!imageMade_ || asTemplate != asTemplate_) {
        image_ = statusImage(asTemplate);
        asTemplate_ = asTemplate;
        imageMade_ = true;
        if (trayIcon_)
            trayIcon_->setIcon(image_);
    }
    // The status-notifier item serves every desktop whose tray has a watcher on the session bus; it
    // registers again by itself whenever a watcher appears later.
    if (!notifierItem_) {
        notifierItem_ = std::make_unique<StatusNotifierItem>(QStringLiteral("Reachline"), menu_);
        notifierItem_->setWatcherFilter(watcherFilter_);
        connect(notifierItem_.get(), &StatusNotifierItem::registeredChanged, this,
                [this](bool) { updateTrayIcon(); });
    }
    notifierItem_->setIcon(image_);
    notifierItem_->setTitle(title);
    notifierItem_->show();
    updateTrayIcon();
    if (!isInTray() && !reportedNoStatusArea_) {
        reportedNoStatusArea_ = true;
        orvane::log::notice(
            QStringLiteral("No status area on this desktop yet; the menu appears when a tray starts"));
    }
}

void OVStatusItem::setWatcherFilter(std::function<bool(qint64)> filter)
{
    watcherFilter_ = std::move(filter);
    if (notifierItem_)
        notifierItem_->setWatcherFilter(watcherFilter_);
}

void OVStatusItem::hide()
{
    shown_ = false;
    if (notifierItem_)
        notifierItem_->hide();
    updateTrayIcon();
}

void OVStatusItem::updateTrayIcon()
{
    // The old X11 tray (XEmbed) where no watcher holds the item. Qt shows such an icon as soon as a
    // tray appears, so it is made even while there is none.
    const bool wanted = shown_ && !(notifierItem_ && notifierItem_->isRegistered()) &&
                        QGuiApplication::platformName() == QLatin1String("xcb");
    if (!wanted) {
        if (trayIcon_)
            trayIcon_->hide();
        trayIcon_.reset();
        return;
    }
    if (trayIcon_)
        return;
    trayIcon_ = std::make_unique<QSystemTrayIcon>();
    trayIcon_->setIcon(image_);
    trayIcon_->setContextMenu(menu_);
    connect(trayIcon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger && menu_)
                    menu_->popup(QCursor::pos());
            });
    trayIcon_->show();
}

bool OVStatusItem::isInTray() const
{
    return (notifierItem_ && notifierItem_->isRegistered()) ||
           (trayIcon_ && QSystemTrayIcon::isSystemTrayAvailable());
}
