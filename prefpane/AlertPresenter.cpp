// Alerts as window-modal message boxes.
#include "AlertPresenter.h"

#include "PaneAlerts.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>

#include <algorithm>

int MessageBoxAlertPresenter::titleRoom(const QString& title)
{
    // The title bar's font is the window manager's; the application's bold font is a fair stand-in,
    // and the room left for the bar's buttons and its margins is generous.
    constexpr int kTitleBarButtons = 160;
    QFont bold = QApplication::font();
    bold.setBold(true);
    int room = QFontMetrics(bold).horizontalAdvance(title) + kTitleBarButtons;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        room = std::min(room, screen->availableGeometry().width() * 9 / 10);
    return room;
}

void MessageBoxAlertPresenter::keepTitleWhole(QMessageBox* box, const QString& title)
{
    // A message box is as wide as its texts and buttons: a short text under a long title would leave
    // the title cut in the title bar. A box sets its own size, so a spacer across its grid holds it.
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (!grid)
        return;
    grid->addItem(new QSpacerItem(titleRoom(title), 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

void MessageBoxAlertPresenter::show(const AlertSpec& alertSpec, QWidget* parent, Done done)
{
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(alertSpec.message);
    box->setText(alertSpec.message);
    box->setInformativeText(alertSpec.informative);
    if (alertSpec.paneIcon)
        box->setIconPixmap(orvane::panealerts::paneIcon(64));
    else
        box->setIcon(alertSpec.style == AlertSpec::Critical        ? QMessageBox::Critical
                     : alertSpec.style == AlertSpec::Informational ? QMessageBox::Information
                                                                   : QMessageBox::Warning);
    QList<QPushButton*> buttons;
    for (int i = 0; i < alertSpec.buttons.size(); ++i) {
        QPushButton* button = box->addButton(alertSpec.buttons.at(i),
                                             i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        buttons.append(button);
        if (i == alertSpec.defaultButton)
            box->setDefaultButton(button);
        else
            button->setAutoDefault(false);
    }
    if (alertSpec.buttons.size() > 1 && alertSpec.defaultButton >= 0 &&
        alertSpec.defaultButton < buttons.size())
        box->setEscapeButton(buttons.at(alertSpec.defaultButton == 0 ? 1 : alertSpec.defaultButton));
    QCheckBox* accessory = nullptr;
    if (!alertSpec.accessoryCheckBox.isEmpty()) {
        accessory = new QCheckBox(alertSpec.accessoryCheckBox);
        accessory->setChecked(alertSpec.accessoryChecked);
        box->setCheckBox(accessory);
    }
    keepTitleWhole(box, alertSpec.message);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, accessory, done](int) {
        const int index = int(buttons.indexOf(qobject_cast<QPushButton*>(box->clickedButton())));
        if (done)
            done(index < 0 ? 0 : index, accessory && accessory->isChecked());
    });
    box->open();
}
