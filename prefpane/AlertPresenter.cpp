/*
 * Turns an AlertSpec into a message box and returns while the box is still open. The user's answer
 * arrives later through done, as a position in the spec's button list plus the state of the check
 * box.
 */
#include "AlertPresenter.h"

#include "PaneAlerts.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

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
    // The list keeps the spec's order, which is what the reported index refers to; the box
    // arranges its buttons by role and platform, so screen position says nothing about the index.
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
    // Escape takes the default button unless that is button 0, when it takes button 1. For the
    // uninstall alert, with Uninstall, Cancel and default 1, Escape therefore gives Cancel.
    if (alertSpec.buttons.size() > 1 && alertSpec.defaultButton >= 0 &&
        alertSpec.defaultButton < buttons.size())
        box->setEscapeButton(buttons.at(alertSpec.defaultButton == 0 ? 1 : alertSpec.defaultButton));
    QCheckBox* accessory = nullptr;
    if (!alertSpec.accessoryCheckBox.isEmpty()) {
        accessory = new QCheckBox(alertSpec.accessoryCheckBox);
        accessory->setChecked(alertSpec.accessoryChecked);
        box->setCheckBox(accessory);
    }
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, accessory, done](int) {
        const int index = int(buttons.indexOf(qobject_cast<QPushButton*>(box->clickedButton())));
        if (done)
            done(index < 0 ? 0 : index, accessory && accessory->isChecked());
    });
    box->open();
}
