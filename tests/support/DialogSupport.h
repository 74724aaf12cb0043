#pragma once
// For tests that drive windows: what the message-box seam has shown so far.

#include "platform/Dialogs.h"

#include <QStringList>

namespace TestSupport {

// The texts of the message boxes shown since the last Dialogs::clearShown(), in order.
inline QStringList shownTexts()
{
    QStringList texts;
    for (const auto &box : Dialogs::shown())
        texts << box.text;
    return texts;
}

} // namespace TestSupport
