#include "presence/PortMapping.h"

#include "presence/PresenceRecord.h"

#include <QLocale>

#include <algorithm>
#include <utility>

namespace {

using AddressKind = Ipv4::Kind;

QString text(const std::string &s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A lease's end: the time alone today, with the date within a day, and with the year too
// further off (a router may grant weeks, and a day and a month alone could be a year out).
QString when(const QDateTime &time)
{
    const QDateTime now = QDateTime::currentDateTime();
    if (time.date() == now.date())
        return time.toString(QStringLiteral("HH:mm"));
    if (qAbs(now.secsTo(time)) < 24 * 3600)
        return QLocale::c().toString(time, QStringLiteral("d MMM HH:mm"));
    return QLocale::c().toString(time, QStringLiteral("d MMM yyyy HH:mm"));
}

QString forwarded(const RouterMapping::Mapping &m)
{
    QString what = QStringLiteral("UDP");
    // One number is shown for both protocols, so TCP is named only when its outside port is the
    // same: UDP 6000 with TCP 6001 reads "UDP port 6000".
    if (m.tcpExternalPort == m.externalPort)
        what += QStringLiteral(" and TCP");
    return QStringLiteral("%1 port %2").arg(what).arg(m.externalPort);
}

} // namespace

PortMapping::PortMapping(Network &net, QObject *parent) : QObject(parent), Net(net)
{
    Renewal.setSingleShot(true);
    connect(&Renewal, &QTimer::timeout, this, [this]() {
        if (!Online || !Enabled)
            return;
        if (!stepUnderWay())
            startOpen();
        else if (Then == Next::Nothing)
            Then = Next::Open;
    });
}

bool PortMapping::takes(State from, State to)
{
    switch (to) {
    case State::Asking:
        return from == State::Idle || from == State::Unmapped;
    case State::Renewing:
        return from == State::Mapped;
    case State::Mapped:
    case State::Unmapped:
        return from == State::Asking || from == State::Renewing;
    case State::Removing:
        return from == State::Mapped || from == State::Unmapped;
    case State::Idle:
        return from == State::Removing;
    }
    return false;
}

void PortMapping::enter(State next)
{
    Q_ASSERT_X(takes(Now, next), "PortMapping::enter", "a step the mapping does not take");
    Now = next;
}

void PortMapping::setEnabled(bool on)
{
    if (Enabled == on)
        return;
    Enabled = on;
    if (!on) {
        Renewal.stop();
        // An answer still to come may bring a mapping: it is removed as it comes.
        if (stepUnderWay()) {
            Then = Next::Close;
        } else {
            Then = Next::Nothing;
            if (Current || Lingering)
                startClose();
        }
        // Nobody waits for a router that is no longer asked.
        for (const auto &then : std::exchange(OpenWaiters, {}))
            then();
    } else if (Online) {
        open(LocalPort);
    }
    emit changed();
}

void PortMapping::open(int localPort, std::function<void()> answered)
{
    Online = true;
    LocalPort = localPort;
    if (!Enabled) {
        if (answered)
            answered();
        return;
    }
    if (answered)
        OpenWaiters.push_back(std::move(answered));
    if (stepUnderWay()) {
        Then = Next::Open;
        return;
    }
    // The port changed: the old one goes first.
    if (Current && Current->localPort != localPort) {
        Then = Next::Open;
        return startClose();
    }
    startOpen();
}

void PortMapping::close(std::function<void()> done)
{
    Online = false;
    Renewal.stop();
    if (done)
        CloseWaiters.push_back(std::move(done));
    if (stepUnderWay()) {
        Then = Next::Close;
        emit changed();
        return;
    }
    Then = Next::Nothing;
    if (!Current && !Lingering) {
        for (const auto &then : std::exchange(CloseWaiters, {}))
            then();
        emit changed();
        return;
    }
    startClose();
}

void PortMapping::startOpen()
{
    Then = Next::Nothing;
    enter(Current ? State::Renewing : State::Asking);
    emit changed();
    RouterMapping::Request request;
    request.localPort = LocalPort;
    request.lease = LeaseSeconds;
    request.limits = Limits;
    request.previous = Current;
    Net.run<RouterMapping::Outcome>(
        this, [request](const Network::Cancel &cancel) { return RouterMapping::open(request, cancel); },
        [this](RouterMapping::Outcome outcome) { opened(outcome); });
}

void PortMapping::opened(const RouterMapping::Outcome &outcome)
{
    Last = outcome;
    if (!outcome.mapping && Current)
        Lingering = Current;
    else if (outcome.mapping)
        Lingering.reset();
    Current = outcome.mapping;
    Until = Current && Current->lease ? QDateTime::currentDateTime().addSecs(Current->lease) : QDateTime();
    LastRemoval = Removed::None;
    enter(Current ? State::Mapped : State::Unmapped);
    if (Online && Enabled && Then != Next::Close)
        armRenewal();
    emit changed();
    for (const auto &then : std::exchange(OpenWaiters, {}))
        then();
    next();
}

void PortMapping::armRenewal()
{
    // Neither a missing nor a permanent mapping needs renewing, and a timer left from an earlier
    // lease must not fire.
    if (!Current || Current->lease == 0) {
        Renewal.stop();
        return;
    }
    // At half the lease, and at least a second apart; a lease of days is renewed daily.
    const qint64 ms = std::clamp<qint64>(static_cast<qint64>(Current->lease) * 500, 1000, 24LL * 3600 * 1000);
    // The cap of 86,400,000 ms fits an int. A lease of 3600 s gives 1,800,000 ms, half an hour; 1
    // s gives 500, raised to 1000; above 172,800 s the daily cap applies.
    Renewal.start(static_cast<int>(ms));
}

void PortMapping::startClose()
{
    if (Then == Next::Close)
        Then = Next::Nothing;
    enter(State::Removing);
    Renewal.stop();
    emit changed();
    // The close must not wait long: shorter waits than opening.
    RouterClient::Limits limits = Limits;
    limits.natpmpWaitMs = std::min(limits.natpmpWaitMs, 750);
    limits.connectMs = std::min<long>(limits.connectMs, 1000);
    limits.totalMs = std::min<long>(limits.totalMs, 1500);
    const RouterMapping::Mapping mapping = Current ? *Current : *Lingering;
    Net.run<RouterMapping::Removal>(
        this, [mapping, limits](const Network::Cancel &cancel) { return RouterMapping::remove(mapping, limits, cancel); },
        [this](RouterMapping::Removal removal) { closed(removal); });
}

void PortMapping::closed(const RouterMapping::Removal &removal)
{
    RemovedPort = Current ? Current->localPort : Lingering ? Lingering->localPort : 0;
    RemovedUntil = Until;
    LastRemoval = removal.removed ? Removed::Done : Removed::Failed;
    RemovalWhy = removal.why;
    Current.reset();
    Lingering.reset();
    Until = QDateTime();
    enter(State::Idle);
    emit changed();
    if (Then != Next::Open) {
        for (const auto &then : std::exchange(CloseWaiters, {}))
            then();
    }
    next();
}

void PortMapping::next()
{
    if (stepUnderWay())
        return;
    if ((Then == Next::Close || !Online || !Enabled) && (Current || Lingering))
        return startClose();
    if (Then == Next::Close)
        Then = Next::Nothing;
    if (!Current && !Lingering) {
        for (const auto &then : std::exchange(CloseWaiters, {}))
            then();
    }
    if (Then == Next::Open && Online && Enabled)
        return startOpen();
    Then = Next::Nothing;
}

void PortMapping::setDiscovered(const std::string &discovered)
{
    if (Discovered == discovered)
        return;
    Discovered = discovered;
    emit changed();
}

PortMapping::Reach PortMapping::reach(const std::string &discovered, int localPort) const
{
    Reach reach{discovered, localPort};
    if (!Enabled || !Current || verdictFor(discovered) != Verdict::Open)
        return reach;
    reach.port = Current->externalPort;
    if (discovered == Presence::Offline && Ipv4::classify(Last.routerAddress) == AddressKind::Public)
        reach.address = Last.routerAddress;
    return reach;
}

std::string PortMapping::discoveredShown() const
{
    // The marker for a failed discovery becomes empty, so it is neither classified nor shown as an
    // address.
    return Discovered == Presence::Offline ? std::string() : Discovered;
}

PortMapping::Verdict PortMapping::verdict() const
{
    return verdictFor(Discovered);
}

PortMapping::Verdict PortMapping::verdictFor(const std::string &discovered) const
{
    if (Now == State::Removing)
        return Verdict::Closing;
    if (!Enabled)
        return Verdict::Off;
    if (!Online) {
        if (LastRemoval == Removed::Failed)
            return Verdict::CloseFailed;
        return LastRemoval == Removed::Done ? Verdict::Closed : Verdict::Idle;
    }
    if (!answered())
        return Verdict::Asking;
    const AddressKind router = Ipv4::classify(Last.routerAddress);
    const AddressKind seen = Ipv4::classify(discovered == Presence::Offline ? std::string() : discovered);
    if (router == AddressKind::Shared || seen == AddressKind::Shared)
        return Verdict::Shared;
    if (router == AddressKind::Private || router == AddressKind::Reserved || seen == AddressKind::Private
        || seen == AddressKind::Reserved)
        return Verdict::BehindRouter;
    if (Current) {
        if (router == AddressKind::Public && seen == AddressKind::Public && Last.routerAddress != discovered)
            return Verdict::SecondRouter;
        return Verdict::Open;
    }
    switch (Last.result) {
    case RouterMapping::Outcome::Result::NoRoute: return Verdict::NoRoute;
    case RouterMapping::Outcome::Result::NoAnswer:
    case RouterMapping::Outcome::Result::Cancelled: return Verdict::NoAnswer;
    case RouterMapping::Outcome::Result::Refused:
    case RouterMapping::Outcome::Result::Mapped: break;
    }
    return Last.routerNoPublicAddress ? Verdict::NoPublicAddress : Verdict::Refused;
}

QString PortMapping::line() const
{
    // While an old mapping is removed for a new port, LocalPort already holds the new one, so the
    // port of the mapping comes first.
    const QString port = QString::number(Current ? Current->localPort : LocalPort);
    const QString cannot = QStringLiteral("friends cannot call you directly");
    switch (verdict()) {
    case Verdict::Off: return QStringLiteral("Router: port mapping off");
    case Verdict::Idle: return QStringLiteral("Router: the port is opened on the router when you go online");
    case Verdict::Asking: return QStringLiteral("Router: asking the router to open port %1...").arg(port);
    // Current can be read here because verdict() returns Open only with a mapping in place.
    case Verdict::Open: {
        QString line = QStringLiteral("Router: port %1 open (%2)").arg(port, QString::fromLatin1(RouterMapping::name(Current->method)));
        if (Current->externalPort != Current->localPort)
            line += QStringLiteral(" as port %1").arg(Current->externalPort);
        return line + (Until.isValid() ? QStringLiteral(" until %1").arg(when(Until)) : QStringLiteral(" until you go offline"));
    }
    case Verdict::Shared:
        return QStringLiteral("Router: your provider shares one public address among many customers (100.64.0.0/10); ") + cannot;
    case Verdict::BehindRouter: {
        // Names the address that led to this verdict: the router's own if it is known and not
        // public, otherwise the one the address services saw.
        const std::string outside = Ipv4::classify(Last.routerAddress) != AddressKind::Public && !Last.routerAddress.empty()
            ? Last.routerAddress
            : discoveredShown();
        return QStringLiteral("Router: your router is behind another router (its outside address %1 is not public); ")
                   .arg(text(outside))
            + cannot;
    }
    case Verdict::SecondRouter:
        return QStringLiteral("Router: port %1 open, but the Internet sees you at %2, not at the router's %3: "
                              "another router is in between; ")
                   .arg(port, text(Discovered), text(Last.routerAddress))
            + cannot;
    case Verdict::NoPublicAddress:
        return QStringLiteral("Router: the router has no public address, so it cannot open port %1; ").arg(port) + cannot;
    case Verdict::NoRoute: return QStringLiteral("Router: no router to ask (this computer has no default route)");
    case Verdict::NoAnswer:
        return QStringLiteral("Router: no router answered (UPnP and NAT-PMP); forward port %1 to this computer by hand")
            .arg(port);
    case Verdict::Refused:
        return QStringLiteral("Router: the router refused to open port %1; forward it to this computer by hand").arg(port);
    case Verdict::Closing: return QStringLiteral("Router: closing port %1...").arg(port);
    case Verdict::Closed: return QStringLiteral("Router: port %1 closed (you are offline)").arg(RemovedPort);
    case Verdict::CloseFailed:
        return RemovedUntil.isValid()
            ? QStringLiteral("Router: closing port %1 failed; the router keeps it open until %2").arg(RemovedPort).arg(when(RemovedUntil))
            : QStringLiteral("Router: closing port %1 failed; the router may keep it open").arg(RemovedPort);
    }
    return {};
}

QString PortMapping::detail() const
{
    QStringList lines;
    const Verdict v = verdict();
    const RouterClient::Route &route = Current ? Current->route : Last.route;
    const QString router = route.gateway ? text(Ipv4::dotted(route.gateway)) : QString();
    const QString own = route.own ? text(Ipv4::dotted(route.own)) : QString();
    switch (v) {
    case Verdict::Off:
        lines << QStringLiteral("Nothing is sent to the router. Tick \"Open the port on my router\" to have it forward the "
                                "Rozezizud port to this computer while you are online.");
        break;
    case Verdict::Idle:
        lines << QStringLiteral("When you go online the router on the default route is asked (NAT-PMP, then UPnP) to "
                                "forward the Rozezizud port, UDP and TCP, to this computer.");
        break;
    case Verdict::Asking: lines << QStringLiteral("Waiting for the router's answer."); break;
    case Verdict::Open:
        lines << QStringLiteral("The router %1 forwards %2 to this computer (%3), port %4.")
                     .arg(router, forwarded(*Current), own)
                     .arg(Current->localPort);
        if (Current->externalPort != Current->localPort)
            lines << QStringLiteral("Friends dial port %1, which your record carries.").arg(Current->externalPort);
        lines << (Current->lease ? QStringLiteral("The lease of %1 s is renewed at half its life while you are online.")
                                       .arg(Current->lease)
                                 : QStringLiteral("The router gives only permanent leases; the mapping is removed when "
                                                  "you go offline."));
        if (Last.routerAddress.empty())
            lines << QStringLiteral("The router does not say its public address, so it cannot be checked against the "
                                    "address the address services see.");
        break;
    case Verdict::Shared:
        lines << QStringLiteral("Calls from the Internet stop at your provider's equipment, which no router setting of "
                                "yours can open. Friends you call can still talk to you; for calls to reach you, ask "
                                "your provider for a public IPv4 address.");
        break;
    case Verdict::BehindRouter:
        lines << QStringLiteral("Calls from the Internet stop at the outer router. Forward the port on that router to "
                                "this router's outside address, or ask whoever runs it.");
        break;
    case Verdict::SecondRouter:
        lines << QStringLiteral("Another router or firewall between this router and the Internet drops calls before they "
                                "reach the mapping.");
        break;
    case Verdict::NoPublicAddress:
        lines << QStringLiteral("Without a public address of its own the router cannot forward calls from the Internet: "
                                "your provider may put you behind a shared address, or the router is not connected.");
        break;
    case Verdict::NoRoute: lines << text(Last.why); break;
    case Verdict::NoAnswer:
    case Verdict::Refused:
        lines << QStringLiteral("In the router's settings, forward UDP and TCP port %1 to this computer (%2), or turn on "
                                "UPnP or NAT-PMP there.")
                     .arg(LocalPort)
                     .arg(own.isEmpty() ? QStringLiteral("its address on the local network") : own);
        break;
    case Verdict::Closing: break;
    case Verdict::Closed: lines << QStringLiteral("The router no longer forwards the port."); break;
    case Verdict::CloseFailed: lines << text(RemovalWhy); break;
    }
    const bool answeredOnce = answered() && v != Verdict::Off && v != Verdict::Idle && v != Verdict::Closing
        && v != Verdict::Closed && v != Verdict::CloseFailed && v != Verdict::NoRoute;
    if (answeredOnce) {
        if (!router.isEmpty())
            lines << QStringLiteral("Router %1 on %2; this computer %3.").arg(router, text(route.interfaceName), own);
        if (!Last.routerAddress.empty())
            lines << QStringLiteral("The router's public address: %1.").arg(text(Last.routerAddress));
        if (!discoveredShown().empty())
            lines << QStringLiteral("The address services see: %1.").arg(text(Discovered));
        if (!Last.natpmp.empty())
            lines << QStringLiteral("NAT-PMP: %1.").arg(text(Last.natpmp));
        if (!Last.upnp.empty())
            lines << QStringLiteral("UPnP: %1.").arg(text(Last.upnp));
    }
    return lines.join(QLatin1Char('\n'));
}
