#pragma once
// Learning the machine's public (WAN) address from address-echo pages: which pages are asked, in
// which order, where the address stands in each, when a text counts as an address and whether
// friends can call it. First the two title services, whose page title holds the address; then
// the plain-address services, whose whole body is the address. No widget here.

#include "presence/FetchResult.h"
#include "presence/PresenceRecord.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace WanAddress {

// One address-echo service: the address stands in its root page between these two markers.
struct Service {
    const char *startMarker;
    const char *endMarker;
};

inline constexpr Service FirstService{"<title>Find My IP Address : ", "</title>"};
inline constexpr Service SecondService{"<title>My ip address is ", " The quick"};

inline constexpr const char *ParsedText = "Wan Ip parsed successfully";
inline constexpr const char *FailedText = "Cannot get WAN IP. [OFFILNE]";
using Presence::FetchFailed;
using Presence::Offline;

// A cut text is read when it is as long as a dotted IPv4 address can be: 7 to 15 characters.
inline constexpr size_t ShortestAddress = 7;
inline constexpr size_t LongestAddress = 15;

// "http://" + host + "/" for a host setting "name" or "name:port" (port 1-65535); empty when the
// setting is anything else, so a setting can never add a path, a user or another scheme.
std::string rootUrl(const std::string &hostSetting);

// What one service's page gave: the address to publish, or why there is none.
struct Reading {
    std::optional<std::string> address;
    // No address: why, in plain words. An address: a warning when only some friends can reach
    // it, else empty.
    std::string why;
};

// A dotted-decimal IPv4 address judged as the address friends call (Ipv4::classify, the rule the
// "Router:" line judges by too): a public one is taken as it stands; a private or shared one
// (10/8, 172.16/12, 192.168/16, 100.64/10) is taken with a warning that only friends on the same
// network can reach it; any other (0/8, loopback, link-local, multicast and above) is refused,
// since no friend could call it. Text that is not such an address is refused.
Reading judge(const std::string &address);

// The text between the service's markers when the page is not exactly "ERROR" and the cut text
// has 7 to 15 characters; nothing otherwise.
std::optional<std::string> cutText(const std::string &page, const Service &service);

// A title service's page: its cut text (above) when that is a dotted-decimal IPv4 address as
// it stands that friends can call (judge).
Reading readTitle(const std::string &page, const Service &service);
std::optional<std::string> accept(const std::string &page, const Service &service);

// One place the discovery asks: the page's address (empty: nothing is asked and it counts as a
// failed fetch) and how the address is read from the fetch result; and the words the status
// detail uses for it.
struct Source {
    std::string url;
    std::function<Reading(const std::string &fetchResult)> read;
    // The service as the user set it.
    std::string name;
    // Why nothing was asked, when the address is empty.
    std::string unusable;
};

// The two address-echo services, in the order they are asked, from their host settings.
std::vector<Source> titleSources(const std::string &firstHost, const std::string &secondHost);

// Whether `text` is a dotted-decimal IPv4 address and nothing else: four numbers 0 to 255 in
// decimal, joined by dots, without leading zeros ("010" is 8 to some readers and 10 to others).
bool isDottedDecimal(std::string_view text);

// A plain-address service's reply: the body less the white space around it, when that is a
// dotted-decimal IPv4 address that friends can call (judge); nothing for any other body, and for
// a failed fetch.
Reading readPlain(const std::string &page);
std::optional<std::string> acceptPlain(const std::string &page);

// The address to ask for one entry of the plain-address list: the entry less its blanks when it
// is an http:// or https:// address whose host and port read as a host setting (HostPort: no
// user, no host that libcurl would read otherwise) and whose path and query hold only visible
// ASCII characters and no fragment; empty otherwise, so nothing is asked. A missing path is "/".
std::string fallbackUrl(std::string_view entry);

// The plain-address services of a comma-separated list, in its order; empty entries are skipped.
std::vector<Source> fallbackSources(std::string_view list);

// Everything a discovery asks, in order: the two title services, then the plain-address list.
std::vector<Source> allSources(const std::string &firstHost, const std::string &secondHost,
                               std::string_view fallbacks);

} // namespace WanAddress
