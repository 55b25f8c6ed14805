/*
 * Checks the big-text window on real widgets: how large its text is set, where its buttons lie,
 * what closing and dialling report, and that markup stays text. Apart from the lower limit of 11,
 * font sizes are judged by QFontMetrics and not by fixed numbers, so the checks don't name a size
 * that one particular font should get.
 */
#include "OVBigTextWindow.h"
#include "TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

TEST(BigText, TheFontGrowsToFitAndNeverBelowEleven)
{
    const QFont base = QApplication::font();
    const QSize band(1200, 200);
    const int number = OVBigTextView::fittingFontSize("555 0100", band, base);
    const int sentence = OVBigTextView::fittingFontSize(QString(60, 'w'), band, base);
    EXPECT_GT(number, sentence);
    QFont font(base);
    font.setPointSize(number);
    EXPECT_LT(QFontMetrics(font).size(0, "555 0100").height(), band.height() - 5);
    // Four points more must break a limit, 1195 wide or 195 high for this band, so the chosen size
    // is near the largest that fits.
    font.setPointSize(number + 4);
    const QSize tooBig = QFontMetrics(font).size(0, "555 0100");
    EXPECT_TRUE(tooBig.width() >= band.width() - 5 || tooBig.height() >= band.height() - 5);
    // Five hundred letters don't fit the band even at 11 points; the limit wins over fitting.
    EXPECT_EQ(OVBigTextView::fittingFontSize(QString(500, 'w'), band, base), 11);
}

TEST(BigText, LayoutAndDismissal)
{
    struct Delegate : OVBigTextWindowDelegate {
        void bigTextWindowDismissed(OVBigTextWindow*) override { ++count; }
        int count = 0;
    } delegate;
    OVBigTextWindow window("+1 555 0100", true);
    window.setDelegate(&delegate);
    const QSize size = window.size();
    OVBigTextView* view = window.view();
    ASSERT_NE(view->dialButton(), nullptr);
    // The button keeps 125 - 110 = 15 pixels free at the right and 35 - 32 = 3 below.
    EXPECT_EQ(view->dialButton()->geometry(), QRect(size.width() - 125, size.height() - 35, 110, 32));
    EXPECT_EQ(view->closeButton()->size(), QSize(23, 23));
    EXPECT_EQ(view->bigTextField()->width(), size.width());
    view->closeButton()->click();
    EXPECT_EQ(delegate.count, 1);

    OVBigTextWindow plain("Code 42", false);
    EXPECT_EQ(plain.view()->dialButton(), nullptr);

    LogCapture log;
    QStringList dialled;
    QObject::connect(window.view(), &OVBigTextView::dialRequested, [&](const QString& a) { dialled << a; });
    window.view()->dialNumber();
    // The attempt is logged even though no address is emitted.
    EXPECT_TRUE(log.contains("Attempting to dial tel:+1 555 0100"));
    EXPECT_TRUE(dialled.isEmpty()) << "blanks make no address";
    OVBigTextWindow compact("+15550100", true);
    QObject::connect(compact.view(), &OVBigTextView::dialRequested, [&](const QString& a) { dialled << a; });
    compact.view()->dialNumber();
    EXPECT_EQ(dialled, QStringList{"tel:+15550100"});
}

// Markup in the settings is shown as written: a "<b>" is text, and an "<img>" reads no file.
TEST(BigText, TheTextIsPlainText)
{
    for (const QString& text :
         {QStringLiteral("<b>555</b> 0100"), QStringLiteral("<img src=\"/etc/hostname\">")}) {
        OVBigTextWindow window(text, false);
        QLabel* field = window.view()->bigTextField();
        // QLabel's default, Qt::AutoText, would take both strings for rich text.
        EXPECT_EQ(field->textFormat(), Qt::PlainText);
        EXPECT_EQ(field->text(), text);
    }
}

// The close button stands out from the dark band: its image holds pixels much lighter than the band.
TEST(BigText, TheCloseButtonIsLegibleOnTheBand)
{
    const QImage image = OVBigTextView::closeIcon().pixmap(19, 19).toImage();
    int light = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            light += qAlpha(image.pixel(x, y)) > 200 && qGray(image.pixel(x, y)) > 200;
    // 361 / 4 is 90 in whole numbers, so at least 91 light and nearly opaque pixels are needed.
    EXPECT_GT(light, 19 * 19 / 4);
}
