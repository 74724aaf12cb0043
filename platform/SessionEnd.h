#pragma once
// Brings the requests to end the program from outside to the event loop as one Qt signal, so the
// program can end as a confirmed close does: SIGTERM, SIGINT and SIGHUP on Unix (the handlers
// only write to a socket pair; a notifier reads it on the event loop: SessionEnd_posix.cpp); the
// console's control events on Windows (Ctrl+C, Ctrl+Break, the console closed, log-off, shut-down:
// the handler's thread sets an event that a notifier reads on the event loop, and waits while the
// program ends: SessionEnd_win.cpp); and the desktop session's end (Qt's session manager; on
// Windows WM_QUERYENDSESSION).

#include <QObject>

class QSessionManager;

class SessionEnd : public QObject
{
    Q_OBJECT

public:
    // Catches the signals, or the console's events, from here on (a signal that is ignored, as
    // under nohup, stays ignored); one object in a program at a time. What they ask waits until
    // start().
    explicit SessionEnd(QObject *parent = nullptr);
    // Gives the signals (the console's events) back to what they did before.
    ~SessionEnd() override;

    // From here on requests are delivered: the signals caught so far, then every later one, and
    // the session manager's request where the application has one (QGuiApplication).
    void start();

signals:
    // The program is asked to end; `why` names the signal, the console's event or the session's
    // end. During the
    // session's end this is emitted while the session manager waits, so what is connected to it
    // runs to its end before the session goes on. From the first request on, a further signal
    // ends the program at once, as if it were not caught.
    void requested(const QString &why);

private:
    // The system's half: listen() starts delivering what was caught, deliver() emits it on the
    // event loop, markEnding() says a request has come (so the next one ends the program).
    void listen();
    void deliver();
    static void markEnding();
    void commitData(QSessionManager &manager);

    QObject *Notifier = nullptr;
};
