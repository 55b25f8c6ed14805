#pragma once

#include "PluginDescriptor.h"
#include "PluginOutline.h"

#include <QPersistentModelIndex>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class OrvanePref;
class PluginRowWidgets;
class PluginSettingsSource;
class PluginTreeModel;
struct HelperReply;

// The plug-in settings tab (index 2): every configurable plug-in with its options, their values
// read from and written to each option's settings file. The tab wires the outline, its model, the
// rows' controls and the settings files together and runs the rows' actions.
class PluginsTabViewController : public QWidget {
    Q_OBJECT
public:
    enum class ChooserMode { File, Folder };
    // Opens a file or folder chooser starting at start; chosen gets the confirmed path (never called
    // on cancel). The default is a window-modal QFileDialog.
    using Chooser = std::function<void(QWidget* parent, ChooserMode mode, const QString& start,
                                       std::function<void(const QString&)> chosen)>;

    explicit PluginsTabViewController(OrvanePref* keldorPrefPane, QWidget* parent = nullptr);
    ~PluginsTabViewController() override;

    // Drops the plug-in list, loads the plug-ins and the disabled list, reloads the outline.
    void refresh();
    // The window's refresh: now when the tab has been shown, else when it is first shown. Nobody
    // sees the list before (the tab asks for caution first), and a big plug-in list would cost the
    // window's start and every unlock.
    void refreshWhenShown();

    // Root's home: settings files below it are read through the helper (tests move it).
    void setRootHome(const QString& rootHome);
    void setChooser(Chooser chooser) { chooser_ = std::move(chooser); }
    void setUrlOpener(std::function<bool(const QUrl&)> opener) { openUrl_ = std::move(opener); }

    PluginOutlineView* pluginsTable() const { return pluginsTable_; }
    PluginTreeModel* model() const { return model_; }
    PluginSettingsSource& settingsSource() const { return *source_; }
    const QStringList& blacklistPlugins() const { return blacklistPlugins_; }
    bool isValidating() const { return validating_; }

    // The actions behind the rows' controls, by the row's model index (column "Plugin").
    void getNewFile(const QModelIndex& row);
    void getNewDirectory(const QModelIndex& row);
    void addToFileArray(const QModelIndex& row);
    void addToFolderArray(const QModelIndex& row);
    void removeFromFileFolderArray(const QModelIndex& row);
    void myOpenURL(const QModelIndex& row);
    void runPluginValidation(const QModelIndex& row);
    // Stores a new value of an option (text, number, index, path) through the helper.
    void storeOptionValue(int plugin, int option, const QVariant& value);
    void displayError(const QString& text);

    // The stored value of an option, as the settings file holds it now.
    QVariant storedValue(const orvane::prefpane::PluginOption& option);

signals:
    // A validation run ended (its alert is showing).
    void validationFinished(bool succeeded, const QString& message);
    // A refresh has been handled: the rows show the files as they are (or, while a field is being
    // edited, a rebuild waits for the edit to end).
    void refreshed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Replaces the rows with a new list: in place when the rows are the same, otherwise by a rebuild
    // that keeps the view (or waits while a field is being edited).
    void applyLoaded(QList<orvane::prefpane::PluginRecord> plugins);
    bool isEditing() const;
    void editingMayHaveEnded();
    // Shows the stored values in the row editors of parent's subtree, leaving alone what is being typed.
    void updateRowWidgets(const QModelIndex& parent);
    QString rowKey(const QModelIndex& index) const;
    void saveViewState();
    void restoreViewState();
    void restoreViewState(const QModelIndex& parent);

    void loadPlugins();
    void loadBlacklistPlugins();
    void saveBlacklistPlugins(const QStringList& previous);
    // Gives every row the outline shows its control (rows inside closed plug-ins get theirs when they
    // are opened), then chains the keyboard through them.
    void installRowWidgets();
    bool installRowWidgets(const QModelIndex& parent);
    void chainTabOrder();
    void lockChanged(bool unlocked);
    void applyLock(const QModelIndex& parent, bool unlocked);
    void setPluginEnabled(int plugin, bool enabled);
    void setCheckboxOption(int plugin, int option, bool ticked);
    void setCheckboxEntry(int plugin, int option, const QString& name, bool ticked);
    void chooseForPicker(const QModelIndex& row, ChooserMode mode);
    void addToArray(const QModelIndex& row, ChooserMode mode);
    void doRemoveFromFileFolderArray();
    // Writes key = value into path (only that key) unless the file exists but cannot be read.
    void writeKey(const QString& path, const QString& key, const QVariant& value,
                  std::function<void(bool written)> after);
    void itemExpanded(const QModelIndex& index);
    void logOptionsNotShown() const;

    OrvanePref* keldorPrefPane_;
    std::unique_ptr<PluginSettingsSource> source_;
    PluginTreeModel* model_ = nullptr;
    PluginOutlineView* pluginsTable_ = nullptr;
    PluginRowWidgets* rowWidgets_ = nullptr;
    QStringList blacklistPlugins_;
    QPersistentModelIndex removeFileFolderArrayCell_;
    Chooser chooser_;
    std::function<bool(const QUrl&)> openUrl_;
    bool validating_ = false;
    bool rebuildPending_ = false;
    bool installing_ = false;
    bool shown_ = false;
    bool refreshWhenShown_ = false;
    // The lock as the tab last heard of it: rows get their controls also while the window closes.
    bool unlocked_ = false;
    // The outline as it was before a rebuild, keyed by plug-in file name and row.
    struct ViewState {
        QSet<QString> expanded;
        QString current;
        QString focused;
        int scroll = 0;
        struct Typed {
            QString text;
            QString shown;
            int cursor = 0;
        };
        QHash<QString, Typed> uncommitted;
    };
    ViewState savedView_;
};
