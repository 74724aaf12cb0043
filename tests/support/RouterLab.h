#pragma once
// A home network made by a test, on this machine, in network namespaces it creates and deletes
// itself: a LAN host (192.168.77.10, default route via the router), a router (LAN side
// 192.168.77.1, WAN side a public-looking address that exists only between these namespaces,
// forwarding and masquerading under an nftables ruleset the lab loads) and an outside host on
// the WAN side. The router is a real miniupnpd, or the scripted responder
// (fixtures/router_responder.py) where miniupnpd cannot give the answer a test needs. Nothing
// touches the root namespace's interfaces or routes, and every process started is stopped by its
// PID. Needs root (ip, nft, miniupnpd); skipReason() says what is missing elsewhere.
//
// The test program itself takes the LAN host's place: enterLan() moves the calling thread (the
// main thread) into the LAN namespace, so that the Network's pool threads, made from it, and the
// fixtures it starts live there too. The router traffic guard of the test support lets traffic
// out only inside namespaces that a lab made.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace TestSupport {

class RouterLab
{
public:
    enum class Host { Lan, Router, Outside };
    struct Options {
        QString wanAddress = QStringLiteral("80.100.100.1");
        int wanPrefix = 24;
        QString outsideAddress = QStringLiteral("80.100.100.2");
    };
    static constexpr const char *LanAddress = "192.168.77.10";
    static constexpr const char *RouterLanAddress = "192.168.77.1";

    // What this machine lacks for a lab (not root, a program missing); empty when nothing.
    static QString skipReason();

    RouterLab();
    explicit RouterLab(const Options &options);
    ~RouterLab();
    RouterLab(const RouterLab &) = delete;
    RouterLab &operator=(const RouterLab &) = delete;

    bool ok() const { return Why.isEmpty(); }
    QString why() const { return Why; }
    const Options &options() const { return Opt; }
    QString netns(Host host) const;

    // Moves the calling thread into the LAN namespace until the lab goes (or leave()).
    bool enterLan();
    void leave();

    // The real router. `natpmp`/`upnp`: which of the two it answers.
    bool startMiniupnpd(bool natpmp = true, bool upnp = true);
    void stopMiniupnpd();
    // A router restarted as after a power cut: miniupnpd stopped, its forwarding and leases
    // gone, then started again (with a new UPnP port).
    bool restartMiniupnpd();
    // The scripted responder on the router's LAN address, in one of its modes; each request it
    // saw is a line of responderLog().
    bool startResponder(const QString &mode);
    void stopResponder();
    QStringList responderLog() const;
    // A web host on the outside host serving `root`, with an address-echo page at /ip; its port.
    int startOutsideWeb(const QString &root);

    // What the router forwards now, one line per rule of miniupnpd's nat chain.
    QStringList forwards() const;
    // Packets the router's LAN side received for NAT-PMP, SSDP and its UPnP web server.
    int routerRequests() const;
    // Whether a datagram sent from the outside host, from a fresh source port, to the router's
    // WAN address and `externalPort` reaches a listener on this (LAN) host's `localPort`.
    bool datagramReaches(int externalPort, int localPort, int waitMs = 1500);

    // A program run on one of the hosts (through `ip netns exec`), with the given environment.
    std::unique_ptr<QProcess> start(Host host, const QString &program, const QStringList &arguments,
                                    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    // Runs a command on a host to its end; its standard output, or nothing on failure.
    QString run(Host host, const QString &program, const QStringList &arguments) const;

    QString path(const QString &name) const { return Dir.filePath(name); }

private:
    bool make();
    void writeRules();
    static void stopProcess(std::unique_ptr<QProcess> &process);

    Options Opt;
    QString Prefix;
    QString Why;
    QTemporaryDir Dir;
    int OwnNamespace = -1; // the thread's namespace before enterLan()
    std::unique_ptr<QProcess> Miniupnpd;
    std::unique_ptr<QProcess> Responder;
    std::unique_ptr<QProcess> Web;
    bool Natpmp = true;
    bool Upnp = true;
    bool Made = false;
};

// Whether the calling thread is in a network namespace that a RouterLab made.
bool inLabNamespace();

} // namespace TestSupport
