#include "platform/WindowPlacement.h"

#include <QWidget>

namespace WindowPlacement {

Placement read(const QWidget &window)
{
    Placement placement;
    placement.show = window.isMinimized() ? Show::Minimized : window.isMaximized() ? Show::Maximized : Show::Normal;
    placement.normal = window.frameGeometry();
    return placement;
}

void apply(QWidget &window, const Placement &placement)
{
    if (placement.normal)
        window.move(placement.normal->topLeft());
    if (placement.show) {
        Qt::WindowStates state = window.windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
        if (*placement.show == Show::Minimized)
            state |= Qt::WindowMinimized;
        else if (*placement.show == Show::Maximized)
            state |= Qt::WindowMaximized;
        if (state != window.windowState())
            window.setWindowState(state);
    }
}

} // namespace WindowPlacement
