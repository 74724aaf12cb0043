#include "platform/RouterText.h"

#include "platform/PercentEncoding.h"

#include <cctype>
#include <vector>

namespace RouterText {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A whole number of at most `maxDigits` decimal digits, nothing else.
std::optional<long> decimal(std::string_view text, size_t maxDigits)
{
    // The digit limit also prevents overflow: callers allow at most 9 digits, and 999999999 fits
    // even a 32-bit long. Signs and spaces fail the digit check.
    if (text.empty() || text.size() > maxDigits)
        return std::nullopt;
    long value = 0;
    for (char c : text) {
        if (!isDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The eight hexadecimal digits the kernel prints for a 32-bit value.
std::optional<uint32_t> hex32(std::string_view text)
{
    if (text.size() != 8)
        return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        if (!isHex(c))
            return std::nullopt;
        value = (value << 4) | static_cast<uint32_t>(PercentEncoding::hexDigit(c));
    }
    return value;
}

// Splits at runs of spaces and tabs, so column padding yields no empty fields. The views point
// into `line` and last only as long as its text does.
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

// A carriage return is removed only at the end, where a CRLF line leaves it.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values other than EOF, so a byte above 127 must become
        // unsigned first.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The kernel prints a 32-bit address as the number its four bytes make in the machine's own
// order; the bytes, in network order, are the address.
Ipv4::Address fromKernelHex(uint32_t printed)
{
    // Reading the bytes in memory order undoes the kernel's printing on either byte order. On a
    // little-endian machine "0102A8C0" is stored as C0 A8 02 01, which makes 192.168.2.1.
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&printed);
    return (Ipv4::Address(bytes[0]) << 24) | (Ipv4::Address(bytes[1]) << 16) | (Ipv4::Address(bytes[2]) << 8) | Ipv4::Address(bytes[3]);
}

} // namespace

// Picks the default route with the lowest metric from the text of the table. A header with other
// columns refuses the whole table, because the fields below are taken by position.
std::optional<DefaultRoute> defaultRoute(std::string_view table)
{
    constexpr unsigned RouteUp = 0x1, RouteGateway = 0x2;
    std::optional<DefaultRoute> best;
    bool header = true;
    while (!table.empty()) {
        const size_t end = table.find('\n');
        const std::string_view line = table.substr(0, end);
        // Without a final newline, `end` is npos: the line was the whole rest, and the table is
        // emptied so that the loop ends.
        table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
        const std::vector<std::string_view> f = fields(line);
        if (header) {
            // "Iface Destination Gateway Flags RefCnt Use Metric Mask ..."
            if (f.size() < 8 || f[0] != "Iface" || f[1] != "Destination" || f[2] != "Gateway"
                || f[3] != "Flags" || f[6] != "Metric" || f[7] != "Mask")
                return std::nullopt;
            header = false;
            continue;
        }
        // 15 characters is the longest interface name Linux allows, its buffer being 16 bytes with
        // the NUL.
        if (f.size() < 8 || f[0].size() > 15)
            continue;
        const auto destination = hex32(f[1]);
        const auto gateway = hex32(f[2]);
        // Flags are printed with four digits, so zeros are put in front for hex32: "0003" becomes
        // "00000003", which has both the up and the gateway bit.
        const auto flags = f[3].size() == 4 ? hex32(std::string("0000") + std::string(f[3])) : std::nullopt;
        const auto metric = decimal(f[6], 9);
        const auto mask = hex32(f[7]);
        if (!destination || !gateway || !flags || !metric || !mask)
            continue;
        // Destination 0 with mask 0 matches every address, which is what makes a route the default
        // one. It must also be up and lead through a gateway with an address.
        if (*destination != 0 || *mask != 0 || (*flags & (RouteUp | RouteGateway)) != (RouteUp | RouteGateway)
            || *gateway == 0)
            continue;
        // Being strictly lower is required, so of two routes with equal metrics the one listed
        // first stays.
        if (!best || *metric < best->metric)
            best = DefaultRoute{std::string(f[0]), fromKernelHex(*gateway), *metric};
    }
    return best;
}

// Gives the LOCATION header of a 200 answer, as written apart from surrounding blanks, or nothing
// if it is missing, repeated or not an address httpPlace accepts.
std::optional<std::string> ssdpLocation(std::string_view datagram)
{
    std::optional<std::string_view> location;
    bool first = true;
    while (!datagram.empty()) {
        const size_t end = datagram.find('\n');
        std::string_view line = datagram.substr(0, end);
        datagram.remove_prefix(end == std::string_view::npos ? datagram.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (first) {
            // "HTTP/1.1 200 OK"
            const std::vector<std::string_view> f = fields(line);
            if (f.size() < 2 || f[0].substr(0, 5) != "HTTP/" || f[1] != "200")
                return std::nullopt;
            first = false;
            continue;
        }
        // An empty line ends the headers; whatever follows is body and is not searched.
        if (line.empty())
            break;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        if (!equalsNoCase(trimmed(line.substr(0, colon)), "LOCATION"))
            continue;
        if (location)
            return std::nullopt; // two places: neither is trusted
        location = trimmed(line.substr(colon + 1));
    }
    if (!location || !httpPlace(*location))
        return std::nullopt;
    return std::string(*location);
}

std::optional<HttpPlace> httpPlace(std::string_view url)
{
    constexpr std::string_view scheme = "http://";
    if (url.size() > MaxUrl || url.size() <= scheme.size() || !equalsNoCase(url.substr(0, scheme.size()), scheme))
        return std::nullopt;
    url.remove_prefix(scheme.size());
    const size_t slash = url.find('/');
    const std::string_view authority = url.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
    HttpPlace place;
    const size_t colon = authority.find(':');
    const auto address = Ipv4::parse(authority.substr(0, colon));
    if (!address)
        return std::nullopt;
    place.address = *address;
    if (colon != std::string_view::npos) {
        const auto port = decimal(authority.substr(colon + 1), 5);
        if (!port || *port < 1 || *port > 65535)
            return std::nullopt;
        place.port = static_cast<int>(*port);
    }
    // Spaces, control characters and bytes outside ASCII are refused, so the path cannot bring a
    // line break or an extra word into an HTTP request line.
    for (char c : path) {
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f)
            return std::nullopt;
    }
    place.path = path.empty() ? std::string("/") : std::string(path);
    return place;
}

} // namespace RouterText
