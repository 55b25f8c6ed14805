#include "OrvanePref.h"

#include "ClientSettings.h"
#include "ConfigurationTabViewController.h"
#include "DirectoryEventStream.h"
#include "Log.h"
#include "MyTabViewController.h"
#include "OptionsTabViewController.h"
#include "PaneAlerts.h"
#include "Paths.h"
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
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include <sys/stat.h>

namespace cs = orvane::clientsettings;
namespace paths = orvane::paths;

namespace {

constexpr const char* kVolumesEntry = "/Volumes";
// The last-run time's own stamp of the settings file, beside the header's.
constexpr const char* kLastRunStamp = "#last-run";
constexpr int kHeaderHeight = 64;

QString stringValue(const QVariant& value)
{
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// A padlock, open or closed, in the palette's text colour (no icon theme is needed).
QIcon padlock(bool open, const QColor& colour)
{
    QPixmap picture(48, 48);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 5));
    painter.setBrush(Qt::NoBrush);
    // The shackle; lifted and swung aside when open.
    const QRectF shackle = open ? QRectF(22, 2, 20, 26) : QRectF(12, 6, 24, 26);
    painter.drawArc(shackle, 0, 180 * 16);
    painter.drawLine(QPointF(shackle.right(), shackle.center().y()), QPointF(shackle.right(), 24));
    if (!open)
        painter.drawLine(QPointF(shackle.left(), shackle.center().y()), QPointF(shackle.left(), 24));
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(6, 22, 30, 22), 4, 4);
    painter.end();
    return QIcon(picture);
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
    tabView_->addTab(configurationTab_, tr("Configuration"));
    tabView_->addTab(optionsTab_, tr("Options"));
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
    resize(720, 560);
    updateLockView();
}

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
    return {paths::updaterSupportFolder(), paths::clientDataFolder(),
            paths::installRoot(),          orvane::platform::systemSettingsFolderFor(paths::installRoot()),
            paths::pluginsFolder(),        paths::pluginSupportFolder(),
            paths::localInfoFolder(),      QString::fromLatin1(kVolumesEntry)};
}

void OrvanePref::awakeFromNib()
{
    lastChangedDates_.clear();
    for (const QString& path :
         {paths::updateStatusFile(), paths::clientSettingsFile(),
          orvane::platform::automountFileFor(paths::installRoot()), paths::timeMachineSettingsFile(),
          paths::diskFreeSettingsFile(), paths::journalFile(), paths::volumeWatchListFile()})
        lastChangedDates_.insert(path, FileStamp{});
    lastChangedDates_.insert(paths::clientSettingsFile() + QStringLiteral("#last-run"), FileStamp{});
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
        QString::fromLatin1(kVolumesEntry),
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

// ---- lock

void OrvanePref::toggleLock()
{
    if (unlocked_)
        closeLock();
    else
        openLock();
}

void OrvanePref::openLock()
{
    if (uninstalled_) {
        setUnlocked(false);
        return;
    }
    if (!executor_ || executor_->isStarting())
        return;
    if (executor_->isReady()) {
        setUnlocked(true);
        return;
    }
    executor_->start();
    updateLockView();
}

void OrvanePref::closeLock()
{
    if (executor_)
        executor_->stop();
    setUnlocked(false);
}

void OrvanePref::executorReady()
{
    setUnlocked(true);
    if (!unlocked_ && executor_)
        executor_->stop(); // refused (uninstalled): the helper does not stay
}

void OrvanePref::executorStartFailed(PrivilegedExecutor::StartFailure failure, const QString& reason)
{
    updateLockView();
    if (failure == PrivilegedExecutor::StartFailure::Dismissed)
        return;
    AlertSpec alertSpec;
    alertSpec.message = tr("The settings could not be unlocked.");
    alertSpec.informative = reason;
    alerts_->show(alertSpec, window(), {});
}

void OrvanePref::executorEnded(const QString& reason)
{
    const bool wasUnlocked = unlocked_;
    setUnlocked(false);
    if (wasUnlocked) {
        AlertSpec alertSpec;
        alertSpec.message = tr("The settings were locked.");
        alertSpec.informative = tr("The privileged helper ended: %1").arg(reason);
        alerts_->show(alertSpec, window(), {});
    }
}

void OrvanePref::setUnlocked(bool flag)
{
    if (uninstalled_) {
        const bool changed = unlocked_;
        unlocked_ = false;
        if (executor_)
            executor_->stop();
        displayRemovedAlert(this);
        updateLockView();
        if (changed)
            emit unlockedChanged(false);
        return;
    }
    const bool changed = unlocked_ != flag;
    unlocked_ = flag;
    if (!flag && executor_ && (executor_->isReady() || executor_->isStarting()))
        executor_->stop();
    if (!flag && ownSettingsWrites_ > 0) {
        // A stopped helper may never answer: the settings file is judged as the writes left it.
        ownSettingsWrites_ = 1;
        ownSettingsWriteReturned();
    }
    updateLockView();
    if (changed)
        emit unlockedChanged(flag);
    if (flag) {
        const bool errorNoted = configurationTab_->errorLoadingPlists() || optionsTab_->errorLoadingPlists();
        executor_->submit(orvane::prefhelper::request(orvane::prefhelper::kFixPermissions), {});
        QPointer<OrvanePref> self(this);
        executor_->submit(orvane::prefhelper::request(orvane::prefhelper::kCheckFiles),
                          [self, errorNoted](const HelperReply&) {
                              if (!self)
                                  return;
                              if (errorNoted)
                                  self->displayRelaunchAlert();
                              self->refresh();
                          });
    } else if (clientSettingsReadError_) {
        displayPermissionsWrongAlert(window());
    }
}

void OrvanePref::updateLockView()
{
    const bool starting = executor_ && executor_->isStarting();
    lockButton_->setIcon(padlock(unlocked_, palette().color(QPalette::WindowText)));
    lockButton_->setEnabled(!starting);
    lockLabel_->setText(starting    ? tr("Authenticating…")
                        : unlocked_ ? tr("Click the lock to prevent further changes.")
                                    : tr("Click the lock to make changes."));
    lockButton_->setAccessibleDescription(lockLabel_->text());
    for (const QPointer<KDDefaultsController>& store : stores_) {
        if (store)
            store->updateControlsEnabled();
    }
}

void OrvanePref::adoptStore(KDDefaultsController* store)
{
    store->setDelegate(this);
    for (const QPointer<KDDefaultsController>& held : stores_) {
        if (held == store)
            return;
    }
    std::erase_if(stores_, [](const QPointer<KDDefaultsController>& held) { return held.isNull(); });
    stores_.emplace_back(store);
}

void OrvanePref::setPlistFile(const QString& path, const QVariantMap& set, const QStringList& remove,
                              std::function<void(const HelperReply&)> done)
{
    using namespace orvane::prefhelper;
    const QVariantMap request =
        orvane::prefhelper::request(kSetKeys, {{QLatin1String(kPath), path},
                                               {QLatin1String(kSet), set},
                                               {QLatin1String(kRemove), QVariant(remove)}});
    if (!unlocked_ || !executor_) {
        // Delivered later, as every reply is.
        QTimer::singleShot(0, this, [done] {
            done(HelperReply::failure(kUnavailable, QStringLiteral("The settings are locked.")));
        });
        return;
    }
    // The window's own write is no outside change: its directory event refreshes nothing.
    auto written = ownWriteOf(path);
    if (QDir::cleanPath(path) != QDir::cleanPath(paths::clientSettingsFile())) {
        executor_->submit(request, [written, done = std::move(done)](const HelperReply& reply) {
            written(reply);
            if (done)
                done(reply);
        });
        return;
    }
    ++ownSettingsWrites_;
    QPointer<OrvanePref> self(this);
    executor_->submit(request, [self, written, done = std::move(done)](const HelperReply& reply) {
        written(reply);
        // The watcher follows the new file before anyone hears of the write: no tab switch in
        // between can find the window in the settings-read-error state for its own write.
        if (self)
            self->ownSettingsWriteReturned();
        if (done)
            done(reply);
    });
}

void OrvanePref::ownSettingsWriteReturned()
{
    ownSettingsWrites_ = std::max(0, ownSettingsWrites_ - 1);
    if (clientSettingsReadError_ || uninstalled_ || !watcherClientSettings_)
        return;
    const QString settings = paths::clientSettingsFile();
    if (QFileInfo::exists(settings)) {
        watcherClientSettings_->setDelegate(nullptr);
        watcherClientSettings_->endWatching();
        watcherClientSettings_ = OVFileWatcher::initWithPath(settings, false, this);
        if (watcherClientSettings_) {
            settingsDisappearanceHeld_ = false;
            return;
        }
    }
    // Gone after all (or it cannot be watched any more): what was held is an outside change.
    if (settingsDisappearanceHeld_ || !watcherClientSettings_) {
        settingsDisappearanceHeld_ = false;
        clientSettingsReadError_ = true;
        settingsLockTimer_->start();
        tabViewController_->setClientSettingsReadError(true);
    }
}

void OrvanePref::storeWriteFailed(KDDefaultsController* store, const HelperReply& reply)
{
    AlertSpec alertSpec;
    alertSpec.message = tr("The change could not be saved.");
    alertSpec.informative = QStringLiteral("%1\n%2").arg(store->path(), reply.message);
    alerts_->show(alertSpec, window(), {});
}

// ---- refreshing

void OrvanePref::refresh()
{
    configurationTab_->refresh();
    optionsTab_->refresh();
    pluginsTab_->refresh();
}

QString OrvanePref::linkTitle(const QString& address)
{
    for (const char* scheme : {"mailto:", "http://", "https://"}) {
        const int at = int(address.indexOf(QLatin1String(scheme)));
        if (at >= 0)
            return address.mid(at + int(qstrlen(scheme)));
    }
    return address;
}

std::optional<QUrl> OrvanePref::supportUrl(const QString& address)
{
    if (address.isEmpty())
        return std::nullopt;
    const bool hasScheme = address.contains(QLatin1String("mailto:")) ||
                           address.contains(QLatin1String("http://")) ||
                           address.contains(QLatin1String("https://"));
    const QUrl url(hasScheme ? address : QStringLiteral("http://") + address, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("mailto") && scheme != QLatin1String("http") &&
                           scheme != QLatin1String("https")))
        return std::nullopt;
    if (scheme != QLatin1String("mailto") && url.host().isEmpty())
        return std::nullopt;
    return url;
}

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
    url.setHost(server, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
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
            greetingButton_->setText(greeting);
        supportAddress_ = stringValue(keldor_->value(QLatin1String(cs::kSupportAddress)));
        if (supportAddress_.isEmpty()) {
            urlButton_->hide();
            greetingButton_->hide();
        } else {
            urlButton_->setText(linkTitle(supportAddress_));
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
            urlButton_->setText(linkTitle(supportAddress_));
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
    const int greetingWidth =
        5 + QFontMetrics(greetingButton_->font()).horizontalAdvance(greetingButton_->text());
    const int linkWidth = 5 + QFontMetrics(urlButton_->font()).horizontalAdvance(urlButton_->text());
    const QRect tabs = tabView_->geometry();
    const int centre = int(tabs.x() + 0.5 * (tabs.width() > 0 ? tabs.width() : width()));
    QRect greeting = greetingButton_->geometry();
    greeting.setX(centre - (greetingWidth + linkWidth + 2) / 2);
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
        orvane::plist::readDictionary(paths::clientSettingsFile());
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
    if (watcherClientLaunchDaemon_ && watcher == watcherClientLaunchDaemon_.get()) {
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
    if (!orvane::plist::readDictionary(settings).ok())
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

std::optional<OrvanePref::FileStamp> OrvanePref::stampOf(const QString& path)
{
    struct stat info {};
    if (stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileStamp{qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, quint64(info.st_ino),
                     qint64(info.st_size)};
}

bool OrvanePref::isNewer(const QString& path, const QString& stampKey)
{
    const std::optional<FileStamp> stamp = stampOf(path);
    if (!stamp)
        return false;
    const QString key = stampKey.isEmpty() ? path : stampKey;
    if (lastChangedDates_.value(key) == *stamp)
        return false;
    lastChangedDates_.insert(key, *stamp);
    return true;
}

std::function<void(const HelperReply&)> OrvanePref::ownWriteOf(const QString& path)
{
    QStringList keys{path};
    if (QDir::cleanPath(path) == QDir::cleanPath(paths::clientSettingsFile()))
        keys.append(path + QLatin1String(kLastRunStamp));
    // Only a file the window has seen as it is: an outside change still on its way is acted upon.
    const std::optional<FileStamp> before = stampOf(path);
    QStringList seen;
    for (const QString& key : keys) {
        if (!lastChangedDates_.contains(key) || (before && lastChangedDates_.value(key) == *before))
            seen.append(key);
    }
    QPointer<OrvanePref> self(this);
    return [self, path, seen](const HelperReply& reply) {
        if (!self || !reply.ok())
            return;
        if (const std::optional<FileStamp> after = stampOf(path)) {
            for (const QString& key : seen)
                self->lastChangedDates_.insert(key, *after);
        }
    };
}

void OrvanePref::sawChangesInDirectories(const QStringList& reported)
{
    if (reported.isEmpty())
        return;
    QStringList directories;
    for (const QString& path : reported)
        directories.append(path.size() > 1 && path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path);
    const auto has = [&directories](const QString& folder) { return directories.contains(folder); };

    const QString settings = paths::clientSettingsFile();
    if (has(paths::installRoot()) || has(paths::clientDataFolder()))
        recoverSettingsFile();

    bool refreshPlugins = false;
    bool refreshVolumes = false;
    if (has(paths::updaterSupportFolder()) && isNewer(paths::updateStatusFile()))
        configurationTab_->updateLastUpdateTime();
    // The last-run time keeps its own stamp of the settings file, so that a batch reporting both
    // folders still rebuilds the header below.
    if (has(paths::clientDataFolder()) && isNewer(settings, settings + QLatin1String(kLastRunStamp)))
        configurationTab_->updateLastRunTime();
    refreshVolumes = has(paths::localInfoFolder()) && isNewer(paths::journalFile());
    if (has(paths::installRoot()) && isNewer(settings)) {
        refreshClientSettings();
        configurationTab_->refresh();
        refreshPlugins = true;
    } else {
        refreshPlugins = false;
    }
    const QString root = paths::installRoot();
    if (has(orvane::platform::systemSettingsFolderFor(root)) &&
        isNewer(orvane::platform::automountFileFor(root)))
        optionsTab_->refreshAutomountDisk();
    if (has(paths::pluginsFolder()))
        refreshPlugins = true;
    if (has(paths::pluginSupportFolder())) {
        refreshPlugins = true;
        const QString timeMachine = paths::timeMachineSettingsFile();
        if (!QFileInfo::exists(timeMachine) || isNewer(timeMachine))
            optionsTab_->refreshTimeMachine();
        if (isNewer(paths::diskFreeSettingsFile()))
            optionsTab_->refreshDiskFree();
        if (isNewer(paths::volumeWatchListFile()))
            refreshVolumes = true;
    }
    if (has(QString::fromLatin1(kVolumesEntry)))
        refreshVolumes = true;
    if (refreshPlugins)
        pluginsTab_->refresh();
    if (refreshVolumes)
        optionsTab_->refreshVolumes();
}

// ---- alerts

void OrvanePref::displayRemovedAlert(QWidget* parent)
{
    alerts_->show(orvane::panealerts::removed(), parent, {});
}

void OrvanePref::displayPermissionsWrongAlert(QWidget* parent)
{
    if (QFileInfo(paths::installRoot()).isDir())
        alerts_->show(orvane::panealerts::settingsUnreadable(), parent, {});
}

void OrvanePref::displayRelaunchAlert()
{
    QPointer<OrvanePref> self(this);
    alerts_->show(orvane::panealerts::relaunch(), window(), [self](int, bool) {
        if (self)
            self->environment_.relaunch();
    });
}
