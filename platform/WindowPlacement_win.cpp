#include "platform/WindowPlacement.h"

#include <QGuiApplication>
#include <QWidget>

#include <windows.h>

namespace WindowPlacement {

namespace {

// The window's own native window, once it has one on the Windows platform (not the offscreen one).
HWND nativeWindow(const QWidget &window)
{
    if (QGuiApplication::platformName() != QLatin1String("windows"))
        return nullptr;
    return reinterpret_cast<HWND>(window.internalWinId());
}

Show stateOf(const QWidget &window)
{
    return window.isMinimized() ? Show::Minimized : window.isMaximized() ? Show::Maximized : Show::Normal;
}

void applyState(QWidget &window, Show show)
{
    Qt::WindowStates state = window.windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
    if (show == Show::Minimized)
        state |= Qt::WindowMinimized;
    else if (show == Show::Maximized)
        state |= Qt::WindowMaximized;
    if (state != window.windowState())
        window.setWindowState(state);
}

} // namespace

Placement read(const QWidget &window)
{
    Placement placement;
    placement.show = stateOf(window);
    placement.normal = window.frameGeometry();
    HWND handle = nativeWindow(window);
    WINDOWPLACEMENT system{};
    system.length = sizeof system;
    if (!handle || !GetWindowPlacement(handle, &system))
        return placement;
    const RECT &r = system.rcNormalPosition;
    placement.normal = QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
    placement.flags = static_cast<int>(system.flags);
    placement.minMaxPositions = std::array<int, 4>{system.ptMinPosition.x, system.ptMinPosition.y,
                                                   system.ptMaxPosition.x, system.ptMaxPosition.y};
    return placement;
}

void apply(QWidget &window, const Placement &placement)
{
    HWND handle = nativeWindow(window);
    WINDOWPLACEMENT system{};
    system.length = sizeof system;
    if (!handle || !GetWindowPlacement(handle, &system)) {
        // No native window yet: Qt places it as it is made.
        if (placement.normal)
            window.move(placement.normal->topLeft());
        if (placement.show)
            applyState(window, *placement.show);
        return;
    }
    if (placement.normal) {
        RECT &r = system.rcNormalPosition;
        const LONG width = r.right - r.left;
        const LONG height = r.bottom - r.top;
        r.left = placement.normal->left();
        r.top = placement.normal->top();
        r.right = r.left + width;
        r.bottom = r.top + height;
    }
    if (placement.flags)
        system.flags = static_cast<UINT>(*placement.flags);
    if (placement.minMaxPositions) {
        const std::array<int, 4> &p = *placement.minMaxPositions;
        system.ptMinPosition = POINT{p[0], p[1]};
        system.ptMaxPosition = POINT{p[2], p[3]};
    }
    // The placement changes where the window is; its state stays Qt's to change, so a hidden
    // window stays hidden and a shown one keeps its state until applyState().
    if (!IsWindowVisible(handle))
        system.showCmd = SW_HIDE;
    else if (IsIconic(handle))
        system.showCmd = SW_SHOWMINNOACTIVE;
    else if (IsZoomed(handle))
        system.showCmd = SW_SHOWMAXIMIZED;
    else
        system.showCmd = SW_SHOWNOACTIVATE;
    SetWindowPlacement(handle, &system);
    if (placement.show)
        applyState(window, *placement.show);
}

} // namespace WindowPlacement
