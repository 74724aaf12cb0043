#pragma once
// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications) on the session bus. A notice is sent and never waited for;
// without a session bus or a service nothing happens and nothing fails.

#include <QString>

namespace DesktopNotifier {

// Sends one notice: `summary` as plain text, `body` shown as text even where the service reads
// markup. `category` is the freedesktop category ("presence.online"); may be empty.
void notify(const QString &summary, const QString &body, const QString &category = {});

// Whether a session bus is named at all: DBUS_SESSION_BUS_ADDRESS not empty, or, when it is not
// set, the user's bus socket in XDG_RUNTIME_DIR. A variable set empty means none, so nothing is
// started to find one.
bool sessionBusNamed();

} // namespace DesktopNotifier
