#pragma once
// For tests that close the real main window: its close goes on after close() has returned while
// the offline record goes out (and the router's port is removed), so a test waits for it.

#include "app/UnitMestrel.h"

#include <QObject>
#include <QTest>

namespace TestSupport {

// Asks the window to close as the user does (the question "Are you sure that you want to
// exit?" is answered through the dialog seam, as queued) and waits, up to `limitMs`, while the
// close is on its way offline, a question after a failed offline upload included. Whether the
// window has closed.
inline bool closeWindow(TFormMestrel &window, int limitMs = 90000)
{
    bool closed = false;
    const QMetaObject::Connection seen =
        QObject::connect(&window, &TFormMestrel::windowClosed, [&closed]() { closed = true; });
    window.close();
    const bool through = QTest::qWaitFor([&window]() { return !window.closeGoesOffline(); }, limitMs);
    QObject::disconnect(seen);
    return through && closed;
}

} // namespace TestSupport
