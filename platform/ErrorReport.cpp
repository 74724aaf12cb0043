/*
 * Runs a handler and turns an escaping std::exception into an error dialog, reading what() as
 * local 8-bit text.
 */
#include "platform/ErrorReport.h"

#include "platform/Dialogs.h"

namespace ErrorReport {

void guard(QWidget *parent, const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &e) {
        Dialogs::errorReport(parent, QString::fromLocal8Bit(e.what()));
    }
}

} // namespace ErrorReport
