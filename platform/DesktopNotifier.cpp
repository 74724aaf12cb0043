#include "platform/DesktopNotifier.h"

namespace DesktopNotifier {

QString plainSummary(QString summary)
{
    summary.replace(QLatin1Char('&'), QChar(0xFF06));
    summary.replace(QLatin1Char('<'), QChar(0x2039));
    summary.replace(QLatin1Char('>'), QChar(0x203A));
    return summary;
}

} // namespace DesktopNotifier
