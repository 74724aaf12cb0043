#include "presence/AddressGuess.h"

#include "platform/PercentEncoding.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace AddressGuess {

namespace {

// A DNS name of at least two labels, each of letters, digits and inner hyphens, in lower case;
// nothing for anything else (an address, a port, a name with other characters).
std::optional<std::string> domainName(std::string_view host)
{
    if (host.empty() || host.size() > 253)
        return std::nullopt;
    std::string name;
    size_t labels = 0;
    size_t labelLength = 0;
    bool lastDigitsOnly = true;
    for (size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            if (labelLength == 0 || labelLength > 63 || name.back() == '-')
                return std::nullopt;
            ++labels;
            if (i < host.size()) {
                name += '.';
                labelLength = 0;
                lastDigitsOnly = true;
            }
            continue;
        }
        const auto c = static_cast<unsigned char>(host[i]);
        if (!std::isalnum(c) && !(c == '-' && labelLength > 0))
            return std::nullopt;
        if (!std::isdigit(c))
            lastDigitsOnly = false;
        name += static_cast<char>(std::tolower(c));
        ++labelLength;
    }
    // The last label of a name is never all digits: that is an address.
    if (labels < 2 || lastDigitsOnly)
        return std::nullopt;
    return name;
}

std::vector<std::string_view> segments(std::string_view path)
{
    std::vector<std::string_view> parts;
    while (true) {
        const size_t slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos)
            return parts;
        path.remove_prefix(slash + 1);
    }
}

} // namespace

std::optional<std::string> propose(std::string_view host, std::string_view remoteName)
{
    const auto name = domainName(host);
    if (!name)
        return std::nullopt;
    std::string domain;
    for (const std::string_view prefix : {"ftp.", "ftps.", "sftp."}) {
        if (name->compare(0, prefix.size(), prefix) == 0)
            domain = name->substr(prefix.size());
    }
    // At least a second-level domain is left: "ftp.example.net", not "ftp.net".
    if (domain.find('.') == std::string::npos)
        return std::nullopt;

    const std::vector<std::string_view> parts = segments(remoteName);
    if (parts.size() < 2 || std::find(std::begin(WebRoots), std::end(WebRoots), parts.front()) == std::end(WebRoots))
        return std::nullopt;
    std::string address = "http://www." + domain;
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        // Every folder named plainly: no empty step, no "." or "..", no "\" (a folder on some
        // servers), nothing below a blank or control character.
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string_view::npos
            || std::any_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
            return std::nullopt;
        address += '/';
        PercentEncoding::append(address, part);
    }
    return address;
}

} // namespace AddressGuess
