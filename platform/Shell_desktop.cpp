// The shell on Linux and other Unix systems: Qt's desktop services open addresses, and a program
// is started directly.

#include "platform/Shell.h"

#include <QDesktopServices>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

namespace Shell {

void openUrlInBrowser(const QString &url)
{
    QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}

std::optional<QString> startProgram(const QString &program, const QString &argument, quintptr)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(QStringList{argument});
    if (process.startDetached())
        return std::nullopt;
    // Qt names the call that failed ("execv: No such file or directory"); the user needs only
    // the system's words.
    QString reason = process.errorString();
    static const QRegularExpression call(QStringLiteral("^exec[a-z]*: "));
    reason.remove(call);
    return reason.isEmpty() ? QStringLiteral("the program could not be started") : reason;
}

} // namespace Shell
