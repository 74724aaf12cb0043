/*
 * Builds a small home network out of three Linux network namespaces, a LAN host, a router and an
 * outside host, and runs real or scripted router programs in it. The constructor makes the
 * namespaces, links and nftables rules, and leaves the reason in Why when it cannot. After that
 * the start methods launch programs inside a chosen namespace, and the query methods read the
 * router's rules and counters back through nft. Entering a namespace changes the calling thread,
 * not the process, so enterLan() and leave() belong on the same thread. The destructor stops the
 * programs first and then removes the namespaces.
 */
#include "RouterLab.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>

namespace TestSupport {

namespace {

// Guards labNamespaces(), which labs write to and inLabNamespace() reads, possibly from different
// threads.
std::mutex labMutex;
std::set<ino_t> &labNamespaces()
{
    static std::set<ino_t> inodes;
    return inodes;
}

// Tells apart the labs of one process, whose names would otherwise be the same because they share
// the PID.
std::atomic<int> labCount{0};

// Gives 0 when the file cannot be looked at; inLabNamespace() relies on that to mean "unknown". A
// namespace is recognised by this number, since its file under /run/netns and a thread's entry
// under /proc show the same inode.
ino_t inodeOf(const QString &path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Runs `ip` to its end and returns its standard output, even when the exit code is not 0, so
// callers that care must pass `status`. That is -1 when the program did not start, crashed or took
// over 10 seconds.
QString runNs(const QStringList &arguments, int *status = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QStringLiteral("ip"), arguments);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
        if (status)
            *status = -1;
        return {};
    }
    if (status)
        *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

bool setThreadNamespace(int fd)
{
    return fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
}

// Namespaces left by a run that was killed: named after a process that is gone.
void removeStaleNamespaces()
{
    const QStringList names = QDir(QStringLiteral("/run/netns")).entryList(QDir::Files | QDir::System);
    // "dvt1234n2-lan" gives 1234; the namespace is deleted when /proc/1234 does not exist. Names
    // with a living PID stay, so a test run going on at the same time keeps its lab.
    static const QRegularExpression own(QStringLiteral("^dvt(\\d+)n\\d+-(lan|rtr|out)$"));
    for (const QString &name : names) {
        const auto match = own.match(name);
        if (match.hasMatch() && !QFile::exists(QStringLiteral("/proc/") + match.captured(1)))
            runNs({QStringLiteral("netns"), QStringLiteral("del"), name});
    }
}

} // namespace

// Answers for the calling thread alone: another thread of the same process may be in a different
// namespace.
bool inLabNamespace()
{
    const ino_t current = inodeOf(QStringLiteral("/proc/thread-self/ns/net"));
    std::lock_guard<std::mutex> lock(labMutex);
    return current && labNamespaces().count(current) > 0;
}

QString RouterLab::skipReason()
{
    if (::geteuid() != 0)
        return QStringLiteral("the router lab needs root (network namespaces, nftables, miniupnpd)");
    for (const char *program : {"ip", "nft", "miniupnpd"}) {
        // With explicit folders given, Qt does not search PATH, so the sbin tools are found even
        // where PATH leaves them out.
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(program),
                                                             {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                              QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
        if (found.isEmpty())
            return QStringLiteral("the router lab needs %1 (tools/deps.sh installs it)").arg(QString::fromLatin1(program));
    }
    return {};
}

RouterLab::RouterLab() : RouterLab(Options{}) {}

RouterLab::RouterLab(const Options &options) : Opt(options)
{
    Why = skipReason();
    if (!Why.isEmpty())
        return;
    removeStaleNamespaces();
    Prefix = QStringLiteral("dvt%1n%2").arg(::getpid()).arg(++labCount);
    // make() usually names the step that failed; the general text is used when it left no reason.
    if (!make() && Why.isEmpty())
        Why = QStringLiteral("the router lab could not be made");
}

QString RouterLab::netns(Host host) const
{
    switch (host) {
    case Host::Lan: return Prefix + QStringLiteral("-lan");
    case Host::Router: return Prefix + QStringLiteral("-rtr");
    case Host::Outside: return Prefix + QStringLiteral("-out");
    }
    return {};
}

// Carries out the steps in order and stops at the first failure. The order matters: links need
// their namespaces, addresses need their links, and the default route is accepted only once lan0
// has its address and is up.
bool RouterLab::make()
{
    const QString lan = netns(Host::Lan), rtr = netns(Host::Router), out = netns(Host::Outside);
    const QString wan = Opt.wanAddress + QLatin1Char('/') + QString::number(Opt.wanPrefix);
    // Both ends of the WAN link use the same prefix length, and the outside host gets no default
    // route. It therefore has no way to the LAN's own addresses, and can answer LAN hosts only
    // because the router masquerades them.
    const QString outside = Opt.outsideAddress + QLatin1Char('/') + QString::number(Opt.wanPrefix);
    const QList<QStringList> steps = {
        {"netns", "add", lan},
        {"netns", "add", rtr},
        {"netns", "add", out},
        {"-n", lan, "link", "set", "lo", "up"},
        {"-n", rtr, "link", "set", "lo", "up"},
        {"-n", out, "link", "set", "lo", "up"},
        // Each pair is made inside the namespaces it joins, never in the root namespace.
        {"-n", lan, "link", "add", "lan0", "type", "veth", "peer", "name", "rlan0", "netns", rtr},
        {"-n", out, "link", "add", "out0", "type", "veth", "peer", "name", "wan0", "netns", rtr},
        {"-n", lan, "addr", "add", QStringLiteral("%1/24").arg(QString::fromLatin1(LanAddress)), "dev", "lan0"},
        {"-n", rtr, "addr", "add", QStringLiteral("%1/24").arg(QString::fromLatin1(RouterLanAddress)), "dev", "rlan0"},
        {"-n", rtr, "addr", "add", wan, "dev", "wan0"},
        {"-n", out, "addr", "add", outside, "dev", "out0"},
        {"-n", lan, "link", "set", "lan0", "up"},
        {"-n", rtr, "link", "set", "rlan0", "up"},
        {"-n", rtr, "link", "set", "wan0", "up"},
        {"-n", out, "link", "set", "out0", "up"},
        {"-n", lan, "route", "add", "default", "via", QString::fromLatin1(RouterLanAddress)},
        {"netns", "exec", rtr, "sysctl", "-qw", "net.ipv4.ip_forward=1"},
    };
    for (const QStringList &step : steps) {
        int status = 0;
        runNs(step, &status);
        // Noted at the first namespace made, not at the end, so that the destructor also clears
        // away a lab that failed halfway.
        if (step.size() >= 2 && step[0] == QLatin1String("netns") && step[1] == QLatin1String("add") && status == 0)
            Made = true;
        if (status != 0) {
            Why = QStringLiteral("ip %1 failed").arg(step.join(QLatin1Char(' ')));
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> lock(labMutex);
        for (Host host : {Host::Lan, Host::Router, Host::Outside})
            labNamespaces().insert(inodeOf(QStringLiteral("/run/netns/") + netns(host)));
    }
    // The ruleset has to be loaded before miniupnpd starts, because the daemon's configuration
    // names this table and these chains.
    writeRules();
    int status = 0;
    runNs({"netns", "exec", rtr, "nft", "-f", path(QStringLiteral("rules.nft"))}, &status);
    if (status != 0) {
        Why = QStringLiteral("the router's nftables ruleset could not be loaded");
        return false;
    }
    return true;
}

// The table and chain names are repeated in startMiniupnpd(), restartMiniupnpd(), forwards() and
// routerRequests(), and must change together. The router's address is written out here too and
// does not follow RouterLanAddress. Since the forward chain drops by default, a new connection
// from outside gets through only by a rule that is put into upnp_forward. The counting chain has
// priority -300 and so sees packets before the nat chain at -100 does.
void RouterLab::writeRules()
{
    // What miniupnpd's nftables back end needs: a forward chain jumping to its own chain, nat
    // prerouting and postrouting jumping to its chains, masquerade out of the WAN side. Plus a
    // counter of what the LAN host sends to the router itself and to the SSDP group.
    writeFile(path(QStringLiteral("rules.nft")), R"(table inet dorvane {
  chain count {
    type filter hook prerouting priority -300; policy accept;
    iifname "rlan0" ip daddr { 192.168.77.1, 239.255.255.250 } counter
  }
  chain forward {
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname "rlan0" oifname "wan0" accept
    jump upnp_forward
  }
  chain upnp_forward {
  }
  chain prerouting {
    type nat hook prerouting priority -100; policy accept;
    jump upnp_prerouting
  }
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    jump upnp_postrouting
    oifname "wan0" masquerade
  }
  chain upnp_prerouting {
  }
  chain upnp_postrouting {
  }
}
)");
}

// Programs are stopped before the namespaces are deleted, because a running process would keep its
// namespace alive after the name is gone. leave() does the same for this thread, provided it is
// the one that called enterLan().
RouterLab::~RouterLab()
{
    stopProcess(Web);
    stopResponder();
    stopMiniupnpd();
    leave();
    if (!Made)
        return;
    {
        // Forgotten before the deletion below: the inode can only be looked up while the name
        // exists, and the system may give the number to a later namespace that is no lab.
        std::lock_guard<std::mutex> lock(labMutex);
        for (Host host : {Host::Lan, Host::Router, Host::Outside})
            labNamespaces().erase(inodeOf(QStringLiteral("/run/netns/") + netns(host)));
    }
    for (Host host : {Host::Lan, Host::Router, Host::Outside})
        runNs({QStringLiteral("netns"), QStringLiteral("del"), netns(host)});
}

bool RouterLab::enterLan()
{
    if (!ok())
        return false;
    // Saved only the first time. On a second call without leave() the thread is already in the LAN
    // namespace, and saving that would lose the way back.
    if (OwnNamespace < 0)
        OwnNamespace = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int fd = ::open(QFile::encodeName(QStringLiteral("/run/netns/") + netns(Host::Lan)).constData(),
                          O_RDONLY | O_CLOEXEC);
    const bool entered = setThreadNamespace(fd);
    // The thread stays in the namespace after the descriptor is closed.
    if (fd >= 0)
        ::close(fd);
    return entered;
}

void RouterLab::leave()
{
    // Nothing was entered, or it was left already, so repeated calls do nothing.
    if (OwnNamespace < 0)
        return;
    setThreadNamespace(OwnNamespace);
    ::close(OwnNamespace);
    OwnNamespace = -1;
}

std::unique_ptr<QProcess> RouterLab::start(Host host, const QString &program, const QStringList &arguments,
                                           const QProcessEnvironment &environment)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    // Kept apart so that the "ready" line is looked for in standard output alone, while error text
    // stays available for Why.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // `ip netns exec` runs the program in place of itself: the process's PID is the program's.
    process->start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), netns(host), program} + arguments);
    process->waitForStarted(10000);
    return process;
}

// An empty string means either a failure or a success that printed nothing; callers cannot tell
// the two apart.
QString RouterLab::run(Host host, const QString &program, const QStringList &arguments) const
{
    int status = 0;
    const QString out = runNs(QStringList{QStringLiteral("netns"), QStringLiteral("exec"), netns(host), program} + arguments, &status);
    return status == 0 ? out : QString();
}

// Asks with SIGTERM, waits up to 3 seconds, then forces the end with SIGKILL. The signals reach
// the program itself because `ip netns exec` turns into it. The pointer is null afterwards, and a
// null pointer is accepted, so stopping twice is harmless.
void RouterLab::stopProcess(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        const qint64 pid = process->processId();
        if (pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        if (!process->waitForFinished(3000)) {
            if (pid > 0)
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            process->waitForFinished(3000);
        }
    }
    process.reset();
}

bool RouterLab::startMiniupnpd(bool natpmp, bool upnp)
{
    if (!ok())
        return false;
    // Kept for restartMiniupnpd(), which starts the daemon with the same choice.
    Natpmp = natpmp;
    Upnp = upnp;
    const QString conf = QStringLiteral(
        "ext_ifname=wan0\nlistening_ip=rlan0\nhttp_port=0\nenable_upnp=%1\nenable_natpmp=%2\nsecure_mode=yes\n"
        "ipv6_disable=yes\nsystem_uptime=yes\nlease_file=%3\nminissdpdsocket=%4\nuuid=%5\n"
        "upnp_table_name=dorvane\nupnp_nat_table_name=dorvane\nupnp_forward_chain=upnp_forward\n"
        "upnp_nat_chain=upnp_prerouting\nupnp_nat_postrouting_chain=upnp_postrouting\n"
        "allow 1024-65535 192.168.77.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n")
                             .arg(upnp ? "yes" : "no", natpmp ? "yes" : "no", path(QStringLiteral("leases")),
                                  path(QStringLiteral("minissdpd.sock")),
                                  QUuid::createUuid().toString(QUuid::WithoutBraces));
    writeFile(path(QStringLiteral("miniupnpd.conf")), conf.toUtf8());
    Miniupnpd = start(Host::Router, QStringLiteral("miniupnpd"),
                      {QStringLiteral("-d"), QStringLiteral("-f"), path(QStringLiteral("miniupnpd.conf")),
                       QStringLiteral("-P"), path(QStringLiteral("miniupnpd.pid"))});
    // It answers once it says it listens (140 to 340 ms after its start).
    QByteArray said;
    // The output is gathered over the rounds because a message may arrive in pieces. A protocol
    // that is switched off counts as ready, and a daemon that has ended stops the wait early.
    const bool ready = QTest::qWaitFor([&]() {
        Miniupnpd->waitForReadyRead(20);
        said += Miniupnpd->readAllStandardError() + Miniupnpd->readAllStandardOutput();
        const bool upnpReady = !upnp || said.contains("HTTP listening on port");
        const bool natpmpReady = !natpmp || said.contains("Listening for NAT-PMP");
        return (upnpReady && natpmpReady) || Miniupnpd->state() == QProcess::NotRunning;
    }, 10000);
    // The wait also succeeds when the daemon has died, so its state is looked at again. The end of
    // its output goes into Why.
    if (!ready || Miniupnpd->state() == QProcess::NotRunning) {
        Why = QStringLiteral("miniupnpd did not start: %1").arg(QString::fromLocal8Bit(said.right(400)));
        return false;
    }
    // Its log keeps flowing into the pipe; it is read away so miniupnpd never blocks on it.
    QObject::connect(Miniupnpd.get(), &QProcess::readyReadStandardError, Miniupnpd.get(),
                     [p = Miniupnpd.get()]() { p->readAllStandardError(); });
    return true;
}

void RouterLab::stopMiniupnpd()
{
    stopProcess(Miniupnpd);
}

bool RouterLab::restartMiniupnpd()
{
    stopMiniupnpd();
    // Rules that the old daemon added outlive it, so they are flushed to make the router forget
    // its forwards, as the lease file is removed for the same purpose. Flushing empties the chains
    // but keeps them, since other chains jump to them. The packet counter is not touched.
    for (const char *chain : {"upnp_forward", "upnp_prerouting", "upnp_postrouting"})
        run(Host::Router, QStringLiteral("nft"), {QStringLiteral("flush"), QStringLiteral("chain"), QStringLiteral("inet"),
                                                   QStringLiteral("dorvane"), QString::fromLatin1(chain)});
    QFile::remove(path(QStringLiteral("leases")));
    return startMiniupnpd(Natpmp, Upnp);
}

// Runs the scripted router in the router's namespace, with `mode` handed on to the script. It
// counts as started when its first output begins with "ready"; anything else, or an early end,
// puts its output into Why.
bool RouterLab::startResponder(const QString &mode)
{
    if (!ok())
        return false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PYTHONPATH"), fixturesDir());
    Responder = start(Host::Router, python(),
                      {QDir(fixturesDir()).filePath(QStringLiteral("router_responder.py")), mode,
                       QString::fromLatin1(RouterLanAddress), path(QStringLiteral("responder.log"))},
                      environment);
    QByteArray said;
    const bool ready = QTest::qWaitFor([&]() {
        Responder->waitForReadyRead(20);
        said += Responder->readAllStandardOutput();
        return said.contains('\n') || Responder->state() == QProcess::NotRunning;
    }, 10000);
    if (!ready || !said.startsWith("ready")) {
        Why = QStringLiteral("the scripted router did not start: %1")
                  .arg(QString::fromLocal8Bit(said + Responder->readAllStandardError()));
        return false;
    }
    return true;
}

// Returns the port the web host reports, or 0 on failure.
int RouterLab::startOutsideWeb(const QString &root)
{
    if (!ok())
        return 0;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PYTHONPATH"), fixturesDir());
    Web = start(Host::Outside, python(),
                {QDir(fixturesDir()).filePath(QStringLiteral("router_responder.py")), QStringLiteral("web"),
                 Opt.outsideAddress, path(QStringLiteral("web.log")), root},
                environment);
    QByteArray said;
    (void)QTest::qWaitFor([&]() {
        Web->waitForReadyRead(20);
        said += Web->readAllStandardOutput();
        return said.contains('\n') || Web->state() == QProcess::NotRunning;
    }, 10000);
    if (!said.startsWith("ready ")) {
        Why = QStringLiteral("the outside web host did not start: %1").arg(QString::fromLocal8Bit(said + Web->readAllStandardError()));
        return 0;
    }
    // "ready 8080" without its first six characters is "8080", which gives 8080.
    return said.mid(6).trimmed().toInt();
}

void RouterLab::stopResponder()
{
    stopProcess(Responder);
}

QStringList RouterLab::responderLog() const
{
    return QString::fromUtf8(readFile(path(QStringLiteral("responder.log")))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList RouterLab::forwards() const
{
    const QString chain = run(Host::Router, QStringLiteral("nft"),
                              {QStringLiteral("list"), QStringLiteral("chain"), QStringLiteral("inet"),
                               QStringLiteral("dorvane"), QStringLiteral("upnp_prerouting")});
    QStringList rules;
    // A forward shows up as a dnat rule; the chain's header and braces are passed over. The list
    // is also empty when nft fails.
    for (const QString &line : chain.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("dnat")))
            rules << line.trimmed();
    }
    return rules;
}

// Counts packets, not whole requests, from the time the ruleset was loaded, so a test has to
// compare two readings. "counter packets 3 bytes 180" gives 3, and -1 means that no counter could
// be read.
int RouterLab::routerRequests() const
{
    const QString chain = run(Host::Router, QStringLiteral("nft"),
                              {QStringLiteral("list"), QStringLiteral("chain"), QStringLiteral("inet"),
                               QStringLiteral("dorvane"), QStringLiteral("count")});
    static const QRegularExpression packets(QStringLiteral("counter packets (\\d+)"));
    const auto match = packets.match(chain);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// Sends one datagram from the outside host to the router's WAN address and tells whether it comes
// out at `localPort` on the LAN host. That takes both a dnat rule for `externalPort` and leave
// from the forward chain.
bool RouterLab::datagramReaches(int externalPort, int localPort, int waitMs)
{
    // Every call uses a new source port. With a repeated one, the router's connection tracking
    // could still pass the datagram along an earlier flow after its forward had been removed.
    static std::atomic<int> nextSource{41000};
    const int source = nextSource++;
    const int lanFd = ::open(QFile::encodeName(QStringLiteral("/run/netns/") + netns(Host::Lan)).constData(), O_RDONLY | O_CLOEXEC);
    const int outFd = ::open(QFile::encodeName(QStringLiteral("/run/netns/") + netns(Host::Outside)).constData(), O_RDONLY | O_CLOEXEC);
    // The way back is whatever namespace the thread is in now, which is the LAN host's after
    // enterLan().
    const int back = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    // A socket belongs to the namespace it was made in: the listener on the LAN host, the sender
    // on the outside host.
    int listener = -1, sender = -1;
    if (setThreadNamespace(lanFd))
        listener = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (setThreadNamespace(outFd))
        sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The sockets stay in their namespaces, so the thread can return before they are used.
    setThreadNamespace(back);
    for (int fd : {lanFd, outFd, back}) {
        if (fd >= 0)
            ::close(fd);
    }
    bool arrived = false;
    if (listener >= 0 && sender >= 0) {
        const int yes = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // The address is left at zero, so the listener takes datagrams for any address of the LAN
        // host.
        sockaddr_in here{};
        here.sin_family = AF_INET;
        here.sin_port = htons(static_cast<uint16_t>(localPort));
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_port = htons(static_cast<uint16_t>(source));
        inet_pton(AF_INET, Opt.outsideAddress.toLatin1().constData(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(externalPort));
        inet_pton(AF_INET, Opt.wanAddress.toLatin1().constData(), &to.sin_addr);
        // Carries the source port, "friend 41000" on the first call, so that the datagram can be
        // told from others.
        const QByteArray payload = "friend " + QByteArray::number(source);
        if (::bind(listener, reinterpret_cast<sockaddr *>(&here), sizeof here) == 0
            && ::bind(sender, reinterpret_cast<sockaddr *>(&from), sizeof from) == 0
            && ::sendto(sender, payload.constData(), payload.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) >= 0) {
            pollfd wait{listener, POLLIN, 0};
            char buffer[64];
            // Datagrams with another content are read and passed over. `waitMs` applies to each
            // wait anew, so stray traffic can make the whole call last longer.
            while (!arrived && ::poll(&wait, 1, waitMs) > 0) {
                const ssize_t n = ::recv(listener, buffer, sizeof buffer, 0);
                arrived = n == payload.size() && QByteArray(buffer, static_cast<int>(n)) == payload;
            }
        }
    }
    if (listener >= 0)
        ::close(listener);
    if (sender >= 0)
        ::close(sender);
    return arrived;
}

} // namespace TestSupport
