#include "app/KeptTextDelegate.h"

#include "app/AddressElision.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QTextOption>

#include <cmath>

void KeptTextDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    if (leftToStyle(opt)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QString text = opt.text;
    const QWidget *widget = opt.widget;
    QStyle *style = styleOf(opt);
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
    // The text where the style would draw it, aligned as the cell asks, in the pen the style
    // would take.
    const QRect room = textRoom(opt, style);
    if (room.width() <= 0)
        return;
    const Laid &laid = laidOut(opt, room.width(), index.column() == AddressColumn);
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

QString KeptTextDelegate::shownText(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    if (leftToStyle(opt))
        return opt.text;
    const QRect room = textRoom(opt, styleOf(opt));
    if (room.width() <= 0)
        return {};
    return laidOut(opt, room.width(), index.column() == AddressColumn).shown;
}

QString KeptTextDelegate::toolTip(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QString tip = index.data(Qt::ToolTipRole).toString();
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty() || tip.split(QLatin1Char('\n')).contains(text) || shownText(option, index) == text)
        return tip;
    return tip.isEmpty() ? text : text + QLatin1Char('\n') + tip;
}

bool KeptTextDelegate::leftToStyle(const QStyleOptionViewItem &option)
{
    return option.text.isEmpty() || (option.features & QStyleOptionViewItem::WrapText)
        || option.text.contains(QLatin1Char('\n'));
}

QStyle *KeptTextDelegate::styleOf(const QStyleOptionViewItem &option)
{
    return option.widget ? option.widget->style() : QApplication::style();
}

int KeptTextDelegate::textMargin(const QStyle *style, const QWidget *widget)
{
    return style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
}

QRect KeptTextDelegate::textRoom(const QStyleOptionViewItem &option, const QStyle *style) const
{
    const int margin = textMargin(style, option.widget);
    return textRect(option, style).adjusted(margin, 0, -margin, 0);
}

int KeptTextDelegate::widthShowing(const QString &text, const QAbstractItemView *view, QSize decoration)
{
    return widthHolding(text, QFontMetricsF(view->font()).horizontalAdvance(text), view, decoration);
}

int KeptTextDelegate::widthShowingCharacters(int count, const QAbstractItemView *view, QSize decoration)
{
    // The font's own average width (QFontMetricsF::averageCharWidth) is whatever its maker wrote
    // down, a third wider than its letters in some: the letters' mean is measured instead.
    static const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    const qreal average = QFontMetricsF(view->font()).horizontalAdvance(letters) / letters.size();
    return widthHolding(letters, count * average, view, decoration);
}

int KeptTextDelegate::widthHolding(const QString &text, qreal wanted, const QAbstractItemView *view, QSize decoration)
{
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.widget = view;
    option.font = view->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.features = QStyleOptionViewItem::HasDisplay;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    // The style's text rectangle is no wider than its text: the text it is given stands for
    // `wanted` pixels only once it is as wide.
    const QFontMetricsF metrics(option.font);
    option.text = text;
    while (!text.isEmpty() && metrics.horizontalAdvance(option.text) < wanted)
        option.text += text;
    if (decoration.isValid()) {
        option.features |= QStyleOptionViewItem::HasDecoration;
        option.decorationSize = decoration;
        option.decorationPosition = QStyleOptionViewItem::Left;
        option.decorationAlignment = Qt::AlignCenter;
    }
    const QStyle *style = view->style();
    const int margin = textMargin(style, view);
    const int least = int(std::ceil(wanted)) + 2 * margin + (decoration.isValid() ? decoration.width() : 0);
    // The style's text rectangle fills what the icon leaves of the cell here; a few pixels more
    // cover one that does not.
    int width = least;
    for (; width < least + 64; ++width) {
        option.rect = QRect(0, 0, width, std::max(option.fontMetrics.height(), decoration.height()));
        if (style->subElementRect(QStyle::SE_ItemViewItemText, &option, view).width() - 2 * margin >= wanted)
            break;
    }
    return width;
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

const KeptTextDelegate::Laid &KeptTextDelegate::laidOut(const QStyleOptionViewItem &option, int width, bool address) const
{
    if (option.font != KeptFont || Kept.size() >= MostKept) {
        Kept.clear();
        Places.clear(); // the rows' height follows the font
        KeptFont = option.font;
    }
    const Qt::Alignment alignment = QStyle::visualAlignment(option.direction, option.displayAlignment);
    Key key{option.text, width, address ? AddressCut : static_cast<int>(option.textElideMode),
            static_cast<int>(option.direction), static_cast<int>(alignment)};
    const auto found = Kept.constFind(key);
    if (found != Kept.constEnd())
        return **found;
    auto laid = std::make_shared<Laid>();
    laid->shown = address ? AddressElision::elide(option.text, QFontMetricsF(option.font), width)
                          : QFontMetrics(option.font).elidedText(option.text, option.textElideMode, width);
    // Plain text always: a friend's nickname is never read as markup.
    laid->layout.setText(laid->shown);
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
