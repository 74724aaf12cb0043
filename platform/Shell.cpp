#include "platform/Shell.h"

#include <QDesktopServices>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

namespace Shell {

namespace {
std::function<void(const QString &)> &openUrlHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}
} // namespace

void setOpenUrlHook(std::function<void(const QString &)> hook) { openUrlHook() = std::move(hook); }

void openUrl(const QString &url)
{
    if (openUrlHook()) {
        openUrlHook()(url);
        return;
    }
    QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}

std::optional<QString> startProgram(const QString &program, const QString &argument)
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
