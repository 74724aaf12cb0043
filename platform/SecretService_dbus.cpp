// The desktop's Secret Service, looked for on the session bus.

#include "platform/SecretStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

bool SecretStore::secretServiceRunning()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    for (const char *name : {"org.freedesktop.secrets", "org.kde.kwalletd6", "org.kde.kwalletd5"}) {
        if (bus.interface()->isServiceRegistered(QLatin1String(name)))
            return true;
    }
    return false;
}

std::string SecretStore::serviceName()
{
    return "the Secret Service";
}
