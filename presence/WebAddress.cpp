/*
 * Rebuilds a web address from checked parts instead of passing the given text on: scheme, then
 * host and port through HostPort, then path and query. The first part that fails ends it with an
 * empty string.
 */
#include "presence/WebAddress.h"

#include "platform/HostPort.h"

#include <cctype>
#include <cstring>

namespace WebAddress {

std::string accepted(std::string_view text)
{
    std::string scheme;
    for (const char *known : {"http", "https"}) {
        const size_t length = std::strlen(known);
        if (text.size() > length + 3 && text.substr(length, 3) == "://") {
            bool same = true;
            for (size_t i = 0; i < length; ++i)
                same = same && std::tolower(static_cast<unsigned char>(text[i])) == known[i];
            if (same)
                scheme = known;
        }
    }
    if (scheme.empty())
        return {};
    const std::string_view rest = text.substr(scheme.size() + 3);
    const size_t pathStart = rest.find_first_of("/?#");
    const auto authority = HostPort::parse(rest.substr(0, pathStart));
    if (!authority)
        return {};
    std::string path(pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart));
    for (const unsigned char c : path) {
        if (c <= ' ' || c >= 0x7f || c == '#' || c == '\\')
            return {};
    }
    if (path.empty() || path.front() != '/')
        path.insert(0, "/");
    return scheme + "://" + authority->authority() + path;
}

} // namespace WebAddress
