#pragma once
// An item delegate that draws a cell as QStyledItemDelegate does, but keeps the text of each cell
// laid out (elided to the room it has, shaped, in a QTextLayout) for as long as the text, that
// room and the font stay the same. Laying out and eliding every visible cell's text again at
// every paint is most of what painting a list costs, and a list whose rows change at every
// receive pass is painted several times a pass.

#include <QFont>
#include <QHash>
#include <QRect>
#include <QSize>
#include <QTextLayout>
#include <QString>
#include <QStyledItemDelegate>

#include <memory>

class QAbstractItemView;

class KeptTextDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The column whose cells hold web addresses: a text too long for its room is cut as
    // AddressElision cuts it (the host kept), not as the view's elide mode says. -1: none.
    void setAddressColumn(int column) { AddressColumn = column; }
    // The text a paint of the cell draws in `option` (the view's option for the cell): its text,
    // or what of it its room shows. A text the style draws itself (empty, on several lines or
    // wrapped) is given whole.
    QString shownText(const QStyleOptionViewItem &option, const QModelIndex &index) const;
    // The cell's tooltip: the model's, after the cell's whole text when the cell shows it cut and
    // the model's tooltip does not hold it whole on a line of its own.
    QString toolTip(const QStyleOptionViewItem &option, const QModelIndex &index) const;

    // The narrowest cell of `view` (in the view's font and style; text alone, or beside an icon of
    // `decoration`'s size) whose room shows `text` whole.
    static int widthShowing(const QString &text, const QAbstractItemView *view, QSize decoration = {});
    // The same for `count` characters of average width (the mean of the lowercase letters a to z
    // in the view's font).
    static int widthShowingCharacters(int count, const QAbstractItemView *view, QSize decoration = {});

    // Layouts kept at most; past that the oldest go all at once.
    static constexpr qsizetype MostKept = 4096;

private:
    // Elide-mode value of an address cell in a Key.
    static constexpr int AddressCut = -1;

    struct Key {
        QString text;
        int width = 0;
        int elide = 0;
        int direction = 0;
        int alignment = 0;
        bool operator==(const Key &other) const
        {
            return width == other.width && elide == other.elide && direction == other.direction
                && alignment == other.alignment && text == other.text;
        }
    };
    friend size_t qHash(const Key &key, size_t seed)
    {
        return qHashMulti(seed, key.text, key.width, key.elide, key.direction, key.alignment);
    }
    struct Laid {
        QString shown;
        QTextLayout layout;
        qreal height = 0;
    };

    // Whether the style draws the cell's text itself: an empty text, one on several lines or one
    // that wraps.
    static bool leftToStyle(const QStyleOptionViewItem &option);
    static QStyle *styleOf(const QStyleOptionViewItem &option);
    // The room of the cell's text: its rectangle (textRect()) less textMargin() on each side.
    QRect textRoom(const QStyleOptionViewItem &option, const QStyle *style) const;
    // The narrowest cell whose room holds `wanted` pixels of text (`text`, repeated until it is
    // as wide, stands for it where the style measures).
    static int widthHolding(const QString &text, qreal wanted, const QAbstractItemView *view, QSize decoration);
    // The style's margin of a cell's text: the focus frame's and a pixel.
    static int textMargin(const QStyle *style, const QWidget *widget);
    // The cell's text elided to its room and laid out as the style lays it out.
    const Laid &laidOut(const QStyleOptionViewItem &option, int width, bool address) const;
    // Where the style puts a cell's text (SE_ItemViewItemText). The style measures the text to
    // answer, but the place depends only on the cell's size and what else it shows, so it is
    // kept for those.
    QRect textRect(const QStyleOptionViewItem &option, const QStyle *style) const;

    struct Place {
        QSize size;
        int features = 0;
        QSize decoration;
        int decorationPosition = 0;
        int direction = 0;
        bool operator==(const Place &other) const
        {
            return size == other.size && features == other.features && decoration == other.decoration
                && decorationPosition == other.decorationPosition && direction == other.direction;
        }
    };
    friend size_t qHash(const Place &place, size_t seed)
    {
        return qHashMulti(seed, place.size.width(), place.size.height(), place.features, place.decoration.width(),
                          place.decoration.height(), place.decorationPosition, place.direction);
    }

    int AddressColumn = -1;
    mutable QHash<Key, std::shared_ptr<Laid>> Kept;
    mutable QHash<Place, QRect> Places; // relative to the cell
    mutable QFont KeptFont; // the font of everything kept
};
