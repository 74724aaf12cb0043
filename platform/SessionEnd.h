#pragma once
// Brings the requests to end the program from outside (SIGTERM, SIGINT, SIGHUP, and the desktop
// session's end) to the event loop as one Qt signal, so the program can end as a confirmed close
// does. The signal handlers only write to a socket pair; a notifier reads it on the event loop.

#include <QObject>

class QSessionManager;
class QSocketNotifier;

class SessionEnd : public QObject
{
    Q_OBJECT

public:
    // Catches the three signals from here on (one that is ignored, as under nohup, stays
    // ignored); one object in a program at a time. What they ask waits until start().
    explicit SessionEnd(QObject *parent = nullptr);
    // Gives the signals back to what they did before.
    ~SessionEnd() override;

    // From here on requests are delivered: the signals caught so far, then every later one, and
    // the session manager's request where the application has one (QGuiApplication).
    void start();

signals:
    // The program is asked to end; `why` names the signal or the session's end. During the
    // session's end this is emitted while the session manager waits, so what is connected to it
    // runs to its end before the session goes on. From the first request on, a further signal
    // ends the program at once, as if it were not caught.
    void requested(const QString &why);

private:
    void readSignals();
    void commitData(QSessionManager &manager);

    QSocketNotifier *Notifier = nullptr;
};
