#pragma once
// Talks to the router on the default route: NAT-PMP through libnatpmp, and UPnP-IGD with
// miniupnpc's readers for the router's description and replies, carried by the program's own
// SSDP search and by libcurl with the program's limits. Every call blocks within its own time
// limit and gives up soon after its Cancel flag is set: run it through Network, never on the
// window's thread.
//
// Only the default route's gateway is spoken to and only its answers are taken: NAT-PMP's socket
// is connected to it, SSDP answers from any other address are dropped, and an HTTP address the
// router names for another host is refused. Every reply has a size limit.

#include "platform/RouterText.h"

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace RouterClient {

using Cancel = std::atomic<bool>;

struct Route {
    std::string interfaceName;
    Ipv4::Address gateway = 0;
    // This computer's own address on that interface, which the router forwards to.
    Ipv4::Address own = 0;
};
// The default route's gateway and interface, and this computer's address on it; nothing (and
// `why` in plain words) when there is none.
std::optional<Route> defaultRoute(std::string *why);

// Test seam: asked with the route before anything is sent towards a router (NAT-PMP, the SSDP
// search, HTTP to the router). A route it refuses sends nothing and the step fails. Empty:
// everything may be sent.
void setTrafficCheck(std::function<bool(const Route &)> allowed);

enum class Protocol { Udp, Tcp };
const char *name(Protocol protocol); // "UDP", "TCP"

struct Limits {
    // NAT-PMP: how long one request waits for its answer (resent after 250 ms, then 500 ms, ...).
    int natpmpWaitMs = 1000;
    // UPnP: how long the SSDP search waits for the gateway; it ends at the gateway's first answer.
    int searchWaitMs = 1500;
    // UPnP: each HTTP exchange with the router.
    long connectMs = 2000;
    long totalMs = 3000;
    size_t maxDescription = 64 * 1024;
    size_t maxReply = 16 * 1024;
};

// --- NAT-PMP -------------------------------------------------------------------------------
struct NatPmpReply {
    enum class Outcome {
        Answered,   // the router answered; resultCode says how
        NoAnswer,   // nothing within the wait
        Refused,    // the gateway says nothing listens for NAT-PMP (ICMP port unreachable)
        Failed,     // could not ask, or the answer made no sense
        Cancelled,
    };
    Outcome outcome = Outcome::Failed;
    int resultCode = 0; // 0 success, 2 not authorized, 3 network failure, 4 out of resources
    std::string why;    // a failure in plain words
    Ipv4::Address publicAddress = 0;
    int privatePort = 0;
    int publicPort = 0;
    uint32_t lifetime = 0;
    bool ok() const { return outcome == Outcome::Answered && resultCode == 0; }
};
NatPmpReply natpmpPublicAddress(const Route &route, const Limits &limits, const Cancel &cancel);
// Asks for `publicPort` (a wish the router may not grant) forwarded to `privatePort` for
// `lifetime` seconds; lifetime 0 removes the mapping.
NatPmpReply natpmpMap(const Route &route, Protocol protocol, int privatePort, int publicPort, uint32_t lifetime,
                      const Limits &limits, const Cancel &cancel);

// --- UPnP-IGD ------------------------------------------------------------------------------
// The router's WAN connection service.
struct Gateway {
    std::string controlUrl;
    std::string serviceType;
};
struct Found {
    std::optional<Gateway> gateway;
    bool answered = false; // the gateway answered the search
    std::string why;       // why no gateway service was found, in plain words
};
Found upnpFind(const Route &route, const Limits &limits, const Cancel &cancel);

struct UpnpReply {
    bool ok = false;
    int errorCode = 0;  // the router's UPnP error (718, 725, ...), when it gave one
    bool transport = false; // no usable answer came (time, connection, size)
    std::string why;    // a failure in plain words
    std::map<std::string, std::string> values;
    std::string value(const std::string &name) const;
};
// One action of the gateway service with its arguments, in order; the reply's values named in
// `wanted` are kept.
UpnpReply upnpCall(const Route &route, const Gateway &gateway, const std::string &action,
                   const std::vector<std::pair<std::string, std::string>> &arguments,
                   const std::vector<std::string> &wanted, const Limits &limits, const Cancel &cancel);
UpnpReply upnpExternalAddress(const Route &route, const Gateway &gateway, const Limits &limits, const Cancel &cancel);
// Forwards `externalPort` to `internalPort` on this computer's own address for `lease` seconds
// (0: for as long as the router keeps it).
UpnpReply upnpAddPortMapping(const Route &route, const Gateway &gateway, Protocol protocol, int externalPort,
                             int internalPort, uint32_t lease, const Limits &limits, const Cancel &cancel);
UpnpReply upnpDeletePortMapping(const Route &route, const Gateway &gateway, Protocol protocol, int externalPort,
                                const Limits &limits, const Cancel &cancel);
// The mapping of `externalPort`, if any: values NewInternalClient, NewInternalPort,
// NewLeaseDuration; error 714 when there is none.
UpnpReply upnpGetSpecificPortMapping(const Route &route, const Gateway &gateway, Protocol protocol,
                                     int externalPort, const Limits &limits, const Cancel &cancel);

// What this program calls its mappings on the router.
constexpr const char *MappingDescription = "Dorvane (Rozezizud)";

} // namespace RouterClient
