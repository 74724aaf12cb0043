#pragma once
// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications) on the session bus. A notice is sent and never waited for;
// without a session bus or a service nothing happens and nothing fails.

#include <QString>

namespace DesktopNotifier {

// Sends one notice, both texts shown as the text they are (a friend's nickname in them stays
// text): `body` escaped, for services that read markup in it; `summary`, which services should
// show as plain text but some read as markup, with its &, < and > sent as look-alikes
// (plainSummary). `category` is the freedesktop category ("presence.online"); may be empty.
void notify(const QString &summary, const QString &body, const QString &category = {});

// A summary with nothing a service could read as markup: &, < and > become the fullwidth
// ampersand and the single angle quotation marks, which read the same as text.
QString plainSummary(QString summary);

// Whether a session bus is named at all: DBUS_SESSION_BUS_ADDRESS not empty, or, when it is not
// set, the user's bus socket in XDG_RUNTIME_DIR. A variable set empty means none, so nothing is
// started to find one.
bool sessionBusNamed();

} // namespace DesktopNotifier
