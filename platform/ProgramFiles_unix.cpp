#include "platform/ProgramFiles.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace ProgramFiles {

QString defaultRozezizudPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("rozezizud"));
}

QStringList rozezizudFilters()
{
    return {QStringLiteral("All programs (*)"), QStringLiteral("*.exe (*.exe)")};
}

bool othersFolder(const QString &programFolder)
{
    // Links followed: /usr/bin/dorvane may point into /opt, a folder of one's own may be a link
    // into /usr.
    const QString real = QFileInfo(programFolder).canonicalFilePath();
    if (real.isEmpty())
        return false;
    // The folders of the system's installed programs, as the file system hierarchy names them;
    // /usr/local, /usr/games and /usr/lib/<package> among them.
    for (const char *system : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/opt", "/snap"}) {
        const QString top = QString::fromLatin1(system);
        if (real == top || real.startsWith(top + QLatin1Char('/')))
            return true;
    }
    return QFileInfo(real).ownerId() != ::geteuid();
}

} // namespace ProgramFiles
