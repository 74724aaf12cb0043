#pragma once
// An IPv4 address as text: read as the C library's inet_pton reads it (four numbers 0 to 255, no
// leading zeros, nothing around them), written in dotted decimal, and judged for what it is good
// for as the address friends call. The program's one reader of dotted-decimal text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Ipv4 {

// An address in host byte order.
using Address = uint32_t;

std::string dotted(Address address);
// The address that dotted-decimal text stands for; nothing for any other text.
std::optional<Address> parse(std::string_view text);

// What an address is good for as the address friends call.
enum class Kind {
    Missing,  // empty, or not an IPv4 address
    Public,   // reachable from the Internet as far as its number says
    Private,  // 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16: behind another router
    Shared,   // 100.64.0.0/10: the provider's carrier-grade NAT
    Reserved, // 0.0.0.0/8, loopback, link-local (169.254.0.0/16), multicast and above (224.0.0.0/3)
};
Kind classify(Address address);
// The kind of an address given as text (Missing when it is not dotted decimal).
Kind classify(std::string_view text);
// The block an address that is not Public lies in: what it is called ("loopback", "private",
// "broadcast") and its span ("127.0.0.0/8", "255.255.255.255"). Nothing for a public address.
struct Block {
    const char *name;
    const char *span;
};
std::optional<Block> block(Address address);

} // namespace Ipv4
