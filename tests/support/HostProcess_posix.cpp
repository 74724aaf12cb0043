#include "HostProcess.h"

#include <QStandardPaths>

namespace TestSupport {

QString hostPath(const QString &path) { return path; }
QString hostFile(const QString &linuxPath) { return linuxPath; }

QString hostProgram(const QString &name)
{
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                                 QStringLiteral("/sbin"), QStringLiteral("/bin")});
}

QString hostProgramsMissing() { return {}; }

} // namespace TestSupport
