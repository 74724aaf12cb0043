/*
 * Finds the default gateway and asks it, over NAT-PMP or UPnP, for the public address and for port
 * mappings. defaultRoute() yields the Route that the requests take; for UPnP, upnpFind() must
 * first turn that into a Gateway, which upnpCall() and its wrappers then address. The calls block
 * until an answer, a time limit or the Cancel flag ends them, and failures come back as text in
 * `why` rather than as exceptions. Before traffic goes to the router, the check installed with
 * setTrafficCheck() is asked, the one piece of state the requests share. Outside Linux, finding
 * the router and NAT-PMP only report that they are not done.
 */
#include "platform/RouterClient.h"

#include "platform/CurlTransfer.h"
#include "platform/RouterReplies.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#ifdef __linux__
#include <arpa/inet.h>
#include <cerrno>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// strnatpmperr() is declared only on request.
#define ENABLE_STRNATPMPERR
#include <natpmp.h>
#endif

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
    // The URLs asked here come out of the router's own replies, so the host is compared with the
    // gateway before a connection is opened. An address that httpPlace() cannot take apart is
    // turned down in the same way.
    const auto place = RouterText::httpPlace(url);
    if (!place || place->address != route.gateway) {
        answer.why = "the router named an address other than its own (" + CurlTransfer::printable(url, 80)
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
    // Starts out empty, so that a failure for which libcurl writes no text does not hand
    // describe() stray bytes.
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_slist *list = curl_slist_append(nullptr, "Connection: close");
    if (!soapAction.empty()) {
        // Takes the place of the form type that libcurl would otherwise send with a POST.
        list = curl_slist_append(list, "Content-Type: text/xml; charset=\"utf-8\"");
        list = curl_slist_append(list, ("SOAPAction: \"" + soapAction + "\"").c_str());
    }
    const CurlTransfer::List headers(list);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    // A redirect could lead to another host after the gateway check above has passed, so it is not
    // followed; its 3xx status comes back as the answer.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Dorvane UPnP/1.1");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limits.connectMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits.totalMs);
    // Keeps libcurl from using signals for its time-outs, which would be unsound in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, ""); // the router is asked directly, whatever the environment says
    // Stops a reply whose announced length is already over the limit. onBody() counts what really
    // arrives, for replies that announce no length.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBody));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &receive);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    if (!soapAction.empty()) {
        // Setting the fields also turns the request into a POST. libcurl keeps only the pointer,
        // so `body` must stay unchanged until the transfer has ended.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    // Has to come before the transfer starts; `watch` must also live on until describe() has read
    // it below.
    watch.attach(curl);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    // Size comes first: when onBody() stops a transfer, libcurl reports a write error, which would
    // hide the real reason. Either failure also clears the body, so no caller sees half a reply.
    if (receive.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        answer.why = "the router's reply is larger than " + std::to_string(maxBody) + " bytes";
        answer.body.clear();
    } else if (code != CURLE_OK) {
        const std::string host = Ipv4::dotted(place->address);
        answer.why = CurlTransfer::describe(curl, code, watch, limits.connectMs, limits.totalMs, host,
                                            CurlTransfer::place(host, place->port), errorBuffer)
                         .reason;
        answer.body.clear();
    } else {
        // Any HTTP status counts as an answer. A SOAP fault usually comes with status 500, and its
        // body is still needed by soapReply().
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

// A missing name and an empty value both give an empty string; look in `values` where the
// difference matters.
std::string UpnpReply::value(const std::string &name) const
{
    const auto found = values.find(name);
    return found == values.end() ? std::string() : found->second;
}

#ifdef __linux__

// Takes the gateway and interface from the kernel's route table, lets the system choose the
// sending address, then confirms that this address sits on that interface. Addresses in Route are
// in host byte order, hence the htonl() and ntohl() wherever they meet a socket. `why` may be
// null.
std::optional<Route> defaultRoute(std::string *why)
{
    auto fail = [why](std::string text) -> std::optional<Route> {
        if (why)
            *why = std::move(text);
        return std::nullopt;
    };
    std::string table;
    {
        std::ifstream file("/proc/net/route", std::ios::binary);
        if (!file)
            return fail("the system's route table cannot be read");
        char chunk[4096];
        // The last read usually comes up short and fails, yet its bytes count: a 5000-byte table
        // arrives as 4096 and then 904, and the next read gives 0 and ends the loop.
        while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
            table.append(chunk, static_cast<size_t>(file.gcount()));
            // Bounds the memory used; an oversized table is refused whole rather than searched in
            // part.
            if (table.size() > 1024 * 1024)
                return fail("the system's route table cannot be read");
        }
    }
    const auto found = RouterText::defaultRoute(table);
    if (!found)
        return fail("this computer has no default route, so there is no router to ask");
    Route route;
    route.interfaceName = found->interfaceName;
    route.gateway = found->gateway;

    // The address this computer sends from towards the gateway: a UDP socket's connect sends
    // nothing, it only chooses.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail("cannot open a socket");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5351);
    to.sin_addr.s_addr = htonl(route.gateway);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    // getsockname() shows the chosen address only once connect() has succeeded, so the order
    // matters.
    const bool chosen = ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&from), &length) == 0;
    ::close(fd);
    if (!chosen || from.sin_addr.s_addr == 0)
        return fail("this computer has no address towards its router " + Ipv4::dotted(route.gateway));
    route.own = ntohl(from.sin_addr.s_addr);

    // That address must be this computer's own on the default route's interface.
    ifaddrs *list = nullptr;
    // Stays false when the interfaces cannot be listed, so that case fails as well. A mismatch can
    // arise when, say, a tunnel catches traffic to the gateway's address: the router would then be
    // given an address it cannot reach.
    bool onInterface = false;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs *a = list; a; a = a->ifa_next) {
            // Interfaces without an address are listed with a null ifa_addr, so that is tested
            // before the family is read.
            if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && a->ifa_name
                && route.interfaceName == a->ifa_name
                && ntohl(reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr) == route.own)
                onInterface = true;
        }
        ::freeifaddrs(list);
    }
    if (!onInterface)
        return fail("this computer's address " + Ipv4::dotted(route.own) + " is not on " + route.interfaceName
                    + ", the default route's interface");
    return route;
}

namespace {

// Waits for one NAT-PMP answer to the request just sent, resending it as libnatpmp schedules.
NatPmpReply awaitNatPmp(natpmp_t &session, int expectedType, int privatePort, const Limits &limits,
                        const Cancel &cancel)
{
    NatPmpReply reply;
    // This limit is separate from libnatpmp's own resend schedule; whichever ends first ends the
    // wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.natpmpWaitMs);
    for (;;) {
        if (cancel) {
            reply.outcome = NatPmpReply::Outcome::Cancelled;
            reply.why = "given up";
            return reply;
        }
        natpmpresp_t response{};
        // Does not block. It also sends the request again when libnatpmp's next try is due, so it
        // has to be called regularly even while nothing arrives.
        const int r = readnatpmpresponseorretry(&session, &response);
        if (r == 0) {
            // A success must be for what was asked: for private port 6881, an answer naming 6882
            // ends the wait as Failed. An answer about the public address carries no port, so only
            // its type is compared.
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
                // libnatpmp leaves the address in network order but has already converted the
                // ports and the lifetime, so only this value is turned round.
                reply.publicAddress = ntohl(response.pnu.publicaddress.addr.s_addr);
            } else {
                reply.privatePort = response.pnu.newportmapping.privateport;
                // The router may grant another public port or a shorter lifetime than was asked;
                // callers must use these values, not their own.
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
        // The router did reply, only with a refusal: the outcome is Answered, and a non-zero
        // resultCode tells it from success.
        case NATPMP_ERR_NOTAUTHORIZED:
        case NATPMP_ERR_NETWORKFAILURE:
        case NATPMP_ERR_OUTOFRESOURCES:
        case NATPMP_ERR_UNSUPPORTEDOPCODE:
        case NATPMP_ERR_UNSUPPORTEDVERSION:
        case NATPMP_ERR_UNDEFINEDERROR:
            reply.outcome = NatPmpReply::Outcome::Answered;
            // 0 means success to callers, so a refusal that carries no code is given 1 instead.
            reply.resultCode = response.resultcode ? response.resultcode : 1;
            reply.why = RouterReplies::natpmpResult(reply.resultCode);
            return reply;
        default:
            reply.outcome = NatPmpReply::Outcome::Failed;
            reply.why = std::string("NAT-PMP failed: ") + strnatpmperr(r);
            return reply;
        }
        // Looked at only after the read above, so an answer already waiting when time runs out is
        // still taken.
        const int left = msLeft(deadline);
        if (left == 0) {
            reply.outcome = NatPmpReply::Outcome::NoAnswer;
            reply.why = "no NAT-PMP answer within " + CurlTransfer::seconds(limits.natpmpWaitMs);
            return reply;
        }
        // A short wait, so the Cancel flag is looked at often.
        pollfd watch{session.s, POLLIN, 0};
        ::poll(&watch, 1, std::min(left, 50));
    }
}

// The course shared by the NAT-PMP requests: check, open, send, wait, close. `send` gets the open
// session and returns a negative number on failure. The early returns fill in only `why` and leave
// the outcome at its default.
template <typename Send>
NatPmpReply askNatPmp(const Route &route, int expectedType, int privatePort, const Limits &limits,
                      const Cancel &cancel, Send send)
{
    NatPmpReply reply;
    if (!trafficAllowed(route)) {
        reply.why = NotAllowed;
        return reply;
    }
    natpmp_t session{};
    // Connected to the gateway: the system hands this socket nothing from anyone else.
    if (initnatpmp(&session, 1, htonl(route.gateway)) < 0) {
        reply.why = "cannot open a NAT-PMP socket";
        return reply;
    }
    // From here on, each way out must call closenatpmp(), or the socket leaks.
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

// Searches by multicast, waits for the gateway to name its description, fetches that and picks a
// connection service from it. searchWaitMs covers the search alone; the description, and each
// status question after it, may take up to totalMs more. `answered` tells a router that replied
// without a usable result from a silent one.
Found upnpFind(const Route &route, const Limits &limits, const Cancel &cancel)
{
    Found found;
    if (!trafficAllowed(route)) {
        found.why = NotAllowed;
        return found;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        found.why = "cannot open a socket for the UPnP search";
        return found;
    }
    // Closes the socket on every return below, of which there are many.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // From this computer's own address, out of the default route's interface, to the LAN only.
    sockaddr_in local{};
    // The port stays 0, so the system picks a free one; the answers come back to it directly, not
    // to the multicast group.
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(route.own);
    in_addr out{};
    out.s_addr = htonl(route.own);
    const unsigned char ttl = 2;
    // Keeps the search from being delivered to listeners on this computer.
    const unsigned char loop = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
        || ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out) != 0
        || ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0
        || ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
        found.why = std::string("cannot prepare the UPnP search: ") + std::strerror(errno);
        return found;
    }
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(1900);
    group.sin_addr.s_addr = htonl(0xeffffffa); // 239.255.255.250
    // Asks for both versions of the gateway device. Sending stops at the first failure with errno
    // still set, which the caller below puts in its message.
    const auto search = [&]() {
        for (const char *type : {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                 "urn:schemas-upnp-org:device:InternetGatewayDevice:2"}) {
            const std::string text = std::string("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                                                 "MAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ")
                + type + "\r\n\r\n";
            if (::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&group), sizeof group) < 0)
                return false;
        }
        return true;
    };
    if (!search()) {
        found.why = std::string("cannot send the UPnP search: ") + std::strerror(errno);
        return found;
    }
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(limits.searchWaitMs);
    // A datagram may be lost: the search goes out once more a third of the way through.
    const Clock::time_point again = start + std::chrono::milliseconds(limits.searchWaitMs / 3);
    bool repeated = false;
    std::optional<std::string> location;
    while (!location) {
        // With searchWaitMs at 3000 the repeat is due after 1000 ms. If sending it fails,
        // `repeated` stays false and the next round tries again. Once the gateway has answered, no
        // repeat is needed.
        if (!repeated && !found.answered && Clock::now() >= again)
            repeated = search();
        if (cancel) {
            found.why = "given up";
            return found;
        }
        const int left = msLeft(deadline);
        if (left == 0)
            break;
        pollfd watch{fd, POLLIN, 0};
        // A time-out and an interrupted poll both just start another round; the deadline and the
        // Cancel flag end the loop.
        if (::poll(&watch, 1, std::min(left, 50)) <= 0)
            continue;
        char datagram[1536];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        // MSG_TRUNC makes recvfrom() return the datagram's full length even when it does not fit.
        // One of 2000 bytes gives 2000, more than the 1536 of the buffer, and is skipped below
        // instead of being read cut short.
        const ssize_t n = ::recvfrom(fd, datagram, sizeof datagram, MSG_TRUNC, reinterpret_cast<sockaddr *>(&from), &length);
        // Only the gateway's whole answers count.
        if (n <= 0 || static_cast<size_t>(n) > sizeof datagram || ntohl(from.sin_addr.s_addr) != route.gateway)
            continue;
        // Set before the location is looked at, so that the message after the loop can tell an
        // unusable answer from none.
        found.answered = true;
        location = RouterText::ssdpLocation(std::string_view(datagram, static_cast<size_t>(n)));
        // Counts on ssdpLocation() giving only addresses that httpPlace() can take apart. A
        // location on another host is forgotten and the wait goes on, since a later answer may
        // name a good one.
        if (location && RouterText::httpPlace(*location)->address != route.gateway)
            location.reset();
    }
    if (!location) {
        found.why = found.answered ? "the router's UPnP answer names no description on the router itself"
                                   : "no UPnP answer within " + CurlTransfer::seconds(limits.searchWaitMs);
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
        // Each question costs one exchange, so a lone service is not asked. If none says
        // "Connected", or the questions fail, the first service is used below.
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

#else

// The functions of this branch have the same signatures as the Linux ones, so callers need no
// system test of their own: they see an ordinary failure with a reason.
std::optional<Route> defaultRoute(std::string *why)
{
    if (why)
        *why = "finding the router is not done on this system";
    return std::nullopt;
}

NatPmpReply natpmpPublicAddress(const Route &, const Limits &, const Cancel &)
{
    NatPmpReply reply;
    reply.why = "NAT-PMP is not used on this system";
    return reply;
}

// Passes empty values on, as the function called ignores its arguments and only supplies the
// reason.
NatPmpReply natpmpMap(const Route &, Protocol, int, int, uint32_t, const Limits &, const Cancel &)
{
    return natpmpPublicAddress({}, {}, {});
}

Found upnpFind(const Route &, const Limits &, const Cancel &)
{
    Found found;
    found.why = "UPnP is not used on this system";
    return found;
}

#endif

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
