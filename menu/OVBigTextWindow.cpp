#include "OVBigTextWindow.h"

#include "Log.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QWindow>

namespace {
constexpr double kFittingMargin = 5.0;
// How long a focus change away from the panel must last before it counts as a loss of key status.
constexpr int kFocusSettleMs = 250;
constexpr int kStartingSize = 14;
} // namespace

// Grows the font from 14 points until a size no longer leaves more than 5 pixels spare in both
// directions, then steps back 3. If 100 is the first size to fail, the result is 97; if 14 already
// fails, it is 11, with no further check that 11 fits.
int OVBigTextView::fittingFontSize(const QString& text, const QSize& size, const QFont& base)
{
    const auto fits = [&](int points) {
        QFont font(base);
        font.setPointSize(points);
        // With no flags, newlines break the text but long lines do not wrap, so the longest line
        // limits the size by its width.
        const QSize measured = QFontMetrics(font).size(0, text);
        return measured.width() < size.width() - kFittingMargin &&
               measured.height() < size.height() - kFittingMargin;
    };
    int points = kStartingSize;
    // The view is bounded, so this ends; a guard keeps an empty text from growing forever.
    while (fits(points) && points < 2000)
        ++points;
    return points - 3;
}

QIcon OVBigTextView::closeIcon()
{
    QIcon icon;
    for (int side : {19, 38}) {
        QPixmap image(side, side);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The drawing is laid out on a 19-unit square. At 38 pixels the unit is 2, so the cross
        // runs from 12 to 26 instead of 6 to 13 and keeps its proportions.
        const qreal unit = side / 19.0;
        painter.setPen(QPen(QColor(0, 0, 0, 160), unit));
        painter.setBrush(QColor(0xE8, 0xE8, 0xE8));
        painter.drawEllipse(QRectF(0.5 * unit, 0.5 * unit, side - unit, side - unit));
        painter.setPen(QPen(QColor(0x30, 0x30, 0x30), 2.0 * unit, Qt::SolidLine, Qt::RoundCap));
        const qreal a = 6.0 * unit, b = side - 6.0 * unit;
        painter.drawLine(QPointF(a, a), QPointF(b, b));
        painter.drawLine(QPointF(a, b), QPointF(b, a));
        painter.end();
        icon.addPixmap(image);
    }
    return icon;
}

OVBigTextView::OVBigTextView(const QSize& size, const QString& text, bool showDialerButton, QWidget* parent)
    : QWidget(parent), bigText_(text)
{
    resize(size);
    const int w = size.width(), h = size.height();
    QFont font = QApplication::font();
    font.setPointSize(fittingFontSize(text, size, font));
    const int textHeight = QFontMetrics(font).size(0, text).height();

    // Qt's y axis points down: the band's geometry is mirrored from bottom-left coordinates.
    bigTextField_ = new QLabel(this);
    // The text comes from the settings file: shown as written, never read as markup.
    bigTextField_->setTextFormat(Qt::PlainText);
    bigTextField_->setText(text);
    bigTextField_->setFont(font);
    bigTextField_->setAlignment(Qt::AlignCenter);
    bigTextField_->setStyleSheet(QStringLiteral("color: white; background: transparent; border: none;"));
    bigTextField_->setTextInteractionFlags(Qt::NoTextInteraction);
    // Measured from the bottom. With h = 270 and textHeight = 200, fieldY is 29 and fieldHeight
    // 206, so the mirrored top edge is 270 - 29 - 206 = 35, which equals (h - textHeight) / 2.
    const double fieldY = (h - textHeight) / 2.0 - 6.0;
    const int fieldHeight = textHeight + 6;
    bigTextField_->setGeometry(0, int(h - fieldY - fieldHeight), w, fieldHeight);
    // A press on the text passes through the label and reaches the window, which treats it as a
    // dismissal.
    bigTextField_->setAttribute(Qt::WA_TransparentForMouseEvents);

    if (showDialerButton) {
        dialButton_ = new QPushButton(tr("Dial"), this);
        dialButton_->setGeometry(w - 125, h - 3 - 32, 110, 32);
        connect(dialButton_, &QPushButton::clicked, this, &OVBigTextView::dialNumber);
    }
    closeButton_ = new QPushButton(this);
    // The style's close icon is dark on this dark band: a light disc with a dark cross instead.
    closeButton_->setIcon(closeIcon());
    closeButton_->setIconSize(QSize(19, 19));
    closeButton_->setFlat(true);
    closeButton_->setAccessibleName(tr("Close"));
    // At (3, h - 20) from the bottom left: its top edge would sit 3 points above the band, so it is
    // kept inside.
    closeButton_->setGeometry(3, std::max(0, int(h - (h - 20.0 + 23.0))), 23, 23);
    connect(closeButton_, &QPushButton::clicked, this, &OVBigTextView::dismiss);
}

void OVBigTextView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, int(0.75 * 255)));
}

void OVBigTextView::dismiss()
{
    if (auto* window = qobject_cast<OVBigTextWindow*>(this->window()))
        window->mouseDown();
}

void OVBigTextView::dialNumber()
{
    orvane::log::notice(QStringLiteral("Attempting to dial tel:%1").arg(bigText_));
    const QUrl address(QStringLiteral("tel:") + bigText_, QUrl::StrictMode);
    // The attempt is logged even when nothing is emitted: a text such as "555 0100" is dropped for
    // its space.
    if (address.isValid() && !bigText_.contains(QLatin1Char(' ')))
        emit dialRequested(address.toString());
}

OVBigTextWindow::OVBigTextWindow(const QString& text, bool showDialerButton)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool)
{
    setAttribute(Qt::WA_TranslucentBackground);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect visible = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    const QSize size(visible.width(), int(visible.height() * 0.25));
    setFixedSize(size);
    move(visible.x() + (visible.width() - size.width()) / 2,
         visible.y() + (visible.height() - size.height()) / 2);
    view_ = new OVBigTextView(size, text, showDialerButton, this);
    // Named for the desktop's window list and accessibility tools; a borderless panel shows no title.
    setWindowTitle(tr("Big text"));
    setAccessibleName(tr("Big text"));
    // The panel loses key status when another window of the application takes it, or when the
    // application is left. Where it went is judged once the platform has settled: without a window
    // manager, a press on the panel's own buttons, a menu or a tray icon closing can move the focus
    // away for a moment and back.
    settle_.setSingleShot(true);
    settle_.setInterval(kFocusSettleMs);
    connect(&settle_, &QTimer::timeout, this, &OVBigTextWindow::checkKeyStatus);
    focusObserver_ = connect(qApp, &QApplication::focusWindowChanged, this, [this](QWindow* focused) {
        if (focused && focused == windowHandle()) {
            wasActive_ = true;
            settle_.stop();
        } else if (wasActive_) {
            settle_.start();
        }
    });
}

bool OVBigTextWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A press anywhere on the panel (its buttons included) is the user at the panel: the focus changes
    // it causes are not a loss of key status. It reaches the window's handle before any child widget.
    if (watched == windowHandle()) {
        if (event->type() == QEvent::MouseButtonPress) {
            pressed_ = true;
            settle_.stop();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            pressed_ = false;
            if (wasActive_ && QGuiApplication::focusWindow() != windowHandle())
                settle_.start();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void OVBigTextWindow::showEvent(QShowEvent* event)
{
    if (QWindow* handle = windowHandle())
        handle->installEventFilter(this);
    QWidget::showEvent(event);
}

void OVBigTextWindow::checkKeyStatus()
{
    QWindow* focused = QGuiApplication::focusWindow();
    if (pressed_ || (focused && focused == windowHandle()))
        return;
    // Another window of the application took key status (an alert), or the application was left. A
    // window that does not take part in window management (the X11 tray's icon) takes nothing from the
    // panel.
    if (focused && (focused->flags() & Qt::BypassWindowManagerHint))
        return;
    mouseDown();
}

void OVBigTextWindow::mousePressEvent(QMouseEvent*)
{
    mouseDown();
}

void OVBigTextWindow::mouseDown()
{
    if (delegate_)
        delegate_->bigTextWindowDismissed(this);
}

void OVBigTextWindow::orderOut()
{
    disconnect(focusObserver_);
    settle_.stop();
    delegate_ = nullptr;
    hide();
}
