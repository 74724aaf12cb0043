#include "presence/CallLauncher.h"

#include "presence/PresenceRecord.h"

namespace CallLauncher {

bool isCallable(const std::string &status)
{
    if (status.empty())
        return false;
    if (status == "?")
        return false;
    if (IsOfflineAddress(status))
        return false;
    for (const char c : status) {
        const auto code = static_cast<unsigned char>(c);
        if (code <= 32 || c == '"')
            return false;
    }
    return true;
}

std::string callParameter(const std::string &status) { return "/call:" + status; }

} // namespace CallLauncher
