#include "platform/Shell.h"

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
    openUrlInBrowser(url);
}

} // namespace Shell
