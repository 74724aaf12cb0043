#include "platform/HostPort.h"

namespace {

bool isNameChar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
        || c == '.' || c == '_';
}

bool isIpv6Char(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':'
        || c == '.';
}

} // namespace

std::string HostPort::authority() const
{
    return port ? host + ":" + std::to_string(port) : host;
}

std::string HostPort::authority(int defaultPort) const
{
    return host + ":" + std::to_string(port ? port : defaultPort);
}

std::optional<HostPort> HostPort::parse(std::string_view text, bool allowPort)
{
    HostPort result;
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close < 2)
            return std::nullopt;
        for (size_t i = 1; i < close; ++i) {
            if (!isIpv6Char(static_cast<unsigned char>(text[i])))
                return std::nullopt;
        }
        result.host = std::string(text.substr(0, close + 1));
        rest = text.substr(close + 1);
    } else {
        const auto colon = text.find(':');
        const std::string_view name = text.substr(0, colon);
        if (name.empty())
            return std::nullopt;
        for (const unsigned char c : name) {
            if (!isNameChar(c))
                return std::nullopt;
        }
        result.host = std::string(name);
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    }
    if (rest.empty())
        return result;
    if (!allowPort || rest.front() != ':' || rest.size() < 2 || rest.size() > 6)
        return std::nullopt;
    int port = 0;
    for (const unsigned char c : rest.substr(1)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535)
        return std::nullopt;
    result.port = port;
    return result;
}
