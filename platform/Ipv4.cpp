#include "platform/Ipv4.h"

namespace Ipv4 {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `a` lies in the block of `bits` leading bits of `network`.
bool inBlock(Address a, Address network, int bits) { return (a >> (32 - bits)) == (network >> (32 - bits)); }

} // namespace

std::string dotted(Address address)
{
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xff) + '.'
        + std::to_string((address >> 8) & 0xff) + '.' + std::to_string(address & 0xff);
}

std::optional<Address> parse(std::string_view text)
{
    Address address = 0;
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.')
                return std::nullopt;
            ++at;
        }
        const size_t start = at;
        Address value = 0;
        // Stops after three digits, so value cannot overflow; a fourth digit then fails as a
        // missing dot or as trailing text.
        while (at < text.size() && at - start < 3 && isDigit(text[at]))
            value = value * 10 + static_cast<Address>(text[at++] - '0');
        const size_t digits = at - start;
        // "0" passes, "01" does not.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0'))
            return std::nullopt;
        address = (address << 8) | value;
    }
    if (at != text.size())
        return std::nullopt;
    return address;
}

Kind classify(Address a)
{
    const auto in = [a](Address network, int bits) { return (a >> (32 - bits)) == (network >> (32 - bits)); };
    if (in(0x00000000, 8) || in(0x7f000000, 8) || in(0xa9fe0000, 16) || in(0xe0000000, 3))
        return Kind::Reserved;
    if (in(0x0a000000, 8) || in(0xac100000, 12) || in(0xc0a80000, 16))
        return Kind::Private;
    if (in(0x64400000, 10))
        return Kind::Shared;
    return Kind::Public;
}

std::optional<Block> block(Address a)
{
    struct Known {
        Address network;
        int bits;
        Block block;
    };
    // The more specific first: the broadcast address lies in 240.0.0.0/4 too.
    static constexpr Known Blocks[] = {
        {0x00000000, 8, {"\"this network\"", "0.0.0.0/8"}},
        {0x7f000000, 8, {"loopback", "127.0.0.0/8"}},
        {0xa9fe0000, 16, {"link-local", "169.254.0.0/16"}},
        {0xe0000000, 4, {"multicast", "224.0.0.0/4"}},
        {0xffffffff, 32, {"broadcast", "255.255.255.255"}},
        {0xf0000000, 4, {"reserved", "240.0.0.0/4"}},
        {0x0a000000, 8, {"private", "10.0.0.0/8"}},
        {0xac100000, 12, {"private", "172.16.0.0/12"}},
        {0xc0a80000, 16, {"private", "192.168.0.0/16"}},
        {0x64400000, 10, {"shared", "100.64.0.0/10"}},
    };
    for (const Known &known : Blocks) {
        if (inBlock(a, known.network, known.bits))
            return known.block;
    }
    return std::nullopt;
}

Kind classify(std::string_view text)
{
    const auto address = parse(text);
    return address ? classify(*address) : Kind::Missing;
}

} // namespace Ipv4
