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

class KeptTextDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Layouts kept at most; past that the oldest go all at once.
    static constexpr qsizetype MostKept = 4096;

private:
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
        QTextLayout layout;
        qreal height = 0;
    };

    // The cell's text elided to its room and laid out as the style lays it out.
    const Laid &laidOut(const QStyleOptionViewItem &option, int width) const;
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

    mutable QHash<Key, std::shared_ptr<Laid>> Kept;
    mutable QHash<Place, QRect> Places; // relative to the cell
    mutable QFont KeptFont; // the font of everything kept
};
