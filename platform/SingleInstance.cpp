#include "platform/SingleInstance.h"

#include "platform/SocketPlace.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

const QByteArray Request = "front\n";
const QByteArray LinkRequest = "open "; // the link in base64, then "\n"
const QByteArray Reply = "ok\n";
// The longest request line read: a link's request, with room to spare.
constexpr qint64 LongestRequest = (SingleInstance::MaxLinkBytes + 2) / 3 * 4 + 64;
// The steady pace of the requests read, and how far ahead of it a burst may go.
constexpr qint64 ReadIntervalMs = 1000 / SingleInstance::RequestsPerSecond;
constexpr qint64 BurstMs = (SingleInstance::RequestsPerSecond - 1) * ReadIntervalMs;

// The lock files this process holds now, by their lock.
QHash<const QLockFile *, QString> &heldHere()
{
    static QHash<const QLockFile *, QString> held;
    return held;
}

// Whether `lock` names this process while this process does not hold it.
bool leftWithOurId(const QLockFile &lock, const QString &path)
{
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock.getLockInfo(&pid, &host, &application) || pid != QCoreApplication::applicationPid())
        return false;
    for (const QString &held : std::as_const(heldHere())) {
        if (held == path)
            return false;
    }
    return true;
}

void releaseHere(const std::vector<std::unique_ptr<QLockFile>> &locks)
{
    for (const auto &lock : locks)
        heldHere().remove(lock.get());
}

// A file's full path, the same however it was named (a relative path, a link to the folder).
QString canonical(const QString &path)
{
    const QFileInfo file(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? file.absoluteFilePath() : QDir(folder).filePath(file.fileName());
}

// The bare name of a file's socket: the same for every user, whose sockets are apart.
QString socketName(const QString &file)
{
    const QByteArray hash = QCryptographicHash::hash(canonical(file).toUtf8(), QCryptographicHash::Sha256)
                                .toHex()
                                .left(32);
    return QStringLiteral("dorvane-") + QString::fromLatin1(hash);
}

} // namespace

QString SingleInstance::lockPath(const QString &file)
{
    return canonical(file) + QStringLiteral(".lock");
}

QString SingleInstance::serverName(const QString &file)
{
    return SocketPlace::of(socketName(file)).fullName;
}

SingleInstance::SingleInstance(const QStringList &files, QObject *parent) : QObject(parent)
{
    for (const QString &file : files) {
        const QString lock = lockPath(file);
        QDir().mkpath(QFileInfo(lock).absolutePath());
        auto held = std::make_unique<QLockFile>(lock);
        // Only a lock whose process has gone is stale, however long the copy has been running.
        held->setStaleLockTime(0);
        // A lock that names this process without this process holding it was left by a copy that
        // ended, whose process id this one was given again (Windows reuses them, and the
        // program's name matches too, so QLockFile takes it for held).
        if (!held->tryLock(0) && held->error() == QLockFile::LockFailedError && leftWithOurId(*held, lock))
            held->removeStaleLockFile();
        if (held->isLocked() || held->tryLock(0)) {
            heldHere().insert(held.get(), lock);
            Locks.push_back(std::move(held));
            continue;
        }
        // A lock that cannot be made at all (a folder that cannot be written) guards nothing:
        // this start runs, as it would without it. One held by a running copy ends the start.
        if (held->error() == QLockFile::LockFailedError) {
            Held = file;
            releaseHere(Locks);
            Locks.clear();
            return;
        }
    }
    Primary = true;
    Clock.start();
    ReadTimer.setSingleShot(true);
    connect(&ReadTimer, &QTimer::timeout, this, &SingleInstance::readRequests);
    QStringList problems;
    for (const QString &file : files) {
        const SocketPlace::Place place = SocketPlace::of(socketName(file));
        if (!place.problem.isEmpty()) {
            problems << place.problem;
            continue;
        }
        // Another user's name is left alone: never listened at in its stead, never removed.
        if (const auto why = SocketPlace::stranger(place.fullName)) {
            problems << *why;
            continue;
        }
        auto *server = new QLocalServer(this);
        server->setSocketOptions(QLocalServer::UserAccessOption);
        // Connections beyond those held wait in the system's queue, not in this process.
        server->setMaxPendingConnections(1);
        if (!server->listen(place.fullName)) {
            // A socket left by a copy that crashed: the lock is ours, so the name is too.
            QLocalServer::removeServer(place.fullName);
            if (!server->listen(place.fullName)) {
                problems << QStringLiteral("\"%1\": %2").arg(place.fullName, server->errorString());
                delete server;
                continue;
            }
        }
        connect(server, &QLocalServer::newConnection, this, &SingleInstance::acceptClients);
        Servers.push_back(server);
    }
    problems.removeDuplicates();
    Problem = problems.join(QStringLiteral("; "));
}

SingleInstance::~SingleInstance()
{
    for (QLocalServer *server : Servers)
        server->close();
    releaseHere(Locks);
}

std::unique_ptr<QLockFile> SingleInstance::messageTurn() const
{
    const SocketPlace::Place place = SocketPlace::of(socketName(Held) + QStringLiteral("-message.lock"));
    if (!place.problem.isEmpty())
        return nullptr;
    auto lock = std::make_unique<QLockFile>(place.fullName);
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return nullptr;
    return lock;
}

void SingleInstance::acceptClients()
{
    for (QLocalServer *server : Servers) {
        while (Clients < MaxClients) {
            QLocalSocket *socket = server->nextPendingConnection();
            if (!socket)
                break;
            ++Clients;
            socket->setParent(this);
            connect(socket, &QObject::destroyed, this, [this]() {
                --Clients;
                QTimer::singleShot(0, this, &SingleInstance::acceptClients);
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // A connection that does not send its request in time is closed.
            QTimer::singleShot(ClientWaitMs, socket, [socket]() {
                if (!socket->canReadLine()) {
                    socket->abort();
                    socket->deleteLater();
                }
            });
            connect(socket, &QLocalSocket::readyRead, this, [this, socket]() { received(socket); });
            received(socket);
        }
    }
}

void SingleInstance::received(QLocalSocket *socket)
{
    // A request whose sender has gone is not read: no one waits for its answer. (A connection
    // may have ended before it was taken, so that it says so no more.) One answered already is
    // closing.
    if (socket->state() == QLocalSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    if (socket->state() != QLocalSocket::ConnectedState)
        return;
    if (!socket->canReadLine()) {
        // A line that never ends is not read any further.
        if (socket->bytesAvailable() > LongestRequest) {
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    if (std::find(Waiting.begin(), Waiting.end(), socket) == Waiting.end())
        Waiting.emplace_back(socket);
    readRequests();
}

void SingleInstance::readRequests()
{
    while (!Waiting.empty()) {
        const qint64 now = Clock.elapsed();
        if (NextRead - now > BurstMs) {
            ReadTimer.start(static_cast<int>(NextRead - now - BurstMs));
            return;
        }
        const QPointer<QLocalSocket> socket = Waiting.front();
        Waiting.pop_front();
        if (!socket)
            continue;
        if (socket->state() != QLocalSocket::ConnectedState) {
            socket->deleteLater();
            continue;
        }
        NextRead = std::max(NextRead, now) + ReadIntervalMs;
        answer(socket);
    }
}

void SingleInstance::answer(QLocalSocket *socket)
{
    const QByteArray line = socket->readLine(LongestRequest + 1);
    std::optional<QString> link;
    if (line.startsWith(LinkRequest) && line.endsWith('\n')) {
        const auto decoded = QByteArray::fromBase64Encoding(line.mid(LinkRequest.size()).chopped(1),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && decoded.decoded.size() <= MaxLinkBytes)
            link = QString::fromUtf8(decoded.decoded);
    }
    const bool understood = line == Request || link;
    if (understood) {
        socket->write(Reply);
        socket->flush();
    }
    socket->disconnectFromServer();
    if (socket->state() == QLocalSocket::UnconnectedState)
        socket->deleteLater();
    if (understood) {
        emit activationRequested();
        if (link)
            emit linkReceived(*link);
    }
}

bool SingleInstance::activateRunning(int waitMs) const
{
    return ask(Request, waitMs);
}

bool SingleInstance::handOver(const QString &link, int waitMs) const
{
    return ask(LinkRequest + link.toUtf8().left(MaxLinkBytes).toBase64() + '\n', waitMs);
}

bool SingleInstance::ask(const QByteArray &request, int waitMs) const
{
    Problem.clear();
    const SocketPlace::Place place = SocketPlace::of(socketName(Held));
    if (!place.problem.isEmpty()) {
        Problem = place.problem;
        return false;
    }
    const QDeadlineTimer deadline(waitMs);
    do {
        // Only the user's own socket is talked to.
        if (const auto why = SocketPlace::stranger(place.fullName)) {
            Problem = *why;
            return false;
        }
        QLocalSocket socket;
        socket.connectToServer(place.fullName);
        if (socket.waitForConnected(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
            socket.write(request);
            if (socket.waitForBytesWritten(1000)) {
                while (!socket.canReadLine() && socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
                }
                if (socket.readLine(64) == Reply)
                    return true;
            }
        }
        QThread::msleep(100);
    } while (!deadline.hasExpired());
    return false;
}
