#pragma once
// The one reading of a web address that comes from outside and is to be fetched: an address-echo
// entry of the settings, a friend's invitation link, the user's own address for friends.

#include <string>
#include <string_view>

namespace WebAddress {

// `text` as an http:// or https:// address (the scheme in any case, written in lower case) whose
// host and port read as a host setting (HostPort: no user, no host that libcurl would read
// otherwise) and whose path and query hold only visible ASCII characters and no fragment; empty
// otherwise. A missing path is "/". Blanks around the address are not taken off: they refuse it.
std::string accepted(std::string_view text);

} // namespace WebAddress
