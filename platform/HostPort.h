#pragma once
// The one reading of a "host" or "host:port" setting: a host name, an IPv4 address or a
// bracketed IPv6 address, optionally followed by ":" and a port from 1 to 65535. Anything that
// could change more of an address than its host and port (a path, a user, a scheme, blanks)
// is refused, and so is a host that libcurl or the resolver would read otherwise than written:
// brackets that hold no IPv6 address, and a number that stands for an IPv4 address in any form
// but four plain decimal numbers (127.1, 010.0.0.1, 0x7f.0.0.1, 2130706433).

#include <optional>
#include <string>
#include <string_view>

struct HostPort {
    std::string host;  // as written; an IPv6 address keeps its brackets
    int port = 0;      // 0 when the setting names no port

    // "host" or "host:port", ready to follow "scheme://".
    std::string authority() const;
    // "host:port" with the setting's own port, else `defaultPort`.
    std::string authority(int defaultPort) const;

    // Reads a setting. With `allowPort` false a port is refused too (a bare host field).
    static std::optional<HostPort> parse(std::string_view text, bool allowPort = true);
    // Whether `host` is an address rather than a name: four plain decimal numbers, or an IPv6
    // address (without brackets).
    static bool isAddress(std::string_view host);
};
