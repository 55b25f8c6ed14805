#include "OVMenuBarItemController.h"

#include "ChildProcess.h"
#include "LaunchServices.h"
#include "Log.h"
#include "MenuConstants.h"
#include "Paths.h"
#include "PreferenceStore.h"
#include "ServiceControl.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSystemTrayIcon>

using orvane::platform::LaunchServices;

// The image resource lives in a static library: it must be registered by hand.
static void initReachlineResources()
{
    Q_INIT_RESOURCE(reachline);
}

namespace {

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

bool neverEscaped(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    static constexpr char kKept[] = "-_.!~/:@,#=?&";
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
    const QString installed = orvane::paths::reachlineIconFile();
    menuBarItemImage_ =
        QFileInfo::exists(installed) ? QIcon(installed) : QIcon(QStringLiteral(":/Reachline.svg"));
    if (menuBarItemImage_.isNull())
        menuBarItemImage_ = QIcon(QStringLiteral(":/Reachline.svg"));
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        menuNeedsUpdate(menu_.get());
        menuWillOpen(menu_.get());
    });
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
    const PreferenceStore preferences(QString::fromLatin1(kReachlinePreferenceDomain));
    const QVariant service = preferences.objectForKey(QLatin1String(kServiceDomainKey));
    const QVariant product = preferences.objectForKey(QLatin1String(kProductDomainKey));
    serviceDomain_ =
        service.typeId() == QMetaType::QString ? service.toString() : QLatin1String(kDefaultServiceDomain);
    productDomain_ =
        product.typeId() == QMetaType::QString ? product.toString() : QLatin1String(kDefaultProductDomain);
}

OVMenuBarItemController::~OVMenuBarItemController()
{
    hideMenuBarItem();
}

QIcon OVMenuBarItemController::statusImage() const
{
    if (!statusItemShouldBeTemplate_)
        return menuBarItemImage_;
    // A template image follows the panel's colours: the image's shape in the text colour.
    QIcon monochrome;
    const QColor colour = QGuiApplication::palette().color(QPalette::WindowText);
    for (int side : {16, 22, 32}) {
        QPixmap shape = menuBarItemImage_.pixmap(side, side);
        QPixmap tinted(shape.size());
        tinted.fill(Qt::transparent);
        QPainter painter(&tinted);
        painter.drawPixmap(0, 0, shape);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), colour);
        painter.end();
        monochrome.addPixmap(tinted);
    }
    return monochrome;
}

// ---- settings

std::optional<QString>
OVMenuBarItemController::stringForShowMachineRecordURLFromMonitor(OVClientSettingsMonitor* monitor) const
{
    std::optional<QString> server =
        stringValue(monitor->settingsValueForKey(QLatin1String(OVShowMachineRecordServerAddressKey)));
    if (server && !serviceDomain_.isEmpty() &&
        (*server == serviceDomain_ || server->endsWith(QLatin1Char('.') + serviceDomain_)))
        server->replace(serviceDomain_, productDomain_);
    std::optional<QString> id =
        stringValue(monitor->settingsValueForKey(QLatin1String(OVShowMachineRecordClientIDKey)));
    if (!id)
        id = stringValue(
            monitor->settingsValueForKey(QLatin1String(OVShowMachineRecordClientIDPossibleSuccessorKey)));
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
    showMachineRecordURLString_ = stringForShowMachineRecordURLFromMonitor(monitor);
    keldorID_ = textOrEmpty(value(OVVariableReplacementKeldorIDKey));
    assetID_ = textOrEmpty(value(OVVariableReplacementAssetIDKey));
    clientGroup_ = textOrEmpty(value(OVVariableReplacementClientGroupKey));
    subdomain_ = textOrEmpty(value(OVVariableReplacementSubdomainKey));

    menuNeedsUpdate(menu_.get());

    const auto flag = [&](const char* key) {
        const QVariant v = value(key);
        return v.isValid() ? v.toBool() : true;
    };
    statusItemShouldBeTemplate_ = flag(OVMenuBarItemTemplateKey);
    statusItemShouldBeVisible_ = flag(OVMenuBarItemVisibilityKey);
    if (statusItemShouldBeVisible_)
        showMenuBarItem();
    else
        hideMenuBarItem();
}

void OVMenuBarItemController::showMenuBarItem()
{
    if (statusItem_) {
        statusItem_->setIcon(statusImage());
        return;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        orvane::log::notice(QStringLiteral("No status area on this desktop; the menu is not shown"));
        return;
    }
    statusItem_ = std::make_unique<QSystemTrayIcon>();
    statusItem_->setIcon(statusImage());
    statusItem_->setContextMenu(menu_.get());
    connect(statusItem_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    menu_->popup(QCursor::pos());
            });
    statusItem_->show();
}

void OVMenuBarItemController::hideMenuBarItem()
{
    if (statusItem_)
        statusItem_->hide();
    statusItem_.reset();
}

// ---- building

void OVMenuBarItemController::getShouldAddTitle(bool* shouldAddTitle, bool* shouldAddSeparator,
                                                bool* shouldAddActionMenuItems) const
{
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
    menu->clear();
    bool addTitle = false, addSeparator = false, addActions = false;
    getShouldAddTitle(&addTitle, &addSeparator, &addActions);
    // Option and Command: Alt and Ctrl.
    const Qt::KeyboardModifiers held = modifiers_();
    if ((held & (Qt::AltModifier | Qt::ControlModifier)) == (Qt::AltModifier | Qt::ControlModifier)) {
        QAction* quitItem = menu->addAction(tr("Quit the Reachline"));
        connect(quitItem, &QAction::triggered, this, &OVMenuBarItemController::quit);
    } else if (addTitle) {
        QAction* titleItem = menu->addAction(*title_);
        connect(titleItem, &QAction::triggered, this, &OVMenuBarItemController::performTitleAction);
    }
    if (addSeparator)
        menu->addSeparator();
    if (addActions) {
        for (const QVariant& element : *actionMenuItemDictionaries_) {
            if (QAction* item = menuItemWithDictionary(element)) {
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
    auto* item = new QAction(*evaluation.title, this);
    item->setData(dictionary);
    connect(item, &QAction::triggered, this, [this, item] { performActionMenuItemAction(item); });
    return item;
}

void OVMenuBarItemController::menuWillOpen(QMenu* menu)
{
    for (QAction* item : menu->actions()) {
        if (item->data().typeId() != QMetaType::QVariantMap)
            continue;
        OVActionEvaluation evaluation;
        fromMenuItemDictionary(item->data().toMap(), &evaluation);
        if (evaluation.title)
            item->setText(*evaluation.title);
    }
}

bool OVMenuBarItemController::validateMenuItem(QAction* item) const
{
    if (item->data().typeId() == QMetaType::QVariantMap)
        return validateMenuItemWithDictionary(item->data().toMap());
    return true;
}

bool OVMenuBarItemController::validateMenuItemWithDictionary(const QVariantMap& dictionary) const
{
    if (dictionary.value(QLatin1String(OVMenuItemActionBigText)).toBool())
        return true;
    if (dictionary.contains(QLatin1String(OVMenuItemActionApplicationBundleIdentifierKey)))
        return true;
    return URLStringIfValidURLString(stringValue(dictionary.value(QLatin1String(OVMenuItemActionURLKey))))
        .has_value();
}

// ---- evaluation

std::optional<QString>
OVMenuBarItemController::URLStringIfValidURLString(const std::optional<QString>& string)
{
    if (!string)
        return std::nullopt;
    QByteArray escaped;
    for (const char byte : string->toUtf8()) {
        const auto c = static_cast<unsigned char>(byte);
        if (neverEscaped(c)) {
            escaped += char(c);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            escaped += '%';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 0xF];
        }
    }
    // Tolerant parsing: an escaped international host name becomes its ASCII form.
    const QUrl url = QUrl::fromEncoded(escaped, QUrl::TolerantMode);
    // Files are never opened from the menu, whatever the case of the scheme.
    if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return QString::fromLatin1(url.toEncoded());
}

QString OVMenuBarItemController::replaceMarkupVariables(const QString& string) const
{
    QString result = string;
    for (const Markup& markup : kMarkups) {
        const QString* value = nullptr;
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

int OVMenuBarItemController::findAppURLFromBundle(const QString& bundleIdentifier, const QString& name,
                                                  QString* location)
{
    int status = launch_.findApplication(bundleIdentifier, QString(), location);
    if (status == LaunchServices::kApplicationNotFound && !name.isEmpty())
        status = launch_.findApplication(QString(), name + QStringLiteral(".app"), location);
    return status;
}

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
    return bundleIdentifier.section(QLatin1Char('.'), -1);
}

bool OVMenuBarItemController::fromMenuItemDictionary(const QVariantMap& dictionary, OVActionEvaluation* out)
{
    const auto text = [&](const char* key) { return stringValue(dictionary.value(QLatin1String(key))); };

    // 1. The address.
    std::optional<QString> urlText = text(OVMenuItemActionURLKey);
    if (urlText)
        urlText = replaceMarkupVariables(*urlText);
    const std::optional<QString> u = URLStringIfValidURLString(urlText);
    const std::optional<QUrl> url = u ? std::optional<QUrl>(QUrl::fromEncoded(u->toLatin1())) : std::nullopt;
    const bool urlGivenButInvalid = dictionary.contains(QLatin1String(OVMenuItemActionURLKey)) && !u;

    // 2. The application.
    const QString b = text(OVMenuItemActionApplicationBundleIdentifierKey).value_or(QString());
    QString n = text(OVMenuItemActionApplicationNameKey).value_or(QString());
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
    out->bigTextToShow = dictionary.value(QLatin1String(OVMenuItemActionBigText)).toBool();
    out->dialerToShow = dictionary.value(QLatin1String(OVMenuItemActionDialer)).toBool();

    // 5. and 6.
    QString location;
    const bool found = applicationWanted &&
                       findAppURLWithAlternates(b, n, &location) == LaunchServices::kNoError &&
                       !location.isEmpty();
    bool openable = false;
    if (url && applicationWanted)
        openable = found && launch_.applicationCanOpen(location, *url);
    else if (url)
        openable = launch_.hasDefaultApplication(*url);

    // 7. The main action is impossible: the alternative.
    if ((url && !openable) || (applicationWanted && !found)) {
        if (t2)
            out->title = replaceMarkupVariables(*t2);
        else if (u2)
            out->title = tr("Open %1").arg(*u2);
        else
            out->title.reset();
        out->url = u2 ? std::optional<QUrl>(QUrl::fromEncoded(u2->toLatin1())) : std::nullopt;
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
    out->url = url;
    out->application = b;
    out->applicationName = n;
    return out->title.has_value() && !urlGivenButInvalid;
}

// ---- actions

void OVMenuBarItemController::performTitleAction()
{
    const Qt::KeyboardModifiers held = modifiers_() & Qt::KeyboardModifierMask;
    std::optional<QString> address;
    if (held == Qt::AltModifier || held == Qt::ControlModifier)
        address = showMachineRecordURLString_;
    else
        address = URLStringIfValidURLString(titleItemURLString_);
    if (!address)
        return;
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
    if (!location.isEmpty() || evaluation.url) {
        const int status = launch_.open(evaluation.url.value_or(QUrl()), location, &description);
        if (status != LaunchServices::kNoError)
            error = status;
    }
    if (evaluation.bigTextToShow) {
        bigTextWindowDismissed();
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

    const QString urlText = evaluation.url ? QString::fromLatin1(evaluation.url->toEncoded()) : QString();
    const bool hasURL = evaluation.url.has_value();
    const bool hasApplication = !location.isEmpty();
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
    if (alert_(message, informative) && hasApplication)
        launch_.reveal(location);
}

void OVMenuBarItemController::quit()
{
    // The session's path unit and service are stopped first, so they do not start the menu again.
    orvane::platform::ProcessRunner runner;
    runner.run(orvane::platform::systemctlPath(),
               {QStringLiteral("--user"), QStringLiteral("stop"), QStringLiteral("--no-block"),
                QString::fromLatin1(orvane::platform::kReachlineUserPath),
                QString::fromLatin1(orvane::platform::kReachlineUserService)});
    quitter_();
}

void OVMenuBarItemController::sessionDidBecomeActive()
{
    if (statusItemShouldBeVisible_ && !statusItem_)
        quitter_();
}

void OVMenuBarItemController::bigTextWindowDismissed()
{
    if (!bigTextWindow_)
        return;
    bigTextWindow_->hide();
    // The window may be the sender of the event being handled: delete it later.
    bigTextWindow_.release()->deleteLater();
}
