// The default route on Windows, from the IP helper functions: the route table
// (GetIpForwardTable2) and the adapters with their metrics and addresses (GetAdaptersAddresses).

#include "platform/RouterClient.h"

#include "platform/UdpSocket.h"

#include <QString>

#include <limits>
#include <map>
#include <vector>

#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

namespace RouterClient {

namespace {

struct Adapter {
    std::string name;
    unsigned long metric = 0;
    std::vector<Ipv4::Address> addresses;
};

// The adapters with an IPv4 interface, by interface index; empty when they cannot be read.
std::map<NET_IFINDEX, Adapter> adapters()
{
    std::map<NET_IFINDEX, Adapter> found;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                      nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()), &size);
    }
    if (result != NO_ERROR)
        return found;
    for (auto *adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()); adapter; adapter = adapter->Next) {
        Adapter &entry = found[adapter->IfIndex];
        if (adapter->FriendlyName)
            entry.name = QString::fromWCharArray(adapter->FriendlyName).toStdString();
        entry.metric = adapter->Ipv4Metric;
        for (auto *unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            const sockaddr *address = unicast->Address.lpSockaddr;
            if (address && address->sa_family == AF_INET)
                entry.addresses.push_back(ntohl(reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr));
        }
    }
    return found;
}

struct Candidate {
    NET_IFINDEX interfaceIndex = 0;
    Ipv4::Address gateway = 0;
    unsigned long long metric = std::numeric_limits<unsigned long long>::max();
};

// The default route (0.0.0.0/0 through a gateway) that the system prefers: the lowest sum of the
// route's metric and its interface's, as Windows itself chooses.
std::optional<Candidate> preferredDefault(const std::map<NET_IFINDEX, Adapter> &faces, bool *tableRead)
{
    PMIB_IPFORWARD_TABLE2 table = nullptr;
    *tableRead = GetIpForwardTable2(AF_INET, &table) == NO_ERROR && table;
    if (!*tableRead)
        return std::nullopt;
    std::optional<Candidate> best;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IPFORWARD_ROW2 &row = table->Table[i];
        if (row.DestinationPrefix.PrefixLength != 0 || row.NextHop.si_family != AF_INET)
            continue;
        const Ipv4::Address gateway = ntohl(row.NextHop.Ipv4.sin_addr.s_addr);
        if (gateway == 0)
            continue;
        Candidate candidate;
        candidate.interfaceIndex = row.InterfaceIndex;
        candidate.gateway = gateway;
        candidate.metric = row.Metric;
        if (const auto face = faces.find(row.InterfaceIndex); face != faces.end())
            candidate.metric += face->second.metric;
        if (!best || candidate.metric < best->metric)
            best = candidate;
    }
    FreeMibTable(table);
    return best;
}

} // namespace

std::optional<Route> defaultRoute(std::string *why)
{
    auto fail = [why](std::string text) -> std::optional<Route> {
        if (why)
            *why = std::move(text);
        return std::nullopt;
    };
    const std::map<NET_IFINDEX, Adapter> faces = adapters();
    bool tableRead = false;
    const auto found = preferredDefault(faces, &tableRead);
    if (!tableRead)
        return fail("the system's route table cannot be read");
    if (!found)
        return fail("this computer has no default route, so there is no router to ask");
    Route route;
    route.gateway = found->gateway;
    const auto face = faces.find(found->interfaceIndex);
    route.interfaceName = face != faces.end() && !face->second.name.empty()
        ? face->second.name
        : "interface " + std::to_string(found->interfaceIndex);

    // The address this computer sends from towards the gateway: a UDP socket's connect sends
    // nothing, it only chooses.
    UdpSocket socket;
    if (!socket.isOpen())
        return fail("cannot open a socket");
    const auto own = socket.sourceTowards(route.gateway, 5351);
    if (!own)
        return fail("this computer has no address towards its router " + Ipv4::dotted(route.gateway));
    route.own = *own;

    // That address must be this computer's own on the default route's interface.
    bool onInterface = false;
    if (face != faces.end()) {
        for (const Ipv4::Address address : face->second.addresses)
            onInterface = onInterface || address == route.own;
    }
    if (!onInterface)
        return fail("this computer's address " + Ipv4::dotted(route.own) + " is not on " + route.interfaceName
                    + ", the default route's interface");
    return route;
}

} // namespace RouterClient
