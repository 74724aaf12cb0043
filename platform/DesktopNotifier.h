#pragma once
// Desktop notifications: on Linux through the freedesktop notification service
// (org.freedesktop.Notifications) on the session bus (DesktopNotifier_dbus.cpp); on Windows as a
// balloon of the program's icon in the notification area (DesktopNotifier_win.cpp). A notice is
// sent and never waited for; without a service or a notification area nothing happens and
// nothing fails.

#include <QString>

namespace DesktopNotifier {

// Sends one notice, both texts shown as the text they are (a friend's nickname in them stays
// text): on the bus `body` escaped, for services that read markup in it, and `summary`, which
// services should show as plain text but some read as markup, with its &, < and > sent as
// look-alikes (plainSummary); a balloon shows plain text. `category` is the freedesktop category
// ("presence.online"); may be empty.
void notify(const QString &summary, const QString &body, const QString &category = {});

// A summary with nothing a service could read as markup: &, < and > become the fullwidth
// ampersand and the single angle quotation marks, which read the same as text.
QString plainSummary(QString summary);

// The notifier on the bus: whether a session bus is named at all: DBUS_SESSION_BUS_ADDRESS not
// empty, or, when it is not set, the user's bus socket in XDG_RUNTIME_DIR. A variable set empty
// means none, so nothing is started to find one. (Linux and other Unix systems only.)
bool sessionBusNamed();

} // namespace DesktopNotifier
