#pragma once

#include "PluginDescriptor.h"

#include <QHash>
#include <QPersistentModelIndex>
#include <QSet>
#include <QTreeView>
#include <QUrl>
#include <QWidget>

#include <functional>

class OrvanePref;
class PluginTreeModel;
struct HelperReply;

// The outline of the plug-in tab: only top rows show a disclosure indicator, and expanding a
// plug-in expands its whole subtree.
class PluginOutlineView : public QTreeView {
    Q_OBJECT
public:
    explicit PluginOutlineView(QWidget* parent = nullptr);

protected:
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
};

// The plug-in settings tab (index 2): every configurable plug-in with its options, their values
// read from and written to each option's settings file.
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

    // Root's home: settings files below it are read through the helper (tests move it).
    void setRootHome(const QString& rootHome) { rootHome_ = rootHome; }
    void setChooser(Chooser chooser) { chooser_ = std::move(chooser); }
    void setUrlOpener(std::function<bool(const QUrl&)> opener) { openUrl_ = std::move(opener); }

    PluginOutlineView* pluginsTable() const { return pluginsTable_; }
    PluginTreeModel* model() const { return model_; }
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

private:
    orvane::prefpane::SettingsRead readSettings(const QString& path);
    void loadPlugins();
    void loadBlacklistPlugins();
    void saveBlacklistPlugins(const QStringList& previous);
    void readRootFilesThenReload();
    void installRowWidgets();
    void installRowWidgets(const QModelIndex& parent);
    QWidget* rowWidget(const QModelIndex& index);
    QWidget* makeRowWidget(const QModelIndex& index);
    void lockChanged(bool unlocked);
    void applyLock(const QModelIndex& parent, bool unlocked);
    void lockRowWidget(QWidget* widget, const QModelIndex& index, bool unlocked);
    void setPluginEnabled(int plugin, bool enabled);
    void setCheckboxOption(int plugin, int option, bool ticked);
    void setCheckboxEntry(int plugin, int option, const QString& name, bool ticked);
    void chooseForPicker(const QModelIndex& row, ChooserMode mode);
    void addToArray(const QModelIndex& row, ChooserMode mode);
    void doRemoveFromFileFolderArray();
    // Writes key = value into path (only that key) unless the file exists but cannot be read.
    void writeKey(const QString& path, const QString& key, const QVariant& value,
                  std::function<void(bool written)> after);
    bool isUnderRootHome(const QString& path) const;
    void itemExpanded(const QModelIndex& index);

    OrvanePref* keldorPrefPane_;
    PluginTreeModel* model_ = nullptr;
    PluginOutlineView* pluginsTable_ = nullptr;
    QStringList blacklistPlugins_;
    QPersistentModelIndex removeFileFolderArrayCell_;
    QString rootHome_;
    Chooser chooser_;
    std::function<bool(const QUrl&)> openUrl_;
    // Settings files only root can read, as the helper last gave them; cleared by refresh().
    QHash<QString, orvane::prefpane::SettingsRead> rootReads_;
    QSet<QString> rootReadsWanted_;
    quint64 generation_ = 0;
    bool validating_ = false;
};
