#pragma once
// One running copy per installation and per data folder. A start holds a lock beside each file it
// names (its settings file, and the friends list in the folder it writes), and listens on a local
// socket named after each, in a place only its user can reach (platform/SocketPlace). A later
// start that finds any of them held asks the copy holding it to come to the front (handing it the
// invitation link it was started with) and ends without touching any file: two installations
// that share a data folder (the package and a build, both started from the menu) never write the
// same friends list. A lock left by a copy that crashed is taken over.
//
// The socket is outside input: it reads at most RequestsPerSecond requests a second, holds at most
// MaxClients connections at a time (the others wait in the system's queue), and closes one that
// has not sent a whole request within ClientWaitMs.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <memory>
#include <vector>

class QLocalServer;
class QLocalSocket;
class QLockFile;

class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // `files`: the files this start writes; each one's full path is a key. Taken in order; the
    // first one held by a running copy ends the taking.
    explicit SingleInstance(const QStringList &files, QObject *parent = nullptr);
    explicit SingleInstance(const QString &file, QObject *parent = nullptr)
        : SingleInstance(QStringList{file}, parent)
    {
    }
    ~SingleInstance() override;

    // Whether this start is the one running copy for all its files.
    bool primary() const { return Primary; }
    // For a start that is not the primary: the file whose lock a running copy holds.
    QString heldFile() const { return Held; }
    // For a start that is not the primary: asks the copy holding heldFile() to come to the
    // front, trying for up to `waitMs` (a copy that is just starting may not listen yet).
    // Returns whether it answered.
    bool activateRunning(int waitMs = 5000) const;
    // The same, handing the running copy an invitation link (at most MaxLinkBytes of it, in
    // UTF-8) to open.
    bool handOver(const QString &link, int waitMs = 5000) const;
    // For the primary: why other starts cannot reach it (there is no place for its socket that
    // only its user can reach, or the name there is another user's, or it cannot listen). For
    // another start: why its last request could not be made, when it is more than no answer.
    // Empty otherwise.
    QString problem() const { return Problem; }
    // For a start that is not the primary: a lock held by one such start at a time (beside the
    // running copy's socket), so that the starts refused at once show one message among them.
    // Nothing while another start holds it, or where there is no place for the socket.
    std::unique_ptr<QLockFile> messageTurn() const;

    // The most of a link that is handed over: a longer link is cut there, which leaves it still
    // longer than any link the window takes, so it is refused whole rather than read in part.
    static constexpr int MaxLinkBytes = 8192;
    // What the socket takes: requests read a second (and at once after a quiet while), the
    // connections held at a time, and how long a connection may take to send its request.
    static constexpr int RequestsPerSecond = 10;
    static constexpr int MaxClients = 8;
    static constexpr int ClientWaitMs = 3000;

    // The lock file and the socket of a file (empty when there is no place for the socket).
    static QString lockPath(const QString &file);
    static QString serverName(const QString &file);

signals:
    // Another start asks this copy to come to the front.
    void activationRequested();
    // Another start of this installation hands over an invitation link (outside input: the
    // window reads it strictly); activationRequested() comes first.
    void linkReceived(const QString &link);

private:
    void acceptClients();
    void received(QLocalSocket *socket);
    void readRequests();
    void answer(QLocalSocket *socket);
    bool ask(const QByteArray &request, int waitMs) const;

    QString Held;
    std::vector<std::unique_ptr<QLockFile>> Locks;
    std::vector<QLocalServer *> Servers;
    bool Primary = false;
    mutable QString Problem;

    // The connections held, and those whose request waits to be read, oldest first.
    int Clients = 0;
    std::deque<QPointer<QLocalSocket>> Waiting;
    // The requests' pace: the earliest time (on Clock) at which the next one is read at the
    // steady rate; a quiet while lets up to RequestsPerSecond through at once.
    QElapsedTimer Clock;
    qint64 NextRead = 0;
    QTimer ReadTimer;
};
