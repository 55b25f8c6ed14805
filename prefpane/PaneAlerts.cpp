/*
 * Builds the contents of the window's alerts and draws the window's icon in code. Each alert
 * function fills a fresh AlertSpec and returns it by value; fields it does not set keep the
 * struct's defaults, and showing the alert is left to the caller. The functions share no state, so
 * they can be called in any order.
 */
#include "PaneAlerts.h"

#include <QPainter>
#include <QPainterPath>

namespace orvane::panealerts {

AlertSpec removed()
{
    AlertSpec alertSpec;
    alertSpec.message = QStringLiteral("%1 Removed").arg(QLatin1String(kBundleName));
    alertSpec.informative =
        QStringLiteral("The %1 has been removed. Please choose another pane or quit System Preferences.")
            .arg(QLatin1String(kBundleName));
    return alertSpec;
}

AlertSpec settingsUnreadable()
{
    AlertSpec alertSpec;
    alertSpec.message = QStringLiteral("Error Reading Settings");
    alertSpec.informative = QStringLiteral("The client settings could not be read. Please click the lock to "
                                           "authorize and attempt to fix the settings.");
    return alertSpec;
}

AlertSpec relaunch()
{
    AlertSpec alertSpec;
    alertSpec.message = QStringLiteral("Error Reading Preferences");
    alertSpec.informative =
        QStringLiteral("Some preferences could not be read. Please restart System Preferences "
                       "to retry, or contact support.\n(ReasonCode 415)");
    alertSpec.buttons = {QStringLiteral("Relaunch")};
    alertSpec.style = AlertSpec::Informational;
    return alertSpec;
}

AlertSpec partialUninstall()
{
    AlertSpec alertSpec;
    alertSpec.message = QStringLiteral("Orvane Error");
    alertSpec.informative = QStringLiteral("The orvane may have been partially uninstalled");
    return alertSpec;
}

AlertSpec caution()
{
    AlertSpec alertSpec;
    alertSpec.message = QStringLiteral("Proceed with caution");
    alertSpec.informative =
        QStringLiteral("Altering these settings may result in unreported errors or false alarms.\n");
    alertSpec.buttons = {QStringLiteral("Continue"), QStringLiteral("Cancel")};
    // Counted from zero, 1 is Cancel, so the number must change along with the order of the
    // buttons.
    alertSpec.defaultButton = 1;
    alertSpec.style = AlertSpec::Critical;
    alertSpec.paneIcon = true;
    return alertSpec;
}

QPixmap paneIcon(int size)
{
    // Drawn, not taken from an icon theme: the same picture at every size on every desktop.
    QPixmap picture(size, size);
    // A new pixmap's pixels are uninitialised; without this the area around the drawing would show
    // garbage.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // All coordinates below are on a 48 × 48 grid. At size 96 the factor is 2, so the 2.5 wide
    // pulse line becomes 5 pixels.
    painter.scale(size / 48.0, size / 48.0);
    // The screen: a dark bezel around a blue face, on a stand.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x44, 0x4b, 0x55));
    painter.drawRoundedRect(QRectF(3, 5, 42, 30), 3, 3);
    // The gradient's ends match the top and bottom of the face rectangle (8 and 8 + 24 = 32); move
    // them together.
    QLinearGradient face(QPointF(0, 8), QPointF(0, 32));
    face.setColorAt(0, QColor(0x5d, 0xa9, 0xe9));
    face.setColorAt(1, QColor(0x1f, 0x6f, 0xc5));
    painter.setBrush(face);
    painter.drawRect(QRectF(6, 8, 36, 24));
    painter.setBrush(QColor(0x8a, 0x92, 0x9c));
    painter.drawRect(QRectF(20, 35, 8, 5));
    painter.drawRoundedRect(QRectF(12, 40, 24, 4), 2, 2);
    // A pulse line across the face: the machine is being watched.
    QPainterPath pulse;
    pulse.moveTo(9, 21);
    pulse.lineTo(17, 21);
    pulse.lineTo(20, 13);
    pulse.lineTo(25, 28);
    pulse.lineTo(28, 19);
    pulse.lineTo(39, 19);
    painter.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // drawPath also fills open paths, so the stand's grey brush must be cleared first.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(pulse);
    // The painter would otherwise outlive the return statement and still be active on the pixmap
    // being handed back.
    painter.end();
    return picture;
}

} // namespace orvane::panealerts
