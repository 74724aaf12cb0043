#include "platform/SafeFile.h"

#include "platform/FileError.h"
#include "platform/FileSync.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

namespace SafeFile {

namespace {

// QSaveFile names its failures only in words; the places it refuses before touching the disk
// are told apart here, the rest by the errno of the system call that failed.
int reasonBeforeWriting(const QString &path)
{
    if (path.isEmpty())
        return ENOENT;
    const QFileInfo target(path);
    if (target.isDir())
        return EISDIR;
    const QFileInfo folder(target.absolutePath());
    if (!folder.exists()) {
        // A file where a folder of the path should be is "not a folder"; a gap is "not found".
        for (QFileInfo up(folder.absolutePath()); !up.isRoot(); up = QFileInfo(up.absolutePath())) {
            if (up.exists())
                return up.isDir() ? ENOENT : ENOTDIR;
        }
        return ENOENT;
    }
    if (!folder.isDir())
        return ENOTDIR;
    return 0;
}

[[noreturn]] void fail(int error, const QString &path)
{
    throw FileError(error ? error : EIO, QFile::encodeName(path).toStdString());
}

} // namespace

void replace(const QString &path, const QByteArray &bytes)
{
    if (const int reason = reasonBeforeWriting(path))
        fail(reason, path);
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        fail(errno, path);
    // The bytes go straight to the new file's descriptor, past the buffer of QSaveFile, whose
    // failure to empty it commit() does not see (it then puts the short file in place): every
    // byte written, on the disk and counted there, or the old file stays as it is.
    const int fd = file.handle();
    int error = fd < 0 ? EBADF : FileSync::writeAll(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    if (!error)
        error = FileSync::toDisk(fd);
    if (!error && file.size() != bytes.size())
        error = EIO;
    if (error) {
        file.cancelWriting(); // the new file is removed as `file` ends
        fail(error, path);
    }
    errno = 0;
    if (!file.commit())
        fail(errno, path);
}

} // namespace SafeFile
