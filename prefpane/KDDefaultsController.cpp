#include "KDDefaultsController.h"

#include "BoolValue.h"
#include "ClientSettings.h"
#include "PlistFile.h"
#include "PropertyList.h"
#include "StoredValueEdit.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>

namespace {
constexpr const char* kAutomountFileName = "autodiskmount.plist";
constexpr const char* kAutomountKey = "AutomountDisksWithoutUserLogin";

// The file's dictionary; nothing when it exists and is not one. fileExists tells whether a file is
// there at all.
std::optional<QVariantMap> readStore(const QString& path, bool* fileExists)
{
    const orvane::plist::DictionaryResult read = orvane::plist::loadDictionary(path);
    *fileExists = read.error != orvane::plist::ReadError::Missing;
    if (read.error == orvane::plist::ReadError::Missing)
        return QVariantMap{};
    if (!read.ok())
        return std::nullopt;
    return read.value;
}
} // namespace

void KDDefaultsControllerDelegate::storeWriteFailed(KDDefaultsController*, const HelperReply&) {}

KDDefaultsController::KDDefaultsController(const QString& path, QObject* parent)
    : QObject(parent), mFile_(path)
{
    values_ = readStore(path, &fileExists_);
    // The automount key gets an explicit false in memory when the dictionary is empty; the file
    // itself is untouched until a write.
    if (values_ && values_->isEmpty() && QFileInfo(path).fileName() == QLatin1String(kAutomountFileName))
        values_->insert(QLatin1String(kAutomountKey), false);
}

KDDefaultsController::~KDDefaultsController() = default;

void KDDefaultsController::setDelegate(KDDefaultsControllerDelegate* delegate)
{
    delegate_ = delegate;
    updateControlsEnabled();
}

void KDDefaultsController::refresh()
{
    bool exists = false;
    const std::optional<QVariantMap> fresh = readStore(mFile_, &exists);
    fileExists_ = exists;
    if (!fresh || !values_)
        return; // an invalid store stays invalid: its owner replaces it
    QVariantMap next = *fresh;
    if (next.isEmpty() && QFileInfo(mFile_).fileName() == QLatin1String(kAutomountFileName))
        next.insert(QLatin1String(kAutomountKey), false);
    values_ = next;
    reloadControls();
    emit valuesChanged();
}

QVariant KDDefaultsController::value(const QString& key) const
{
    return values_ ? values_->value(key) : QVariant();
}

void KDDefaultsController::setValue(const QString& key, const QVariant& value,
                                    std::function<void(const HelperReply&)> done)
{
    if (!values_)
        values_ = QVariantMap{}; // an owner writing into an invalid store repairs it with this key
    QVariant stored = value;
    // An invalid value means removal, except for the client group, which is stored as an empty
    // string instead.
    if (!stored.isValid() && key == QLatin1String(orvane::clientsettings::kClientGroup))
        stored = QString();
    QVariantMap set;
    QStringList remove;
    if (stored.isValid()) {
        values_->insert(key, stored);
        set.insert(key, stored);
    } else {
        values_->remove(key);
        remove.append(key);
    }
    write(set, remove, std::move(done));
}

void KDDefaultsController::commitChanges(std::function<void(const HelperReply&)> done)
{
    // Sends the whole dictionary as values to set and names no key for removal; an invalid store
    // sends an empty one.
    write(values_.value_or(QVariantMap{}), {}, std::move(done));
}

void KDDefaultsController::write(const QVariantMap& set, const QStringList& remove,
                                 std::function<void(const HelperReply&)> done)
{
    // In this case done is not called and committed is not emitted.
    if (!delegate_)
        return; // a store without delegate is read-only
    const QStringList keys = set.keys() + remove;
    QPointer<KDDefaultsController> self(this);
    // The reply may come after the store is gone: the store's own part is skipped then, but done
    // still runs.
    delegate_->setPlistFile(mFile_, set, remove, [self, keys, done](const HelperReply& reply) {
        if (self) {
            if (!reply.ok()) {
                // Rolled back before the delegate is told, so it finds the restored values.
                self->reloadAfterFailure(keys);
                if (self->delegate_)
                    self->delegate_->storeWriteFailed(self, reply);
            } else {
                self->fileExists_ = true;
            }
            emit self->committed(reply);
        }
        if (done)
            done(reply);
    });
}

void KDDefaultsController::reloadAfterFailure(const QStringList& keys)
{
    bool exists = false;
    const std::optional<QVariantMap> fresh = readStore(mFile_, &exists);
    fileExists_ = exists;
    if (fresh && values_) {
        // Just the keys of the failed write go back. If a write of A fails while one of B is still
        // under way, A returns to the file's value or disappears, and B keeps its new value.
        for (const QString& key : keys) {
            if (fresh->contains(key))
                values_->insert(key, fresh->value(key));
            else
                values_->remove(key);
        }
    }
    reloadControls();
    emit valuesChanged();
}

void KDDefaultsController::reloadControls()
{
    // The bound controls' handlers return while loading_ is set, so filling them does not write
    // back. Restoring the former value, not false, keeps the guard up when one reload runs inside
    // another.
    const bool wasLoading = loading_;
    loading_ = true;
    for (const Binding& binding : bindings_) {
        if (binding.control)
            binding.load();
    }
    loading_ = wasLoading;
}

void KDDefaultsController::updateControlsEnabled()
{
    const bool enabled = delegate_ && delegate_->isUnlocked();
    for (const Binding& binding : bindings_) {
        if (binding.control)
            binding.control->setEnabled(enabled);
    }
    for (const QPointer<QWidget>& control : writingControls_) {
        if (control)
            control->setEnabled(enabled);
    }
}

void KDDefaultsController::addWritingControl(QWidget* control)
{
    // For controls that follow the lock without a binding here, such as the run-interval field and
    // its unit label.
    writingControls_.emplace_back(control);
    control->setEnabled(delegate_ && delegate_->isUnlocked());
}

void KDDefaultsController::bindCheckBox(QCheckBox* box, const QString& key, bool defaultValue)
{
    auto load = [this, box, key, defaultValue] {
        const QVariant held = value(key);
        box->setChecked(orvane::boolValue(held, defaultValue));
    };
    bindings_.push_back({box, key, load});
    connect(box, &QCheckBox::clicked, this, [this, key](bool checked) {
        if (!loading_)
            setValue(key, checked);
    });
    load();
    box->setEnabled(delegate_ && delegate_->isUnlocked());
}

void KDDefaultsController::bindLineEdit(QLineEdit* field, const QString& key, bool removeWhenEmpty)
{
    // A refresh leaves the text being typed alone; the edit commits when it ends.
    auto load = [this, field, key] { orvane::prefpane::showStoredText(field, value(key).toString()); };
    bindings_.push_back({field, key, load});
    orvane::prefpane::abandonEditOnEscape(field, load);
    connect(field, &QLineEdit::editingFinished, this, [this, field, key, removeWhenEmpty] {
        if (loading_)
            return;
        field->setModified(false); // Return ends the edit even where the focus stays
        const QString text = field->text();
        const bool held = values_ && values_->contains(key);
        if (held && value(key).typeId() == QMetaType::QString && value(key).toString() == text)
            return; // focus left the field without a change
        if (text.isEmpty() && removeWhenEmpty) {
            if (held)
                setValue(key, QVariant());
            return;
        }
        setValue(key, text);
    });
    load();
    field->setEnabled(delegate_ && delegate_->isUnlocked());
}

void KDDefaultsController::bindComboBox(QComboBox* box, const QString& key)
{
    auto load = [this, box, key] {
        if (box->view()->isVisible())
            return; // the list is open: the user is choosing
        const QVariant held = value(key);
        int index = box->findData(held);
        if (index < 0)
            index = box->findText(held.toString());
        box->setCurrentIndex(index);
    };
    bindings_.push_back({box, key, load});
    connect(box, &QComboBox::activated, this, [this, box, key](int index) {
        if (loading_ || index < 0)
            return;
        const QVariant data = box->itemData(index);
        setValue(key, data.isValid() ? data : QVariant(box->itemText(index)));
    });
    load();
    box->setEnabled(delegate_ && delegate_->isUnlocked());
}
