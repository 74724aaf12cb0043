// The default route on Linux: the kernel's route table (/proc/net/route), and this computer's
// addresses by interface (getifaddrs).

#include "platform/RouterClient.h"

#include "platform/UdpSocket.h"

#include <fstream>

#include <ifaddrs.h>
#include <netinet/in.h>

namespace RouterClient {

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
        while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
            table.append(chunk, static_cast<size_t>(file.gcount()));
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
    UdpSocket socket;
    if (!socket.isOpen())
        return fail("cannot open a socket");
    const auto own = socket.sourceTowards(route.gateway, 5351);
    if (!own)
        return fail("this computer has no address towards its router " + Ipv4::dotted(route.gateway));
    route.own = *own;

    // That address must be this computer's own on the default route's interface.
    ifaddrs *list = nullptr;
    bool onInterface = false;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs *a = list; a; a = a->ifa_next) {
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

} // namespace RouterClient
