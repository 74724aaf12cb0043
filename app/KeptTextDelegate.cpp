#include "app/KeptTextDelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextOption>

void KeptTextDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    // Text on several lines, or wrapped, is left to the style.
    if (text.isEmpty() || (opt.features & QStyleOptionViewItem::WrapText) || text.contains(QLatin1Char('\n'))) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QWidget *widget = opt.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    // The style draws the cell without its text and its focus frame (background, selection,
    // icon), in the places it gives them with the text there; the frame goes over the text, as
    // the style draws it.
    const bool focus = opt.state & QStyle::State_HasFocus;
    opt.text.clear();
    opt.state &= ~QStyle::State_HasFocus;
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    opt.text = text;
    if (focus)
        opt.state |= QStyle::State_HasFocus;
    // The text where the style would draw it: inside the text's rectangle less the focus frame's
    // margin and a pixel on each side, aligned as the cell asks, in the pen the style would take.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect room = textRect(opt, style).adjusted(margin, 0, -margin, 0);
    if (room.width() <= 0)
        return;
    const Laid &laid = laidOut(opt, room.width());
    QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(opt.state & QStyle::State_Active))
        group = QPalette::Inactive;
    const QRect at = QStyle::alignedRect(opt.direction, opt.displayAlignment & Qt::AlignVertical_Mask,
                                         QSize(room.width(), int(laid.height)), room);
    painter->save();
    painter->setPen(opt.palette.color(group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                  : QPalette::Text));
    laid.layout.draw(painter, at.topLeft());
    painter->restore();
    if (focus) {
        QStyleOptionFocusRect frame;
        frame.QStyleOption::operator=(opt);
        frame.rect = style->subElementRect(QStyle::SE_ItemViewItemFocusRect, &opt, widget);
        frame.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
        const QPalette::ColorGroup frameGroup = (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
        frame.backgroundColor = opt.palette.color(frameGroup, (opt.state & QStyle::State_Selected) ? QPalette::Highlight
                                                                                               : QPalette::Window);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, painter, widget);
    }
}

QRect KeptTextDelegate::textRect(const QStyleOptionViewItem &option, const QStyle *style) const
{
    // The icon's presence shows in `features` (HasDecoration); the text is never empty here.
    Place place{option.rect.size(), static_cast<int>(option.features), option.decorationSize,
                static_cast<int>(option.decorationPosition), static_cast<int>(option.direction)};
    auto found = Places.constFind(place);
    if (found == Places.constEnd()) {
        if (Places.size() >= MostKept)
            Places.clear();
        const QRect rect = style->subElementRect(QStyle::SE_ItemViewItemText, &option, option.widget);
        found = Places.insert(place, rect.translated(-option.rect.topLeft()));
    }
    return found->translated(option.rect.topLeft());
}

const KeptTextDelegate::Laid &KeptTextDelegate::laidOut(const QStyleOptionViewItem &option, int width) const
{
    if (option.font != KeptFont || Kept.size() >= MostKept) {
        Kept.clear();
        Places.clear(); // the rows' height follows the font
        KeptFont = option.font;
    }
    const Qt::Alignment alignment = QStyle::visualAlignment(option.direction, option.displayAlignment);
    Key key{option.text, width, static_cast<int>(option.textElideMode), static_cast<int>(option.direction),
            static_cast<int>(alignment)};
    const auto found = Kept.constFind(key);
    if (found != Kept.constEnd())
        return **found;
    auto laid = std::make_shared<Laid>();
    // Plain text always: a friend's nickname is never read as markup.
    laid->layout.setText(QFontMetrics(option.font).elidedText(option.text, option.textElideMode, width));
    laid->layout.setFont(option.font);
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::ManualWrap);
    textOption.setTextDirection(option.direction);
    textOption.setAlignment(alignment);
    laid->layout.setTextOption(textOption);
    laid->layout.setCacheEnabled(true); // shaped once, not again at every draw
    laid->layout.beginLayout();
    QTextLine line = laid->layout.createLine();
    if (line.isValid()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, 0));
        laid->height = line.height();
    }
    laid->layout.endLayout();
    return **Kept.insert(std::move(key), std::move(laid));
}
