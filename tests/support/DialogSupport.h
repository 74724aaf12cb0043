#pragma once
// For tests that drive windows: what the message-box seam has shown so far, and what a tooltip
// shows.

#include "platform/Dialogs.h"

#include <QStringList>
#include <QTextDocument>

namespace TestSupport {

// The texts of the message boxes shown since the last Dialogs::clearShown(), in order.
inline QStringList shownTexts()
{
    QStringList texts;
    for (const auto &box : Dialogs::shown())
        texts << box.text;
    return texts;
}

// The text a tooltip shows: read as rich text when Qt takes it for rich text, as QToolTip does.
inline QString toolTipShows(const QString &toolTip)
{
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

} // namespace TestSupport
