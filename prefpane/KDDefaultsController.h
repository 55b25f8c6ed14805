#pragma once

#include "helper/HelperProtocol.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QWidget;
class KDDefaultsController;

// Writes a store's changes (the window: through the privileged executor) and says whether writing is
// possible at all (bound controls are disabled while it is not).
class KDDefaultsControllerDelegate {
public:
    virtual ~KDDefaultsControllerDelegate() = default;
    // Sets the keys of set and removes those of remove in the file at path; done gets the outcome.
    virtual void setPlistFile(const QString& path, const QVariantMap& set, const QStringList& remove,
                              std::function<void(const HelperReply&)> done) = 0;
    virtual bool isUnlocked() const = 0;
    // A write of the store failed: the delegate tells the user (the store has already reloaded).
    virtual void storeWriteFailed(KDDefaultsController* store, const HelperReply& reply);
};

// One property-list file's root dictionary in memory, with controls bound to its keys.
//
// A missing file reads as an empty dictionary (fileExists() false); a file that is not a dictionary
// makes the store invalid (values() empty optional) and its owner replaces it on its next refresh.
// refresh() re-reads the file: changed values reach the bound controls without committing, and keys
// no longer in the file are dropped. A user edit of a bound control commits only that key through
// the delegate; a write that fails reloads the file, so the control shows what really is on disk.
class KDDefaultsController : public QObject {
    Q_OBJECT
public:
    explicit KDDefaultsController(const QString& path, QObject* parent = nullptr);
    ~KDDefaultsController() override;

    const QString& path() const { return mFile_; }
    const std::optional<QVariantMap>& values() const { return values_; }
    bool isValid() const { return values_.has_value(); }
    bool fileExists() const { return fileExists_; }
    void setFileExists(bool exists) { fileExists_ = exists; }

    KDDefaultsControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(KDDefaultsControllerDelegate* delegate);

    // Re-reads the file (never commits).
    void refresh();
    void refreshValues() { refresh(); }

    QVariant value(const QString& key) const;
    // A change of one key: stores it and commits it (an invalid value removes the key, except that
    // "ClientGroup" becomes ""). done, when given, gets the outcome after the store has reacted.
    void setValue(const QString& key, const QVariant& value,
                  std::function<void(const HelperReply&)> done = {});
    // Writes every key held (for owners that set several keys and then commit once).
    void commitChanges(std::function<void(const HelperReply&)> done = {});

    // Bindings: the control shows the key's value after every refresh and its user edits commit.
    void bindCheckBox(QCheckBox* box, const QString& key, bool defaultValue = false);
    // An empty field stores "" (or removes the key when removeWhenEmpty).
    void bindLineEdit(QLineEdit* field, const QString& key, bool removeWhenEmpty = false);
    // The item whose data (or text when it has none) equals the value is shown; choosing an item
    // stores its data, else its text.
    void bindComboBox(QComboBox* box, const QString& key);
    // Controls that write but are not bound: enabled with the bound ones.
    void addWritingControl(QWidget* control);

    // Enables the bound controls exactly when the delegate can write.
    void updateControlsEnabled();
    // Shows the held values in the bound controls (without committing).
    void reloadControls();

signals:
    // After every refresh and after a failed write reloaded the file.
    void valuesChanged();
    // A commit finished (ok or not).
    void committed(const HelperReply& reply);

private:
    struct Binding {
        QPointer<QWidget> control;
        QString key;
        std::function<void()> load;
    };
    void write(const QVariantMap& set, const QStringList& remove,
               std::function<void(const HelperReply&)> done);
    void reloadAfterFailure(const QStringList& keys);

    QString mFile_;
    std::optional<QVariantMap> values_;
    bool fileExists_ = false;
    KDDefaultsControllerDelegate* delegate_ = nullptr; // not owned
    std::vector<Binding> bindings_;
    std::vector<QPointer<QWidget>> writingControls_;
    bool loading_ = false; // controls are being filled from the store: their signals do not commit
};
