// The property-list store and its bound controls.
#include "KDDefaultsController.h"
#include "OrvanePref.h"
#include "PlistFile.h"
#include "PropertyList.h"
#include "RecordingAlertPresenter.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

using namespace orvane::prefhelper;

namespace {

// Records the writes a store asks for and answers them as scripted.
class RecordingDelegate : public KDDefaultsControllerDelegate {
public:
    // The keys to set and the keys to remove are kept apart, so a test can compare `set` as a
    // whole and notice an extra key that came along with the edited one.
    struct Write {
        QString path;
        QVariantMap set;
        QStringList remove;
    };
    // The request is recorded at once, but the answer waits for the event loop. A test can
    // therefore check `writes` right after an edit, while a reported failure needs the loop to be
    // spun first.
    void setPlistFile(const QString& path, const QVariantMap& set, const QStringList& remove,
                      std::function<void(const HelperReply&)> done) override
    {
        writes.append({path, set, remove});
        // Copied now, so that a later change to nextReply cannot alter an answer already queued.
        const HelperReply reply = nextReply;
        QTimer::singleShot(0, [done, reply] { done(reply); });
    }
    bool isUnlocked() const override { return unlocked; }
    void storeWriteFailed(KDDefaultsController*, const HelperReply& reply) override
    {
        failures.append(reply);
    }

    QList<Write> writes;
    QList<HelperReply> failures;
    // Answers each write until a test replaces it. It has to be set before the edit, not before
    // the spin, because setPlistFile copies it when called.
    HelperReply nextReply;
    // Changing this flag notifies nobody. A store sees the change when it next asks, as in
    // updateControlsEnabled().
    bool unlocked = true;
};

// The assertion leaves only this helper: after a failed write the test is marked failed, yet its
// remaining lines still run.
void writeDictionary(const QString& path, const QVariantMap& values)
{
    ASSERT_TRUE(orvane::plist::writeFile(path, values));
}

// Tests create their stores as locals, which are destroyed before the fixture's delegate, so the
// pointer given to setDelegate outlives the store.
class StoreFixture : public ::testing::Test {
protected:
    QString file(const char* name) const { return root.path(QLatin1String(name)); }
    TempRoot root;
    RecordingDelegate delegate;
};

} // namespace

TEST_F(StoreFixture, MissingNotADictionaryAndAutomountStartingStates)
{
    KDDefaultsController missing(file("PluginSupport/none.plist"));
    EXPECT_TRUE(missing.isValid());
    EXPECT_FALSE(missing.fileExists());
    EXPECT_TRUE(missing.values()->isEmpty());

    // A well-formed list whose root is an array: the file exists, but the store is not valid. A
    // missing file gives the opposite pair, valid but not existing.
    writeText(file("PluginSupport/list.plist"),
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
    KDDefaultsController invalid(file("PluginSupport/list.plist"));
    EXPECT_FALSE(invalid.isValid());
    EXPECT_TRUE(invalid.fileExists());
    // Repairing the file does not revive the store: its owner replaces it.
    writeDictionary(file("PluginSupport/list.plist"), {{QStringLiteral("A"), 1}});
    invalid.refresh();
    EXPECT_FALSE(invalid.isValid());

    // This file is never created either, yet the store starts with one key set to false, where the
    // missing file above gave an empty map.
    KDDefaultsController automount(root.scratch() + QStringLiteral("/autodiskmount.plist"));
    EXPECT_FALSE(automount.fileExists());
    EXPECT_EQ(*automount.values(), (QVariantMap{{QStringLiteral("AutomountDisksWithoutUserLogin"), false}}));
}

TEST_F(StoreFixture, RefreshUpdatesControlsDropsGoneKeysAndNeverCommits)
{
    const QString path = file("ClientSettings.plist");
    writeDictionary(path, {{QStringLiteral("ClientGroup"), QStringLiteral("A")},
                           {QStringLiteral("Gone"), true},
                           {QStringLiteral("Flag"), false}});
    KDDefaultsController store(path);
    store.setDelegate(&delegate);
    QLineEdit field;
    QCheckBox box;
    store.bindLineEdit(&field, QStringLiteral("ClientGroup"));
    store.bindCheckBox(&box, QStringLiteral("Flag"));
    // Binding alone fills the control from the values already loaded; no refresh or event loop is
    // needed.
    EXPECT_EQ(field.text(), QStringLiteral("A"));

    writeDictionary(path,
                    {{QStringLiteral("ClientGroup"), QStringLiteral("B")}, {QStringLiteral("Flag"), true}});
    store.refresh();
    // Lets queued work run before the checks, so a write posted late by a control's own change
    // would still be recorded and caught below.
    spinFor(20);
    EXPECT_EQ(field.text(), QStringLiteral("B"));
    EXPECT_TRUE(box.isChecked());
    EXPECT_FALSE(store.values()->contains(QStringLiteral("Gone")));
    EXPECT_TRUE(delegate.writes.isEmpty());
    // Focus leaving an unchanged field is no edit either.
    emit field.editingFinished();
    EXPECT_TRUE(delegate.writes.isEmpty());
}

TEST_F(StoreFixture, UserEditsCommitOnlyTheirKeyIncludingKeysNotYetInTheFile)
{
    const QString path = file("ClientSettings.plist");
    writeDictionary(path, {{QStringLiteral("Other"), 1}});
    KDDefaultsController store(path);
    store.setDelegate(&delegate);
    QLineEdit field;
    QCheckBox box;
    QComboBox combo;
    // The item's data is what gets stored, not its text, so choosing "Twenty" must write the
    // qint64 20.
    combo.addItem(QStringLiteral("Ten"), qint64(10));
    combo.addItem(QStringLiteral("Twenty"), qint64(20));
    store.bindLineEdit(&field, QStringLiteral("ClientGroup"));
    store.bindCheckBox(&box, QStringLiteral("Enabled"));
    store.bindComboBox(&combo, QStringLiteral("Run_Interval"));

    // setText() does not emit editingFinished, so the test emits it by hand to stand for the user
    // leaving the field.
    field.setText(QStringLiteral("Lab"));
    emit field.editingFinished();
    box.click();
    // Emitting the signal does not move the combo's current index; the index passed, 1, selects
    // the row whose data is 20.
    emit combo.activated(1);
    // No spinning is needed, as writes are recorded synchronously. All three edits are made before
    // any reply arrives, and each still carries its own key alone.
    ASSERT_EQ(delegate.writes.size(), 3);
    EXPECT_EQ(delegate.writes.at(0).set,
              (QVariantMap{{QStringLiteral("ClientGroup"), QStringLiteral("Lab")}}));
    EXPECT_EQ(delegate.writes.at(1).set, (QVariantMap{{QStringLiteral("Enabled"), true}}));
    EXPECT_EQ(delegate.writes.at(2).set, (QVariantMap{{QStringLiteral("Run_Interval"), qint64(20)}}));
    EXPECT_EQ(delegate.writes.at(0).path, path);

    // A cleared group is stored as the empty text.
    store.setValue(QStringLiteral("ClientGroup"), QVariant());
    EXPECT_EQ(delegate.writes.last().set, (QVariantMap{{QStringLiteral("ClientGroup"), QString()}}));
}

TEST_F(StoreFixture, FailedWriteReloadsTheControlFromTheFileAndIsReported)
{
    const QString path = file("ClientSettings.plist");
    writeDictionary(path, {{QStringLiteral("ClientGroup"), QStringLiteral("Disk")}});
    KDDefaultsController store(path);
    store.setDelegate(&delegate);
    QLineEdit group;
    QLineEdit fresh;
    store.bindLineEdit(&group, QStringLiteral("ClientGroup"));
    // With no stored value to return to, this field must end up empty after the refusal, and its
    // key must leave the store's values again.
    store.bindLineEdit(&fresh, QStringLiteral("NotInFile"));
    delegate.nextReply = HelperReply::failure(kRefused, QStringLiteral("refused"));

    group.setText(QStringLiteral("Typed"));
    emit group.editingFinished();
    fresh.setText(QStringLiteral("New"));
    emit fresh.editingFinished();
    // Two edits, two refusals: each one is reported separately, and only after the event loop has
    // delivered the replies.
    ASSERT_TRUE(spinUntil([&] { return delegate.failures.size() == 2; }));
    EXPECT_EQ(group.text(), QStringLiteral("Disk"));
    EXPECT_EQ(store.value(QStringLiteral("ClientGroup")).toString(), QStringLiteral("Disk"));
    EXPECT_TRUE(fresh.text().isEmpty());
    EXPECT_FALSE(store.values()->contains(QStringLiteral("NotInFile")));
}

TEST_F(StoreFixture, BoundControlsAreDisabledWhileTheDelegateCannotWrite)
{
    KDDefaultsController store(file("ClientSettings.plist"));
    // Locked before the store gets its delegate, so the controls bound below are disabled from the
    // start.
    delegate.unlocked = false;
    store.setDelegate(&delegate);
    QCheckBox box;
    QLineEdit field;
    store.bindCheckBox(&box, QStringLiteral("A"));
    store.bindLineEdit(&field, QStringLiteral("B"));
    EXPECT_FALSE(box.isEnabled());
    EXPECT_FALSE(field.isEnabled());
    delegate.unlocked = true;
    // Needed because the flag carries no signal: without this call the store would not learn that
    // writing has become possible.
    store.updateControlsEnabled();
    EXPECT_TRUE(box.isEnabled());
    EXPECT_TRUE(field.isEnabled());

    // A store that was never given a delegate has nobody to write for it, so the control it binds
    // is disabled too.
    KDDefaultsController readOnly(file("ClientSettings.plist"));
    QCheckBox unbound;
    readOnly.bindCheckBox(&unbound, QStringLiteral("A"));
    EXPECT_FALSE(unbound.isEnabled());
}

TEST_F(StoreFixture, EditsThroughTheUnlockedWindowReachTheFile)
{
    const QString path = file("ClientSettings.plist");
    writeDictionary(
        path, {{QStringLiteral("Client_Version"), QStringLiteral("1.0")}, {QStringLiteral("Keep"), 1.5}});
    HelperContext context = HelperContext::forInstallRoot(root.root);
    // The temporary files belong to whoever runs the test, so that user and group are made the
    // trusted ones before the executor is built from the context.
    context.trustedOwner = getuid();
    context.trustedGroup = getgid();
    OrvanePref::Environment environment;
    environment.executor = std::make_unique<InProcessExecutor>(context);
    environment.alerts = std::make_unique<RecordingAlertPresenter>();
    environment.watchMountTable = false;
    OrvanePref window(std::move(environment));
    window.awakeFromNib();
    window.mainViewDidLoad();
    QLineEdit field;
    window.keldor()->bindLineEdit(&field, QStringLiteral("ClientGroup"));
    EXPECT_FALSE(field.isEnabled());

    window.openLock();
    // Unlocking completes through the event loop, so the state is polled instead of being checked
    // straight after openLock().
    ASSERT_TRUE(spinUntil([&] { return window.isUnlocked(); }));
    EXPECT_TRUE(field.isEnabled());
    field.setText(QStringLiteral("Lab"));
    emit field.editingFinished();
    // The file itself is polled, because the edit passes through the executor before it reaches
    // the disk.
    ASSERT_TRUE(spinUntil([&] {
        return orvane::plist::loadDictionary(path).value.value(QStringLiteral("ClientGroup")) ==
               QStringLiteral("Lab");
    }));
    // The write merges into the existing dictionary: a key that was not edited keeps its value,
    // and 1.5 is still a fraction.
    EXPECT_EQ(orvane::plist::loadDictionary(path).value.value(QStringLiteral("Keep")).toDouble(), 1.5);

    // Locking, unlike unlocking, takes effect before the call returns, so the field is checked
    // without spinning.
    window.closeLock();
    EXPECT_FALSE(field.isEnabled());
}
