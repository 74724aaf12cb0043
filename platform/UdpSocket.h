#pragma once
// A UDP socket on IPv4 for the router's calls (the SSDP search, and the choice of this computer's
// address towards the gateway), and a wait on another library's socket (libnatpmp's): the
// system's sockets behind one face. One file per system (platform/CMakeLists.txt chooses):
// UdpSocket_posix.cpp, UdpSocket_win.cpp. Blocking calls, each within the wait it is given.

#include "platform/Ipv4.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class UdpSocket
{
public:
    // The system's sockets are ready while one lives: on Windows the socket library is started
    // (WSAStartup; libnatpmp's calls need it too), elsewhere there is nothing to do.
    class SystemReady
    {
    public:
        SystemReady();
        ~SystemReady();
        SystemReady(const SystemReady &) = delete;
        SystemReady &operator=(const SystemReady &) = delete;
        bool ok() const { return Ok; }

    private:
        bool Ok = false;
    };

    // Opens a socket; isOpen() says whether it could.
    UdpSocket();
    ~UdpSocket();
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;
    bool isOpen() const;

    // Sends from `own` (a port the system chooses) out of that address's interface; to a
    // multicast group with `hops` hops at most and never looped back to this computer.
    bool sendFromForMulticast(Ipv4::Address own, int hops);
    // The address the system would send from towards `to` (connecting a UDP socket sends
    // nothing), or nothing when it has none.
    std::optional<Ipv4::Address> sourceTowards(Ipv4::Address to, uint16_t port);
    bool sendTo(Ipv4::Address to, uint16_t port, std::string_view bytes);
    // Waits up to `ms` for a datagram; whether one is there.
    bool waitReadable(int ms);

    struct Datagram {
        size_t size = 0;    // as sent
        bool whole = false; // it fitted the buffer
        Ipv4::Address from = 0;
    };
    // Takes the next datagram into `buffer`; nothing on a failure.
    std::optional<Datagram> receive(char *buffer, size_t capacity);

    // Waits up to `ms` until another library's socket can be read.
    static void waitReadable(int socket, int ms);
    // The last failure of a socket call, in the system's words.
    static std::string lastError();

private:
    intptr_t Socket;
};
