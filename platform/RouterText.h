#pragma once
// What the router code reads from outside, taken apart without any I/O: the system's route table,
// a router's answer to an SSDP search and the address in a URL it gives. Every reader refuses what
// it cannot read whole; none of them trusts a length or a count it is given.

#include "platform/Ipv4.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace RouterText {

// The default route as Linux lists it in /proc/net/route: the interface and the gateway of the
// usable line (flags up and gateway) with destination 0.0.0.0/0 and the lowest metric; the first
// such line wins a tie. Nothing when there is none, or when the text is not that table.
struct DefaultRoute {
    std::string interfaceName;
    Ipv4::Address gateway = 0;
    long metric = 0;
};
std::optional<DefaultRoute> defaultRoute(std::string_view procNetRoute);

// The LOCATION of an answer to an SSDP search: the datagram must begin with an HTTP status line
// of 200 and hold one LOCATION header (any case); its value, less the blanks around it, is
// returned when it is an http:// address httpPlace() reads. Nothing otherwise.
std::optional<std::string> ssdpLocation(std::string_view datagram);

// An http:// URL whose host is a dotted-decimal IPv4 address, with an optional port (1 to
// 65535) and a path of printable characters: "http://192.168.77.1:5000/ctl/IPConn". No user
// name, no host name, no other scheme, at most MaxUrl characters. Nothing otherwise.
struct HttpPlace {
    Ipv4::Address address = 0;
    int port = 80;
    std::string path; // "/" when the URL has none
};
constexpr size_t MaxUrl = 256;
std::optional<HttpPlace> httpPlace(std::string_view url);

} // namespace RouterText
