#include "platform/SessionEnd.h"

#include <QGuiApplication>

#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

void SessionEnd::start()
{
    listen();
#if QT_CONFIG(sessionmanager)
    // On Windows the session manager's request is the log-off's or shut-down's
    // WM_QUERYENDSESSION, answered once what is connected to requested() has run.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::commitDataRequest, this, &SessionEnd::commitData, Qt::DirectConnection);
#endif
}

void SessionEnd::commitData(QSessionManager &)
{
    markEnding();
    emit requested(QStringLiteral("the end of the desktop session"));
}
