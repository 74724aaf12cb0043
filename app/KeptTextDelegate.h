#pragma once
// An item delegate that draws a cell as QStyledItemDelegate does, but keeps the text of each cell
// laid out (elided to the room it has, shaped, in a QTextLayout) for as long as the text, that
// room and the font stay the same. Laying out and eliding every visible cell's text again at every paint is
// most of what painting a list costs, and a list whose rows change at every receive pass is
// painted several times a pass.

#include <QFont>
#include <QHash>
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

    mutable QHash<Key, std::shared_ptr<Laid>> Kept;
    mutable QFont KeptFont; // the font of everything kept
};
