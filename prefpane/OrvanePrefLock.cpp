// The window's lock: opening it starts the privileged helper (authenticating through it), closing it
// or losing the helper locks every tab again; while it is open the window writes through the helper.
#include "OrvanePref.h"

#include "ConfigurationTabViewController.h"
#include "HelperProtocol.h"
#include "MyTabViewController.h"
#include "OptionsTabViewController.h"
#include "Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace paths = orvane::paths;

namespace {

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

} // namespace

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
