#pragma once

#include <QIcon>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;

class OVBigTextWindow;

class OVBigTextWindowDelegate {
public:
    virtual ~OVBigTextWindowDelegate() = default;
    // window: the panel that asks to be dismissed.
    virtual void bigTextWindowDismissed(OVBigTextWindow* window) = 0;
};

// Shows its text in white at the largest size that fits, over a translucent black band.
class OVBigTextView : public QWidget {
    Q_OBJECT
public:
    OVBigTextView(const QSize& size, const QString& text, bool showDialerButton, QWidget* parent = nullptr);

    QLabel* bigTextField() const { return bigTextField_; }
    QPushButton* dialButton() const { return dialButton_; }
    QPushButton* closeButton() const { return closeButton_; }
    const QString& bigText() const { return bigText_; }

    // The point size at which the text fits a view of this size (14 upwards; 11 when not even 14 fits).
    static int fittingFontSize(const QString& text, const QSize& size, const QFont& base);

    void dismiss();
    void dialNumber();

    // The close button's image: legible on the dark band.
    static QIcon closeIcon();

signals:
    void dialRequested(const QString& address);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* bigTextField_ = nullptr;
    QPushButton* dialButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QString bigText_;
};

// A borderless, always-on-top band a quarter of the screen high across the main screen. Any click
// on it, its close button, or the application losing the active window dismisses it.
class OVBigTextWindow : public QWidget {
    Q_OBJECT
public:
    OVBigTextWindow(const QString& text, bool showDialerButton);

    OVBigTextWindowDelegate* delegate() const { return delegate_; }
    void setDelegate(OVBigTextWindowDelegate* delegate) { delegate_ = delegate; }
    OVBigTextView* view() const { return view_; }

    void mouseDown();
    // Takes the panel off the screen for good: it forgets its delegate and stops watching the
    // application's focus, so nothing it sees later can dismiss a panel shown after it.
    void orderOut();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Dismisses the panel when the focus stayed away from it.
    void checkKeyStatus();

    OVBigTextWindowDelegate* delegate_ = nullptr;
    OVBigTextView* view_ = nullptr;
    bool wasActive_ = false;
    bool pressed_ = false; // a mouse button is down on the panel
    QTimer settle_;
    QMetaObject::Connection focusObserver_;
};
