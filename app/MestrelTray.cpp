// The tray icon: the main window put away into the notification area and brought back, and the
// icon's menu.

#include "app/TrayArea.h"
#include "app/UnitMestrel.h"
#include "platform/ErrorReport.h"
#include "platform/PngIcon.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {
std::optional<bool> TrayOverride;
}

namespace TrayArea {

bool available()
{
    return TrayOverride ? *TrayOverride : QSystemTrayIcon::isSystemTrayAvailable();
}

void setAvailableForTesting(std::optional<bool> value)
{
    TrayOverride = value;
}

} // namespace TrayArea

QIcon TFormMestrel::trayPicture() const
{
    static const QIcon offline = pngIcon(QStringLiteral(":/dorvane/dorvane-offline.png"));
    return PresencePublisher.caption() == QLatin1String(Publisher::GoOffline) ? windowIcon() : offline;
}

void TFormMestrel::makeTrayIcon()
{
    TrayIconData = new QSystemTrayIcon(this);
    TrayIconData->setObjectName(QStringLiteral("TrayIconData"));
    connect(TrayIconData, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                ErrorReport::guard(this, [&]() { WM_CALLBACKPRO(reason); });
            });

    TrayMenu = new QMenu(this);
    TrayMenu->setObjectName(QStringLiteral("TrayMenu"));
    TrayMenu->setAccessibleName(QStringLiteral("Dorvane"));
    // The icon shows only while the window is hidden: the menu brings it back, and never hides it.
    TrayShow = TrayMenu->addAction(QStringLiteral("&Show"));
    TrayOnlineOffline = TrayMenu->addAction(QString());
    TrayCopyAddress = TrayMenu->addAction(QStringLiteral("&Copy address for friends"));
    TrayMenu->addSeparator();
    TrayAbout = TrayMenu->addAction(QStringLiteral("&About"));
    TrayQuit = TrayMenu->addAction(QStringLiteral("&Quit"));
    ErrorReport::bind(TrayShow, &QAction::triggered, this, &TFormMestrel::TrayShowClick);
    ErrorReport::bind(TrayOnlineOffline, &QAction::triggered, this, &TFormMestrel::ButtonOnlineOfflineClick);
    ErrorReport::bind(TrayCopyAddress, &QAction::triggered, this, &TFormMestrel::ButtonCopyAddressClick);
    ErrorReport::bind(TrayAbout, &QAction::triggered, this, &TFormMestrel::ButtonAboutClick);
    ErrorReport::bind(TrayQuit, &QAction::triggered, this, &TFormMestrel::TrayQuitClick);
    connect(TrayMenu, &QMenu::aboutToShow, this, &TFormMestrel::showTrayState);
    connect(&PresencePublisher, &Publisher::captionChanged, this, &TFormMestrel::showTrayState);
    TrayIconData->setContextMenu(TrayMenu);
    showTrayState();
}

void TFormMestrel::showTrayState()
{
    if (!TrayIconData)
        return;
    TrayOnlineOffline->setText(PresencePublisher.caption());
    TrayCopyAddress->setEnabled(!Sharing.address().empty());
    TrayIconData->setIcon(trayPicture());
}

void TFormMestrel::JvCaptionButton1Click()
{
    // Without a notification area the window would vanish beyond reach: minimize it instead.
    if (!TrayArea::available()) {
        showMinimized();
        return;
    }
    hide();
    if (!TrayIconData)
        makeTrayIcon();
    showTrayState();
    TrayIconData->setToolTip(QStringLiteral("Dorvane"));
    TrayIconData->show();

    // Should the notification area go away while the window is hidden (its host ends), the
    // window comes back rather than staying out of reach.
    auto *watch = TrayIconData->findChild<QTimer *>(QStringLiteral("TrayWatch"));
    if (!watch) {
        watch = new QTimer(TrayIconData);
        watch->setObjectName(QStringLiteral("TrayWatch"));
        watch->setInterval(1000);
        connect(watch, &QTimer::timeout, this, [this, watch]() {
            if (isVisible() || !TrayIconData->isVisible()) {
                watch->stop();
            } else if (!TrayArea::available()) {
                watch->stop();
                TrayIconData->hide();
                show();
            }
        });
    }
    watch->start();
}

void TFormMestrel::WM_CALLBACKPRO(int reason)
{
    // Only a press of the primary button brings the window back; the secondary button opens the
    // icon's menu (the notification area does that), and nothing else does anything.
    if (reason != QSystemTrayIcon::Trigger || !TrayIconData || !TrayIconData->isVisible())
        return;
    TrayIconData->hide();
    // Showing applies the stored values again (showEvent); the activation does not run again.
    show();
    raise();
    activateWindow();
}

void TFormMestrel::BringToFront()
{
    if (TrayIconData && TrayIconData->isVisible())
        TrayIconData->hide();
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    // A box or dialog open over the window stays in front of it, and keeps the keyboard.
    QWidget *modal = QApplication::activeModalWidget();
    if (modal && modal != this) {
        modal->raise();
        modal->activateWindow();
    } else {
        activateWindow();
    }
}

void TFormMestrel::TrayShowClick()
{
    WM_CALLBACKPRO(QSystemTrayIcon::Trigger);
}

void TFormMestrel::TrayQuitClick()
{
    // The close asks its question; a hidden window that closes ends the program too (windowClosed()).
    close();
}
