// The tray icon: the main window put away into the notification area and brought back.

#include "app/TrayArea.h"
#include "app/UnitMestrel.h"
#include "platform/ErrorReport.h"

#include <QSystemTrayIcon>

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
