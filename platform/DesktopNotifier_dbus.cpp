// Notices through the freedesktop notification service on the session bus.

#include "platform/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QGuiApplication>
#include <QVariantMap>

namespace DesktopNotifier {

bool sessionBusNamed()
{
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists();
}

void notify(const QString &summary, const QString &body, const QString &category)
{
    if (!sessionBusNamed())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The launcher entry and icon the program announces, when it announces one.
    const QString entry = QGuiApplication::desktopFileName();
    QVariantMap hints;
    if (!entry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), entry);
    if (!category.isEmpty())
        hints.insert(QStringLiteral("category"), category);
    call << QStringLiteral("Dorvane") << 0u << entry << plainSummary(summary)
         << body.toHtmlEscaped() << QStringList() << hints << -1;
    // Sent without waiting; the reply, when one comes, is dropped.
    bus.send(call);
}

} // namespace DesktopNotifier
