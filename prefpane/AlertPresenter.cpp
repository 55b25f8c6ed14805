#include "AlertPresenter.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

void MessageBoxAlertPresenter::show(const AlertSpec& spec, QWidget* parent, Done done)
{
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(spec.message);
    box->setText(spec.message);
    box->setInformativeText(spec.informative);
    box->setIcon(spec.style == AlertSpec::Critical        ? QMessageBox::Critical
                 : spec.style == AlertSpec::Informational ? QMessageBox::Information
                                                          : QMessageBox::Warning);
    QList<QPushButton*> buttons;
    for (int i = 0; i < spec.buttons.size(); ++i) {
        QPushButton* button =
            box->addButton(spec.buttons.at(i), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        buttons.append(button);
        if (i == spec.defaultButton)
            box->setDefaultButton(button);
        else
            button->setAutoDefault(false);
    }
    if (spec.buttons.size() > 1 && spec.defaultButton >= 0 && spec.defaultButton < buttons.size())
        box->setEscapeButton(buttons.at(spec.defaultButton == 0 ? 1 : spec.defaultButton));
    QCheckBox* accessory = nullptr;
    if (!spec.accessoryCheckBox.isEmpty()) {
        accessory = new QCheckBox(spec.accessoryCheckBox);
        accessory->setChecked(spec.accessoryChecked);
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
