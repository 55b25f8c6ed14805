/*
 * Decides whether a tab widget may change its tab. An event filter takes over the clicks, keys and
 * wheel that would switch tabs, works out the target and hands it to selectTab(), which asks
 * shouldSelectTabViewItem() before it changes the index. A refusal shows an alert; for the plug-in
 * tab the answer comes back through alertDidEnd(), which starts the switch again.
 */
#include "MyTabViewController.h"

#include "AlertPresenter.h"
#include "PaneAlerts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTabBar>
#include <QTabWidget>

MyTabViewController::MyTabViewController(QTabWidget* tabView, AlertPresenter& alerts,
                                         std::function<bool()> installFolderExists, QObject* parent)
    : QObject(parent), tabView_(tabView), alerts_(alerts),
      installFolderExists_(std::move(installFolderExists))
{
    // Every way of switching goes through the guard before the tab changes: clicks, keys and the
    // wheel on the tab bar, and the tab view's own keyboard shortcuts.
    tabView_->tabBar()->installEventFilter(this);
    tabView_->installEventFilter(this);
}

bool MyTabViewController::shouldSelectTabViewItem(int index)
{
    QWidget* mainWindow = tabView_->window();
    // The order of the checks decides which alert appears when several states hold: removal first,
    // then unreadable settings, then the plug-in caution.
    if (uninstalled_) {
        alerts_.show(orvane::panealerts::removed(), mainWindow,
                     [this](int button, bool) { Q_UNUSED(button); });
        return false;
    }
    if (clientSettingsReadError_ && installFolderExists_()) {
        alerts_.show(orvane::panealerts::settingsUnreadable(), mainWindow, {});
        return false;
    }
    if (index == kPluginTabIndex && !showPluginTab_) {
        // The switch is refused here whatever the user answers; "Continue" reaches alertDidEnd(),
        // which makes the switch itself.
        alerts_.show(orvane::panealerts::caution(), tabView_->window(),
                     [this](int button, bool) { alertDidEnd(button); });
        return false;
    }
    return true;
}

bool MyTabViewController::selectTab(int index)
{
    // Callers may pass a target beyond the ends, such as -1 for Left on the first tab. Choosing
    // the current tab also stops here, before the guard could show an alert.
    if (index < 0 || index >= tabView_->count() || index == tabView_->currentIndex())
        return false;
    if (!shouldSelectTabViewItem(index))
        return false;
    tabView_->setCurrentIndex(index);
    return true;
}

void MyTabViewController::alertDidEnd(int buttonIndex)
{
    if (uninstalled_)
        return;
    // The answer must be stored before selectTab() runs, or the guard would show the caution
    // again.
    showPluginTab_ = buttonIndex == 0;
    if (showPluginTab_)
        selectTab(kPluginTabIndex);
}

bool MyTabViewController::eventFilter(QObject* watched, QEvent* event)
{
    QTabBar* bar = tabView_->tabBar();
    if (watched == bar) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton)
                return true;
            const int index = bar->tabAt(mouse->position().toPoint());
            if (index >= 0 && index != bar->currentIndex())
                selectTab(index);
            // A left press on the current tab still goes to the bar; other left presses are
            // consumed, because selectTab() has already handled them.
            return !(index >= 0 && index == bar->currentIndex());
        }
        case QEvent::Wheel:
            return true;
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            int target = -1;
            if (key->key() == Qt::Key_Left || key->key() == Qt::Key_Up)
                target = bar->currentIndex() - 1;
            else if (key->key() == Qt::Key_Right || key->key() == Qt::Key_Down)
                target = bar->currentIndex() + 1;
            else if (key->key() == Qt::Key_Home)
                target = 0;
            else if (key->key() == Qt::Key_End)
                target = bar->count() - 1;
            else
                return false;
            selectTab(target);
            return true;
        }
        default:
            return false;
        }
    }
    if (watched == tabView_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool control = key->modifiers() & Qt::ControlModifier;
        int step = 0;
        if (control && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_PageDown))
            step = 1;
        else if (control && (key->key() == Qt::Key_Backtab || key->key() == Qt::Key_PageUp))
            step = -1;
        if (step == 0)
            return false;
        const int count = tabView_->count();
        // Adding count keeps the sum from going negative: with 3 tabs, stepping back from 0 gives
        // (0 - 1 + 3) % 3 = 2.
        selectTab((tabView_->currentIndex() + step + count) % count);
        return true;
    }
    return false;
}
