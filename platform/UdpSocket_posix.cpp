#include "platform/UdpSocket.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in place(Ipv4::Address address, uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    return to;
}

bool readable(int fd, int ms)
{
    pollfd watch{fd, POLLIN, 0};
    return ::poll(&watch, 1, ms) > 0;
}

} // namespace

UdpSocket::SystemReady::SystemReady() : Ok(true) {}

UdpSocket::SystemReady::~SystemReady() = default;

UdpSocket::UdpSocket() : Socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

UdpSocket::~UdpSocket()
{
    if (Socket >= 0)
        ::close(static_cast<int>(Socket));
}

bool UdpSocket::isOpen() const
{
    return Socket >= 0;
}

bool UdpSocket::sendFromForMulticast(Ipv4::Address own, int hops)
{
    const int fd = static_cast<int>(Socket);
    const sockaddr_in local = place(own, 0);
    in_addr out{};
    out.s_addr = htonl(own);
    const unsigned char ttl = static_cast<unsigned char>(hops);
    const unsigned char loop = 0;
    return ::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0
        && ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out) == 0
        && ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0
        && ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0;
}

std::optional<Ipv4::Address> UdpSocket::sourceTowards(Ipv4::Address to, uint16_t port)
{
    const int fd = static_cast<int>(Socket);
    const sockaddr_in there = place(to, port);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&there), sizeof there) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&from), &length) != 0 || from.sin_addr.s_addr == 0)
        return std::nullopt;
    return ntohl(from.sin_addr.s_addr);
}

bool UdpSocket::sendTo(Ipv4::Address to, uint16_t port, std::string_view bytes)
{
    const sockaddr_in there = place(to, port);
    return ::sendto(static_cast<int>(Socket), bytes.data(), bytes.size(), 0,
                    reinterpret_cast<const sockaddr *>(&there), sizeof there)
        >= 0;
}

bool UdpSocket::waitReadable(int ms)
{
    return readable(static_cast<int>(Socket), ms);
}

std::optional<UdpSocket::Datagram> UdpSocket::receive(char *buffer, size_t capacity)
{
    sockaddr_in from{};
    socklen_t length = sizeof from;
    // MSG_TRUNC: the datagram's own size, also when it did not fit.
    const ssize_t n = ::recvfrom(static_cast<int>(Socket), buffer, capacity, MSG_TRUNC,
                                 reinterpret_cast<sockaddr *>(&from), &length);
    if (n < 0)
        return std::nullopt;
    Datagram datagram;
    datagram.size = static_cast<size_t>(n);
    datagram.whole = datagram.size <= capacity;
    datagram.from = ntohl(from.sin_addr.s_addr);
    return datagram;
}

void UdpSocket::waitReadable(int socket, int ms)
{
    readable(socket, ms);
}

std::string UdpSocket::lastError()
{
    return std::strerror(errno);
}
