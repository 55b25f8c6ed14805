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
class QLineEdit;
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
    // A refresh has been handled: the rows show the files as they are (or, while a field is being
    // edited, a rebuild waits for the edit to end).
    void refreshed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What identifies a file's content on disk without reading it.
    struct FileStamp {
        qint64 mtimeNs = 0;
        quint64 inode = 0;
        qint64 size = -1;
        bool operator==(const FileStamp&) const = default;
    };
    static FileStamp stampOf(const QString& path);
    // True when a file read by the last load, or the set of descriptors, changed since.
    bool filesChangedSinceLoad() const;
    // Replaces the rows with a new list: in place when the rows are the same, otherwise by a rebuild
    // that keeps the view (or waits while a field is being edited).
    void applyLoaded(QList<orvane::prefpane::PluginRecord> plugins);
    bool isEditing() const;
    void editingMayHaveEnded();
    // Shows the stored values in the row editors of parent's subtree, leaving alone what is being typed.
    void updateRowWidgets(const QModelIndex& parent);
    void updateRowWidget(const QModelIndex& index);
    // A field shows its stored text unless it holds uncommitted text or has the focus.
    void showStoredText(QLineEdit* field, bool evenWithFocus = false);
    QString rowKey(const QModelIndex& index) const;
    void saveViewState();
    void restoreViewState();
    void restoreViewState(const QModelIndex& parent);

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
    // The files the last load read, as they were then; a refresh that finds them unchanged (the
    // window's own writes update their stamps when the helper replies) leaves the rows alone.
    QHash<QString, FileStamp> stamps_;
    QStringList descriptors_;
    bool stampsValid_ = false;
    bool loadedUnlocked_ = false;
    bool rebuildPending_ = false;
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
