#pragma once
// A window's reports and requests (ReportQueue's rules), shown from the event loop one at a time
// once the window has first been shown (a kind may be let through before, showBeforeWindow()).
// None is ever shown inside the handler that adds it (a socket's, a transfer's) nor inside
// another box's loop: while a box or file dialog of Dialogs, any other modal window or a nested
// event loop is open, they wait. A dialog run with exec() shows its own reports inside the loop of
// that exec(), which is then its window's own.

#include "platform/ReportQueue.h"

#include <QObject>
#include <QTimer>

class QWidget;

class WindowReports : public QObject
{
    Q_OBJECT

public:
    // Where the window's reports are shown from: the application's own loop (a window), or the
    // loop of the exec() that shows the window (a modal dialog).
    enum class Loop { Application, Exec };
    explicit WindowReports(QWidget &window, Loop loop = Loop::Application);

    void setRule(const QString &kind, size_t most, std::function<ReportQueue::Show(size_t count)> dropped = {})
    {
        Queue.setRule(kind, most, std::move(dropped));
    }
    void showBeforeWindow(const QString &kind) { Queue.showBeforeWindow(kind); }
    // A report or request, shown when its turn comes (see ReportQueue::add).
    ReportQueue::Added add(const QString &kind, const QString &key, ReportQueue::Show show);
    // The default error report (Dialogs::errorReportLater) over the window, keyed by its text.
    ReportQueue::Added errorReport(const QString &kind, const QString &text);

    // Whether a report could be shown now.
    bool free() const;
    const ReportQueue &queue() const { return Queue; }

    // How often reports that wait for a box or a window to close look again.
    static constexpr int RetryMs = 200;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showSoon();
    void showNext();

    QWidget &Window;
    const Loop Shows;
    // The loop level reports are shown at: the application's loop, or the dialog's exec() (one
    // inside the level it was shown at).
    int OwnLevel = 1;
    ReportQueue Queue;
    bool WindowShown = false;
    bool Soon = false;
    QTimer Retry;
};
