#include "platform/WindowReports.h"

#include "platform/Dialogs.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <memory>

WindowReports::WindowReports(QWidget &window, Loop loop) : Window(window), Shows(loop), WindowShown(window.isVisible())
{
    Retry.setSingleShot(true);
    Retry.setInterval(RetryMs);
    connect(&Retry, &QTimer::timeout, this, &WindowReports::showNext);
    Window.installEventFilter(this);
}

ReportQueue::Added WindowReports::add(const QString &kind, const QString &key, ReportQueue::Show show)
{
    const ReportQueue::Added added = Queue.add(kind, key, std::move(show));
    showSoon();
    return added;
}

ReportQueue::Added WindowReports::errorReport(const QString &kind, const QString &text)
{
    return add(kind, text, [window = &Window, text](ReportQueue::Closed closed) {
        Dialogs::errorReportLater(window, text, std::move(closed));
    });
}

bool WindowReports::free() const
{
    // The window's own loop is the application's first, or its exec()'s; a box's exec() or any
    // other wait is a loop inside it.
    // A dialog's own wait while it is not shown.
    QWidget *modal = QApplication::activeModalWidget();
    return !Queue.open() && Dialogs::openNow() == 0 && (!modal || modal == &Window)
        && QThread::currentThread()->loopLevel() <= OwnLevel && (Shows == Loop::Application || Window.isVisible());
}

bool WindowReports::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != &Window || event->type() != QEvent::Show)
        return false;
    // A dialog's exec() shows it, then turns its loop.
    if (Shows == Loop::Exec)
        OwnLevel = QThread::currentThread()->loopLevel() + 1;
    else
        Window.removeEventFilter(this);
    WindowShown = true;
    showSoon();
    return false;
}

void WindowReports::showSoon()
{
    if (Soon)
        return;
    Soon = true;
    QTimer::singleShot(0, this, &WindowReports::showNext);
}

void WindowReports::showNext()
{
    Soon = false;
    if (Queue.waiting() == 0)
        return;
    if (!free()) {
        if (!Queue.open() && !Retry.isActive())
            Retry.start();
        return;
    }
    const ReportQueue::Show show = Queue.take(WindowShown);
    if (!show)
        return;
    auto done = std::make_shared<bool>(false);
    show([self = QPointer<WindowReports>(this), done]() {
        if (*done || !self)
            return;
        *done = true;
        self->Queue.closed();
        self->showSoon();
    });
}
