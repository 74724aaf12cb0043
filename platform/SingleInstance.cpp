#include "platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

const QByteArray Request = "front\n";
const QByteArray Reply = "ok\n";

// The settings file's full path, the same however it was named (a relative path, a link to the
// folder).
QString canonical(const QString &settingsPath)
{
    const QFileInfo file(QDir::cleanPath(QFileInfo(settingsPath).absoluteFilePath()));
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? file.absoluteFilePath() : QDir(folder).filePath(file.fileName());
}

} // namespace

QString SingleInstance::lockPath(const QString &settingsPath)
{
    return canonical(settingsPath) + QStringLiteral(".lock");
}

QString SingleInstance::serverName(const QString &settingsPath)
{
    const QByteArray hash = QCryptographicHash::hash(canonical(settingsPath).toUtf8(), QCryptographicHash::Sha256)
                                .toHex()
                                .left(32);
    QString user;
#ifndef _WIN32
    user = QString::number(getuid()) + QLatin1Char('-');
    // The user's own runtime folder where there is one; the temporary folder otherwise, the
    // socket then being open to its owner only (see the server's options).
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(QStringLiteral("dorvane-") + user + QString::fromLatin1(hash));
#endif
    return QStringLiteral("dorvane-") + user + QString::fromLatin1(hash);
}

SingleInstance::SingleInstance(const QString &settingsPath, QObject *parent)
    : QObject(parent), Key(settingsPath)
{
    const QString lock = lockPath(settingsPath);
    QDir().mkpath(QFileInfo(lock).absolutePath());
    Lock = std::make_unique<QLockFile>(lock);
    // Only a lock whose process has gone is stale, however long the copy has been running.
    Lock->setStaleLockTime(0);
    if (!Lock->tryLock(0)) {
        // Held by a running copy. A lock that cannot be made at all (a folder that cannot be
        // written) guards nothing: this start runs, as it would without the lock.
        Primary = Lock->error() != QLockFile::LockFailedError;
        return;
    }
    Primary = true;
    Server = new QLocalServer(this);
    Server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = serverName(settingsPath);
    if (!Server->listen(name)) {
        // A socket left by a copy that crashed: the lock is ours, so the name is too.
        QLocalServer::removeServer(name);
        Server->listen(name);
    }
    connect(Server, &QLocalServer::newConnection, this, &SingleInstance::answer);
}

SingleInstance::~SingleInstance()
{
    if (Server)
        Server->close();
}

void SingleInstance::answer()
{
    while (QLocalSocket *socket = Server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() {
            if (!socket->canReadLine())
                return;
            const QByteArray line = socket->readLine(64);
            if (line == Request) {
                socket->write(Reply);
                socket->flush();
                emit activationRequested();
            }
            socket->disconnectFromServer();
        });
    }
}

bool SingleInstance::activateRunning(int waitMs) const
{
    const QDeadlineTimer deadline(waitMs);
    const QString name = serverName(Key);
    do {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
            socket.write(Request);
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
