#pragma once
// Learning the machine's public (WAN) address from two address-echo pages: which page is asked,
// where the address stands in it, and when a cut text counts as an address. No widget here.

#include "presence/FetchResult.h"
#include "presence/PresenceRecord.h"

#include <functional>
#include <optional>
#include <string>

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

// A cut text is taken when it is as long as a dotted IPv4 address can be: 7 to 15 characters.
inline constexpr size_t ShortestAddress = 7;
inline constexpr size_t LongestAddress = 15;

// "http://" + host + "/" for a host setting "name" or "name:port" (port 1-65535); empty when the
// setting is anything else, so a setting can never add a path, a user or another scheme.
std::string rootUrl(const std::string &hostSetting);

// The text between the service's markers when the page yields an acceptable address: the page
// is not exactly "ERROR" and the cut text has 7 to 15 characters. Only the length is tested.
std::optional<std::string> accept(const std::string &page, const Service &service);

// Blocking GET of the host's root page (the program's HTTP client and limits): the body byte
// for byte, or "ERROR" after any failure, a non-2xx status or a redirect.
std::string fetchPage(const std::string &hostSetting);

struct Outcome {
    std::string address; // the accepted text, or "OFFLINE"
    bool found = false;
};

// Asks the first service, and the second when the first gives nothing acceptable.
// `fetch` maps a host setting to a page or "ERROR" (fetchPage in the program).
Outcome discover(const std::string &firstHost, const std::string &secondHost,
                 const std::function<std::string(const std::string &)> &fetch);

} // namespace WanAddress
