#pragma once
// The one reading of a "host" or "host:port" setting: a host name, an IPv4 address or a
// bracketed IPv6 address, optionally followed by ":" and a port from 1 to 65535. Anything that
// could change more of an address than its host and port (a path, a user, a scheme, blanks)
// is refused.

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
};
