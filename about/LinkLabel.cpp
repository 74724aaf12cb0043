/*
 * Turns a QLabel into something that can be pressed with the mouse, the keyboard or a screen
 * reader. These three routes meet in activate(), which emits clicked(), so an owner has one signal
 * to connect to. A factory, installed when the first label is built, hands Qt an accessible object
 * that reports the label as a link.
 */
#include "about/LinkLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace {

// Presents a TLinkLabel as a link that can be pressed.
class AccessibleLink : public QAccessibleWidget
{
public:
    explicit AccessibleLink(TLinkLabel *label) : QAccessibleWidget(label, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override
    {
        // An accessible name set on the widget wins. Without one the label's text is used, so a
        // label that shows a picture needs an explicit name.
        const QString own = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && own.isEmpty())
            return static_cast<TLinkLabel *>(widget())->text();
        return own;
    }

    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &actionName) override
    {
        if (actionName == pressAction())
            static_cast<TLinkLabel *>(widget())->activate();
        else
            QAccessibleWidget::doAction(actionName);
    }
};

QAccessibleInterface *linkFactory(const QString &className, QObject *object)
{
    // Returning null lets Qt go on to its other factories for objects of other classes.
    if (className == QLatin1String("TLinkLabel") && object && object->isWidgetType())
        return new AccessibleLink(static_cast<TLinkLabel *>(object));
    return nullptr;
}

} // namespace

TLinkLabel::TLinkLabel(QWidget *parent) : QLabel(parent)
{
    // The initializer of a function-local static runs once, so later labels do not install the
    // factory again.
    static const bool installed = []() {
        QAccessible::installFactory(linkFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void TLinkLabel::activate()
{
    emit clicked();
}

void TLinkLabel::mousePressEvent(QMouseEvent *event)
{
    Pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent *event)
{
    // Letting go outside the label cancels the click, as it does for a button.
    const bool click = Pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    // Cleared before activate(), because a connected slot may open a dialog or even destroy the
    // label; nothing here touches the label after that call.
    Pressed = false;
    event->accept();
    if (click)
        activate();
}

void TLinkLabel::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        activate();
        return;
    default:
        QLabel::keyPressEvent(event);
    }
}

void TLinkLabel::paintEvent(QPaintEvent *event)
{
    // The base class draws first so that the focus frame lies over the text or picture.
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.backgroundColor = palette().color(backgroundRole());
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}
