#pragma once
// The steps of opening the Rozezizud port on the router and closing it again, and what their
// outcome means for the user. Opening asks NAT-PMP first (it answers fast or not at all), then
// UPnP-IGD; it forwards UDP and TCP of the one port, to this computer's own address on the
// default route's interface, never a range. A lease is finite (renewed by the owner at half its
// life); a router that takes only permanent leases (UPnP error 725) gets one, and a port taken by
// another computer (UPnP error 718) is asked for under another external port. Blocking: the
// owner runs these through Network.

#include "platform/RouterClient.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace RouterMapping {

using Cancel = RouterClient::Cancel;

enum class Method { NatPmp, Upnp };
const char *name(Method method); // "NAT-PMP", "UPnP"

// A mapping in place on the router.
struct Mapping {
    Method method = Method::NatPmp;
    RouterClient::Route route;
    RouterClient::Gateway gateway; // UPnP only
    int localPort = 0;
    // What friends dial: the external port the router granted for UDP, and for TCP.
    int externalPort = 0;
    int tcpExternalPort = 0; // 0: TCP not forwarded
    // Seconds the router keeps it; 0 for as long as it keeps it (UPnP error 725).
    uint32_t lease = 0;
};

struct Request {
    int localPort = 0;
    uint32_t lease = 3600;
    RouterClient::Limits limits;
    // The mapping in place, to renew under the same external port; a renewal that fails starts
    // afresh at once, with a new search for the router.
    std::optional<Mapping> previous;
};

struct Outcome {
    enum class Result {
        Mapped,
        NoRoute,   // no default route: nobody to ask
        NoAnswer,  // neither NAT-PMP nor UPnP answered
        Refused,   // the router answered and would not forward the port
        Cancelled,
    };
    Result result = Result::NoAnswer;
    std::optional<Mapping> mapping;
    RouterClient::Route route;      // when one was found
    // The public address the router reports for itself, as it gave it ("" when it gave none).
    std::string routerAddress;
    bool routerNoPublicAddress = false; // NAT-PMP's "network failure", or UPnP's empty address
    // What each protocol said, in plain words (empty when it was not asked).
    std::string natpmp;
    std::string upnp;
    std::string why; // the route's failure
};

Outcome open(const Request &request, const Cancel &cancel);

struct Removal {
    bool removed = false;
    std::string why;
};
// Removes both protocols' forwarding of a mapping from the router it was made on.
Removal remove(const Mapping &mapping, const RouterClient::Limits &limits, const Cancel &cancel);

} // namespace RouterMapping
