// POSIX systems: the sockets live in $XDG_RUNTIME_DIR when it is the user's own folder that no one
// else can enter, else in a folder of his own in the temporary folder, "dorvane-<uid>", made with
// mode 0700. A name in the temporary folder can be made first by any local user, so that folder is
// used only when it is a folder (not a link), the user's, and closed to everyone else.

#include "platform/SocketPlace.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace SocketPlace {

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Why `path` is not a folder that only this user can enter; nothing when it is one. `followLink`:
// whether a symbolic link to such a folder will do (the runtime folder the session names).
std::optional<QString> refusedFolder(const QString &path, bool followLink)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat status {};
    if ((followLink ? ::stat(native.constData(), &status) : ::lstat(native.constData(), &status)) != 0)
        return QStringLiteral("the folder \"%1\" cannot be read: %2").arg(path, systemError(errno));
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("\"%1\" is not a folder").arg(path);
    if (status.st_uid != ::geteuid())
        return QStringLiteral("the folder \"%1\" belongs to another user").arg(path);
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return QStringLiteral("the folder \"%1\" is open to other users").arg(path);
    return std::nullopt;
}

} // namespace

Place of(const QString &name)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && !refusedFolder(runtime, true))
        return {QDir(runtime).filePath(name), {}};
    const QString own = QDir(QDir::tempPath()).filePath(QStringLiteral("dorvane-%1").arg(::geteuid()));
    if (::mkdir(QFile::encodeName(own).constData(), S_IRWXU) != 0 && errno != EEXIST)
        return {{}, QStringLiteral("the folder \"%1\" could not be made: %2").arg(own, systemError(errno))};
    if (const auto why = refusedFolder(own, false))
        return {{}, *why};
    return {QDir(own).filePath(name), {}};
}

std::optional<QString> stranger(const QString &fullName)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(fullName).constData(), &status) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        return QStringLiteral("\"%1\" cannot be read: %2").arg(fullName, systemError(errno));
    }
    if (!S_ISSOCK(status.st_mode))
        return QStringLiteral("\"%1\" is not a socket").arg(fullName);
    if (status.st_uid != ::geteuid())
        return QStringLiteral("\"%1\" belongs to another user").arg(fullName);
    return std::nullopt;
}

} // namespace SocketPlace
