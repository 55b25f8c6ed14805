// The preferences window: its header from the client settings, its tabs, its two error states and
// the watches on the install root and the settings file.
#include "OrvanePref.h"

#include "ClientSettings.h"
#include "ConfigurationTabViewController.h"
#include "DirectoryEventStream.h"
#include "Log.h"
#include "MyTabViewController.h"
#include "OptionsTabViewController.h"
#include "PaneAlerts.h"
#include "PaneChangeDispatcher.h"
#include "Paths.h"
#include "PlistFile.h"
#include "PluginsTabViewController.h"
#include "PropertyList.h"
#include "RecordPage.h"
#include "SystemPaths.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace cs = orvane::clientsettings;
namespace paths = orvane::paths;

namespace {

constexpr int kHeaderHeight = 64;

// A value of another type gives an empty string and is not converted, so a number stored as the
// support address counts as no address.
QString stringValue(const QVariant& value)
{
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// A tab's page that scrolls when the window is smaller than the page; the keyboard goes straight to
// the page's controls.
QWidget* scrollable(QWidget* page)
{
    auto* area = new QScrollArea;
    area->setWidget(page);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus);
    // The tab's own background shows through, as without the scroll area.
    area->viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    return area;
}

QFont headerFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(14 * 4 / 3); // 14 points at the 96 dpi of the layout
    font.setPointSizeF(14);
    return font;
}

} // namespace

OrvanePref::OrvanePref(Environment environment, QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)), executor_(std::move(environment_.executor)),
      alerts_(std::move(environment_.alerts))
{
    if (!alerts_)
        alerts_ = std::make_unique<MessageBoxAlertPresenter>();
    if (!environment_.modifiers)
        environment_.modifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };
    if (!environment_.openUrl)
        environment_.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (!environment_.relaunch) {
        environment_.relaunch = [] {
            // The new instance asks this one to quit (one instance per user).
            QProcess::startDetached(QCoreApplication::applicationFilePath(),
                                    QCoreApplication::arguments().mid(1));
        };
    }

    setWindowTitle(QString::fromLatin1(orvane::panealerts::kBundleName));
    keldor_ = std::make_unique<KDDefaultsController>(paths::clientSettingsFile());
    keldorBackup_ = std::make_unique<KDDefaultsController>(paths::clientSettingsBackupFile());

    auto* layout = new QVBoxLayout(this);
    header_ = new QWidget(this);
    header_->setFixedHeight(kHeaderHeight);
    keldorIconButton_ = new QToolButton(header_);
    keldorIconButton_->setObjectName(QStringLiteral("keldorIconButton"));
    keldorIconButton_->setAutoRaise(true);
    // A modifier click is its only use: it never takes the focus (and its frame) from a field.
    keldorIconButton_->setFocusPolicy(Qt::NoFocus);
    // Drawn at the size it is shown: a style's stock icon comes at 16 pixels and stays that small.
    keldorIconButton_->setIcon(QIcon(orvane::panealerts::paneIcon(40)));
    keldorIconButton_->setIconSize(QSize(40, 40));
    setWindowIcon(QIcon(orvane::panealerts::paneIcon(48)));
    keldorIconButton_->setGeometry(8, 8, 48, 48);
    keldorIconButton_->setAccessibleName(QString::fromLatin1(orvane::panealerts::kBundleName));
    greetingButton_ = new QPushButton(header_);
    greetingButton_->setObjectName(QStringLiteral("greetingButton"));
    greetingButton_->setFlat(true);
    greetingButton_->setFocusPolicy(Qt::NoFocus);
    greetingButton_->setFont(headerFont());
    greetingButton_->setText(QStringLiteral("For help, contact"));
    greetingButton_->setStyleSheet(
        QStringLiteral("QPushButton { border: none; text-align: left; padding: 0; }"));
    greetingButton_->setGeometry(200, 10, 120, 22);
    urlButton_ = new QPushButton(header_);
    urlButton_->setObjectName(QStringLiteral("urlButton"));
    urlButton_->setFlat(true);
    urlButton_->setCursor(Qt::PointingHandCursor);
    QFont linkFont = headerFont();
    linkFont.setUnderline(true);
    urlButton_->setFont(linkFont);
    // The link takes the keyboard focus like any button, and shows it.
    urlButton_->setStyleSheet(QStringLiteral(
        "QPushButton { border: 1px solid transparent; text-align: left; padding: 0; color: blue; }"
        "QPushButton:focus { border: 1px dotted palette(highlight); }"));
    urlButton_->setGeometry(322, 10, 120, 22);
    clientVersionButton_ = new QPushButton(header_);
    clientVersionButton_->setObjectName(QStringLiteral("clientVersionButton"));
    clientVersionButton_->setFlat(true);
    clientVersionButton_->setFocusPolicy(Qt::NoFocus);
    clientVersionButton_->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0; color: gray; }"));
    layout->addWidget(header_);

    tabView_ = new QTabWidget(this);
    tabView_->setObjectName(QStringLiteral("tabView"));
    configurationTab_ = new ConfigurationTabViewController(this);
    optionsTab_ = new OptionsTabViewController(this);
    pluginsTab_ = new PluginsTabViewController(this);
    tabView_->addTab(scrollable(configurationTab_), tr("Configuration"));
    tabView_->addTab(scrollable(optionsTab_), tr("Options"));
    tabView_->addTab(pluginsTab_, tr("Plug-ins"));
    layout->addWidget(tabView_, 1);
    tabViewController_ = new MyTabViewController(
        tabView_, *alerts_, [] { return QFileInfo(paths::installRoot()).isDir(); }, this);

    auto* lockRow = new QHBoxLayout;
    lockButton_ = new QToolButton(this);
    lockButton_->setObjectName(QStringLiteral("lockButton"));
    lockButton_->setAutoRaise(true);
    lockButton_->setIconSize(QSize(24, 24));
    lockButton_->setAccessibleName(tr("Lock"));
    lockLabel_ = new QLabel(this);
    lockRow->addWidget(lockButton_);
    lockRow->addWidget(lockLabel_, 1);
    layout->addLayout(lockRow);
    connect(lockButton_, &QToolButton::clicked, this, &OrvanePref::toggleLock);
    connect(urlButton_, &QPushButton::clicked, this, &OrvanePref::urlButtonAction);
    connect(keldorIconButton_, &QToolButton::clicked, this, &OrvanePref::keldorIconButtonAction);

    settingsLockTimer_ = new QTimer(this);
    settingsLockTimer_->setSingleShot(true);
    settingsLockTimer_->setInterval(environment_.settingsLockDelayMs);
    connect(settingsLockTimer_, &QTimer::timeout, this, [this] {
        if (!uninstalled_) // already locked, with its own alert
            setUnlocked(false);
    });

    if (executor_) {
        connect(executor_.get(), &PrivilegedExecutor::ready, this, &OrvanePref::executorReady);
        connect(executor_.get(), &PrivilegedExecutor::startFailed, this, &OrvanePref::executorStartFailed);
        connect(executor_.get(), &PrivilegedExecutor::helperEnded, this, &OrvanePref::executorEnded);
    }
    // The window fits its screen (a small one, or text scaled up): the lock stays in view and the
    // tabs scroll instead.
    QSize size(720, 590);
    if (const QScreen* shownOn = screen())
        size = size.boundedTo(shownOn->availableGeometry().size());
    resize(size);
    updateLockView();
}

// Callbacks are cut off before the members go: the stream's callback captures this window, and the
// watchers hold it as their delegate. The helper is stopped last, so it does not outlive the
// window.
OrvanePref::~OrvanePref()
{
    eventsStream_.reset();
    for (auto* watcher : {&watcherClientSettings_, &watcherClientLaunchDaemon_}) {
        if (*watcher) {
            (*watcher)->setDelegate(nullptr);
            (*watcher)->endWatching();
        }
    }
    if (executor_)
        executor_->stop();
}

QStringList OrvanePref::watchedDirectories()
{
    return PaneChangeDispatcher::watchedDirectories();
}

void OrvanePref::awakeFromNib()
{
    changes_.reset();
    keldor_->setDelegate(this);
    adoptStore(keldor_.get());

    const QString root = paths::installRoot();
    if (!QFileInfo(root).isDir()) {
        uninstalled_ = true;
        return;
    }
    if (!watcherClientLaunchDaemon_) {
        watcherClientLaunchDaemon_ = OVFileWatcher::initWithPath(root, false, this);
        if (watcherClientLaunchDaemon_)
            uninstalled_ = false;
    }
    const QString settings = paths::clientSettingsFile();
    if (!watcherClientSettings_) {
        if (!QFileInfo::exists(settings)) {
            clientSettingsReadError_ = true;
            return;
        }
        watcherClientSettings_ = OVFileWatcher::initWithPath(settings, false, this);
        if (!watcherClientSettings_) {
            clientSettingsReadError_ = true;
            return;
        }
        clientSettingsReadError_ = false;
        refresh();
    } else if (QFileInfo::exists(settings)) {
        refresh();
    } else {
        clientSettingsReadError_ = true;
    }
}

void OrvanePref::mainViewDidLoad()
{
    const QString root = paths::installRoot();
    if (!QFileInfo(root).isDir()) {
        orvane::log::warning(QStringLiteral("Could not open %1").arg(root));
        alerts_->show(orvane::panealerts::partialUninstall(), this, {});
    }
    eventsStream_ = std::make_unique<DirectoryEventStream>(
        watchedDirectories(), environment_.coalescingDelayMs,
        [this](const QStringList& directories) { sawChangesInDirectories(directories); },
        PaneChangeDispatcher::volumesEntry(),
        environment_.watchMountTable ? QString::fromLatin1(orvane::platform::kMountTable) : QString());
    eventsStream_->start();
    tabView_->setCurrentIndex(0);
    // The keyboard starts on the tabs, where Space or Return changes nothing, and shows it there
    // (styles draw the focus only once the keyboard has moved it).
    tabView_->tabBar()->setFocus(Qt::OtherFocusReason);
    setAttribute(Qt::WA_KeyboardFocusChange);
    updateLockView();
    refreshClientSettings();
}

// ---- refreshing

void OrvanePref::refresh()
{
    configurationTab_->refresh();
    optionsTab_->refresh();
    pluginsTab_->refreshWhenShown();
}

// Cuts the scheme and whatever stands before it, so "mailto:desk" is shown as "desk". Text without
// a known scheme is returned unchanged.
QString OrvanePref::linkTitle(const QString& address)
{
    for (const char* scheme : {"mailto:", "http://", "https://"}) {
        const int at = int(address.indexOf(QLatin1String(scheme)));
        if (at >= 0)
            return address.mid(at + int(qstrlen(scheme)));
    }
    return address;
}

// Gives a link that may be opened, or nothing. A bare name such as "helpdesk" gets http put in
// front; an empty address gives nothing.
std::optional<QUrl> OrvanePref::supportUrl(const QString& address)
{
    if (address.isEmpty())
        return std::nullopt;
    const bool hasScheme = address.contains(QLatin1String("mailto:")) ||
                           address.contains(QLatin1String("http://")) ||
                           address.contains(QLatin1String("https://"));
    const QUrl url(hasScheme ? address : QStringLiteral("http://") + address, QUrl::TolerantMode);
    // The search above finds a scheme anywhere in the text, so the parsed scheme is what decides.
    // Only mailto, http and https pass.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("mailto") && scheme != QLatin1String("http") &&
                           scheme != QLatin1String("https")))
        return std::nullopt;
    // A mailto link has no host, so only web links are required to have one.
    if (scheme != QLatin1String("mailto") && url.host().isEmpty())
        return std::nullopt;
    return url;
}

// Builds the address of this computer's page from the stored server and machine identifier. If
// either is missing or empty, or the host is not valid, there is no link.
std::optional<QUrl> OrvanePref::recordPageUrl(const QVariantMap& settings, const QString& serviceDomain,
                                              const QString& productDomain)
{
    QString server = stringValue(settings.value(QLatin1String(cs::kServerAddress)));
    const QString id = cs::machineIdentifier(settings).value_or(QString());
    if (server.isEmpty() || id.isEmpty())
        return std::nullopt;
    server = orvane::recordpage::consoleServer(server, {serviceDomain, productDomain});
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // Strict parsing refuses a value that is not a plain host name, and the check below then ends
    // without a link.
    url.setHost(server, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    // The identifier is encoded first, so it stays one path segment: "a/b" becomes
    // "/computers/a%2Fb". Strict mode takes the percent signs as they are and does not encode them
    // again.
    url.setPath(QStringLiteral("/computers/") + QString::fromLatin1(QUrl::toPercentEncoding(id)),
                QUrl::StrictMode);
    return url;
}

void OrvanePref::refreshClientSettings()
{
    keldor_->refreshValues();
    keldorBackup_->refreshValues();
    supportAddress_.clear();
    const cs::HeaderSource source = cs::headerSource(keldor_->values(), keldorBackup_->values());
    if (source == cs::HeaderSource::Main) {
        const QString greeting = stringValue(keldor_->value(QLatin1String(cs::kPrefPaneGreeting)));
        if (!greeting.isEmpty())
            greetingText_ = greeting;
        supportAddress_ = stringValue(keldor_->value(QLatin1String(cs::kSupportAddress)));
        if (supportAddress_.isEmpty()) {
            urlButton_->hide();
            greetingButton_->hide();
        } else {
            linkText_ = linkTitle(supportAddress_);
            urlButton_->show();
            greetingButton_->show();
        }
        versionNumber_ =
            QStringLiteral("Version %1").arg(keldor_->value(QLatin1String(cs::kClientVersion)).toString());
    } else if (source == cs::HeaderSource::Backup) {
        supportAddress_ = stringValue(keldorBackup_->value(QLatin1String(cs::kSupportAddress)));
        if (supportAddress_.isEmpty()) {
            urlButton_->hide();
            greetingButton_->hide();
        } else {
            linkText_ = linkTitle(supportAddress_);
        }
        versionNumber_ = QStringLiteral("Version %1")
                             .arg(keldorBackup_->value(QLatin1String(cs::kClientVersion)).toString());
    } else {
        orvane::log::notice(
            QStringLiteral("Neither the ClientSettings.plist nor the BackupClientSettings.plist exist"));
        versionNumber_ = QStringLiteral("Error");
    }
    layoutHeader();
    clientVersionButton_->setText(versionNumber_);
}

void OrvanePref::layoutHeader()
{
    // Greeting and link sit side by side, centred over the tabs, between the icon and the window's
    // edge: a long greeting is cut (the link keeps at least half the room), a long address too, each
    // whole in its tool tip.
    const QFontMetrics greetingMetrics(greetingButton_->font());
    const QFontMetrics linkMetrics(urlButton_->font());
    const QMargins margins = layout()->contentsMargins();
    const int left = keldorIconButton_->geometry().right() + 8;
    const int right = width() - margins.left() - margins.right() - 8;
    const int room = std::max(0, right - left - 2);
    const int fullGreeting = 5 + greetingMetrics.horizontalAdvance(greetingText_);
    const int fullLink = 5 + linkMetrics.horizontalAdvance(linkText_);
    const int linkWidth = std::min(fullLink, std::max(room / 2, room - fullGreeting));
    const int greetingWidth = std::min(fullGreeting, room - linkWidth);
    const auto show = [](QPushButton* button, const QFontMetrics& metrics, const QString& text, int width,
                         int full) {
        const QString shown = width >= full ? text : metrics.elidedText(text, Qt::ElideRight, width - 5);
        button->setText(shown);
        button->setToolTip(shown == text ? QString() : text);
    };
    show(greetingButton_, greetingMetrics, greetingText_, greetingWidth, fullGreeting);
    show(urlButton_, linkMetrics, linkText_, linkWidth, fullLink);

    const QRect tabs = tabView_->geometry();
    const int centre = int(tabs.x() + 0.5 * (tabs.width() > 0 ? tabs.width() : width()));
    const int together = greetingWidth + linkWidth + 2;
    const int x = std::clamp(centre - together / 2, left, std::max(left, right - together));
    QRect greeting = greetingButton_->geometry();
    greeting.setX(x);
    greeting.setWidth(greetingWidth);
    greetingButton_->setGeometry(greeting);
    QRect link = urlButton_->geometry();
    link.moveLeft(greeting.x() + greetingWidth + 2);
    link.setWidth(linkWidth);
    urlButton_->setGeometry(link);
    const int versionWidth =
        QFontMetrics(clientVersionButton_->font()).horizontalAdvance(versionNumber_) + 10;
    clientVersionButton_->setGeometry(centre - versionWidth / 2, 36, versionWidth, 20);
}

void OrvanePref::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutHeader();
}

void OrvanePref::urlButtonAction()
{
    if (supportAddress_.isEmpty())
        return;
    if (const std::optional<QUrl> url = supportUrl(supportAddress_))
        environment_.openUrl(*url);
    else
        orvane::log::warning(
            QStringLiteral("Support address %1 is not a link that can be opened").arg(supportAddress_));
}

void OrvanePref::keldorIconButtonAction()
{
    const Qt::KeyboardModifiers held = environment_.modifiers();
    if (!(held & (Qt::ControlModifier | Qt::AltModifier)))
        return;
    const orvane::plist::DictionaryResult settings =
        orvane::plist::loadDictionary(paths::clientSettingsFile());
    if (!settings.ok())
        return;
    const orvane::recordpage::Domains domains = orvane::recordpage::domains();
    if (const std::optional<QUrl> url = recordPageUrl(settings.value, domains.service, domains.product)) {
        environment_.openUrl(*url);
        return;
    }
    orvane::log::notice(QStringLiteral("Server Address (%1) and/or KeldorID (%2) is/are nil.")
                            .arg(stringValue(settings.value.value(QLatin1String(cs::kServerAddress))),
                                 stringValue(settings.value.value(QLatin1String(cs::kKeldorID)))));
}

// ---- watchers and events

void OrvanePref::fileHasDisappeared(OVFileWatcher* watcher, const QString& path)
{
    Q_UNUSED(path);
    // Both watchers report here and are told apart by their address, so a report from a watcher
    // that has since been replaced matches neither branch.
    if (watcherClientLaunchDaemon_ && watcher == watcherClientLaunchDaemon_.get()) {
        // Set before setUnlocked(), which then takes its uninstalled branch and shows the removal
        // alert.
        uninstalled_ = true;
        setUnlocked(false);
        tabViewController_->setUninstalled(true);
        watcherClientLaunchDaemon_->setDelegate(nullptr);
        watcherClientLaunchDaemon_->endWatching();
        watcherClientLaunchDaemon_.reset();
    } else if (watcherClientSettings_ && watcher == watcherClientSettings_.get()) {
        if (ownSettingsWrites_ > 0) {
            // Most likely the window's own write replacing the file: its reply decides.
            settingsDisappearanceHeld_ = true;
            return;
        }
        clientSettingsReadError_ = true;
        // The delay gives a replaced file time to come back; the tab controller is told of the
        // error at once.
        settingsLockTimer_->start();
        tabViewController_->setClientSettingsReadError(true);
    }
}

void OrvanePref::recoverSettingsFile()
{
    // A settings file replaced by rename: once it reads again the error state ends.
    if (!clientSettingsReadError_ || uninstalled_)
        return;
    const QString settings = paths::clientSettingsFile();
    if (!orvane::plist::loadDictionary(settings).ok())
        return;
    if (watcherClientSettings_) {
        watcherClientSettings_->setDelegate(nullptr);
        watcherClientSettings_->endWatching();
    }
    watcherClientSettings_ = OVFileWatcher::initWithPath(settings, false, this);
    if (!watcherClientSettings_)
        return;
    clientSettingsReadError_ = false;
    settingsLockTimer_->stop();
    tabViewController_->setClientSettingsReadError(false);
    refreshClientSettings();
    refresh();
}

std::function<void(const HelperReply&)> OrvanePref::ownWriteOf(const QString& path)
{
    std::function<void(bool)> written = changes_.ownWriteOf(path);
    return [written](const HelperReply& reply) { written(reply.ok()); };
}

void OrvanePref::sawChangesInDirectories(const QStringList& reported)
{
    if (reported.isEmpty())
        return;
    if (PaneChangeDispatcher::mayRecoverSettings(reported))
        recoverSettingsFile();
    const PaneChangeDispatcher::Work work = changes_.changesIn(reported);
    if (work.lastUpdateTime)
        configurationTab_->updateLastUpdateTime();
    if (work.lastRunTime)
        configurationTab_->updateLastRunTime();
    if (work.clientSettings) {
        refreshClientSettings();
        configurationTab_->refresh();
    }
    if (work.automount)
        optionsTab_->refreshAutomountDisk();
    if (work.timeMachine)
        optionsTab_->refreshTimeMachine();
    if (work.diskFree)
        optionsTab_->refreshDiskFree();
    if (work.plugins)
        pluginsTab_->refreshWhenShown();
    if (work.volumes)
        optionsTab_->refreshVolumes();
}

// ---- alerts

void OrvanePref::displayRemovedAlert(QWidget* parent)
{
    alerts_->show(orvane::panealerts::removed(), parent, {});
}

// With the install folder gone nothing is shown, since a complaint about permissions would be
// misleading when the software is absent.
void OrvanePref::displayPermissionsWrongAlert(QWidget* parent)
{
    if (QFileInfo(paths::installRoot()).isDir())
        alerts_->show(orvane::panealerts::settingsUnreadable(), parent, {});
}

void OrvanePref::displayRelaunchAlert()
{
    QPointer<OrvanePref> self(this);
    // The answer's arguments are ignored, so the relaunch follows however the alert is closed,
    // provided the window still exists.
    alerts_->show(orvane::panealerts::relaunch(), window(), [self](int, bool) {
        if (self)
            self->environment_.relaunch();
    });
}
