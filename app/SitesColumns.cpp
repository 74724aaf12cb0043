#include "app/SitesColumns.h"

#include "app/KeptTextDelegate.h"

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTreeView>

#include <algorithm>
#include <utility>

SitesColumns::SitesColumns(QTreeView *view)
    : QObject(view), View(view), ViewViewport(view->viewport()), HeaderViewport(view->header()->viewport())
{
    QHeaderView *header = View->header();
    header->setSectionResizeMode(QHeaderView::Interactive);
    // No empty space right of the last column: it takes what the others leave.
    header->setStretchLastSection(true);
    // A long nickname or status is cut in its middle; the Site column's addresses are cut as
    // addresses (KeptTextDelegate::setAddressColumn()).
    View->setTextElideMode(Qt::ElideMiddle);
    View->installEventFilter(this);
    ViewViewport->installEventFilter(this);
    HeaderViewport->installEventFilter(this);
    connect(header, &QHeaderView::sectionResized, this, [this]() {
        if (Pressed)
            ChangedWhilePressed = true;
    });
    measure();
    share();
}

QString SitesColumns::typicalSite()
{
    return QStringLiteral("http://www.example.com/\u2026/ZoziRuva.txt");
}

SitesColumns::Widths SitesColumns::shares(int total, const Widths &needs)
{
    total = std::max(total, 0);
    enum { Site, Nickname, Status };
    if (needs[Site] + needs[Nickname] + needs[Status] > total) {
        const int status = std::min(needs[Status], total);
        const int nickname = std::min(needs[Nickname], total - status);
        return {total - status - nickname, nickname, status};
    }
    Widths widths{total / 2, total / 5, 0};
    widths[Status] = total - widths[Site] - widths[Nickname];
    for (const int short_ : {Status, Nickname, Site}) {
        for (const int donor : {Nickname, Site, Status}) {
            if (donor == short_)
                continue;
            const int moved = std::max(std::min(needs[short_] - widths[short_], widths[donor] - needs[donor]), 0);
            widths[donor] -= moved;
            widths[short_] += moved;
        }
    }
    return widths;
}

void SitesColumns::measure()
{
    const QHeaderView *header = View->header();
    // The Nickname's cells show the row's mark before the name, at the view's icon size.
    const int icon = View->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, View);
    const QSize mark = View->iconSize().isValid() ? View->iconSize() : QSize(icon, icon);
    Needs = {std::max(header->sectionSizeHint(0), KeptTextDelegate::widthShowing(typicalSite(), View)),
             std::max(header->sectionSizeHint(1), KeptTextDelegate::widthShowingCharacters(TypicalNicknameLength, View, mark)),
             std::max(header->sectionSizeHint(2), KeptTextDelegate::widthShowing(QString::fromLatin1(LongestStatus), View))};
    const int bar = View->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, View->verticalScrollBar());
    View->setMinimumWidth(Needs[0] + Needs[1] + Needs[2] + bar + 2 * View->frameWidth());
}

void SitesColumns::share()
{
    if (!UserSet)
        lay(shares(View->viewport()->width(), Needs));
}

void SitesColumns::restore(const Widths &widths)
{
    UserSet = true;
    lay(widths);
}

void SitesColumns::lay(const Widths &widths)
{
    QHeaderView *header = View->header();
    // The last column stretches, but never below the width it had when stretching began: it
    // starts from the smallest, and then takes what the first two leave.
    header->setStretchLastSection(false);
    header->resizeSection(0, widths[0]);
    header->resizeSection(1, widths[1]);
    header->resizeSection(2, header->minimumSectionSize());
    header->setStretchLastSection(true);
}

SitesColumns::Widths SitesColumns::widths() const
{
    const QHeaderView *header = View->header();
    return {header->sectionSize(0), header->sectionSize(1), header->sectionSize(2)};
}

bool SitesColumns::eventFilter(QObject *watched, QEvent *event)
{
    // The view itself is not asked which widget this is: as it goes, its viewports are destroyed
    // after its own part of it, and still tell this filter so.
    if (watched == View) {
        // The view is told last, once its header and viewport have the new font too.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            measure();
            share();
        }
    } else if (watched == ViewViewport) {
        if (event->type() == QEvent::Resize)
            share();
    } else if (watched == HeaderViewport) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            Pressed = true;
            break;
        case QEvent::MouseButtonRelease:
            Pressed = false;
            if (std::exchange(ChangedWhilePressed, false))
                UserSet = true;
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
