// What the router code reads from the system and from the router, taken apart without I/O. The
// first byte chooses the reader:
//   0: the route table: a default route found names an interface, a gateway and a metric that
//      one line of the table holds;
//   1: an SSDP answer: a LOCATION taken is a part of the datagram, no longer than MaxUrl, and an
//      address httpPlace reads;
//   2: an http:// address: what httpPlace reads, written back, reads the same, and its host is
//      an address inet_pton reads.

#include "FuzzCheck.h"

#include "platform/Ipv4.h"
#include "platform/RouterText.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The address the kernel's eight hexadecimal digits stand for, as sscanf reads them.
bool kernelAddress(std::string_view hex, Ipv4::Address expected)
{
    if (hex.size() != 8)
        return false;
    unsigned printed = 0;
    if (std::sscanf(std::string(hex).c_str(), "%8x", &printed) != 1)
        return false;
    in_addr raw{};
    raw.s_addr = printed;
    return ntohl(raw.s_addr) == expected;
}

void routeTable(std::string_view table)
{
    const auto route = RouterText::defaultRoute(table);
    if (!route)
        return;
    FUZZ_CHECK(route->gateway != 0);
    FUZZ_CHECK(!route->interfaceName.empty() && route->interfaceName.size() <= 15);
    bool found = false;
    for (std::string_view line : split(table, '\n')) {
        const auto f = fields(line);
        if (f.size() >= 8 && f[0] == route->interfaceName && kernelAddress(f[2], route->gateway)
            && std::strtol(std::string(f[6]).c_str(), nullptr, 10) == route->metric)
            found = true;
    }
    FUZZ_CHECK(found);
}

void ssdpAnswer(std::string_view datagram)
{
    const auto location = RouterText::ssdpLocation(datagram);
    if (!location)
        return;
    FUZZ_CHECK(location->size() <= RouterText::MaxUrl);
    FUZZ_CHECK(datagram.find(*location) != std::string_view::npos);
    FUZZ_CHECK(RouterText::httpPlace(*location).has_value());
}

void httpAddress(std::string_view url)
{
    const auto place = RouterText::httpPlace(url);
    if (!place)
        return;
    FUZZ_CHECK(url.size() <= RouterText::MaxUrl);
    FUZZ_CHECK(place->port >= 1 && place->port <= 65535);
    FUZZ_CHECK(!place->path.empty() && place->path.front() == '/');
    const std::string host = Ipv4::dotted(place->address);
    in_addr address{};
    FUZZ_CHECK(inet_pton(AF_INET, host.c_str(), &address) == 1 && ntohl(address.s_addr) == place->address);
    const std::string again = "http://" + host + ":" + std::to_string(place->port) + place->path;
    const auto reread = RouterText::httpPlace(again);
    if (again.size() <= RouterText::MaxUrl) {
        FUZZ_CHECK(reread.has_value());
        FUZZ_CHECK(reread->address == place->address && reread->port == place->port && reread->path == place->path);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    Fuzz::Input input(data, size);
    const uint8_t reader = input.byte() % 3;
    const std::string_view rest = input.rest();
    switch (reader) {
    case 0: routeTable(rest); break;
    case 1: ssdpAnswer(rest); break;
    default: httpAddress(rest); break;
    }
    return 0;
}
