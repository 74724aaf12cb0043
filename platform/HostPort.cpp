#include "platform/HostPort.h"

#include "platform/Ipv4.h"

#include <QAbstractSocket>
#include <QHostAddress>

#include <string>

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

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A part that the C library and libcurl read as a number: decimal digits (octal after a leading
// zero), or "0x" and hexadecimal digits.
bool isNumberPart(std::string_view part)
{
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        for (const char c : part.substr(2)) {
            if (!isHexDigit(c))
                return false;
        }
        return true;
    }
    if (part.empty())
        return false;
    for (const char c : part) {
        if (!isDigit(c))
            return false;
    }
    return true;
}

// A name made of one to four such parts is an IPv4 address to the resolver and to libcurl,
// which rewrite "127.1" as 127.0.0.1 and "010.0.0.1" as 8.0.0.1. Such a host is taken only in
// the form that means the same to everyone: four decimal numbers 0 to 255 without leading zeros.
bool numericHostIsPlain(std::string_view name)
{
    size_t parts = 0;
    bool numeric = true;
    for (size_t from = 0;; ++parts) {
        const size_t dot = name.find('.', from);
        numeric = numeric && isNumberPart(name.substr(from, dot - from));
        if (dot == std::string_view::npos) {
            ++parts;
            break;
        }
        from = dot + 1;
    }
    if (!numeric || parts > 4)
        return true;
    return Ipv4::parse(name).has_value();
}

// Hexadecimal digits, colons and dots (an IPv4 tail is allowed, a scope is not).
bool isIpv6Address(std::string_view inside)
{
    if (inside.empty())
        return false;
    for (const unsigned char c : inside) {
        if (!isIpv6Char(c))
            return false;
    }
    QHostAddress address;
    return address.setAddress(QString::fromLatin1(inside.data(), static_cast<qsizetype>(inside.size())))
        && address.protocol() == QAbstractSocket::IPv6Protocol;
}

} // namespace

bool HostPort::isAddress(std::string_view host)
{
    return Ipv4::parse(host) || isIpv6Address(host);
}

std::string HostPort::authority() const
{
    // Works for IPv6 as well, since parse() keeps the brackets in `host`: "[::1]" and 80 give
    // "[::1]:80".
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
        // In "[]" the closing bracket is at index 1, so anything below 2 has no address inside.
        if (close == std::string_view::npos || close < 2)
            return std::nullopt;
        // Keeps out a NUL, at which inet_pton would stop reading, and the "%" of a zone suffix.
        for (size_t i = 1; i < close; ++i) {
            if (!isIpv6Char(static_cast<unsigned char>(text[i])))
                return std::nullopt;
        }
        if (!isIpv6Address(text.substr(1, close - 1)))
            return std::nullopt;
        result.host = std::string(text.substr(0, close + 1));
        rest = text.substr(close + 1);
    } else {
        // An IPv6 address without brackets fails: "::1" has an empty name, and "fe80::1" leaves
        // "::1" as its tail, whose second colon is no digit.
        const auto colon = text.find(':');
        const std::string_view name = text.substr(0, colon);
        if (name.empty())
            return std::nullopt;
        for (const unsigned char c : name) {
            if (!isNameChar(c))
                return std::nullopt;
        }
        if (!numericHostIsPlain(name))
            return std::nullopt;
        result.host = std::string(name);
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    }
    if (rest.empty())
        return result;
    // A colon and one to five digits. The limit keeps the sum below at 99999 or less, so it cannot
    // overflow an int.
    if (!allowPort || rest.front() != ':' || rest.size() < 2 || rest.size() > 6)
        return std::nullopt;
    int port = 0;
    for (const unsigned char c : rest.substr(1)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + (c - '0');
    }
    // ":0" is refused because authority() reads 0 as no port, and ":65536" because it is beyond
    // the 16-bit range.
    if (port < 1 || port > 65535)
        return std::nullopt;
    result.port = port;
    return result;
}
