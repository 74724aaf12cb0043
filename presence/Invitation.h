#pragma once
// The invitation link a user hands his friends so that they can add him in one step:
// "dorvane:add?url=<address>&name=<nickname>", both values percent-encoded. Opening one offers
// the Add Site dialog filled in; nothing is added without the user's Ok.
//
// A link comes from outside (a message, a web page, any program that opens it), so it is read
// strictly: printable ASCII only, at most LongestLink bytes, an http:// or https:// address that
// the program would fetch as it stands, and a name without control characters.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Invitation {

inline constexpr std::string_view Scheme = "dorvane:";
// The longest link read, in bytes; the longest address, in bytes once decoded; the longest name,
// in characters. Every address and name within their limits makes a link within its own.
inline constexpr size_t LongestLink = 4096;
inline constexpr size_t LongestAddress = 1024;
inline constexpr size_t LongestName = 64;

struct Link {
    std::string url;  // as WebAddress::accepted gives it
    std::string name; // UTF-8; may be empty
    bool operator==(const Link &) const = default;
};

// Whether `text` is meant as a link: it begins with "dorvane:", the scheme in any case. Such a
// text is read as a link (and refused when it is not a good one), never as anything else.
bool isLink(std::string_view text);

// What a link asks for, or why it is refused, in words for the user ("its address is not an
// http:// or https:// address").
struct Reading {
    std::optional<Link> link;
    std::string refusal;
};
Reading read(std::string_view text);

// Why `name` (UTF-8) cannot stand in a link, or nothing when it can: not UTF-8, a control or
// direction-changing character, longer than LongestName characters.
std::optional<std::string> refusedName(std::string_view name);

// The link for an address and a nickname (UTF-8): every byte but letters, digits and "-._~"
// percent-encoded. Empty when the address is not accepted or too long, or the name is refused.
std::string make(std::string_view url, std::string_view name);

} // namespace Invitation
