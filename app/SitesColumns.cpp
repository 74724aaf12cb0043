#include "app/SitesColumns.h"

#include <QEvent>
#include <QHeaderView>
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
    // A long address keeps its start (the host) and its end (the file) in sight.
    View->setTextElideMode(Qt::ElideMiddle);
    ViewViewport->installEventFilter(this);
    HeaderViewport->installEventFilter(this);
    connect(header, &QHeaderView::sectionResized, this, [this]() {
        if (Pressed)
            ChangedWhilePressed = true;
    });
    share();
}

SitesColumns::Widths SitesColumns::shares(int total)
{
    total = std::max(total, 0);
    const int site = total / 2;
    const int nickname = total / 5;
    return {site, nickname, total - site - nickname};
}

void SitesColumns::share()
{
    if (!UserSet)
        lay(shares(View->viewport()->width()));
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
    if (watched == ViewViewport) {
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
