#include "platform/Shell.h"

#include <QDesktopServices>
#include <QProcess>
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

bool startProgram(const QString &program, const QString &argument)
{
    return QProcess::startDetached(program, QStringList{argument});
}

} // namespace Shell
