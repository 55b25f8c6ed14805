#include "OVMenuBarItemController.h"

#include "BoolValue.h"
#include "ChildProcess.h"
#include "ClientSettings.h"
#include "LaunchServices.h"
#include "Log.h"
#include "MenuConstants.h"
#include "MenuTitles.h"
#include "MenuValues.h"
#include "RecordPage.h"
#include "ServiceControl.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>

using orvane::menu::menuText;
using orvane::menu::shortenedTitle;
using orvane::menu::stringValue;
using orvane::platform::LaunchServices;

namespace {

// Placeholder values must be texts; anything else stands as the empty text.
QString textOrEmpty(const QVariant& value)
{
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

namespace cs = orvane::clientsettings;

// What an item was found to open when the menu was built or opened, kept on the item: the alert for
// an item whose application went away before the click names what it was.
constexpr const char* kEvaluatedURLProperty = "evaluatedURL";
constexpr const char* kEvaluatedLocationProperty = "evaluatedLocation";

void rememberEvaluation(QAction* item, const OVActionEvaluation& evaluation)
{
    item->setProperty(kEvaluatedURLProperty, evaluation.url ? QVariant(*evaluation.url) : QVariant());
    item->setProperty(kEvaluatedLocationProperty, evaluation.applicationLocation);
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

} // namespace

OVMenuBarItemController::OVMenuBarItemController(LaunchServices& launchServices, QObject* parent)
    : QObject(parent), launch_(launchServices), evaluator_(launchServices), menu_(std::make_unique<QMenu>())
{
    statusItem_ = std::make_unique<OVStatusItem>(menu_.get());
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        menuNeedsUpdate(menu_.get());
        menuWillOpen(menu_.get());
    });
    menu_->installEventFilter(this);
    // Key events of an open menu reach its window before the menu itself: they are watched for the
    // whole application while the menu is the open popup.
    qApp->installEventFilter(this);
    auto* style = new AltKeepsMenuOpenStyle;
    style->setParent(this);
    menu_->setStyle(style);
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
        orvane::log::warning(QStringLiteral("%1 holds %2 items; the %3 after the first %4 are ignored")
                                 .arg(QLatin1String(OVMenuBarItemContentsKey))
                                 .arg(actionMenuItemDictionaries_->size())
                                 .arg(actionMenuItemDictionaries_->size() - kMaxActionItems)
                                 .arg(kMaxActionItems));
        actionMenuItemDictionaries_->resize(kMaxActionItems);
    }
    showMachineRecordURLString_ = stringForShowMachineRecordURLFromMonitor(monitor);
    evaluator_.setMarkupValues({textOrEmpty(value(OVVariableReplacementKeldorIDKey)),
                                textOrEmpty(value(OVVariableReplacementAssetIDKey)),
                                textOrEmpty(value(OVVariableReplacementClientGroupKey)),
                                textOrEmpty(value(OVVariableReplacementSubdomainKey))});

    menuNeedsUpdate(menu_.get());

    statusItemShouldBeTemplate_ = orvane::boolValue(value(OVMenuBarItemTemplateKey), true);
    statusItemShouldBeVisible_ = orvane::boolValue(value(OVMenuBarItemVisibilityKey), true);
    if (statusItemShouldBeVisible_)
        showMenuBarItem();
    else
        hideMenuBarItem();
}

void OVMenuBarItemController::showMenuBarItem()
{
    statusItem_->show(shortenedTitle(title_.value_or(QStringLiteral("Reachline"))),
                      statusItemShouldBeTemplate_);
}

bool OVMenuBarItemController::hasStatusItem() const
{
    return statusItem_->isInTray();
}

void OVMenuBarItemController::hideMenuBarItem()
{
    statusItem_->hide();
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

QAction* OVMenuBarItemController::menuItemWithDictionary(const QVariant& element)
{
    if (element.typeId() != QMetaType::QVariantMap) {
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
    auto* item = new QAction(menuText(*evaluation.title), this);
    item->setData(dictionary);
    rememberEvaluation(item, evaluation);
    connect(item, &QAction::triggered, this, [this, item] { performActionMenuItemAction(item); });
    return item;
}

void OVMenuBarItemController::menuWillOpen(QMenu* menu)
{
    for (QAction* item : menu->actions()) {
        if (item->data().typeId() != QMetaType::QVariantMap)
            continue;
        OVActionEvaluation evaluation;
        if (fromMenuItemDictionary(item->data().toMap(), &evaluation))
            rememberEvaluation(item, evaluation);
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
    if (!sender || sender->data().typeId() != QMetaType::QVariantMap)
        return;
    OVActionEvaluation evaluation;
    if (!fromMenuItemDictionary(sender->data().toMap(), &evaluation)) {
        // The item could act when the menu showed it; what it needs went away since (an application
        // removed, no program left for its address). Said, as any other failure to open.
        const QVariant url = sender->property(kEvaluatedURLProperty);
        QString location = sender->property(kEvaluatedLocationProperty).toString();
        if (location.isEmpty()) {
            const QVariantMap dictionary = sender->data().toMap();
            location = dictionary
                           .value(QLatin1String(OVMenuItemActionApplicationBundleIdentifierKey),
                                  dictionary.value(QLatin1String(OVMenuItemActionApplicationNameKey)))
                           .toString();
        }
        presentOpenError(url.isValid() ? std::optional<QUrl>(url.toUrl()) : std::nullopt, location,
                         LaunchServices::kApplicationNotFound, QStringLiteral("application not found"));
        return;
    }

    // The application was found by the evaluation just made.
    const QString location = evaluation.applicationLocation;
    int error = LaunchServices::kNoError;
    QString description;
    if (!location.isEmpty() || evaluation.url) {
        const int status = launch_.open(evaluation.url.value_or(QUrl()), location, &description);
        if (status != LaunchServices::kNoError)
            error = status;
    }
    if (evaluation.bigTextToShow) {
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
    orvane::log::warning(QStringLiteral("Couldn't open %1: %2: %3")
                             .arg(QStringList{urlText, location}.join(QLatin1Char(' ')).trimmed(),
                                  QString::number(error), description));
    QString message, informative;
    if (hasURL && hasApplication) {
        message = tr("Couldn't open that with that.");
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
    if (!message.isEmpty())
        orvane::log::notice(QStringLiteral("Alert: %1").arg(message));
    if (alert_(message, informative) && hasApplication)
        launch_.reveal(location);
}

void OVMenuBarItemController::quit()
{
    // The session's path unit and service are stopped first, so they do not start the menu again.
    orvane::platform::ProcessRunner runner;
    const orvane::platform::EnvironmentProgram systemctl = orvane::platform::systemctlProgram();
    runner.run(systemctl.program,
               {QStringLiteral("--user"), QStringLiteral("stop"), QStringLiteral("--no-block"),
                QString::fromLatin1(orvane::platform::kReachlineUserPath),
                QString::fromLatin1(orvane::platform::kReachlineUserService)});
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
