#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QMessageBox;
class QWidget;

// One alert as the application shows it.
struct AlertSpec {
    enum Style { Warning, Critical, Informational };

    QString message;
    QString informative;
    QStringList buttons{QStringLiteral("OK")};
    int defaultButton = 0; // the button Return chooses
    Style style = Warning;
    QString accessoryCheckBox; // a check box under the text when not empty
    bool accessoryChecked = false;
    bool paneIcon = false; // the window's own icon instead of the style's icon
};

// Shows alerts without blocking: done is called with the index of the chosen button.
class AlertPresenter {
public:
    using Done = std::function<void(int buttonIndex, bool accessoryChecked)>;
    virtual ~AlertPresenter() = default;
    virtual void show(const AlertSpec& alertSpec, QWidget* parent, Done done) = 0;
};

// Window-modal message boxes opened with open(): the event loop keeps running.
class MessageBoxAlertPresenter : public AlertPresenter {
public:
    void show(const AlertSpec& alertSpec, QWidget* parent, Done done) override;

    // The width a box keeps at least so that its title shows whole in its title bar.
    static int titleRoom(const QString& title);
    static void keepTitleWhole(QMessageBox* box, const QString& title);
};
