/*
 * Turns dotted-decimal text into a 32-bit number and back, the first part in the highest byte, and
 * sorts addresses by the network they fall in. Text is classified through parse, so both accept
 * the same forms.
 */
#include "platform/Ipv4.h"

namespace Ipv4 {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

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

Kind classify(std::string_view text)
{
    const auto address = parse(text);
    return address ? classify(*address) : Kind::Missing;
}

} // namespace Ipv4
