// A stand-in for the desktop's notification service: owns org.freedesktop.Notifications on the
// session bus named by DBUS_SESSION_BUS_ADDRESS and appends every Notify it gets to the file named
// by its first argument, one line each: application, summary, body, category and expiry,
// separated by "|". Prints "ready" once it owns the name; runs until killed.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QFile>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit NotificationService(QString record) : Record(std::move(record)) {}

public slots:
    uint Notify(const QString &application, uint replaces, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expiry)
    {
        Q_UNUSED(replaces);
        Q_UNUSED(icon);
        Q_UNUSED(actions);
        QFile file(Record);
        if (file.open(QIODevice::Append)) {
            const QStringList fields{application, summary, body, hints.value(QStringLiteral("category")).toString(),
                                     QString::number(expiry)};
            file.write(fields.join(QLatin1Char('|')).toUtf8() + '\n');
        }
        return ++Last;
    }

    QStringList GetCapabilities() { return {QStringLiteral("body")}; }

    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("Dorvane tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("notification_standin");
    }

    void CloseNotification(uint id) { Q_UNUSED(id); }

private:
    QString Record;
    uint Last = 0;
};

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: notification_standin RECORD-FILE\n");
        return 2;
    }
    NotificationService service(QString::fromLocal8Bit(argv[1]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                            QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "notification_standin: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "notification_standin.moc"
