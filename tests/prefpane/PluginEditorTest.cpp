/*
 * Tests the plug-in tab as a user drives it, from the rows of the tree to the file in which a
 * change ends up. open() builds the window around a recording executor, so that a test can compare
 * the requests sent, or around one that runs the helper's logic in-process, so that files really
 * change. openAsUsed() adds a shown, active window and real event timing for tests of focus and
 * typing. Both load the tab, so files written later show up only after a refresh. Row indexes and
 * row widgets last until the rows are rebuilt and are then looked up again.
 */
#include "HelperProtocol.h"
#include "OrvanePref.h"
#include "Paths.h"
#include "PlistFile.h"
#include "PluginFixtures.h"
#include "PluginSettings.h"
#include "PluginTreeModel.h"
#include "PluginsTabViewController.h"
#include "PrefHelper.h"
#include "RecordingAlertPresenter.h"
#include "RecordingExecutor.h"
#include "TestSupport.h"

#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <unistd.h>

using namespace orvane;
using namespace orvane::prefpane;
using namespace pluginfixtures;
using RowKind = PluginTreeModel::RowKind;

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False passes the event on to the widget, so counting does not keep it from painting.
        return false;
    }
};

// A value with the type of every element, so that an integer that came back as a real (or a date as
// text) shows as a difference.
QString describeTyped(const QVariant& value)
{
    // The type name comes first at every level: an int 7 gives "int:7" and a qint64 7 gives
    // "qlonglong:7", two values that QVariant's own comparison would call equal.
    QString text = QString::fromLatin1(value.typeName()) + QLatin1Char(':');
    if (value.typeId() == QMetaType::QVariantMap) {
        // QVariantMap iterates in key order, so maps with equal content give the same text in
        // whatever order they were filled.
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            text += it.key() + QLatin1Char('=') + describeTyped(it.value()) + QLatin1Char(';');
    } else if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant& item : value.toList())
            text += describeTyped(item) + QLatin1Char(',');
    } else if (value.typeId() == QMetaType::QByteArray) {
        // Hex gives bytes a readable form even where they are no valid text. Dates are turned to
        // UTC below for a similar reason: one instant in two time zones has to give one text.
        text += QString::fromLatin1(value.toByteArray().toHex());
    } else if (value.typeId() == QMetaType::QDateTime) {
        text += value.toDateTime().toUTC().toString(Qt::ISODateWithMs);
    } else {
        text += value.toString();
    }
    return text;
}

} // namespace

// Every test gets its own fixture with a fresh TempRoot that holds the sample plug-in. A test
// first adds the files it needs, then calls open() or openAsUsed() once, and only after that uses
// the pointers and helpers below.
class PluginEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeEveryKind(root.root);
        // The sample plug-in is listed as disabled twice, with another plug-in in between, so
        // enabling it has to remove both entries and leave the one in the middle.
        ASSERT_TRUE(plist::writeFile(
            paths::clientSettingsFile(),
            QVariantMap{{QStringLiteral("ServerAddress"), QStringLiteral("mon.example")},
                        {QStringLiteral("PluginsDisabled"),
                         QStringList{QStringLiteral("sample_probe.plugin"), QStringLiteral("other.plugin"),
                                     QStringLiteral("sample_probe.plugin")}}}));
    }

    // Opens the window with an executor: recording by default, the real helper logic in-process when
    // inProcess is set.
    void open(bool inProcess = false)
    {
        OrvanePref::Environment environment;
        if (inProcess) {
            HelperContext context = HelperContext::forInstallRoot(root.root);
            // The helper's logic asks for a certain owner, and the files here belong to whoever
            // runs the tests. Root's home is moved below the scratch folder, so that the real one
            // stays out of the test.
            context.trustedOwner = getuid();
            context.rootHome = root.scratch() + QStringLiteral("/roothome");
            context.pluginValidationLimit = std::chrono::milliseconds(validationLimitMs);
            environment.executor = std::make_unique<InProcessExecutor>(context);
        } else {
            environment.executor = std::make_unique<RecordingExecutor>();
        }
        environment.alerts = std::make_unique<RecordingAlertPresenter>();
        environment.watchMountTable = false;
        environment.coalescingDelayMs = 10;
        // From here on the window owns the executor and the alert presenter; the fixture only
        // borrows pointers to them.
        window = std::make_unique<OrvanePref>(std::move(environment));
        executor = &window->executor();
        // The cast holds because the environment above was given exactly this class.
        alerts = static_cast<RecordingAlertPresenter*>(&window->alerts());
        executor->start();
        ASSERT_TRUE(spinUntil([this] { return executor->isReady(); }));
        window->setUnlocked(true);
        spinFor(100); // the window's own refreshes after unlocking
        tab = window->pluginsTabViewController();
        tab->setRootHome(root.scratch() + QStringLiteral("/roothome"));
        // Takes the place of the file dialog: it notes what was asked for and answers at once with
        // nextChoice. An empty nextChoice acts like a cancelled dialog, since chosen is then not
        // called. nextChoice is not cleared, so it answers later requests too.
        tab->setChooser([this](QWidget*, PluginsTabViewController::ChooserMode mode, const QString& start,
                               std::function<void(const QString&)> chosen) {
            chooserModes.append(mode);
            chooserStarts.append(start);
            if (!nextChoice.isEmpty())
                chosen(nextChoice);
        });
        // Loads the tab again now that root's home is set. Every row is then opened, because a row
        // gets its control only when the outline shows it.
        tab->refresh();
        tab->pluginsTable()->expandAll();
        model = tab->model();
    }
    // The window as an administrator meets it: started, shown and active, unlocked, the plug-in tab
    // open with the plug-in expanded, writes through the helper's logic in-process and the
    // directory-event stream at its real latency of 1.0 s.
    void openAsUsed()
    {
        HelperContext context = HelperContext::forInstallRoot(root.root);
        context.trustedOwner = getuid();
        context.rootHome = root.scratch() + QStringLiteral("/roothome");
        // Unlike open(), this leaves the coalescing delay at its default; a short one would hide
        // what happens when a report arrives late, in the middle of typing.
        OrvanePref::Environment environment;
        environment.executor = std::make_unique<InProcessExecutor>(context);
        environment.alerts = std::make_unique<RecordingAlertPresenter>();
        environment.watchMountTable = false;
        window = std::make_unique<OrvanePref>(std::move(environment));
        executor = &window->executor();
        alerts = static_cast<RecordingAlertPresenter*>(&window->alerts());
        tab = window->pluginsTabViewController();
        tab->setRootHome(root.scratch() + QStringLiteral("/roothome"));
        model = tab->model();
        // Follows a real start: the window's own set-up first, then showing and activating it. The
        // wait for the active window matters, because without one no widget has the focus and
        // typed keys have no target.
        window->awakeFromNib();
        window->mainViewDidLoad();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Made before the lock is opened, so that the refresh after unlocking cannot go uncounted.
        QSignalSpy refreshes(tab, &PluginsTabViewController::refreshed);
        window->openLock();
        ASSERT_TRUE(spinUntil([this] { return window->isUnlocked(); }));
        ASSERT_TRUE(spinUntil([&] { return refreshes.count() > 0; })) << "the refresh after unlocking";
        window->tabView()->setCurrentIndex(2);
        tab->pluginsTable()->expand(model->pluginIndex(0, PluginTreeModel::EnabledColumn));
        // A condition that is never true turns spinUntil into a plain wait of 50 ms during which
        // events are handled.
        spinUntil([] { return false; }, 50); // laid out and painted once
    }
    // Keystrokes as the desktop delivers them: to whichever widget has the focus.
    void type(const QString& text) const
    {
        // Each character is sent as its Latin-1 code, so text may hold only characters of that
        // set.
        for (const QChar c : text)
            QTest::keyClick(window->windowHandle(), c.toLatin1());
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        QTest::keyClick(window->windowHandle(), key, modifiers);
    }
    // Reads the file anew on each call, so it shows what is on disk and not what the model holds.
    // A missing key gives an invalid QVariant.
    QVariant fileValue(const QString& key) const { return plist::loadDictionary(settings).value.value(key); }
    // Valid only after open() without inProcess: the cast is not checked, and the other executor
    // is of a different class.
    RecordingExecutor* recording() const { return static_cast<RecordingExecutor*>(executor); }

    // Finds an option by title, so that tests need not know its row, but looks only in the first
    // plug-in. A test that adds a plug-in sorting before "Sample Probe" cannot use it. An unknown
    // title counts as a failure and gives an invalid index.
    QModelIndex optionRow(const QString& title) const
    {
        const QModelIndex plugin = model->pluginIndex(0);
        for (int row = 0; row < model->rowCount(plugin); ++row) {
            const QModelIndex index = model->index(row, PluginTreeModel::PluginColumn, plugin);
            if (index.data(PluginTreeModel::TitleRole).toString() == title)
                return index;
        }
        ADD_FAILURE() << "no option " << title.toStdString();
        return {};
    }
    // A row below an option. For "Server", row 0 holds the text field and row 1 the link.
    QModelIndex child(const QString& title, int row) const
    {
        return model->index(row, PluginTreeModel::PluginColumn, optionRow(title));
    }
    // The row's widget is a holder, and the control is searched for inside it. The result is null
    // if the row has no widget, as in a closed plug-in, or if the control is of another type. A
    // rebuild of the rows deletes the control, so the pointer should not be kept across one.
    template <typename Widget> Widget* control(const QModelIndex& row) const
    {
        QWidget* holder = tab->pluginsTable()->indexWidget(row);
        return holder ? holder->findChild<Widget*>() : nullptr;
    }
    // The SetKeys requests sent so far, as (path, Set) pairs.
    QList<QPair<QString, QVariantMap>> writes() const
    {
        // Other kinds of request are left out, so a comparison with this list says nothing about
        // them.
        QList<QPair<QString, QVariantMap>> found;
        for (const QVariantMap& request : recording()->requestsOf(prefhelper::kSetKeys))
            found.append({request.value(QLatin1String(prefhelper::kPath)).toString(),
                          request.value(QLatin1String(prefhelper::kSet)).toMap()});
        return found;
    }

    // Members are destroyed in reverse order, so the window is gone before the TempRoot it works
    // in. settings, at the end, is computed from root and has to stay below it.
    TempRoot root;
    std::unique_ptr<OrvanePref> window;
    // This pointer and the next three refer to objects that live in window. They are null until
    // open() or openAsUsed() has set them.
    PrivilegedExecutor* executor = nullptr;
    RecordingAlertPresenter* alerts = nullptr;
    PluginsTabViewController* tab = nullptr;
    PluginTreeModel* model = nullptr;
    QList<PluginsTabViewController::ChooserMode> chooserModes;
    QStringList chooserStarts;
    QString nextChoice;
    // In milliseconds. open(true) copies it into the helper's context, so a test has to change it
    // before that call.
    int validationLimitMs = 5000;
    const QString settings = settingsFile(root.root, QStringLiteral("sample_probe"));
};

TEST_F(PluginEditor, TreeShapeAndRowHeights)
{
    open();
    ASSERT_EQ(model->rowCount(), 1);
    const QModelIndex plugin = model->pluginIndex(0);
    EXPECT_EQ(plugin.data().toString(), QStringLiteral(" Sample Probe"));
    EXPECT_TRUE(plugin.data(Qt::FontRole).value<QFont>().bold());
    ASSERT_EQ(model->rowCount(plugin), 14);

    struct Case {
        const char* title;
        QList<RowKind> children;
        bool expandable;
        double heightInRows;
    };
    // Eleven of the fourteen options; the editors of Level, User and Password are checked
    // elsewhere. An option without child rows must not be expandable, and the kinds are compared
    // in order, so a link has to come after the editor.
    const Case cases[] = {
        {"Watch the disks", {}, false, 2},
        {"Quiet mode", {RowKind::Link}, true, 1},
        {"Days", {RowKind::Checkbox, RowKind::Checkbox}, true, 2},
        {"Log file", {RowKind::Editor}, true, 1},
        {"Work folder", {RowKind::Editor}, true, 1},
        {"Files to watch", {RowKind::Path, RowKind::Path}, true, 1},
        {"Folders to watch", {RowKind::Path, RowKind::Path, RowKind::Path}, true, 3},
        {"Interval (minutes)", {RowKind::Editor}, true, 1},
        {"Server", {RowKind::Editor, RowKind::Link}, true, 1},
        {"Version 2.1", {}, false, 2},
        {"Check the settings", {RowKind::Editor}, true, 1},
    };
    // Heights are given as multiples of this, so the test does not depend on the font. Half rows
    // are rounded: with a base of 21, one and a half rows are 31.5, and qRound makes that 32.
    const int base = model->baseRowHeight();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const QModelIndex option = optionRow(QString::fromLatin1(c.title));
        QList<RowKind> kinds;
        for (int row = 0; row < model->rowCount(option); ++row)
            kinds.append(model->node(model->index(row, PluginTreeModel::PluginColumn, option))->kind);
        EXPECT_EQ(kinds, c.children);
        EXPECT_EQ(model->isItemExpandable(option), c.expandable);
        EXPECT_EQ(model->rowHeight(option), qRound(c.heightInRows * base));
        EXPECT_EQ(model->data(option, Qt::SizeHintRole).toSize().height(), qRound(c.heightInRows * base));
    }
    // Editor rows of menus, number pickers and test buttons are one and a half rows high.
    EXPECT_EQ(model->rowHeight(child(QStringLiteral("Level"), 0)), qRound(1.5 * base));
    EXPECT_EQ(model->rowHeight(child(QStringLiteral("Interval (minutes)"), 0)), qRound(1.5 * base));
    EXPECT_EQ(model->rowHeight(child(QStringLiteral("Check the settings"), 0)), qRound(1.5 * base));
    EXPECT_EQ(model->rowHeight(child(QStringLiteral("Server"), 0)), base);

    // Which cells are editable: "Enabled" on plug-in rows only, "Plugin" on sub-option rows only.
    EXPECT_TRUE(model->flags(model->pluginIndex(0, PluginTreeModel::EnabledColumn)) &
                Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model->flags(model->index(0, PluginTreeModel::EnabledColumn, plugin)) &
                 Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model->flags(optionRow(QStringLiteral("Server"))) & Qt::ItemIsEditable);
    EXPECT_TRUE(model->flags(child(QStringLiteral("Server"), 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model->flags(child(QStringLiteral("Server"), 1)) & Qt::ItemIsEditable);
    EXPECT_TRUE(model->flags(optionRow(QStringLiteral("Watch the disks"))) & Qt::ItemIsUserCheckable);

    // Expanding a plug-in row expands its whole subtree.
    tab->pluginsTable()->collapseAll();
    // open() has already expanded everything, which is why the tree is collapsed first; otherwise
    // the two checks below would pass by themselves.
    tab->pluginsTable()->expand(plugin);
    // The question is put to the index in column 0, while optionRow gives one in PluginColumn.
    EXPECT_TRUE(tab->pluginsTable()->isExpanded(optionRow(QStringLiteral("Days")).siblingAtColumn(0)));
    EXPECT_TRUE(tab->pluginsTable()->isExpanded(optionRow(QStringLiteral("Server")).siblingAtColumn(0)));
}

// A "Checkbox" option with a hint draws its box on the title line, above the hint, and answers clicks
// where the box is drawn.
TEST_F(PluginEditor, CheckboxOptionBoxSitsOnItsTitleLine)
{
    open();
    // The test reads pixels and clicks at coordinates, so the window needs a fixed size, has to be
    // shown and must have the plug-in tab in front.
    window->resize(900, 700);
    window->show();
    window->tabView()->setCurrentIndex(2);
    spinFor(30);
    QTreeView* table = tab->pluginsTable();
    const QModelIndex watch = optionRow(QStringLiteral("Watch the disks"));
    table->scrollTo(watch);
    spinFor(30);
    const QRect row = table->visualRect(watch);
    ASSERT_GE(row.height(), 2 * model->baseRowHeight());
    // The picture covers this row alone, so its lines count from the top of the row. row.top() is
    // added back for the clicks.
    const QImage picture = table->viewport()->grab(row).toImage();
    // The lines where the box's frame is drawn: dark pixels left of where the title and hint start.
    const int boxWidth = table->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, table);
    int first = -1;
    int last = -1;
    // Each line is searched only as far as the box is wide and is left at its first dark pixel.
    // first keeps the topmost such line and last the lowest, so their mean is the middle of the
    // box.
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < boxWidth && x < picture.width(); ++x) {
            if (qGray(picture.pixel(x, y)) < 160) {
                first = first < 0 ? y : first;
                last = y;
                break;
            }
        }
    }
    ASSERT_GE(first, 0) << "no check box drawn";
    const int boxMiddle = (first + last) / 2;
    // A box centred in the whole row would have its middle at half the height. In a row of 42
    // pixels it has to lie above 42 / 2 - 2 = 19.
    EXPECT_LT(boxMiddle, row.height() / 2 - 2) << "the box sits on the title line, not on the hint";

    const QPoint box(row.left() + boxWidth / 2 + 2, row.top() + boxMiddle);
    // The click on the hint comes first, while no write has been made yet. After the click on the
    // box, a write could no longer be told to come from the one or the other.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(box.x(), row.bottom() - 2));
    spinFor(20);
    EXPECT_TRUE(writes().isEmpty()) << "a click on the hint changes nothing";
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, box);
    spinFor(20);
    const QList<QPair<QString, QVariantMap>> expected{{settings, {{QStringLiteral("Watch"), false}}}};
    EXPECT_EQ(writes(), expected);
}

// Locked, nothing on the tab writes or runs the plug-in; links still open.
TEST_F(PluginEditor, TheLockGreysEveryControlThatWrites)
{
    open();
    window->setUnlocked(false);
    const QModelIndex enabled = model->pluginIndex(0, PluginTreeModel::EnabledColumn);
    struct Row {
        const char* name;
        QModelIndex index;
    };
    const Row checkRows[] = {
        {"Enabled", enabled},
        {"Checkbox option", optionRow(QStringLiteral("Watch the disks"))},
        {"check-box entry", child(QStringLiteral("Days"), 0)},
    };
    for (const Row& row : checkRows) {
        SCOPED_TRACE(row.name);
        // Neither flag may be set. setData is tried as well, because a caller can reach it without
        // asking for the flags, and it has to refuse by itself.
        EXPECT_FALSE(model->flags(row.index) & (Qt::ItemIsEnabled | Qt::ItemIsUserCheckable));
        EXPECT_FALSE(model->setData(row.index, Qt::Checked, Qt::CheckStateRole));
    }
    const QModelIndex controls[] = {child(QStringLiteral("Server"), 0), child(QStringLiteral("Level"), 0),
                                    child(QStringLiteral("Log file"), 0),
                                    child(QStringLiteral("Folders to watch"), 0),
                                    child(QStringLiteral("Check the settings"), 0)};
    // The holder is disabled as a whole, and Qt disables the controls inside along with it.
    for (const QModelIndex& index : controls)
        EXPECT_FALSE(tab->pluginsTable()->indexWidget(index)->isEnabled()) << index.row();
    EXPECT_TRUE(tab->pluginsTable()->indexWidget(child(QStringLiteral("Server"), 1))->isEnabled())
        << "a link opens while locked";
    spinFor(20);
    EXPECT_TRUE(writes().isEmpty());

    // Unlocking refreshes the tab: the rows are made again.
    window->setUnlocked(true);
    spinFor(20);
    // The new rows come with new indexes and widgets, so the tree is expanded again and the
    // lookups below are repeated; none of the indexes from the locked part is used again.
    tab->pluginsTable()->expandAll();
    EXPECT_TRUE(model->flags(model->pluginIndex(0, PluginTreeModel::EnabledColumn)) &
                Qt::ItemIsUserCheckable);
    for (const QModelIndex& index :
         {child(QStringLiteral("Server"), 0), child(QStringLiteral("Level"), 0),
          child(QStringLiteral("Log file"), 0), child(QStringLiteral("Folders to watch"), 0),
          child(QStringLiteral("Check the settings"), 0)})
        EXPECT_TRUE(tab->pluginsTable()->indexWidget(index)->isEnabled()) << index.row();
}

TEST_F(PluginEditor, EditorsShowTheStoredValuesWithTheirLimits)
{
    open();
    QLineEdit* server = control<QLineEdit>(child(QStringLiteral("Server"), 0));
    ASSERT_TRUE(server);
    EXPECT_EQ(server->text(), QStringLiteral("mon-01"));
    // This field has a limit of 8. The 32767 further down is QLineEdit's own default and so means
    // that no limit was set.
    EXPECT_EQ(server->maxLength(), 8);
    EXPECT_EQ(server->placeholderText(), QStringLiteral("Click to enter text"));
    QLineEdit* user = control<QLineEdit>(child(QStringLiteral("User"), 0));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->placeholderText(), QStringLiteral("Click to enter username"));
    EXPECT_EQ(user->maxLength(), 32767);
    QLineEdit* password = control<QLineEdit>(child(QStringLiteral("Password"), 0));
    ASSERT_TRUE(password);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(password->placeholderText(), QStringLiteral("Click to enter password"));
    EXPECT_EQ(password->maxLength(), 32767) << "a password field without a limit takes text";
    QComboBox* level = control<QComboBox>(child(QStringLiteral("Level"), 0));
    ASSERT_TRUE(level);
    EXPECT_EQ(level->currentText(), QStringLiteral("High"));
    QComboBox* interval = control<QComboBox>(child(QStringLiteral("Interval (minutes)"), 0));
    ASSERT_TRUE(interval);
    // 0 to 60 in steps of 5 makes 60 / 5 + 1 = 13 entries.
    EXPECT_EQ(interval->count(), 13);
    EXPECT_EQ(interval->currentText(), QStringLiteral("15"));
    QPushButton* logFile = control<QPushButton>(child(QStringLiteral("Log file"), 0));
    ASSERT_TRUE(logFile);
    EXPECT_EQ(logFile->text(), QStringLiteral("/var/log/probe.log"));
    EXPECT_EQ(control<QPushButton>(child(QStringLiteral("Check the settings"), 0))->text(),
              QStringLiteral("Test Settings"));
    // Row 0 is the add row, followed by /Users/a and /Users/B, so row 2 is the last path. The
    // button text has a space in front that is not part of the stored path.
    EXPECT_EQ(control<QPushButton>(child(QStringLiteral("Folders to watch"), 0))->text(),
              QStringLiteral(" Add a new entry"));
    EXPECT_EQ(control<QPushButton>(child(QStringLiteral("Folders to watch"), 2))->text(),
              QStringLiteral(" /Users/B"));
    EXPECT_EQ(model->data(optionRow(QStringLiteral("Quiet mode")), Qt::CheckStateRole).toInt(), Qt::Checked)
        << "a stored false shows a Negative box ticked";
}

TEST_F(PluginEditor, EachChangeWritesOnlyItsKey)
{
    open();
    QComboBox* interval = control<QComboBox>(child(QStringLiteral("Interval (minutes)"), 0));
    // Qt sends activated only for a choice made by the user and not for setCurrentIndex, so the
    // test sends it itself. editingFinished after setText is sent by hand for the same reason.
    interval->setCurrentIndex(interval->findText(QStringLiteral("35")));
    emit interval->activated(interval->currentIndex());
    QComboBox* level = control<QComboBox>(child(QStringLiteral("Level"), 0));
    // A menu stores the position of the chosen entry and not its text, so the first entry is
    // written as 0.
    level->setCurrentIndex(0);
    emit level->activated(0);
    QLineEdit* server = control<QLineEdit>(child(QStringLiteral("Server"), 0));
    server->setText(QStringLiteral("mon-02"));
    emit server->editingFinished();
    // The box is already ticked, because it is a Negative one with a stored false. Ticking it
    // again still writes, and ticked becomes Loud = false.
    model->setData(optionRow(QStringLiteral("Quiet mode")), Qt::Checked, Qt::CheckStateRole);
    // Row 1 is Sunday. The check boxes of an option are stored as one dictionary, so Monday has to
    // go along with its old value or it would be lost from the file.
    model->setData(child(QStringLiteral("Days"), 1), Qt::Checked, Qt::CheckStateRole);
    // Has to be set before the click, because the chooser answers within the call.
    nextChoice = QStringLiteral("/var/log/other.log");
    control<QPushButton>(child(QStringLiteral("Log file"), 0))->click();
    spinFor(50);

    const QVariantMap days{{QStringLiteral("Monday"), true}, {QStringLiteral("Sunday"), true}};
    // Listed in the order in which the changes were made. Each request holds one key: a write that
    // took other settings along would show up here as a larger map.
    const QList<QPair<QString, QVariantMap>> expected{
        {settings, {{QStringLiteral("Interval"), qint64(35)}}},
        {settings, {{QStringLiteral("Level"), 0}}},
        {settings, {{QStringLiteral("Server"), QStringLiteral("mon-02")}}},
        {settings, {{QStringLiteral("Loud"), false}}},
        {settings, {{QStringLiteral("Days"), days}}},
        {settings, {{QStringLiteral("LogFile"), QStringLiteral("/var/log/other.log")}}},
    };
    EXPECT_EQ(writes(), expected);
    EXPECT_EQ(chooserStarts.value(0), QStringLiteral("/var/log"))
        << "the file chooser starts in the file's folder";
    EXPECT_TRUE(alerts->shown.isEmpty());
}

TEST_F(PluginEditor, EnablingRemovesEveryEntryAndWritesOnlyTheList)
{
    open();
    const QModelIndex enabled = model->pluginIndex(0, PluginTreeModel::EnabledColumn);
    // The box is the reverse of the list: a plug-in named in PluginsDisabled shows unticked.
    EXPECT_EQ(enabled.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    model->setData(enabled, Qt::Checked, Qt::CheckStateRole);
    // Read before any further events are handled, so the box shows the new state without waiting
    // for the write.
    EXPECT_EQ(enabled.data(Qt::CheckStateRole).toInt(), Qt::Checked);
    spinFor(20);
    // Only "PluginsDisabled" is sent: the helper keeps every other key of the client settings.
    const QList<QPair<QString, QVariantMap>> expected{
        {paths::clientSettingsFile(),
         {{QStringLiteral("PluginsDisabled"), QStringList{QStringLiteral("other.plugin")}}}}};
    EXPECT_EQ(writes(), expected);
}

// The same tick through the real write path: the helper's SetKeys run in-process, the file read back.
TEST_F(PluginEditor, EnablingThroughTheHelperKeepsEveryOtherClientSetting)
{
    const QString clientSettings = paths::clientSettingsFile();
    // Holds a value of each type a property list knows, partly nested. The large integer is the
    // greatest unsigned 64-bit number, 2^64 - 1, which would turn into -1 if it were read as
    // signed. This replaces the file from SetUp and has to be written before open() loads it.
    writeText(clientSettings, R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>ServerAddress</key>
	<string>mon.example</string>
	<key>Run_Interval</key>
	<integer>18446744073709551615</integer>
	<key>Offset</key>
	<integer>-42</integer>
	<key>Ratio</key>
	<real>0.25</real>
	<key>Date_Client_Run</key>
	<date>2024-02-29T23:59:58Z</date>
	<key>Blob</key>
	<data>AAECAwQ=</data>
	<key>Hosts</key>
	<array>
		<string>a</string>
		<integer>7</integer>
		<false/>
	</array>
	<key>Nested</key>
	<dict>
		<key>Flag</key>
		<true/>
		<key>Deeper</key>
		<dict>
			<key>When</key>
			<date>2001-01-01T00:00:00Z</date>
			<key>Empty</key>
			<array/>
		</dict>
	</dict>
	<key>PluginsDisabled</key>
	<array>
		<string>sample_probe.plugin</string>
		<string>other.plugin</string>
		<string>sample_probe.plugin</string>
	</array>
</dict>
</plist>
)");
    const QVariantMap before = plist::loadDictionary(clientSettings).value;
    // The file has nine keys at its top level. If some were lost on reading, they would be missing
    // from both sides of the comparison below and go unnoticed.
    ASSERT_EQ(before.size(), 9);
    open(true);

    const QModelIndex enabled = model->pluginIndex(0, PluginTreeModel::EnabledColumn);
    ASSERT_EQ(enabled.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // Taken just before the tick, so that the first difference from it is the write that the tick
    // causes.
    const QByteArray original = readText(clientSettings);
    model->setData(enabled, Qt::Checked, Qt::CheckStateRole);
    ASSERT_TRUE(spinUntil([&] { return readText(clientSettings) != original; }))
        << "alerts shown: " << alerts->shown.size();
    EXPECT_TRUE(alerts->shown.isEmpty());

    // Every other key keeps its value and its type, down to nested containers.
    QVariantMap after = plist::loadDictionary(clientSettings).value;
    // take also removes the key from the map, so what is left can be compared as a whole.
    EXPECT_EQ(after.take(QStringLiteral("PluginsDisabled")).toStringList(),
              QStringList{QStringLiteral("other.plugin")});
    QVariantMap expected = before;
    expected.remove(QStringLiteral("PluginsDisabled"));
    EXPECT_EQ(describeTyped(after), describeTyped(expected));
    // Both maps above come from the same reader, so a mistake it makes twice would cancel out. The
    // raw text shows what was really written. The real number is matched without its closing tag,
    // which allows for more digits after 0.25.
    const QByteArray written = readText(clientSettings);
    EXPECT_TRUE(written.contains("<integer>18446744073709551615</integer>"));
    EXPECT_TRUE(written.contains("<real>0.25"));
    EXPECT_TRUE(written.contains("<date>2024-02-29T23:59:58Z</date>"));
    EXPECT_TRUE(written.contains("AAECAwQ="));
}

TEST_F(PluginEditor, CreationRuleAndUnreadableFiles)
{
    // Three files for three outcomes: one that is missing and lies outside the permitted folders,
    // one that is missing but belongs in PluginSupport, and one that exists but breaks off in the
    // middle.
    const QString outside = root.scratch() + QStringLiteral("/elsewhere/new.plist");
    const QString inside = root.path(QStringLiteral("PluginSupport/new_settings.plist"));
    const QString broken = root.path(QStringLiteral("PluginSupport/broken_settings.plist"));
    writeText(broken, "<?xml version=\"1.0\"?><plist><dict><key>Half</key>");
    writePlugin(root.root, QStringLiteral("files"), QStringLiteral("Files"),
                {option(QStringLiteral("TextField"), QStringLiteral("Outside"), outside, QStringLiteral("a")),
                 option(QStringLiteral("TextField"), QStringLiteral("Inside"), inside, QStringLiteral("b")),
                 option(QStringLiteral("TextField"), QStringLiteral("Broken"), broken, QStringLiteral("c"))});
    plist::writeFile(settingsFile(root.root, QStringLiteral("files")),
                     QVariantMap{{QStringLiteral("PrefPaneVisibility"), true}});
    open();
    LogCapture log;
    // Plug-in 0 is "Files", since F sorts before the S of "Sample Probe". Its options keep the
    // order of the descriptor: 0 is Outside, 1 is Inside, 2 is Broken.
    for (int option = 0; option < 3; ++option)
        tab->storeOptionValue(0, option, QStringLiteral("value"));
    spinFor(20);
    EXPECT_TRUE(log.contains(QStringLiteral("Cannot create file, not in the Orvane Directory.")));
    // Inside is the only one that leads to a request. Outside ends in the log without an alert, so
    // the single alert below belongs to Broken.
    EXPECT_EQ(writes(), (QList<QPair<QString, QVariantMap>>{
                            {inside, {{QStringLiteral("b"), QStringLiteral("value")}}}}));
    ASSERT_EQ(alerts->shown.size(), 1);
    EXPECT_EQ(alerts->shown[0].alertSpec.message, QStringLiteral("An error has occurred"));
    EXPECT_TRUE(alerts->shown[0].alertSpec.informative.contains(broken));
    // A file that cannot be read must stay as it is: writing a new dictionary over it would lose
    // whatever it still holds.
    EXPECT_EQ(readText(broken), QByteArray("<?xml version=\"1.0\"?><plist><dict><key>Half</key>"));
}

TEST_F(PluginEditor, PathArraysAddAndRemoveByRow)
{
    open();
    // Row 0 is the add row, whose button opens the chooser; the chooser answers with this path.
    nextChoice = QStringLiteral("/Users/c");
    control<QPushButton>(child(QStringLiteral("Folders to watch"), 0))->click();
    spinFor(20);
    const QStringList added{QStringLiteral("Add a new entry"), QStringLiteral("/Users/a"),
                            QStringLiteral("/Users/B"), QStringLiteral("/Users/c")};
    ASSERT_EQ(writes().size(), 1);
    // The list is a single key in the file, so an added path sends the whole array, add row
    // included.
    EXPECT_EQ(writes()[0].second.value(QStringLiteral("Folders")).toStringList(), added);
    EXPECT_EQ(chooserModes.value(0), PluginsTabViewController::ChooserMode::Folder);
    // Three rows have become four in the model alone, since the recording executor leaves the file
    // as it was.
    EXPECT_EQ(model->rowCount(optionRow(QStringLiteral("Folders to watch"))), 4);

    nextChoice = QStringLiteral("/Users/a");
    // The button is looked up again, because the added path has changed the rows and so rebuilt
    // the outline.
    control<QPushButton>(child(QStringLiteral("Folders to watch"), 0))->click();
    spinFor(20);
    ASSERT_EQ(alerts->shown.size(), 1);
    EXPECT_EQ(alerts->shown[0].alertSpec.informative, QStringLiteral("/Users/a already exists in the list."));
    // Still the one request from the first addition: the duplicate ended in the alert.
    EXPECT_EQ(writes().size(), 1);

    // Removal is confirmed first; "Cancel" changes nothing.
    control<QPushButton>(child(QStringLiteral("Folders to watch"), 2))->click();
    ASSERT_EQ(alerts->shown.size(), 2);
    EXPECT_EQ(alerts->shown[1].alertSpec.message, QStringLiteral("Please confirm removal."));
    EXPECT_EQ(alerts->shown[1].alertSpec.buttons,
              (QStringList{QStringLiteral("Remove"), QStringLiteral("Cancel")}));
    // The answer is the position of the button in buttons: 1 is "Cancel", 0 is "Remove".
    alerts->answer(1);
    spinFor(20);
    EXPECT_EQ(writes().size(), 1);
    control<QPushButton>(child(QStringLiteral("Folders to watch"), 2))->click();
    alerts->answer(0);
    spinFor(20);
    ASSERT_EQ(writes().size(), 2);
    // The file still holds the original array (the recording helper wrote nothing): the entry goes
    // from what the file holds.
    EXPECT_EQ(writes()[1].second.value(QStringLiteral("Folders")).toStringList(),
              (QStringList{QStringLiteral("Add a new entry"), QStringLiteral("/Users/a")}));
}

TEST_F(PluginEditor, LinksOpenOnlyWebAddresses)
{
    open();
    QList<QUrl> opened;
    // Takes the place of the call that would open a browser. Returning true reports success.
    tab->setUrlOpener([&opened](const QUrl& url) {
        opened.append(url);
        return true;
    });
    control<QPushButton>(child(QStringLiteral("Server"), 1))->click();
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("http://example.org/server"))});
}

// Validation through the real helper logic, run in-process with shell-script plug-ins.
TEST_F(PluginEditor, ValidationResultsAndRefusals)
{
    struct Case {
        const char* fileName;
        QByteArray script;
        QStringList program; // instead of the script, when set
        const char* title;
        QString text;
    };
    const Case cases[] = {
        {"good", "echo '0,Settings OK'", {}, "Plugin Validation Succeeded", QStringLiteral("Settings OK")},
        {"bad", "echo '2,No server set'", {}, "Plugin Validation Failed", QStringLiteral("No server set")},
        {"silent", "true", {}, "Plugin Validation Failed", QStringLiteral("Error running plugin")},
        {"trace",
         "echo 'Traceback (most recent call last):'",
         {},
         "Plugin Validation Failed",
         QStringLiteral("Traceback (most recent call last):")},
        {"absolute",
         {},
         {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("touch ran")},
         "Plugin Validation Failed",
         {}},
        {"escaping",
         {},
         {QStringLiteral("../../bin/sh"), QStringLiteral("-c"), QStringLiteral("touch ran")},
         "Plugin Validation Failed",
         {}},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.fileName);
        const QVariantList options{option(QStringLiteral("PluginValidation"), QStringLiteral("Test"),
                                          settingsFile(root.root, name), QStringLiteral("x"))};
        if (c.program.isEmpty()) {
            writePlugin(root.root, name, name, options, c.script);
        } else {
            writePlugin(root.root, name, name, options);
            // writePlugin has made an ordinary plug-in. Only its ProgramArguments are replaced, so
            // the descriptor differs from an accepted one in nothing else.
            QVariantMap descriptor =
                plist::loadDictionary(root.path(QStringLiteral("Plugins/") + name + QStringLiteral(".plist")))
                    .value;
            descriptor.insert(QStringLiteral("ProgramArguments"), c.program);
            plist::writeFile(root.path(QStringLiteral("Plugins/") + name + QStringLiteral(".plist")),
                             descriptor);
        }
        plist::writeFile(settingsFile(root.root, name),
                         QVariantMap{{QStringLiteral("PrefPaneVisibility"), true}});
    }
    open(true);
    // The commands to be refused create "ran" under a relative name. If one did run, the file
    // would appear in the current folder, now the scratch folder, or in Plugins if the program
    // were started there. Both places are checked at the end.
    QDir::setCurrent(root.scratch());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        int plugin = -1;
        // The list is sorted by plug-in name and holds the sample plug-in as well, so the row is
        // found by file name and not by the position in the table.
        for (int p = 0; p < model->plugins().size(); ++p)
            if (model->plugins()[p].fileName == QLatin1String(c.fileName))
                plugin = p;
        ASSERT_GE(plugin, 0);
        const QModelIndex button =
            model->index(0, PluginTreeModel::PluginColumn, model->optionIndex(plugin, 0));
        const int before = alerts->shown.size();
        control<QPushButton>(button)->click();
        // The result arrives later through the event loop, so the test waits until there is one
        // alert more than before the click. 10 s is well above the 5 s that a validation may take
        // here.
        ASSERT_TRUE(spinUntil([&] { return alerts->shown.size() > before; }, 10000));
        const AlertSpec& alertSpec = alerts->shown.last().alertSpec;
        EXPECT_EQ(alertSpec.message, QString::fromLatin1(c.title));
        // An empty text means that the wording is not compared for this case, only title, style
        // and icon.
        if (!c.text.isEmpty()) {
            EXPECT_EQ(alertSpec.informative, c.text);
        }
        EXPECT_EQ(alertSpec.style, QString::fromLatin1(c.title).endsWith(QLatin1String("Succeeded"))
                                       ? AlertSpec::Informational
                                       : AlertSpec::Critical);
        EXPECT_TRUE(alertSpec.paneIcon) << "the result is the pane's, with its icon";
    }
    EXPECT_FALSE(QFile::exists(root.scratch() + QStringLiteral("/ran")));
    EXPECT_FALSE(QFile::exists(root.path(QStringLiteral("Plugins/ran"))));
}

TEST_F(PluginEditor, TheWindowRepaintsDuringASlowValidation)
{
    // Has to be set before open(true). 700 ms leaves time for the repaints below, about three
    // times 30 ms, and still cuts the 30 s script short.
    validationLimitMs = 700;
    // Writes the sample plug-in again, now with a script that outlasts the limit.
    writeEveryKind(root.root, "sleep 30");
    open(true);
    window->resize(900, 700);
    window->show();
    window->tabView()->setCurrentIndex(2);
    PaintCounter counter;
    // A scroll area draws its rows in the viewport and not in the table widget itself, so the
    // paint events arrive there.
    tab->pluginsTable()->viewport()->installEventFilter(&counter);
    control<QPushButton>(child(QStringLiteral("Check the settings"), 0))->click();
    EXPECT_TRUE(tab->isValidating());
    // Disabled for as long as the validation runs, so a second click cannot start another one.
    EXPECT_FALSE(control<QPushButton>(child(QStringLiteral("Check the settings"), 0))->isEnabled());
    // Repaints happen while the plug-in still runs.
    const int before = counter.paints;
    for (int i = 0; i < 3; ++i) {
        // update() only asks for a repaint, which happens once the event loop runs. If the
        // validation blocked the loop, the count would stay where it was.
        tab->pluginsTable()->viewport()->update();
        spinFor(30);
    }
    // Shows that the counted repaints fell within the run and did not come after it.
    EXPECT_TRUE(tab->isValidating());
    EXPECT_GT(counter.paints, before);
    ASSERT_TRUE(spinUntil([this] { return !tab->isValidating(); }, 10000));
    EXPECT_EQ(alerts->shown.last().alertSpec.message, QStringLiteral("Plugin Validation Failed"));
    EXPECT_EQ(alerts->shown.last().alertSpec.informative,
              QStringLiteral("The plug-in did not answer in time."));
}

// "Server" is edited, then the administrator clicks into "User" and types on while the helper's
// write of "Server" returns and, a second later, the directory-event stream reports the folder the
// write changed. Nothing is lost: the outline stays open, the same editors keep the focus, both
// values are stored whole.
TEST_F(PluginEditor, TypingOnWhileTheWindowsOwnWriteIsReportedLosesNothing)
{
    openAsUsed();
    PluginOutlineView* outline = tab->pluginsTable();
    const QModelIndex plugin = model->pluginIndex(0, PluginTreeModel::EnabledColumn);
    ASSERT_TRUE(outline->isExpanded(plugin));
    // A QPointer turns null when its widget is deleted. That tells an editor that was kept from a
    // rebuilt one that shows the same text.
    QPointer<QLineEdit> server = control<QLineEdit>(child(QStringLiteral("Server"), 0));
    QPointer<QLineEdit> user = control<QLineEdit>(child(QStringLiteral("User"), 0));
    ASSERT_TRUE(server && user);
    outline->scrollTo(child(QStringLiteral("User"), 0));
    spinUntil([] { return false; }, 50);
    // Noted after "User" has been scrolled into view and the layout has settled, so that a
    // difference at the end comes from something that happened during the edit.
    const int scroll = outline->verticalScrollBar()->value();

    QTest::mouseClick(server, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), server.data());
    // Selects the stored text, so that typing replaces it instead of adding to it.
    press(Qt::Key_A, Qt::ControlModifier);
    type(QStringLiteral("mon-02"));
    QTest::mouseClick(user, Qt::LeftButton); // leaving "Server" commits it
    ASSERT_EQ(QApplication::focusWidget(), user.data());
    press(Qt::Key_A, Qt::ControlModifier);
    // The name is typed in two parts, "newus" now and "er" after the refresh. If the refresh put
    // the stored text back, moved the cursor or took the focus, the file would not end up with
    // "newuser".
    type(QStringLiteral("newus"));

    ASSERT_TRUE(spinUntil([&] { return fileValue(QStringLiteral("Server")) == QVariant("mon-02"); }));
    // Made only after the write has reached the file, so earlier refreshes are not counted. With a
    // latency of 1.0 s, 4 s leave room for the report.
    QSignalSpy refreshes(tab, &PluginsTabViewController::refreshed);
    ASSERT_TRUE(spinUntil([&] { return refreshes.count() > 0; }, 4000)) << "the event stream's report";
    type(QStringLiteral("er"));
    press(Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return fileValue(QStringLiteral("User")) == QVariant("newuser"); }))
        << "stored: " << fileValue(QStringLiteral("User")).toString().toStdString();

    ASSERT_TRUE(server && user) << "an editor was rebuilt";
    EXPECT_EQ(server->text(), QStringLiteral("mon-02"));
    EXPECT_EQ(user->text(), QStringLiteral("newuser"));
    // Return stores the text but does not give up the focus.
    EXPECT_EQ(QApplication::focusWidget(), user.data());
    EXPECT_TRUE(outline->isExpanded(plugin));
    EXPECT_EQ(outline->verticalScrollBar()->value(), scroll);
    EXPECT_EQ(fileValue(QStringLiteral("Server")), QVariant("mon-02"));
    EXPECT_TRUE(alerts->shown.isEmpty());
}

// Another writer changes the settings file while a field is being typed in: the rows take the new
// values in place, the field being edited keeps the user's text until it is committed or
// abandoned (Escape), and a change of the rows themselves waits until the edit has ended, then
// rebuilds the outline as the user left it.
TEST_F(PluginEditor, OutsideChangesReachTheRowsWithoutTakingTheEdit)
{
    openAsUsed();
    PluginOutlineView* outline = tab->pluginsTable();
    QPointer<QLineEdit> server = control<QLineEdit>(child(QStringLiteral("Server"), 0));
    QPointer<QLineEdit> user = control<QLineEdit>(child(QStringLiteral("User"), 0));
    QPointer<QComboBox> level = control<QComboBox>(child(QStringLiteral("Level"), 0));
    ASSERT_TRUE(server && user && level);
    QTest::mouseClick(user, Qt::LeftButton);
    press(Qt::Key_A, Qt::ControlModifier);
    type(QStringLiteral("half"));

    // The file is read, changed and written back as a whole, as another program might do it.
    // "User" is changed too, so that the file and the unfinished edit disagree.
    QVariantMap values = plist::loadDictionary(settings).value;
    values.insert(QStringLiteral("User"), QStringLiteral("outside"));
    values.insert(QStringLiteral("Server"), QStringLiteral("mon-09"));
    values.insert(QStringLiteral("Level"), 0);
    ASSERT_TRUE(plist::writeFile(settings, values));
    // Called directly, so that the test does not have to wait for the event stream.
    tab->refresh();
    ASSERT_TRUE(server && user && level) << "an editor was rebuilt";
    EXPECT_EQ(user->text(), QStringLiteral("half"));
    EXPECT_EQ(QApplication::focusWidget(), user.data());
    EXPECT_EQ(server->text(), QStringLiteral("mon-09"));
    EXPECT_EQ(level->currentIndex(), 0);
    press(Qt::Key_Escape);
    // The refresh held the new value back behind the edit. Escape therefore leads to "outside" and
    // not to the text that was there when the edit began.
    EXPECT_EQ(user->text(), QStringLiteral("outside")) << "abandoned: the stored value shows";
    press(Qt::Key_A, Qt::ControlModifier);
    type(QStringLiteral("mine"));
    press(Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return fileValue(QStringLiteral("User")) == QVariant("mine"); }));
    EXPECT_EQ(fileValue(QStringLiteral("Server")), QVariant("mon-09")) << "only the edited key is written";

    // A second plug-in arrives while "Server" is being typed in: no rebuild under the user's hands.
    QTest::mouseClick(server, Qt::LeftButton);
    // The click may put the cursor anywhere; End makes sure that the x is added at the end.
    // "mon-09x" has 7 characters and fits the field's limit of 8.
    press(Qt::Key_End);
    type(QStringLiteral("x"));
    writePlugin(root.root, QStringLiteral("zz_second"), QStringLiteral("Second"),
                {option(QStringLiteral("TextField"), QStringLiteral("Name"),
                        settingsFile(root.root, QStringLiteral("zz_second")), QStringLiteral("Name"))});
    ASSERT_TRUE(plist::writeFile(settingsFile(root.root, QStringLiteral("zz_second")),
                                 QVariantMap{{QStringLiteral("PrefPaneVisibility"), true}}));
    tab->refresh();
    // The second plug-in is complete and visible on disk, but the model still has one row: the
    // rebuild is waiting for the edit to end.
    EXPECT_EQ(model->rowCount(), 1);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->text(), QStringLiteral("mon-09x"));
    press(Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return fileValue(QStringLiteral("Server")) == QVariant("mon-09x"); }));
    // The edit ends when the focus leaves the outline: then the rows are rebuilt, the open plug-in
    // stays open, the new one closed.
    window->lockButton()->setFocus();
    // Return above stored the text but left the focus in the outline, so the second row appears
    // only now.
    ASSERT_TRUE(spinUntil([&] { return model->rowCount() == 2; }));
    // "Sample Probe" sorts before "Second", so the plug-in that was open keeps row 0.
    EXPECT_EQ(model->plugins().at(0).fileName, QStringLiteral("sample_probe"));
    EXPECT_TRUE(outline->isExpanded(model->pluginIndex(0, PluginTreeModel::EnabledColumn)));
    EXPECT_FALSE(outline->isExpanded(model->pluginIndex(1, PluginTreeModel::EnabledColumn)));
    // Looked up anew, because the editor from before belonged to the old rows.
    EXPECT_EQ(control<QLineEdit>(child(QStringLiteral("Server"), 0))->text(), QStringLiteral("mon-09x"));
}

// A number picker refuses typing outside its range as it is typed; Return or leaving the field
// stores a number in range; an emptied field stores nothing and shows the stored number again.
TEST_F(PluginEditor, NumberPickersStoreOnlyNumbersInRangeAndShowWhatIsStored)
{
    openAsUsed();
    QPointer<QComboBox> interval = control<QComboBox>(child(QStringLiteral("Interval (minutes)"), 0));
    QPointer<QLineEdit> server = control<QLineEdit>(child(QStringLiteral("Server"), 0));
    ASSERT_TRUE(interval && server);
    ASSERT_EQ(interval->currentText(), QStringLiteral("15")); // "0-60,5"
    struct Case {
        const char* typed;
        bool leave; // leave the field (click another one) instead of pressing Return
        const char* shown;
        qint64 stored;
    };
    // The cases build on one another: an emptied field shows what an earlier case stored, so their
    // order matters. With "70" the 7 is taken and the 0 refused, because 70 is above 60. The list
    // offers multiples of 5, yet 7 is stored as well: a typed number has to be in range but need
    // not be one of those offered.
    const Case cases[] = {
        {"70", false, "7", 7},    // the 0 is refused
        {"", true, "7", 7},       // emptied and left: the stored number shows again
        {"4.5", false, "45", 45}, // no decimals
        {"", false, "45", 45},    // emptied, Return: nothing stored
        {"60", true, "60", 60},   // leaving stores as Return does
        {"-5", false, "5", 5},    // no sign below the range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        QTest::mouseClick(interval->lineEdit(), Qt::LeftButton);
        // The combo box is reported and not the line edit that was clicked, because the line edit
        // passes the focus on to it as its focus proxy.
        ASSERT_EQ(QApplication::focusWidget(), interval.data());
        press(Qt::Key_A, Qt::ControlModifier);
        // Needed for the cases with no text: typing nothing would leave the selected old number in
        // place.
        press(Qt::Key_Backspace);
        type(QString::fromLatin1(c.typed));
        if (c.leave)
            QTest::mouseClick(server, Qt::LeftButton);
        else
            press(Qt::Key_Return);
        ASSERT_TRUE(spinUntil([&] { return fileValue(QStringLiteral("Interval")) == QVariant(c.stored); }))
            << fileValue(QStringLiteral("Interval")).toString().toStdString();
        // In the cases that store nothing the file already holds the expected number, and the wait
        // above ends at once. This pause gives the field time to show the stored number again.
        spinUntil([] { return false; }, 20);
        EXPECT_EQ(interval->currentText(), QString::fromLatin1(c.shown));
    }
    EXPECT_TRUE(alerts->shown.isEmpty());
}

// A change of the rows (here an entry removed from a path list) rebuilds the outline as the user
// left it: the same plug-ins open, the same scroll position, the same current row, even when that
// row lies in a plug-in the user closed.
TEST_F(PluginEditor, ARebuildKeepsTheOutlineAsTheUserLeftIt)
{
    writePlugin(root.root, QStringLiteral("zz_second"), QStringLiteral("Second"),
                {option(QStringLiteral("TextField"), QStringLiteral("Name"),
                        settingsFile(root.root, QStringLiteral("zz_second")), QStringLiteral("Name"))});
    // Only the visibility is stored, as without it the second plug-in would not be listed.
    ASSERT_TRUE(plist::writeFile(settingsFile(root.root, QStringLiteral("zz_second")),
                                 QVariantMap{{QStringLiteral("PrefPaneVisibility"), true}}));
    openAsUsed();
    PluginOutlineView* outline = tab->pluginsTable();
    const QModelIndex second = model->pluginIndex(1, PluginTreeModel::EnabledColumn);
    outline->expand(second);
    const QModelIndex name = model->index(0, PluginTreeModel::PluginColumn, model->pluginIndex(1));
    // Made current while its plug-in is still open. Closing the plug-in afterwards gives a current
    // row that the outline does not show.
    outline->setCurrentIndex(name);
    outline->collapse(second);
    // Small enough that the rows do not fit. Half of the maximum is a position that still exists
    // when the outline is one row shorter.
    window->resize(720, 320);
    spinUntil([] { return false; }, 20);
    outline->verticalScrollBar()->setValue(outline->verticalScrollBar()->maximum() / 2);
    const int scroll = outline->verticalScrollBar()->value();
    // At 0 the test would prove little, since an outline that had lost its position would show 0
    // as well.
    ASSERT_GT(scroll, 0);

    // Goes straight to the model: three entries become two, which changes the rows without a write
    // or a refresh.
    model->setPathArray(0, optionRow(QStringLiteral("Folders to watch")).row(),
                        {QStringLiteral("Add a new entry"), QStringLiteral("/Users/a")});
    spinUntil([] { return false; }, 20);
    EXPECT_TRUE(outline->isExpanded(model->pluginIndex(0, PluginTreeModel::EnabledColumn)));
    EXPECT_FALSE(outline->isExpanded(model->pluginIndex(1, PluginTreeModel::EnabledColumn)));
    EXPECT_EQ(outline->verticalScrollBar()->value(), scroll);
    // Compared with a newly made index, because name belonged to the rows before the rebuild. The
    // column is evened out first, so only the row counts.
    EXPECT_EQ(outline->currentIndex().siblingAtColumn(PluginTreeModel::PluginColumn),
              model->index(0, PluginTreeModel::PluginColumn, model->pluginIndex(1)));
}

// A descriptor of 10,000 options: the plug-in shows the first ones and a last row that says how many
// more it declares; only the rows the outline shows have controls, so its editors stay few.
TEST_F(PluginEditor, AHugeDescriptorShowsACapRowAndFewEditors)
{
    constexpr int kDeclared = 10000;
    const QString file = settingsFile(root.root, QStringLiteral("huge"));
    QVariantList options;
    QVariantMap values{{QStringLiteral("PrefPaneVisibility"), true}};
    for (int n = 0; n < kDeclared; ++n) {
        const QString key = QStringLiteral("Key%1").arg(n);
        options.append(option(QStringLiteral("TextField"), QStringLiteral("Option %1").arg(n), file, key));
        values.insert(key, QStringLiteral("value %1").arg(n));
    }
    writePlugin(root.root, QStringLiteral("huge"), QStringLiteral("Huge"), options);
    ASSERT_TRUE(plist::writeFile(file, values));
    // Has to exist before open(), since the message about the options left out is logged while the
    // tab loads.
    LogCapture log;
    open();
    // Searches below the viewport, and so also finds the line edit inside a number picker.
    const auto fieldsShown = [this] {
        return tab->pluginsTable()->viewport()->findChildren<QLineEdit*>().size();
    };

    int plugin = -1;
    for (int p = 0; p < model->plugins().size(); ++p)
        if (model->plugins()[p].fileName == QLatin1String("huge"))
            plugin = p;
    ASSERT_GE(plugin, 0);
    const QModelIndex huge = model->pluginIndex(plugin);
    const int shown = PluginTreeModel::kShownOptionsPerPlugin;
    // The 200 options shown and one row that stands for all the others.
    ASSERT_EQ(model->rowCount(huge), shown + 1);
    const QModelIndex last = model->index(shown, PluginTreeModel::PluginColumn, huge);
    EXPECT_EQ(model->node(last)->kind, RowKind::NotShown);
    // 10000 - 200 = 9800 options are left out. That number is grouped the way the locale does it,
    // while the cap is inserted as plain digits.
    EXPECT_EQ(last.data().toString(),
              QStringLiteral("… %1 more options not shown (a plug-in shows at most %2)")
                  .arg(QLocale().toString(kDeclared - shown))
                  .arg(shown));
    EXPECT_FALSE(model->flags(last) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable));
    EXPECT_TRUE(log.contains(QStringLiteral("Plug-in huge declares 10000 options; the first 200 are shown")));
    // Every shown option has its field, named by its title, showing its stored value.
    const QModelIndex lastShown = model->index(0, PluginTreeModel::PluginColumn,
                                               model->index(shown - 1, PluginTreeModel::PluginColumn, huge));
    // Options count from 0, so the last of 200 is number 199. Its field sits one level further
    // down, in the option's first child row.
    ASSERT_NE(control<QLineEdit>(lastShown), nullptr);
    EXPECT_EQ(control<QLineEdit>(lastShown)->text(), QStringLiteral("value 199"));
    EXPECT_EQ(control<QLineEdit>(lastShown)->accessibleName(), QStringLiteral("Option 199"));
    // The sample plug-in's three text fields and its number picker's, beside the huge plug-in's.
    EXPECT_EQ(fieldsShown(), shown + 4);

    // Rebuilt with every plug-in closed, no row has a control until its plug-in is opened.
    tab->pluginsTable()->collapseAll();
    // One option fewer changes what the last row says, so the refresh has to rebuild the rows.
    // With the same options it would keep them, and their fields too.
    options.removeLast();
    writePlugin(root.root, QStringLiteral("huge"), QStringLiteral("Huge"), options);
    tab->refresh();
    spinFor(10);
    EXPECT_EQ(fieldsShown(), 0);
    // The position found earlier still holds, because neither the names nor the number of plug-ins
    // has changed.
    tab->pluginsTable()->expand(model->pluginIndex(plugin, PluginTreeModel::EnabledColumn));
    EXPECT_TRUE(spinUntil([&] { return fieldsShown() == shown; })) << fieldsShown();
    // The rows were rebuilt: their indexes are the new model's.
    const QModelIndex reopened = model->pluginIndex(plugin);
    EXPECT_NE(control<QLineEdit>(model->index(0, PluginTreeModel::PluginColumn,
                                              model->index(0, PluginTreeModel::PluginColumn, reopened))),
              nullptr);
}
