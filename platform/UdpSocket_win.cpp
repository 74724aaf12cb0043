#include "platform/UdpSocket.h"

#include "platform/WindowsError.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

sockaddr_in place(Ipv4::Address address, uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    return to;
}

bool readable(SOCKET socket, int ms)
{
    WSAPOLLFD watch{};
    watch.fd = socket;
    watch.events = POLLRDNORM;
    return WSAPoll(&watch, 1, ms) > 0;
}

SOCKET handle(intptr_t socket)
{
    return static_cast<SOCKET>(socket);
}

} // namespace

UdpSocket::SystemReady::SystemReady()
{
    WSADATA data{};
    Ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

UdpSocket::SystemReady::~SystemReady()
{
    if (Ok)
        WSACleanup();
}

UdpSocket::UdpSocket()
{
    // The socket library stays started while the socket lives (WSAStartup counts its callers).
    WSADATA data{};
    const bool started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    const SOCKET socket = started ? ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)
                                  : INVALID_SOCKET;
    if (started && socket == INVALID_SOCKET)
        WSACleanup();
    Socket = socket == INVALID_SOCKET ? -1 : static_cast<intptr_t>(socket);
}

UdpSocket::~UdpSocket()
{
    if (Socket >= 0) {
        ::closesocket(handle(Socket));
        WSACleanup();
    }
}

bool UdpSocket::isOpen() const
{
    return Socket >= 0;
}

bool UdpSocket::sendFromForMulticast(Ipv4::Address own, int hops)
{
    const SOCKET s = handle(Socket);
    const sockaddr_in local = place(own, 0);
    // Windows takes the interface's address in network order, and the hops and the loop as DWORDs.
    const DWORD out = htonl(own);
    const DWORD ttl = static_cast<DWORD>(hops);
    const DWORD loop = 0;
    return ::bind(s, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0
        && ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char *>(&out), sizeof out) == 0
        && ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char *>(&ttl), sizeof ttl) == 0
        && ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, reinterpret_cast<const char *>(&loop), sizeof loop) == 0;
}

std::optional<Ipv4::Address> UdpSocket::sourceTowards(Ipv4::Address to, uint16_t port)
{
    const SOCKET s = handle(Socket);
    const sockaddr_in there = place(to, port);
    sockaddr_in from{};
    int length = sizeof from;
    if (::connect(s, reinterpret_cast<const sockaddr *>(&there), sizeof there) != 0
        || ::getsockname(s, reinterpret_cast<sockaddr *>(&from), &length) != 0 || from.sin_addr.s_addr == 0)
        return std::nullopt;
    return ntohl(from.sin_addr.s_addr);
}

bool UdpSocket::sendTo(Ipv4::Address to, uint16_t port, std::string_view bytes)
{
    const sockaddr_in there = place(to, port);
    return ::sendto(handle(Socket), bytes.data(), static_cast<int>(bytes.size()), 0,
                    reinterpret_cast<const sockaddr *>(&there), sizeof there)
        != SOCKET_ERROR;
}

bool UdpSocket::waitReadable(int ms)
{
    return readable(handle(Socket), ms);
}

std::optional<UdpSocket::Datagram> UdpSocket::receive(char *buffer, size_t capacity)
{
    sockaddr_in from{};
    int length = sizeof from;
    const int n = ::recvfrom(handle(Socket), buffer, static_cast<int>(capacity), 0,
                             reinterpret_cast<sockaddr *>(&from), &length);
    Datagram datagram;
    if (n == SOCKET_ERROR) {
        // A datagram larger than the buffer is cut and said so; its own size is not told.
        if (WSAGetLastError() != WSAEMSGSIZE)
            return std::nullopt;
        datagram.size = capacity + 1;
    } else {
        datagram.size = static_cast<size_t>(n);
    }
    datagram.whole = datagram.size <= capacity;
    datagram.from = ntohl(from.sin_addr.s_addr);
    return datagram;
}

void UdpSocket::waitReadable(int socket, int ms)
{
    readable(static_cast<SOCKET>(socket), ms);
}

std::string UdpSocket::lastError()
{
    return WindowsError::message(static_cast<unsigned long>(WSAGetLastError())).toStdString();
}
