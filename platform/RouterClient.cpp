#include "platform/RouterClient.h"

#include "platform/CurlTransfer.h"
#include "platform/RouterReplies.h"
#include "platform/UdpSocket.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

// strnatpmperr() is declared only on request.
#define ENABLE_STRNATPMPERR
#include <natpmp.h>

namespace RouterClient {

namespace {

using Clock = std::chrono::steady_clock;

// Guards the function held by trafficCheck(): it may be replaced on one thread while a request
// reads it on another.
std::mutex seamMutex;

// Hold seamMutex while using the returned reference. The static inside is made on first use, so a
// check can be installed during another file's static set-up.
std::function<bool(const Route &)> &trafficCheck()
{
    static std::function<bool(const Route &)> check;
    return check;
}

// Copies the check under the lock and calls it after letting go, so a slow check holds nobody up
// and one that calls setTrafficCheck() does not deadlock. With no check set, everything is
// allowed.
bool trafficAllowed(const Route &route)
{
    std::function<bool(const Route &)> check;
    {
        std::lock_guard<std::mutex> lock(seamMutex);
        check = trafficCheck();
    }
    return !check || check(route);
}

constexpr const char *NotAllowed = "not sent: router traffic is not allowed here";

// Rounds down to whole milliseconds and stops at 0: with 0.7 ms left it gives 0, which callers
// take as expired. It must not go negative, since poll() takes a negative time as "wait for ever".
int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// --- HTTP to the router ----------------------------------------------------------------------

struct HttpAnswer {
    bool answered = false; // a whole reply came
    // Stays 0 when no status line came. `answered` is true for a 404 or 500 too, so callers must
    // look at both.
    long status = 0;
    std::string body;
    std::string why;
};

// What onBody() needs during one transfer. `body` points to the caller's string, which must
// outlive the transfer.
struct Receive {
    std::string *body;
    size_t max;
    bool tooLarge = false;
};

// libcurl's write callback: returning fewer bytes than it was given makes libcurl abort. With max
// 1000 and 900 bytes held, a piece of 200 would make 1100, so nothing of it is added and the
// transfer ends; a body of exactly 1000 passes.
size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *r = static_cast<Receive *>(user);
    const size_t n = size * count;
    if (r->body->size() + n > r->max) {
        r->tooLarge = true;
        return 0;
    }
    r->body->append(data, n);
    return n;
}

// One HTTP exchange with the router: a GET, or a SOAP POST when `soapAction` is given. Only an
// http:// address on the gateway itself is asked.
HttpAnswer exchange(const Route &route, const std::string &url, const std::string &soapAction,
                    const std::string &body, size_t maxBody, const Limits &limits, const Cancel &cancel)
{
    HttpAnswer answer;
    const auto place = RouterText::httpPlace(url);
    if (!place || place->address != route.gateway) {
        answer.why = "the router named an address other than its own (" + TransferText::printable(url, 80)
            + "); not asked";
        return answer;
    }
    if (!trafficAllowed(route)) {
        answer.why = NotAllowed;
        return answer;
    }
    const CurlTransfer::Easy easy = CurlTransfer::newEasy();
    if (!easy) {
        answer.why = "cannot start an HTTP request";
        return answer;
    }
    CURL *curl = easy.get();
    Receive receive{&answer.body, maxBody};
    CurlTransfer::Watch watch(limits.totalMs, &cancel);
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_slist *list = curl_slist_append(nullptr, "Connection: close");
    if (!soapAction.empty()) {
        list = curl_slist_append(list, "Content-Type: text/xml; charset=\"utf-8\"");
        list = curl_slist_append(list, ("SOAPAction: \"" + soapAction + "\"").c_str());
    }
    const CurlTransfer::List headers(list);
    CurlTransfer::Options options;
    options.protocols = "http";
    options.connectTimeoutMs = limits.connectMs;
    options.totalTimeoutMs = limits.totalMs;
    options.maxReceived = static_cast<curl_off_t>(maxBody);
    // Names the UPnP version asked for, as UPnP's clients do.
    options.userAgent = "Dorvane UPnP/1.1";
    CurlTransfer::setUp(curl, options);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &receive);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    if (!soapAction.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    watch.attach(curl);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    if (receive.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        answer.why = "the router's reply is larger than " + std::to_string(maxBody) + " bytes";
        answer.body.clear();
    } else if (code != CURLE_OK) {
        const std::string host = Ipv4::dotted(place->address);
        answer.why = CurlTransfer::describe(curl, code, &watch, limits.connectMs, limits.totalMs, host,
                                            TransferText::place(host, place->port), errorBuffer)
                         .reason;
        answer.body.clear();
    } else {
        answer.answered = true;
    }
    return answer;
}

// Goes over the input once, so the ampersand of an entity just written is not escaped again.
// Single quotes pass unchanged: attribute values must stand in double quotes, as they do in
// upnpCall().
std::string xmlEscaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

// Also the spelling sent as NewProtocol in the UPnP calls, so changing it changes what the router
// is asked.
const char *name(Protocol protocol)
{
    return protocol == Protocol::Udp ? "UDP" : "TCP";
}

// An empty function allows all traffic again. A request that copied the earlier check just before
// may still be calling it after this returns, so whatever that check refers to must live on.
void setTrafficCheck(std::function<bool(const Route &)> allowed)
{
    std::lock_guard<std::mutex> lock(seamMutex);
    trafficCheck() = std::move(allowed);
}

std::string UpnpReply::value(const std::string &name) const
{
    const auto found = values.find(name);
    return found == values.end() ? std::string() : found->second;
}

namespace {

// Waits for one NAT-PMP answer to the request just sent, resending it as libnatpmp schedules.
NatPmpReply awaitNatPmp(natpmp_t &session, int expectedType, int privatePort, const Limits &limits,
                        const Cancel &cancel)
{
    NatPmpReply reply;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.natpmpWaitMs);
    for (;;) {
        if (cancel) {
            reply.outcome = NatPmpReply::Outcome::Cancelled;
            reply.why = "given up";
            return reply;
        }
        natpmpresp_t response{};
        const int r = readnatpmpresponseorretry(&session, &response);
        if (r == 0) {
            if (response.type != expectedType
                || (expectedType != NATPMP_RESPTYPE_PUBLICADDRESS
                    && response.pnu.newportmapping.privateport != privatePort)) {
                reply.outcome = NatPmpReply::Outcome::Failed;
                reply.why = "the router's NAT-PMP answer does not match the request";
                return reply;
            }
            reply.outcome = NatPmpReply::Outcome::Answered;
            reply.resultCode = 0;
            if (expectedType == NATPMP_RESPTYPE_PUBLICADDRESS) {
                reply.publicAddress = ntohl(response.pnu.publicaddress.addr.s_addr);
            } else {
                reply.privatePort = response.pnu.newportmapping.privateport;
                reply.publicPort = response.pnu.newportmapping.mappedpublicport;
                reply.lifetime = response.pnu.newportmapping.lifetime;
            }
            return reply;
        }
        switch (r) {
        case NATPMP_TRYAGAIN:
        case NATPMP_ERR_WRONGPACKETSOURCE: // not the gateway's: ignored
            break;
        case NATPMP_ERR_NOGATEWAYSUPPORT:
            // The gateway's "port unreachable": well within the wait, long before libnatpmp's
            // ninth try, which would give the same code.
            reply.outcome = NatPmpReply::Outcome::Refused;
            reply.why = "the router does not take NAT-PMP (port 5351 closed)";
            return reply;
        case NATPMP_ERR_NOTAUTHORIZED:
        case NATPMP_ERR_NETWORKFAILURE:
        case NATPMP_ERR_OUTOFRESOURCES:
        case NATPMP_ERR_UNSUPPORTEDOPCODE:
        case NATPMP_ERR_UNSUPPORTEDVERSION:
        case NATPMP_ERR_UNDEFINEDERROR:
            reply.outcome = NatPmpReply::Outcome::Answered;
            reply.resultCode = response.resultcode ? response.resultcode : 1;
            reply.why = RouterReplies::natpmpResult(reply.resultCode);
            return reply;
        default:
            reply.outcome = NatPmpReply::Outcome::Failed;
            reply.why = std::string("NAT-PMP failed: ") + strnatpmperr(r);
            return reply;
        }
        const int left = msLeft(deadline);
        if (left == 0) {
            reply.outcome = NatPmpReply::Outcome::NoAnswer;
            reply.why = "no NAT-PMP answer within " + TransferText::seconds(limits.natpmpWaitMs);
            return reply;
        }
        // A short wait, so the Cancel flag is looked at often.
        UdpSocket::waitReadable(session.s, std::min(left, 50));
    }
}

template <typename Send>
NatPmpReply askNatPmp(const Route &route, int expectedType, int privatePort, const Limits &limits,
                      const Cancel &cancel, Send send)
{
    NatPmpReply reply;
    if (!trafficAllowed(route)) {
        reply.why = NotAllowed;
        return reply;
    }
    const UdpSocket::SystemReady sockets;
    natpmp_t session{};
    // Connected to the gateway: the system hands this socket nothing from anyone else.
    if (!sockets.ok() || initnatpmp(&session, 1, htonl(route.gateway)) < 0) {
        reply.why = "cannot open a NAT-PMP socket";
        return reply;
    }
    if (send(session) < 0) {
        reply.why = "cannot send to the router " + Ipv4::dotted(route.gateway);
        closenatpmp(&session);
        return reply;
    }
    reply = awaitNatPmp(session, expectedType, privatePort, limits, cancel);
    closenatpmp(&session);
    return reply;
}

} // namespace

// The private port is passed as 0 because awaitNatPmp() does not compare ports for this type of
// answer.
NatPmpReply natpmpPublicAddress(const Route &route, const Limits &limits, const Cancel &cancel)
{
    return askNatPmp(route, NATPMP_RESPTYPE_PUBLICADDRESS, 0, limits, cancel,
                     [](natpmp_t &s) { return sendpublicaddressrequest(&s); });
}

// Ports must lie within 0 to 65535: the casts keep 16 bits, so 70000 would go out as 4464, and the
// answer would then not match the uncut number. In NAT-PMP a lifetime of 0 asks for the mapping to
// be removed.
NatPmpReply natpmpMap(const Route &route, Protocol protocol, int privatePort, int publicPort, uint32_t lifetime,
                      const Limits &limits, const Cancel &cancel)
{
    // libnatpmp numbers request protocols and answer types separately: `wire` goes into the
    // request, `type` is what awaitNatPmp() compares.
    const int type = protocol == Protocol::Udp ? NATPMP_RESPTYPE_UDPPORTMAPPING : NATPMP_RESPTYPE_TCPPORTMAPPING;
    const int wire = protocol == Protocol::Udp ? NATPMP_PROTOCOL_UDP : NATPMP_PROTOCOL_TCP;
    return askNatPmp(route, type, privatePort, limits, cancel, [&](natpmp_t &s) {
        return sendnewportmappingrequest(&s, wire, static_cast<uint16_t>(privatePort),
                                         static_cast<uint16_t>(publicPort), lifetime);
    });
}

Found upnpFind(const Route &route, const Limits &limits, const Cancel &cancel)
{
    Found found;
    if (!trafficAllowed(route)) {
        found.why = NotAllowed;
        return found;
    }
    UdpSocket socket;
    if (!socket.isOpen()) {
        found.why = "cannot open a socket for the UPnP search";
        return found;
    }
    // From this computer's own address, out of the default route's interface, to the LAN only.
    if (!socket.sendFromForMulticast(route.own, 2)) {
        found.why = "cannot prepare the UPnP search: " + UdpSocket::lastError();
        return found;
    }
    constexpr Ipv4::Address Group = 0xeffffffa; // 239.255.255.250
    const auto search = [&]() {
        for (const char *type : {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                 "urn:schemas-upnp-org:device:InternetGatewayDevice:2"}) {
            const std::string text = std::string("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                                                 "MAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ")
                + type + "\r\n\r\n";
            if (!socket.sendTo(Group, 1900, text))
                return false;
        }
        return true;
    };
    if (!search()) {
        found.why = "cannot send the UPnP search: " + UdpSocket::lastError();
        return found;
    }
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(limits.searchWaitMs);
    // A datagram may be lost: the search goes out once more a third of the way through.
    const Clock::time_point again = start + std::chrono::milliseconds(limits.searchWaitMs / 3);
    bool repeated = false;
    std::optional<std::string> location;
    while (!location) {
        if (!repeated && !found.answered && Clock::now() >= again)
            repeated = search();
        if (cancel) {
            found.why = "given up";
            return found;
        }
        const int left = msLeft(deadline);
        if (left == 0)
            break;
        if (!socket.waitReadable(std::min(left, 50)))
            continue;
        char datagram[1536];
        const auto got = socket.receive(datagram, sizeof datagram);
        // Only the gateway's whole answers count.
        if (!got || got->size == 0 || !got->whole || got->from != route.gateway)
            continue;
        found.answered = true;
        location = RouterText::ssdpLocation(std::string_view(datagram, got->size));
        if (location && RouterText::httpPlace(*location)->address != route.gateway)
            location.reset();
    }
    if (!location) {
        found.why = found.answered ? "the router's UPnP answer names no description on the router itself"
                                   : "no UPnP answer within " + TransferText::seconds(limits.searchWaitMs);
        return found;
    }
    const HttpAnswer description = exchange(route, *location, std::string(), std::string(), limits.maxDescription,
                                            limits, cancel);
    if (!description.answered || description.status != 200) {
        found.why = "the router's UPnP description: "
            + (description.answered ? "HTTP status " + std::to_string(description.status) : description.why);
        return found;
    }
    std::vector<Gateway> services = RouterReplies::gatewayServices(description.body, *location, route.gateway,
                                                                   &found.why);
    if (services.empty())
        return found;
    // Of a WANIPConnection and a WANPPPConnection, the one that is connected.
    if (services.size() > 1) {
        for (const Gateway &service : services) {
            const UpnpReply status = upnpCall(route, service, "GetStatusInfo", {}, {"NewConnectionStatus"}, limits, cancel);
            if (status.ok && status.value("NewConnectionStatus") == "Connected") {
                found.gateway = service;
                return found;
            }
        }
    }
    found.gateway = services.front();
    return found;
}


// Wraps the arguments in a SOAP envelope, posts it to the gateway's control address and picks the
// `wanted` values out of the reply. Values are escaped, but `action` and the argument names go in
// as they are, so they must be plain XML names. The SOAPAction header is the service type, "#" and
// the action.
UpnpReply upnpCall(const Route &route, const Gateway &gateway, const std::string &action,
                   const std::vector<std::pair<std::string, std::string>> &arguments,
                   const std::vector<std::string> &wanted, const Limits &limits, const Cancel &cancel)
{
    std::string body = "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                       "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:"
        + action + " xmlns:u=\"" + xmlEscaped(gateway.serviceType) + "\">";
    for (const auto &[name, value] : arguments)
        body += "<" + name + ">" + xmlEscaped(value) + "</" + name + ">";
    body += "</u:" + action + "></s:Body></s:Envelope>\r\n";
    const HttpAnswer answer = exchange(route, gateway.controlUrl, gateway.serviceType + "#" + action, body,
                                       limits.maxReply, limits, cancel);
    if (!answer.answered) {
        UpnpReply reply;
        // Marks that no whole HTTP reply was had, which includes a request turned down before it
        // was sent. A refusal by the router itself goes through soapReply() instead.
        reply.transport = true;
        reply.why = action + ": " + answer.why;
        return reply;
    }
    UpnpReply reply = RouterReplies::soapReply(answer.status, answer.body, wanted);
    if (!reply.ok)
        reply.why = action + ": " + reply.why;
    return reply;
}

// On success the address is text, read with value("NewExternalIPAddress").
UpnpReply upnpExternalAddress(const Route &route, const Gateway &gateway, const Limits &limits, const Cancel &cancel)
{
    return upnpCall(route, gateway, "GetExternalIPAddress", {}, {"NewExternalIPAddress"}, limits, cancel);
}

// UPnP expects arguments in the order in which the service declares them, and the vector keeps it,
// so do not reorder them. An empty NewRemoteHost means any remote host. The mapping leads to
// route.own, so this computer can map ports only to itself here.
UpnpReply upnpAddPortMapping(const Route &route, const Gateway &gateway, Protocol protocol, int externalPort,
                             int internalPort, uint32_t lease, const Limits &limits, const Cancel &cancel)
{
    return upnpCall(route, gateway, "AddPortMapping",
                    {{"NewRemoteHost", ""},
                     {"NewExternalPort", std::to_string(externalPort)},
                     {"NewProtocol", name(protocol)},
                     {"NewInternalPort", std::to_string(internalPort)},
                     {"NewInternalClient", Ipv4::dotted(route.own)},
                     {"NewEnabled", "1"},
                     {"NewPortMappingDescription", MappingDescription},
                     {"NewLeaseDuration", std::to_string(lease)}},
                    {}, limits, cancel);
}

// The router finds the mapping by remote host, external port and protocol, so all three must be as
// they were when it was added. Whose mapping it is goes unchecked here;
// upnpGetSpecificPortMapping() can tell beforehand.
UpnpReply upnpDeletePortMapping(const Route &route, const Gateway &gateway, Protocol protocol, int externalPort,
                                const Limits &limits, const Cancel &cancel)
{
    return upnpCall(route, gateway, "DeletePortMapping",
                    {{"NewRemoteHost", ""}, {"NewExternalPort", std::to_string(externalPort)}, {"NewProtocol", name(protocol)}},
                    {}, limits, cancel);
}

// Comparing NewInternalClient with the dotted form of route.own shows whether the mapping leads to
// this computer. The values come as text, numbers included.
UpnpReply upnpGetSpecificPortMapping(const Route &route, const Gateway &gateway, Protocol protocol,
                                     int externalPort, const Limits &limits, const Cancel &cancel)
{
    return upnpCall(route, gateway, "GetSpecificPortMappingEntry",
                    {{"NewRemoteHost", ""}, {"NewExternalPort", std::to_string(externalPort)}, {"NewProtocol", name(protocol)}},
                    {"NewInternalClient", "NewInternalPort", "NewLeaseDuration", "NewEnabled"}, limits, cancel);
}

} // namespace RouterClient
