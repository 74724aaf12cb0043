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
    if (!TrayIcon) {
        TrayIcon = new QSystemTrayIcon(this);
        TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
        connect(TrayIcon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    ErrorReport::guard(this, [&]() { TrayIconActivated(reason); });
                });
    }
    TrayIcon->setIcon(windowIcon());
    TrayIcon->setToolTip(QStringLiteral("Dorvane"));
    TrayIcon->show();

    // Should the notification area go away while the window is hidden (its host ends), the
    // window comes back rather than staying out of reach.
    auto *watch = TrayIcon->findChild<QTimer *>(QStringLiteral("TrayWatch"));
    if (!watch) {
        watch = new QTimer(TrayIcon);
        watch->setObjectName(QStringLiteral("TrayWatch"));
        watch->setInterval(1000);
        connect(watch, &QTimer::timeout, this, [this, watch]() {
            if (isVisible() || !TrayIcon->isVisible()) {
                watch->stop();
            } else if (!TrayArea::available()) {
                watch->stop();
                TrayIcon->hide();
                show();
            }
        });
    }
    watch->start();
}

void TFormMestrel::TrayIconActivated(int reason)
{
    // Only a press of the primary button brings the window back; nothing else does anything.
    if (reason != QSystemTrayIcon::Trigger || !TrayIcon || !TrayIcon->isVisible())
        return;
    TrayIcon->hide();
    // Showing applies the stored values again (showEvent); the activation does not run again.
    show();
    raise();
    activateWindow();
}
