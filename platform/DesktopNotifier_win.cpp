// Notices as balloons of the program's icon in the notification area (Windows 10 and later show
// them as toasts). The icon of the hidden window shows the balloon when it is there; otherwise an
// icon of the notices' own stands in the area while its balloon shows.

#include "platform/DesktopNotifier.h"

#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace DesktopNotifier {

namespace {

constexpr int ShownMs = 10000;

// A tray icon of the program's that is in the notification area now.
QSystemTrayIcon *iconShown()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        for (QSystemTrayIcon *icon : window->findChildren<QSystemTrayIcon *>()) {
            if (icon->isVisible())
                return icon;
        }
    }
    return nullptr;
}

QSystemTrayIcon *noticeIcon()
{
    static QPointer<QSystemTrayIcon> icon;
    static QPointer<QTimer> away;
    if (!icon) {
        icon = new QSystemTrayIcon(QApplication::windowIcon(), qApp);
        icon->setObjectName(QStringLiteral("NoticeIcon"));
        icon->setToolTip(QStringLiteral("Dorvane"));
        away = new QTimer(icon);
        away->setSingleShot(true);
        away->setInterval(ShownMs);
        QObject::connect(away, &QTimer::timeout, icon, &QSystemTrayIcon::hide);
        // A click on the balloon ends it early.
        QObject::connect(icon, &QSystemTrayIcon::messageClicked, icon, &QSystemTrayIcon::hide);
    }
    icon->show();
    away->start();
    return icon;
}

} // namespace

void notify(const QString &summary, const QString &body, const QString &)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()) || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    QSystemTrayIcon *icon = iconShown();
    if (!icon)
        icon = noticeIcon();
    icon->showMessage(summary, body, QSystemTrayIcon::Information, ShownMs);
}

} // namespace DesktopNotifier
