#include "MenuTitles.h"

#include <QTextBoundaryFinder>

namespace orvane::menu {

QString shortenedTitle(const QString& title)
{
    if (title.size() <= kMaxTitleLength)
        return title;
    const qsizetype head = (kMaxTitleLength - 1) / 2;
    const qsizetype tail = kMaxTitleLength - 1 - head;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, title);
    // The start ends at the last boundary within its share, the end begins at the first boundary
    // within its share: a character that straddles either cut is left out whole.
    characters.setPosition(head);
    const qsizetype headEnd =
        characters.isAtBoundary() ? head : std::max<qsizetype>(0, characters.toPreviousBoundary());
    characters.setPosition(title.size() - tail);
    qsizetype tailStart = characters.isAtBoundary() ? title.size() - tail : characters.toNextBoundary();
    if (tailStart < 0)
        tailStart = title.size();
    return title.left(headEnd) + QChar(0x2026) + title.mid(tailStart);
}

QString menuText(const QString& title)
{
    return shortenedTitle(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace orvane::menu
