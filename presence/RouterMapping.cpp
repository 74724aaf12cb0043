/*
 * Asks the default route's router to forward one local port, and takes the forwarding back. open()
 * first renews an earlier mapping by its own method when gateway and own address are unchanged,
 * then tries NAT-PMP and last UPnP, stopping at the first mapping. UDP decides: without it there
 * is no mapping, while TCP may be missing from one. The helpers leave their reasons in the Outcome
 * passed to them, from which open() picks the result. remove() works from the stored Mapping
 * alone, so a caller has to keep the one open() returned.
 */
#include "presence/RouterMapping.h"

#include <random>
#include <vector>

namespace RouterMapping {

namespace {

using RouterClient::Protocol;
using Result = Outcome::Result;

constexpr int UpnpConflict = 718;      // ConflictInMappingEntry: another computer has the port
constexpr int UpnpOnlyPermanent = 725; // OnlyPermanentLeasesSupported
// External ports tried after the wished one when UPnP says another computer holds it.
constexpr int OtherPortsTried = 3;

bool validPort(int port) { return port >= 1 && port <= 65535; }

std::string joined(const std::string &a, const std::string &b)
{
    if (a.empty())
        return b;
    return b.empty() ? a : a + "; " + b;
}

// NAT-PMP: the public address, then UDP and TCP. Nothing mapped when the router does not take
// NAT-PMP or refuses; `outcome` then says why.
std::optional<Mapping> openNatPmp(const Request &request, const RouterClient::Route &route, Outcome &outcome,
                                  bool &answered, const Cancel &cancel)
{
    const RouterClient::NatPmpReply address = RouterClient::natpmpPublicAddress(route, request.limits, cancel);
    answered = address.outcome == RouterClient::NatPmpReply::Outcome::Answered;
    if (!address.ok()) {
        outcome.natpmp = address.why;
        if (address.outcome == RouterClient::NatPmpReply::Outcome::Answered && address.resultCode == 3)
            outcome.routerNoPublicAddress = true;
        return std::nullopt;
    }
    outcome.routerAddress = Ipv4::dotted(address.publicAddress);
    // A renewal wishes for the external port it already has, so the address friends dial stays the
    // same; a first request wishes for the local number. It is only a wish: the port in the reply
    // is the one recorded below.
    const int wish = request.previous ? request.previous->externalPort : request.localPort;
    const RouterClient::NatPmpReply udp = RouterClient::natpmpMap(route, Protocol::Udp, request.localPort, wish,
                                                                  request.lease, request.limits, cancel);
    // A success reply still counts as a refusal when it grants port 0 or a lifetime of 0, since
    // either would leave a mapping that nobody can reach or that has already ended.
    if (!udp.ok() || !validPort(udp.publicPort) || udp.lifetime == 0) {
        outcome.natpmp = udp.ok() ? "the router's NAT-PMP answer grants no port" : udp.why;
        if (udp.resultCode == 3)
            outcome.routerNoPublicAddress = true;
        return std::nullopt;
    }
    Mapping mapping;
    mapping.method = Method::NatPmp;
    mapping.route = route;
    mapping.localPort = request.localPort;
    mapping.externalPort = udp.publicPort;
    mapping.lease = udp.lifetime;
    const RouterClient::NatPmpReply tcp = RouterClient::natpmpMap(route, Protocol::Tcp, request.localPort,
                                                                  udp.publicPort, request.lease, request.limits, cancel);
    if (tcp.ok() && validPort(tcp.publicPort) && tcp.lifetime > 0) {
        mapping.tcpExternalPort = tcp.publicPort;
        // The shorter lifetime counts for both: with 3600 for UDP and 1800 for TCP the lease is
        // 1800, so a renewal timed by it comes before either runs out.
        mapping.lease = std::min(mapping.lease, tcp.lifetime);
    } else {
        outcome.natpmp = "TCP not forwarded: " + (tcp.ok() ? std::string("no port granted") : tcp.why);
    }
    return mapping;
}

// Outcome of one protocol on one port. With ok false, conflict decides what openUpnp() does: true
// moves it on to another port, false ends the attempt for UDP and leaves TCP out of the mapping.
// lease is the value last asked for, 0 meaning permanent.
struct UpnpAdd {
    bool ok = false;
    bool conflict = false; // the port belongs to another computer
    uint32_t lease = 0;
    std::string why;
};

// One protocol's forwarding of `externalPort`; error 725 gets a permanent lease, and error 718
// for a mapping that is already ours refreshes it.
UpnpAdd addUpnp(const Request &request, const RouterClient::Route &route, const RouterClient::Gateway &gateway,
                Protocol protocol, int externalPort, uint32_t lease, const Cancel &cancel)
{
    UpnpAdd add;
    add.lease = lease;
    RouterClient::UpnpReply reply = RouterClient::upnpAddPortMapping(route, gateway, protocol, externalPort,
                                                                     request.localPort, add.lease, request.limits, cancel);
    // With a lease of 0 already asked there is nothing different to ask, so the retry is skipped.
    // A request for 3600 answered by 725 is repeated once with 0.
    if (!reply.ok && reply.errorCode == UpnpOnlyPermanent && add.lease != 0) {
        add.lease = 0;
        reply = RouterClient::upnpAddPortMapping(route, gateway, protocol, externalPort, request.localPort, add.lease,
                                                 request.limits, cancel);
    }
    if (!reply.ok && reply.errorCode == UpnpConflict) {
        const RouterClient::UpnpReply held = RouterClient::upnpGetSpecificPortMapping(route, gateway, protocol,
                                                                                      externalPort, request.limits, cancel);
        // Ours means this computer's address and the same local port, compared as text. A lookup
        // that fails counts as someone else's, so an unknown mapping is not deleted.
        const bool ours = held.ok && held.value("NewInternalClient") == Ipv4::dotted(route.own)
            && held.value("NewInternalPort") == std::to_string(request.localPort);
        if (!ours) {
            add.conflict = true;
            add.why = reply.why;
            return add;
        }
        RouterClient::upnpDeletePortMapping(route, gateway, protocol, externalPort, request.limits, cancel);
        reply = RouterClient::upnpAddPortMapping(route, gateway, protocol, externalPort, request.localPort, add.lease,
                                                 request.limits, cancel);
    }
    add.ok = reply.ok;
    if (!reply.ok)
        add.why = reply.why;
    return add;
}

std::optional<Mapping> openUpnp(const Request &request, const RouterClient::Route &route,
                                const std::optional<RouterClient::Gateway> &known, Outcome &outcome, bool &answered,
                                const Cancel &cancel)
{
    RouterClient::Gateway gateway;
    if (known) {
        gateway = *known;
        answered = true;
    } else {
        const RouterClient::Found found = RouterClient::upnpFind(route, request.limits, cancel);
        answered = found.answered;
        if (!found.gateway) {
            outcome.upnp = found.why;
            return std::nullopt;
        }
        gateway = *found.gateway;
    }
    const RouterClient::UpnpReply address = RouterClient::upnpExternalAddress(route, gateway, request.limits, cancel);
    // A reply marked `transport` ends the attempt before any port is asked for. A router that
    // merely declines to tell its address may still forward ports, so that case goes on without an
    // address from UPnP.
    if (address.transport) {
        outcome.upnp = address.why;
        return std::nullopt;
    }
    if (address.ok) {
        const std::string reported = address.value("NewExternalIPAddress");
        if (Ipv4::parse(reported) && reported != "0.0.0.0")
            outcome.routerAddress = reported;
        else
            outcome.routerNoPublicAddress = true;
    }

    // Up to four ports: the wished one, then three random ones from 49152 to 65535, the dynamic
    // range. A draw may repeat an earlier port, which costs only another try.
    std::vector<int> ports{request.previous ? request.previous->externalPort : request.localPort};
    std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> high(49152, 65535);
    for (int i = 0; i < OtherPortsTried; ++i)
        ports.push_back(high(random));
    std::string conflicts;
    for (const int port : ports) {
        const UpnpAdd udp = addUpnp(request, route, gateway, Protocol::Udp, port, request.lease, cancel);
        if (udp.conflict) {
            conflicts = udp.why;
            continue;
        }
        // Another port is tried only for a conflict; any other refusal ends the search at once.
        if (!udp.ok) {
            outcome.upnp = udp.why;
            return std::nullopt;
        }
        Mapping mapping;
        mapping.method = Method::Upnp;
        mapping.route = route;
        mapping.gateway = gateway;
        mapping.localPort = request.localPort;
        mapping.externalPort = port;
        mapping.lease = udp.lease;
        // TCP asks for the lease UDP ended up with: after a 725 that is 0, which spares TCP the
        // same refused request.
        const UpnpAdd tcp = addUpnp(request, route, gateway, Protocol::Tcp, port, udp.lease, cancel);
        if (tcp.conflict) {
            // The two travel together under one port: the next one is tried for both.
            RouterClient::upnpDeletePortMapping(route, gateway, Protocol::Udp, port, request.limits, cancel);
            conflicts = "TCP: " + tcp.why;
            continue;
        }
        if (tcp.ok)
            mapping.tcpExternalPort = port;
        else
            outcome.upnp = "TCP not forwarded: " + tcp.why;
        return mapping;
    }
    outcome.upnp = conflicts + " for every port tried";
    return std::nullopt;
}

} // namespace

const char *name(Method method)
{
    return method == Method::NatPmp ? "NAT-PMP" : "UPnP";
}

Outcome open(const Request &request, const Cancel &cancel)
{
    Outcome outcome;
    std::string why;
    const auto route = RouterClient::defaultRoute(&why);
    if (!route) {
        outcome.result = Result::NoRoute;
        outcome.why = why;
        return outcome;
    }
    outcome.route = *route;

    // A renewal asks the same router the same way first.
    const bool sameRouter = request.previous && request.previous->route.gateway == route->gateway
        && request.previous->route.own == route->own;
    // The own address counts as well as the gateway, because the router forwards to that address;
    // once either has changed, the old mapping does not lead here.
    if (sameRouter) {
        bool answered = false;
        // Kept apart from `outcome`, so that the messages of a failed renewal do not mix with
        // those of the fresh attempt.
        Outcome renewal;
        renewal.route = *route;
        std::optional<Mapping> mapping = request.previous->method == Method::NatPmp
            ? openNatPmp(request, *route, renewal, answered, cancel)
            : openUpnp(request, *route, request.previous->gateway, renewal, answered, cancel);
        // The mapping is looked at before `cancel`: one made just before a cancellation is still
        // returned, so the caller knows of it and can remove it.
        if (mapping) {
            renewal.result = Result::Mapped;
            renewal.mapping = std::move(mapping);
            return renewal;
        }
        if (cancel) {
            renewal.result = Result::Cancelled;
            return renewal;
        }
    }
    // Afresh: a new search for the router, NAT-PMP first.
    Request fresh = request;
    // On the same router the previous mapping stays in the request, so the fresh attempt wishes
    // for the old external port again; on another router the wish falls back to the local port.
    if (!sameRouter)
        fresh.previous.reset();
    bool natpmpAnswered = false;
    bool upnpAnswered = false;
    if (auto mapping = openNatPmp(fresh, *route, outcome, natpmpAnswered, cancel)) {
        outcome.result = Result::Mapped;
        outcome.mapping = std::move(mapping);
        return outcome;
    }
    if (cancel) {
        outcome.result = Result::Cancelled;
        return outcome;
    }
    if (auto mapping = openUpnp(fresh, *route, std::nullopt, outcome, upnpAnswered, cancel)) {
        outcome.result = Result::Mapped;
        outcome.mapping = std::move(mapping);
        return outcome;
    }
    // A cancelled request can look like silence, so cancellation is tested before the answers are.
    // One answer from either protocol is enough for Refused.
    if (cancel)
        outcome.result = Result::Cancelled;
    else
        outcome.result = natpmpAnswered || upnpAnswered ? Result::Refused : Result::NoAnswer;
    return outcome;
}

Removal remove(const Mapping &mapping, const RouterClient::Limits &limits, const Cancel &cancel)
{
    Removal removal;
    std::string udpWhy;
    std::string tcpWhy;
    if (mapping.method == Method::NatPmp) {
        // A lifetime of 0 asks NAT-PMP to delete; the mapping is identified by protocol and local
        // port, and the external port is sent as 0.
        const auto udp = RouterClient::natpmpMap(mapping.route, Protocol::Udp, mapping.localPort, 0, 0, limits, cancel);
        if (!udp.ok())
            udpWhy = udp.why;
        if (mapping.tcpExternalPort) {
            const auto tcp = RouterClient::natpmpMap(mapping.route, Protocol::Tcp, mapping.localPort, 0, 0, limits, cancel);
            if (!tcp.ok())
                tcpWhy = tcp.why;
        }
    } else {
        const auto udp = RouterClient::upnpDeletePortMapping(mapping.route, mapping.gateway, Protocol::Udp,
                                                             mapping.externalPort, limits, cancel);
        // 714: already gone (the router restarted, or the lease ran out).
        if (!udp.ok && udp.errorCode != 714)
            udpWhy = udp.why;
        if (mapping.tcpExternalPort) {
            const auto tcp = RouterClient::upnpDeletePortMapping(mapping.route, mapping.gateway, Protocol::Tcp,
                                                                 mapping.tcpExternalPort, limits, cancel);
            if (!tcp.ok && tcp.errorCode != 714)
                tcpWhy = tcp.why;
        }
    }
    // A failed UDP removal does not keep TCP from being tried, so `why` can hold both, as in "UDP:
    // a; TCP: b".
    removal.removed = udpWhy.empty() && tcpWhy.empty();
    removal.why = joined(udpWhy.empty() ? "" : "UDP: " + udpWhy, tcpWhy.empty() ? "" : "TCP: " + tcpWhy);
    return removal;
}

} // namespace RouterMapping
