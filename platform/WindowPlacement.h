#pragma once
// A window's placement as the system keeps it: its state, its frame in the normal state, and on
// Windows the places it takes minimized and maximized and the placement's flags, read and set
// with GetWindowPlacement and SetWindowPlacement (WindowPlacement_win.cpp). Elsewhere Qt's own
// geometry stands for it, and the system keeps neither positions nor flags
// (WindowPlacement_qt.cpp).

#include <QRect>

#include <array>
#include <optional>

class QWidget;

namespace WindowPlacement {

enum class Show { Normal, Minimized, Maximized };

struct Placement {
    std::optional<Show> show;
    // The frame in the normal state. On Windows the placement's normal rectangle, in the
    // system's workspace coordinates, also while the window is minimized or maximized; elsewhere
    // the window's frame as it stands.
    std::optional<QRect> normal;
    // Windows only: the placement's flags, and its minimized and maximized positions (x, y, x, y).
    std::optional<int> flags;
    std::optional<std::array<int, 4>> minMaxPositions;
};

// The window's placement now: what the system does not keep is left out.
Placement read(const QWidget &window);

// Moves the window to the normal frame's top left corner (it keeps its own size), and into the
// state; on Windows also sets the flags and positions given. What is left out stays as it is.
void apply(QWidget &window, const Placement &placement);

} // namespace WindowPlacement
