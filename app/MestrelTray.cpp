// The tray icon: the main window put away into the notification area and brought back.

#include "app/TrayArea.h"
#include "app/UnitMestrel.h"
#include "platform/ErrorReport.h"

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

void TFormMestrel::JvCaptionButton1Click()
{
    // Without a notification area the window would vanish beyond reach: minimize it instead.
    if (!TrayArea::available()) {
        showMinimized();
        return;
    }
    hide();
    if (!TrayIconData) {
        TrayIconData = new QSystemTrayIcon(this);
        TrayIconData->setObjectName(QStringLiteral("TrayIconData"));
        connect(TrayIconData, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    ErrorReport::guard(this, [&]() { WM_CALLBACKPRO(reason); });
                });
    }
    TrayIconData->setIcon(windowIcon());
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
    // Only a press of the primary button brings the window back; nothing else does anything.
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
    activateWindow();
}
