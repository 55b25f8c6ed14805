/*
 * Turns the client settings into a tray icon with a menu and carries out what the user picks
 * there. A settings change refreshes the cached values, rebuilds the menu and shows or hides the
 * icon; opening the menu rebuilds it from the same cached values. Action items carry their
 * settings dictionary as data, which is evaluated again for titles and clicks, so they follow the
 * applications installed at that moment. The icon is a status-notifier item where a watcher holds
 * it and otherwise, on X11, a QSystemTrayIcon with the same menu.
 */
#include "OVMenuBarItemController.h"

#include "ChildProcess.h"
#include "ClientSettings.h"
#include "LaunchServices.h"
#include "Log.h"
#include "MenuConstants.h"
#include "Paths.h"
#include "PreferenceStore.h"
#include "RecordPage.h"
#include "ServiceControl.h"
#include "StatusNotifierItem.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QSystemTrayIcon>

using orvane::platform::LaunchServices;
using orvane::platform::StatusNotifierItem;

// The image resource lives in a static library: it must be registered by hand.
static void initReachlineResources()
{
    // The macro declares a function in the scope around it, so it has to be expanded in the global
    // namespace; inside the anonymous namespace below, the name would not resolve.
    Q_INIT_RESOURCE(reachline);
}

namespace {

// Nothing is converted: the number 42 gives nullopt, not "42", so a setting of the wrong type
// counts as absent. An empty string is still a value, and callers that mind test for it.
std::optional<QString> stringValue(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// Placeholder values must be texts; anything else stands as the empty text.
QString textOrEmpty(const QVariant& value)
{
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

namespace cs = orvane::clientsettings;

// Titles longer than this are shortened in the middle, so one long title cannot make a screen-wide menu.
constexpr qsizetype kMaxTitleLength = 64;

// A title as the desktop shows it anywhere (menu items, the tray item's title and tool tip):
// shortened in the middle when long.
QString shortenedTitle(const QString& title)
{
    if (title.size() <= kMaxTitleLength)
        return title;
    // The ellipsis takes one of the 64 places. The other 63 are split into 31 from the start and
    // 32 from the end, so a shortened title is exactly 64 long.
    const qsizetype head = (kMaxTitleLength - 1) / 2;
    const qsizetype tail = kMaxTitleLength - 1 - head;
    return title.left(head) + QChar(0x2026) + title.right(tail);
}

// What a menu item shows for a title: shortened, "&" kept as itself rather than read as the mnemonic
// marker.
QString menuText(const QString& title)
{
    // Shortening comes first, so the limit counts characters as the user sees them and a doubled
    // "&" cannot be cut in half. The returned text may therefore be longer than the limit.
    return shortenedTitle(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Menus close on Alt in most styles; this menu switches its alternates on Alt instead.
class AltKeepsMenuOpenStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override
    {
        if (hint == QStyle::SH_MenuBar_AltKeyNavigation)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

// Tells which bytes stand unchanged in an address. The percent sign is not among them: "%20" in a
// setting becomes "%2520", so a text must go through the escaping only once.
bool neverEscaped(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    static constexpr char kKept[] = "-_.!~/:@,#=?&";
    // The loop also meets the array's closing zero; without the test of k, a zero byte would match
    // it and pass unescaped.
    for (const char k : kKept)
        if (k && c == static_cast<unsigned char>(k))
            return true;
    return false;
}

} // namespace

OVMenuBarItemController::OVMenuBarItemController(LaunchServices& launchServices, QObject* parent)
    : QObject(parent), launch_(launchServices), menu_(std::make_unique<QMenu>())
{
    initReachlineResources();
    menuBarItemImage_ = loadMenuBarItemImage();
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        // The rebuild has to come first, as menuWillOpen works on the items it makes.
        menuNeedsUpdate(menu_.get());
        menuWillOpen(menu_.get());
    });
    menu_->installEventFilter(this);
    // Key events of an open menu reach its window before the menu itself: they are watched for the
    // whole application while the menu is the open popup.
    qApp->installEventFilter(this);
    auto* style = new AltKeepsMenuOpenStyle;
    // QWidget::setStyle does not take ownership, so the controller is made the parent. The menu is
    // a member and is destroyed before the controller's children, so the style outlives it.
    style->setParent(this);
    menu_->setStyle(style);
    // Asks for the state of the keys at this moment; keyboardModifiers() would give the state at
    // the last event this application received.
    modifiers_ = [] { return QGuiApplication::queryKeyboardModifiers(); };
    alert_ = [](const QString& message, const QString& informative) {
        QMessageBox box;
        box.setText(message);
        box.setInformativeText(informative);
        box.addButton(QMessageBox::Ok);
        QPushButton* reveal = box.addButton(tr("Reveal"), QMessageBox::ActionRole);
        box.exec();
        return box.clickedButton() == reveal;
    };
    quitter_ = [] { QCoreApplication::quit(); };
    // A launch that fails after it was handed to the desktop gets the same alert as one refused at once.
    launch_.setLaunchFailureHandler(
        [this](const QUrl& url, const QString& location, int status, const QString& description) {
            // An empty address becomes nullopt, because presentOpenError picks its wording by
            // whether there is an address at all.
            presentOpenError(url.isEmpty() ? std::nullopt : std::optional<QUrl>(url), location, status,
                             description);
        });
    const orvane::recordpage::Domains domains = orvane::recordpage::domains();
    serviceDomain_ = domains.service;
    productDomain_ = domains.product;
}

OVMenuBarItemController::~OVMenuBarItemController()
{
    // The handler captures this, while the launch services belong to the caller and may live
    // longer, so the handler is taken back before the controller goes.
    launch_.setLaunchFailureHandler({});
    hideMenuBarItem();
}

QIcon OVMenuBarItemController::loadMenuBarItemImage()
{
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
    // The pixels decoded above serve when QIcon takes nothing from the path.
    return icon.isNull() ? QIcon(QPixmap::fromImage(image)) : icon;
}

QIcon OVMenuBarItemController::statusImage() const
{
    if (!statusItemShouldBeTemplate_)
        return menuBarItemImage_;
    // A template image must read on light and dark panels alike, and the panel's colour is not known
    // here: the image's shape in a light tone inside a dark outline.
    QIcon template_;
    for (int side : {16, 22, 32, 48}) {
        // Integer division gives an outline of 1 pixel at sizes 16 and 22, 2 at 32 and 3 at 48.
        // Taking it off both sides leaves 14, 20, 28 and 42 pixels for the shape.
        const int outline = std::max(1, side / 16);
        const int inner = side - 2 * outline;
        const QPixmap shape = menuBarItemImage_.pixmap(inner, inner);
        const auto tinted = [&](const QColor& colour) {
            QPixmap out(shape.size());
            out.fill(Qt::transparent);
            QPainter painter(&out);
            painter.drawPixmap(0, 0, shape);
            // SourceIn keeps the alpha of what is already drawn and replaces its colour, so the
            // transparent parts of the shape stay transparent.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(out.rect(), colour);
            return out;
        };
        const QPixmap dark = tinted(QColor(0x20, 0x20, 0x20));
        const QPixmap light = tinted(QColor(0xF2, 0xF2, 0xF2));
        QPixmap image(side, side);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // The dark copy is stamped at every offset up to the outline width, 9 times for width 1
        // and 25 times for width 2, which thickens the shape on all sides. The offsets start at 0
        // and end at twice the outline, so the stamps stay inside the image. The light copy then
        // covers the middle.
        for (int dx = -outline; dx <= outline; ++dx)
            for (int dy = -outline; dy <= outline; ++dy)
                painter.drawPixmap(outline + dx, outline + dy, dark);
        painter.drawPixmap(outline, outline, light);
        painter.end();
        template_.addPixmap(image);
    }
    return template_;
}

// ---- settings

std::optional<QString>
OVMenuBarItemController::stringForShowMachineRecordURLFromMonitor(OVClientSettingsMonitor* monitor) const
{
    std::optional<QString> server =
        stringValue(monitor->settingsValueForKey(QLatin1String(OVShowMachineRecordServerAddressKey)));
    // A server in the service domain is moved to the product domain. If these were "svc" and
    // "prod", "eu.svc" would become "eu.prod"; the dot put before the suffix keeps "mysvc" from
    // matching.
    if (server && !serviceDomain_.isEmpty() &&
        (*server == serviceDomain_ || server->endsWith(QLatin1Char('.') + serviceDomain_)))
        server->replace(serviceDomain_, productDomain_);
    const std::optional<QString> id = cs::machineIdentifier(monitor->settings().value_or(QVariantMap()));
    // Both parts are needed. Without an address, clicking the title with Alt or Ctrl held does
    // nothing.
    if (!server || !id || server->isEmpty() || id->isEmpty())
        return std::nullopt;
    return QStringLiteral("https://") + *server + QStringLiteral("/clients/") + *id;
}

// Takes over every value before the menu is built, because the building and the title action read
// the cached members, not the monitor. A value that is missing or of the wrong type replaces the
// old one with nothing, so removing a setting takes effect as well.
void OVMenuBarItemController::clientSettingsDidChange(OVClientSettingsMonitor* monitor)
{
    const auto value = [monitor](const char* key) {
        return monitor->settingsValueForKey(QLatin1String(key));
    };
    title_ = stringValue(value(OVMenuBarItemTitleKey));
    titleItemURLString_ = stringValue(value(OVMenuBarItemTitleURLKey));
    const QVariant items = value(OVMenuBarItemContentsKey);
    actionMenuItemDictionaries_ = items.typeId() == QMetaType::QVariantList
                                      ? std::optional<QVariantList>(items.toList())
                                      : std::nullopt;
    // Each item costs lookups at every opening: a file with thousands of them would freeze the menu.
    if (actionMenuItemDictionaries_ && actionMenuItemDictionaries_->size() > kMaxActionItems) {
        // Logged before the cut, while size() still gives the full count.
        orvane::log::warning(QStringLiteral("%1 holds %2 items; the %3 after the first %4 are ignored")
                                 .arg(QLatin1String(OVMenuBarItemContentsKey))
                                 .arg(actionMenuItemDictionaries_->size())
                                 .arg(actionMenuItemDictionaries_->size() - kMaxActionItems)
                                 .arg(kMaxActionItems));
        actionMenuItemDictionaries_->resize(kMaxActionItems);
    }
    showMachineRecordURLString_ = stringForShowMachineRecordURLFromMonitor(monitor);
    keldorID_ = textOrEmpty(value(OVVariableReplacementKeldorIDKey));
    assetID_ = textOrEmpty(value(OVVariableReplacementAssetIDKey));
    clientGroup_ = textOrEmpty(value(OVVariableReplacementClientGroupKey));
    subdomain_ = textOrEmpty(value(OVVariableReplacementSubdomainKey));

    // Built before the icon is shown, so that a tray item made below receives a menu that already
    // has its items.
    menuNeedsUpdate(menu_.get());

    // Must be known before showMenuBarItem, whose statusImage call depends on it.
    statusItemShouldBeTemplate_ = cs::boolValue(value(OVMenuBarItemTemplateKey), true);
    statusItemShouldBeVisible_ = cs::boolValue(value(OVMenuBarItemVisibilityKey), true);
    if (statusItemShouldBeVisible_)
        showMenuBarItem();
    else
        hideMenuBarItem();
}

void OVMenuBarItemController::showMenuBarItem()
{
    // Set first, because updateTrayIcon makes no X11 icon while this is false, and it runs both
    // below and when the registration changes.
    itemShown_ = true;
    const QIcon image = statusImage();
    // The status-notifier item serves every desktop whose tray has a watcher on the session bus; it
    // registers again by itself whenever a watcher appears later.
    if (!notifierItem_) {
        notifierItem_ = std::make_unique<StatusNotifierItem>(QStringLiteral("Reachline"), menu_.get());
        notifierItem_->setWatcherFilter(watcherFilter_);
        connect(notifierItem_.get(), &StatusNotifierItem::registeredChanged, this,
                [this](bool) { updateTrayIcon(); });
    }
    notifierItem_->setIcon(image);
    notifierItem_->setTitle(shortenedTitle(title_.value_or(QStringLiteral("Reachline"))));
    notifierItem_->show();
    // updateTrayIcon leaves an existing X11 icon alone, so a changed image has to be handed over
    // here.
    if (statusItem_)
        statusItem_->setIcon(image);
    updateTrayIcon();
    // Every settings change can come through here again, so the notice is given once per
    // controller.
    if (!hasStatusItem() && !reportedNoStatusArea_) {
        reportedNoStatusArea_ = true;
        orvane::log::notice(
            QStringLiteral("No status area on this desktop yet; the menu appears when a tray starts"));
    }
}

// Brings the X11 icon in line with the present state, whatever that was before: it makes the icon,
// keeps it or removes it. When the notifier item gets registered the X11 icon goes, and when the
// registration is lost it comes back, so the menu is not offered by two icons side by side.
void OVMenuBarItemController::updateTrayIcon()
{
    // The old X11 tray (XEmbed) where no watcher holds the item. Qt shows such an icon as soon as a
    // tray appears, so it is made even while there is none.
    const bool wanted = itemShown_ && !(notifierItem_ && notifierItem_->isRegistered()) &&
                        QGuiApplication::platformName() == QLatin1String("xcb");
    if (!wanted) {
        if (statusItem_)
            statusItem_->hide();
        statusItem_.reset();
        return;
    }
    if (statusItem_)
        return;
    statusItem_ = std::make_unique<QSystemTrayIcon>();
    statusItem_->setIcon(statusImage());
    statusItem_->setContextMenu(menu_.get());
    connect(statusItem_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // The context menu answers the secondary click by itself; a plain click arrives as
                // Trigger and has to open the menu by hand.
                if (reason == QSystemTrayIcon::Trigger)
                    menu_->popup(QCursor::pos());
            });
    statusItem_->show();
}

bool OVMenuBarItemController::hasStatusItem() const
{
    // The existence of statusItem_ proves nothing, as it is made even while there is no tray;
    // hence the second question to the system.
    return (notifierItem_ && notifierItem_->isRegistered()) ||
           (statusItem_ && QSystemTrayIcon::isSystemTrayAvailable());
}

void OVMenuBarItemController::hideMenuBarItem()
{
    itemShown_ = false;
    if (notifierItem_)
        notifierItem_->hide();
    // With itemShown_ now false this deletes the X11 icon. The notifier item is only hidden and is
    // used again by the next showMenuBarItem.
    updateTrayIcon();
}

// ---- building

void OVMenuBarItemController::getShouldAddTitle(bool* shouldAddTitle, bool* shouldAddSeparator,
                                                bool* shouldAddActionMenuItems) const
{
    // A list that is present but empty counts as no actions. The separator needs something on both
    // sides: a title without actions gives true, false, false. Each of the three pointers may be
    // null.
    const bool hasActions = actionMenuItemDictionaries_ && !actionMenuItemDictionaries_->isEmpty();
    if (shouldAddTitle)
        *shouldAddTitle = title_.has_value();
    if (shouldAddSeparator)
        *shouldAddSeparator = title_.has_value() && hasActions;
    if (shouldAddActionMenuItems)
        *shouldAddActionMenuItems = hasActions;
}

void OVMenuBarItemController::menuNeedsUpdate(QMenu* menu)
{
    buildMenu(menu, modifiers_());
}

void OVMenuBarItemController::buildMenu(QMenu* menu, Qt::KeyboardModifiers held)
{
    // This deletes the previous title item too. titleItem_ must not be used until it is set again
    // below, so showAlternate may only be called after that.
    menu->clear();
    bool addTitle = false, addSeparator = false, addActions = false;
    getShouldAddTitle(&addTitle, &addSeparator, &addActions);
    // Option and Command: Alt and Ctrl.
    // The first item is the title item or, with both keys held, "Quit the Reachline"; it is always
    // made (hidden when there is neither) so that the keys can switch it while the menu is open.
    titleItem_ = menu->addAction(QString());
    // The choice is made at the click, from the flag showAlternate keeps. Switching the item in an
    // open menu therefore needs no new connection.
    connect(titleItem_, &QAction::triggered, this, [this] {
        if (titleItemIsQuit_)
            quit();
        else
            performTitleAction();
    });
    showAlternate(held);
    if (addSeparator)
        menu->addSeparator();
    if (addActions) {
        for (const QVariant& element : *actionMenuItemDictionaries_) {
            if (QAction* item = menuItemWithDictionary(element)) {
                // The item was made with the controller as its parent, but QMenu::clear deletes
                // only actions the menu owns. Without this, each rebuild would leave the old items
                // behind.
                item->setParent(menu);
                menu->addAction(item);
            }
        }
    }
    for (QAction* item : menu->actions())
        item->setEnabled(validateMenuItem(item));
    emit menuRebuilt();
}

// Returns a new item that is in no menu yet, or null when there is nothing to show: the element is
// not a dictionary, which is logged, or the evaluation turns it down, which is not. An empty
// dictionary stands for a separator.
QAction* OVMenuBarItemController::menuItemWithDictionary(const QVariant& element)
{
    if (element.typeId() != QMetaType::QVariantMap) {
        // A value with no text form, such as a list, converts to the empty string; its type name
        // is logged in its place.
        orvane::log::notice(
            QStringLiteral("Found something weird where a menu item dictionary was expected: %1")
                .arg(element.toString().isEmpty() ? QString::fromLatin1(element.typeName())
                                                  : element.toString()));
        return nullptr;
    }
    const QVariantMap dictionary = element.toMap();
    if (dictionary.isEmpty()) {
        auto* separator = new QAction(this);
        separator->setSeparator(true);
        return separator;
    }
    OVActionEvaluation evaluation;
    if (!fromMenuItemDictionary(dictionary, &evaluation))
        return nullptr;
    // Reading the title is sound here because fromMenuItemDictionary returns true only when it has
    // set one.
    auto* item = new QAction(menuText(*evaluation.title), this);
    // The dictionary is stored rather than its evaluation, so a later title refresh or click
    // judges it afresh and notices an application installed or removed since.
    item->setData(dictionary);
    connect(item, &QAction::triggered, this, [this, item] { performActionMenuItemAction(item); });
    return item;
}

// Refreshes titles in place and neither adds nor removes items. The result of the evaluation is
// not needed: where it yields no title, the item keeps the text it has.
void OVMenuBarItemController::menuWillOpen(QMenu* menu)
{
    for (QAction* item : menu->actions()) {
        if (item->data().typeId() != QMetaType::QVariantMap)
            continue;
        OVActionEvaluation evaluation;
        fromMenuItemDictionary(item->data().toMap(), &evaluation);
        if (evaluation.title)
            item->setText(menuText(*evaluation.title));
    }
}

bool OVMenuBarItemController::validateMenuItem(QAction* item) const
{
    if (item->data().typeId() == QMetaType::QVariantMap)
        return validateMenuItemWithDictionary(item->data().toMap());
    // The title item and the separators carry no dictionary and are left enabled.
    return true;
}

bool OVMenuBarItemController::validateMenuItemWithDictionary(const QVariantMap& dictionary) const
{
    // The panel needs neither an address nor an application, so it settles the matter before they
    // are looked at.
    if (cs::boolValue(dictionary.value(QLatin1String(OVMenuItemActionBigText)), false))
        return true;
    // An item naming its application only by name is shown once that application is found: it can act.
    if (dictionary.contains(QLatin1String(OVMenuItemActionApplicationBundleIdentifierKey)) ||
        dictionary.contains(QLatin1String(OVMenuItemActionApplicationNameKey)))
        return true;
    // The address is judged as it will be opened: a placeholder in its host is not yet a valid host.
    std::optional<QString> address = stringValue(dictionary.value(QLatin1String(OVMenuItemActionURLKey)));
    if (address)
        address = replaceMarkupVariables(*address);
    // An item with only a title ends here with no address and is disabled: it stays in the menu as
    // a grey label.
    return URLStringIfValidURLString(address).has_value();
}

// ---- evaluation

std::optional<QString>
OVMenuBarItemController::URLStringIfValidURLString(const std::optional<QString>& string)
{
    if (!string)
        return std::nullopt;
    QByteArray escaped;
    for (const char byte : string->toUtf8()) {
        // Plain char may be signed; a byte such as 0xC3 would then be negative, and shifting it
        // would index outside kHex.
        const auto c = static_cast<unsigned char>(byte);
        if (neverEscaped(c)) {
            escaped += char(c);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            escaped += '%';
            // The high half of the byte comes first. "é" is the two bytes C3 A9 in UTF-8 and
            // becomes "%C3%A9".
            escaped += kHex[c >> 4];
            escaped += kHex[c & 0xF];
        }
    }
    // Tolerant parsing: an escaped international host name becomes its ASCII form.
    const QUrl url = QUrl::fromEncoded(escaped, QUrl::TolerantMode);
    // Files are never opened from the menu, whatever the case of the scheme.
    if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    // The encoded form is pure ASCII, so Latin-1 loses nothing. Callers turn it back with toLatin1
    // and fromEncoded, without escaping it again.
    return QString::fromLatin1(url.toEncoded());
}

QString OVMenuBarItemController::replaceMarkupVariables(const QString& string) const
{
    QString result = string;
    // The markups are replaced one after the other over the whole text, so a value that itself
    // contains a later markup has that replaced as well. A value that is not set is empty and
    // simply removes its markup.
    for (const Markup& markup : kMarkups) {
        const QString* value = nullptr;
        // A new MarkupValue needs its own case here, since the pointer is read below without a
        // test.
        switch (markup.value) {
        case MarkupValue::KeldorID:
            value = &keldorID_;
            break;
        case MarkupValue::AssetID:
            value = &assetID_;
            break;
        case MarkupValue::ClientGroup:
            value = &clientGroup_;
            break;
        case MarkupValue::Subdomain:
            value = &subdomain_;
            break;
        }
        result.replace(QLatin1String(markup.text), *value, Qt::CaseInsensitive);
    }
    return result;
}

// The name is tried only when the identifier is not found; any other error is returned as it is.
// The name "Viewer" is looked up as "Viewer.app".
int OVMenuBarItemController::findAppURLFromBundle(const QString& bundleIdentifier, const QString& name,
                                                  QString* location)
{
    int status = launch_.findApplication(bundleIdentifier, QString(), location);
    if (status == LaunchServices::kApplicationNotFound && !name.isEmpty())
        status = launch_.findApplication(QString(), name + QStringLiteral(".app"), location);
    return status;
}

// Tries the identifier itself, then the alternates of its table row in their order, and stops at
// the first success; otherwise the status of the last try is returned. Every try includes the
// name, so an application found by its name goes before an alternate identifier.
int OVMenuBarItemController::findAppURLWithAlternates(const QString& bundleIdentifier, const QString& name,
                                                      QString* location)
{
    int status = findAppURLFromBundle(bundleIdentifier, name, location);
    if (status == LaunchServices::kNoError)
        return status;
    for (const ApplicationAlternates& row : kApplicationAlternates) {
        if (bundleIdentifier != QLatin1String(row.bundleIdentifier))
            continue;
        for (const char* alternate : row.alternates) {
            status = findAppURLFromBundle(QLatin1String(alternate), name, location);
            if (status == LaunchServices::kNoError)
                return status;
        }
    }
    return status;
}

QString OVMenuBarItemController::applicationNameWithBundleIdentifier(const QString& bundleIdentifier)
{
    QString location;
    if (launch_.findApplication(bundleIdentifier, QString(), &location) == LaunchServices::kNoError) {
        if (!location.isEmpty())
            return launch_.displayName(location);
        orvane::log::notice(
            QStringLiteral("LSFindApplicationForInfo (looking for %1) reported success, but did not "
                           "return a URL for the application's location.")
                .arg(bundleIdentifier));
    }
    // The last part of the identifier serves as the name when no application is found:
    // "org.example.Viewer" gives "Viewer", and an identifier without dots is returned whole.
    return bundleIdentifier.section(QLatin1Char('.'), -1);
}

// Works out what an item says and does, falling back to its alternative when the main action is
// impossible. The result tells whether the item belongs in the menu. The evaluation is filled in
// either way, and menuWillOpen and performActionMenuItemAction use it without asking for the
// result.
bool OVMenuBarItemController::fromMenuItemDictionary(const QVariantMap& dictionary, OVActionEvaluation* out)
{
    const auto text = [&](const char* key) { return stringValue(dictionary.value(QLatin1String(key))); };

    // 1. The address.
    std::optional<QString> urlText = text(OVMenuItemActionURLKey);
    if (urlText)
        urlText = replaceMarkupVariables(*urlText);
    const std::optional<QString> u = URLStringIfValidURLString(urlText);
    const std::optional<QUrl> url = u ? std::optional<QUrl>(QUrl::fromEncoded(u->toLatin1())) : std::nullopt;
    // True as well when the key holds something other than a string. Such an item is refused at
    // the end instead of being shown without its address; only a missing application can still
    // bring in the alternative.
    const bool urlGivenButInvalid = dictionary.contains(QLatin1String(OVMenuItemActionURLKey)) && !u;

    // 2. The application.
    const QString b = text(OVMenuItemActionApplicationBundleIdentifierKey).value_or(QString());
    QString n = text(OVMenuItemActionApplicationNameKey).value_or(QString());
    // An identifier given alone gets a name here, which the generated titles show and the search
    // by name uses.
    if (!b.isEmpty() && n.isEmpty())
        n = applicationNameWithBundleIdentifier(b);
    const bool applicationWanted = !b.isEmpty() || !n.isEmpty();

    // 3. The alternative.
    const std::optional<QString> t2 = text(OVMenuItemActionAlternateTitleKey);
    std::optional<QString> alternateText = text(OVMenuItemActionAlternateURLKey);
    if (alternateText)
        alternateText = replaceMarkupVariables(*alternateText);
    const std::optional<QString> u2 = URLStringIfValidURLString(alternateText);

    // 4. The panel.
    out->bigTextDisplay = text(OVMenuItemActionBigTextDisplayText).value_or(QString());
    // Filled in before the choice below, so the panel is kept even when the alternative replaces
    // the main action.
    out->bigTextToShow = cs::boolValue(dictionary.value(QLatin1String(OVMenuItemActionBigText)), false);
    out->dialerToShow = cs::boolValue(dictionary.value(QLatin1String(OVMenuItemActionDialer)), false);

    // 5. and 6.
    QString location;
    const bool found = applicationWanted &&
                       findAppURLWithAlternates(b, n, &location) == LaunchServices::kNoError &&
                       !location.isEmpty();
    bool openable = false;
    // With both given, the application found must accept the address; an address alone needs a
    // default application. An installed application that refuses the address leaves openable false
    // although found is true, and that leads to the alternative. With no valid address openable
    // stays false and found alone decides.
    if (url && applicationWanted)
        openable = found && launch_.applicationCanOpen(location, *url);
    else if (url)
        openable = launch_.hasDefaultApplication(*url);

    // 7. The main action is impossible: the alternative.
    if ((url && !openable) || (applicationWanted && !found)) {
        // The alternative's own title goes before one made from its address. A title without a
        // valid alternative address is still set, but the result is then false and the item is not
        // added.
        if (t2)
            out->title = replaceMarkupVariables(*t2);
        else if (u2)
            out->title = tr("Open %1").arg(*u2);
        else
            out->title.reset();
        out->url = u2 ? std::optional<QUrl>(QUrl::fromEncoded(u2->toLatin1())) : std::nullopt;
        // Cleared so that a click opens the alternative address by itself and does not search for
        // the unusable application again.
        out->application.clear();
        out->applicationName.clear();
        return out->title.has_value() && u2.has_value();
    }

    // 8. The main action.
    if (const std::optional<QString> title = text(OVMenuItemTitleKey))
        out->title = replaceMarkupVariables(*title);
    else if (openable && found)
        out->title = tr("Open %1 in %2").arg(*u, n);
    else if (openable)
        out->title = tr("Open %1").arg(*u);
    else if (!n.isEmpty() && found)
        out->title = tr("Open %1").arg(n);
    else
        out->title.reset();
    // Past the test above, the address is either absent or openable, and the application either
    // not wanted or found.
    out->url = url;
    out->application = b;
    out->applicationName = n;
    return out->title.has_value() && !urlGivenButInvalid;
}

// ---- actions

void OVMenuBarItemController::performTitleAction()
{
    // The whole set of keys is compared: Alt alone or Ctrl alone picks the machine record address,
    // while Alt with Shift counts as a plain click. Alt with Ctrl is the combination of the quit
    // item.
    const Qt::KeyboardModifiers held = modifiers_() & Qt::KeyboardModifierMask;
    std::optional<QString> address;
    if (held == Qt::AltModifier || held == Qt::ControlModifier)
        address = showMachineRecordURLString_;
    else
        address = URLStringIfValidURLString(titleItemURLString_);
    if (!address)
        return;
    // The machine record address is joined from settings texts without escaping, so it is parsed
    // strictly; if the parser turns it away, nothing is opened.
    const QUrl url = QUrl::fromEncoded(address->toLatin1(), QUrl::StrictMode);
    if (url.isValid())
        launch_.open(url, QString(), nullptr);
}

void OVMenuBarItemController::performActionMenuItemAction(QAction* sender)
{
    Q_ASSERT_X(sender && sender->data().typeId() == QMetaType::QVariantMap, "performActionMenuItemAction:",
               "called by a sender with no represented object, so there is no action to perform");
    // Q_ASSERT_X expands to nothing in release builds, where this test does the work.
    if (!sender || sender->data().typeId() != QMetaType::QVariantMap)
        return;
    OVActionEvaluation evaluation;
    fromMenuItemDictionary(sender->data().toMap(), &evaluation);

    QString location;
    int error = LaunchServices::kNoError;
    QString description;
    if (!evaluation.application.isEmpty() || !evaluation.applicationName.isEmpty()) {
        error = findAppURLWithAlternates(evaluation.application, evaluation.applicationName, &location);
        if (error != LaunchServices::kNoError) {
            description = QStringLiteral("application not found");
            location.clear();
        }
    }
    // An address is opened even when the application lookup has just failed, then without a
    // location. A successful open does not reset the error, so the failed lookup is still
    // reported; a failed open replaces it with its own status.
    if (!location.isEmpty() || evaluation.url) {
        const int status = launch_.open(evaluation.url.value_or(QUrl()), location, &description);
        if (status != LaunchServices::kNoError)
            error = status;
    }
    if (evaluation.bigTextToShow) {
        // Retires a panel still on screen; with none, the call returns at once. Assigning over the
        // pointer alone would delete the old window immediately, possibly while it is handling an
        // event.
        bigTextWindowDismissed(bigTextWindow_.get());
        bigTextWindow_ =
            std::make_unique<OVBigTextWindow>(evaluation.bigTextDisplay, evaluation.dialerToShow);
        bigTextWindow_->setDelegate(this);
        connect(bigTextWindow_->view(), &OVBigTextView::dialRequested, this,
                [this](const QString& address) { launch_.open(QUrl(address), QString(), nullptr); });
        bigTextWindow_->show();
        bigTextWindow_->raise();
        bigTextWindow_->activateWindow();
    }
    // The panel is already up at this point. A failed open does not hold it back, and the alert
    // below blocks until it is answered.
    if (error == LaunchServices::kNoError)
        return;
    presentOpenError(evaluation.url, location, error, description);
}

void OVMenuBarItemController::presentOpenError(const std::optional<QUrl>& url, const QString& location,
                                               int error, const QString& description)
{
    const QString urlText = url ? QString::fromLatin1(url->toEncoded()) : QString();
    const bool hasURL = url.has_value();
    const bool hasApplication = !location.isEmpty();
    // Either part may be empty; trimming then drops the space that the join leaves at that end.
    orvane::log::warning(QStringLiteral("Couldn't open %1: %2: %3")
                             .arg(QStringList{urlText, location}.join(QLatin1Char(' ')).trimmed(),
                                  QString::number(error), description));
    QString message, informative;
    if (hasURL && hasApplication) {
        message = tr("Couldn't open that with that.");
        // Both texts go in with one arg call, which fills the places in a single pass. With
        // chained calls, a "%2" within the address, as in the escape "%2F", would be taken for the
        // second place.
        informative =
            tr("The Reachline encountered an error when trying to open:\n\n\t%1\n\nwith the application "
               "located at:\n\n\t%2")
                .arg(urlText, location);
    } else if (hasURL || hasApplication) {
        message = tr("Couldn't open that.");
        informative =
            hasURL ? tr("The Reachline encountered an error when trying to open:\n\n\t%1").arg(urlText)
                   : tr("The Reachline encountered an error when trying to open the application located "
                        "at:\n\n\t%1")
                         .arg(location);
    }
    if (!informative.isEmpty())
        informative +=
            tr("\n\nPlease tell your administrator.\nPlease also tell them that it failed because of the "
               "following error:\n\n\t%1: %2\n")
                .arg(error)
                .arg(description);
    // The alert stands first in the condition, so it is shown in every case; its answer counts
    // only when there is a location to reveal.
    if (alert_(message, informative) && hasApplication)
        launch_.reveal(location);
}

void OVMenuBarItemController::quit()
{
    // The session's path unit and service are stopped first, so they do not start the menu again.
    orvane::platform::ProcessRunner runner;
    // With --no-block, systemctl queues the stop and returns, so the menu does not wait for the
    // units to end.
    runner.run(orvane::platform::systemctlPath(),
               {QStringLiteral("--user"), QStringLiteral("stop"), QStringLiteral("--no-block"),
                QString::fromLatin1(orvane::platform::kReachlineUserPath),
                QString::fromLatin1(orvane::platform::kReachlineUserService)});
    // The result of the command is not looked at: the menu quits even where the units could not be
    // stopped.
    quitter_();
}

// Ends the program when the settings want an icon but no tray holds one. With the icon switched
// off by the settings, the lack of one is expected and the program goes on.
void OVMenuBarItemController::sessionDidBecomeActive()
{
    if (statusItemShouldBeVisible_ && !hasStatusItem())
        quitter_();
}

void OVMenuBarItemController::bigTextWindowDismissed(OVBigTextWindow* window)
{
    // Only the panel on screen is dismissed: a panel already replaced may still report a click or a
    // focus change of its own, and must not take its successor with it.
    if (!bigTextWindow_ || window != bigTextWindow_.get())
        return;
    // This makes the window forget its delegate, so it cannot call back in the time before its
    // deletion.
    bigTextWindow_->orderOut();
    // The window may be the sender of the event being handled: delete it later.
    bigTextWindow_.release()->deleteLater();
}

bool OVMenuBarItemController::eventFilter(QObject* watched, QEvent* event)
{
    // Alt and Ctrl pressed or released while the menu is open switch the title item and its alternate
    // ("Quit the Reachline"), as Option does on the system the menu was designed for; a menu would
    // otherwise close on Alt.
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return QObject::eventFilter(watched, event);
    // The filter on the application sees the events of all its objects, so the second half admits
    // only those sent to a widget or window while this menu is the open popup.
    const bool ours = watched == menu_.get() || (QApplication::activePopupWidget() == menu_.get() &&
                                                 (watched->isWidgetType() || watched->isWindowType()));
    if (ours) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Only these modifier keys are taken; arrows, Enter and the rest go on to the menu.
        if (key->key() == Qt::Key_Alt || key->key() == Qt::Key_Control || key->key() == Qt::Key_Meta ||
            key->key() == Qt::Key_AltGr) {
            Qt::KeyboardModifiers held = key->modifiers();
            // Some platforms report a modifier key's own event with the state from before it.
            const Qt::KeyboardModifier own = key->key() == Qt::Key_Control ? Qt::ControlModifier
                                             : key->key() == Qt::Key_Meta  ? Qt::MetaModifier
                                                                           : Qt::AltModifier;
            // Pressing Ctrl with Alt down may be reported as Alt alone; adding the key's own flag
            // gives both, and the quit item appears. Releasing Ctrl may be reported as both;
            // removing the flag leaves Alt, and the title returns.
            if (event->type() == QEvent::KeyPress)
                held |= own;
            else
                held &= ~own;
            // Switched in place: rebuilding an open menu would close it.
            showAlternate(held);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void OVMenuBarItemController::showAlternate(Qt::KeyboardModifiers held)
{
    // Option and Command: Alt and Ctrl.
    const Qt::KeyboardModifiers both = Qt::AltModifier | Qt::ControlModifier;
    // Both keys must be down, while others are ignored: Shift with Alt and Ctrl still gives the
    // quit item. The flag is recorded even when there is no item yet.
    titleItemIsQuit_ = (held & both) == both;
    if (!titleItem_)
        return;
    if (titleItemIsQuit_)
        titleItem_->setText(tr("Quit the Reachline"));
    else if (title_)
        titleItem_->setText(menuText(*title_));
    // With no title and the keys released, the item keeps its last text but is hidden.
    titleItem_->setVisible(titleItemIsQuit_ || title_.has_value());
}
