#pragma once

#include <QObject>

#include <functional>

class AlertPresenter;
class QTabWidget;

// The tab view's guard: every switch of tab asks shouldSelectTabViewItem() first and a refused
// switch never selects the tab. Refuses all switches in the error states, and asks for confirmation
// before the plug-in tab is first opened ("Continue" is remembered for the run).
class MyTabViewController : public QObject {
    Q_OBJECT
public:
    static constexpr int kPluginTabIndex = 2;

    // installFolderExists tells whether the install root is there now.
    MyTabViewController(QTabWidget* tabView, AlertPresenter& alerts,
                        std::function<bool()> installFolderExists, QObject* parent = nullptr);

    void setUninstalled(bool uninstalled) { uninstalled_ = uninstalled; }
    void setClientSettingsReadError(bool error) { clientSettingsReadError_ = error; }
    bool uninstalled() const { return uninstalled_; }
    bool clientSettingsReadError() const { return clientSettingsReadError_; }
    bool showPluginTab() const { return showPluginTab_; }

    // The guard's decision for a switch to index (showing the alert of a refusal).
    bool shouldSelectTabViewItem(int index);
    // Switches to index when the guard allows it; true when it did.
    bool selectTab(int index);
    // Ends the caution alert: "Continue" (button 0) remembers the answer and opens the plug-in tab.
    void alertDidEnd(int buttonIndex);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTabWidget* tabView_;
    AlertPresenter& alerts_;
    std::function<bool()> installFolderExists_;
    bool showPluginTab_ = false;
    bool uninstalled_ = false;
    bool clientSettingsReadError_ = false;
};
