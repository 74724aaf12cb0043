// The Rozezizud port on the router, without a window: PortMapping against a real miniupnpd
// (NAT-PMP and UPnP-IGD) and against the scripted router where miniupnpd cannot give the answer,
// each in a RouterLab of the test's own (root; skipped otherwise); and the readers of what a
// router and the system say.
#include "RouterLab.h"
#include "TestSupport.h"

#include "platform/HttpClient.h"
#include "platform/Network.h"
#include "platform/RouterReplies.h"
#include "platform/RouterText.h"
#include "presence/PortMapping.h"
#include "presence/PresenceRecord.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <cstdio>
#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace TestSupport;
using Verdict = PortMapping::Verdict;
using Method = RouterMapping::Method;

// These types are used as test columns below, which needs them declared to Qt's meta-type system,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Verdict)
Q_DECLARE_METATYPE(Method)
Q_DECLARE_METATYPE(Ipv4::Kind)

namespace {

// Asked for as the inner and the outer port alike. Several expected texts below spell 11676 out,
// among them NoAnswerLine and the scripted router's log lines, so a change here has to be made
// there too.
constexpr int Port = 11676;

// A short search, where no router is to answer it (miniupnpd answers in some 60 ms; the other
// cases keep the program's own wait, so a busy machine does not make them fail).
RouterClient::Limits shortSearch()
{
    RouterClient::Limits limits;
    // noRouter() expects this wait in the mapping's own words, as "within 0.4 s"; the two have to
    // change together.
    limits.searchWaitMs = 400;
    return limits;
}

// Opens the port and turns the event loop until the callback has come and the mapping is no longer
// busy, so that callers look at a settled state. True means only that an answer came within 30 s,
// not that the port is open: noRouter() gets true as well and then reads the verdict.
bool openAndWait(PortMapping &mapping, int port = Port)
{
    bool answered = false;
    mapping.open(port, [&answered]() { answered = true; });
    return QTest::qWaitFor([&]() { return answered && !mapping.busy(); }, 30000);
}

// The counterpart for going offline. Waiting for busy() to fall as well as for the callback lets
// the callers read the router's forwards or its log straight afterwards.
bool closeAndWait(PortMapping &mapping)
{
    bool done = false;
    mapping.close([&done]() { done = true; });
    return QTest::qWaitFor([&]() { return done && !mapping.busy(); }, 30000);
}

// Builds the pattern for the line of a mapping with an end time; the clock time is matched by
// shape because it depends on when the test runs. The outer port is named only when it differs:
// "UPnP" with 12676 matches "Router: port 11676 open (UPnP) as port 12676 until 14:05", with 11676
// the "as port" part is absent.
QRegularExpression openLine(const QString &method, int external = Port)
{
    const QString as = external == Port ? QString() : QStringLiteral(" as port %1").arg(external);
    // The first arg() fills %1 alone; the second fills %2 and %3 in one pass. The method name is
    // escaped so that its characters stand for themselves in the pattern.
    return QRegularExpression(QStringLiteral("^Router: port %1 open \\(%2\\)%3 until \\d\\d:\\d\\d$")
                                  .arg(Port)
                                  .arg(QRegularExpression::escape(method), as));
}

const QString SharedLine = QStringLiteral("Router: your provider shares one public address among many customers "
                                          "(100.64.0.0/10); friends cannot call you directly");
const QString NoAnswerLine = QStringLiteral(
    "Router: no router answered (UPnP and NAT-PMP); forward port 11676 to this computer by hand");

// The skip, or a lab whose LAN the test now runs in.
#define ENTER_LAB(lab, ...)                                                                                          \
    if (const QString why = RouterLab::skipReason(); !why.isEmpty())                                                 \
        QSKIP(qPrintable(why));                                                                                      \
    RouterLab lab{__VA_ARGS__};                                                                                      \
    QVERIFY2(lab.ok(), qPrintable(lab.why()));                                                                       \
    QVERIFY(lab.enterLan())

} // namespace

class TestPortMapping : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first case. The child started by guardStopsRouterTraffic()
    // never gets here, so askTheRouter() makes the same call itself.
    void initTestCase() { HttpClient::globalInit(); }

    void defaultRoute_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QString>("interfaceName");
        QTest::addColumn<QString>("gateway");
        const QByteArray header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
        // The table gives addresses as hexadecimal with the bytes reversed: 0101A8C0 read from the
        // end is C0 A8 01 01, that is 192.168.1.1. Flags 0003 combine "up" (1) and "has a gateway"
        // (2). The second line is the LAN's own route, with a destination that is not zero, and
        // must not be chosen.
        QTest::newRow("one default route") << header + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                                                        "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
                                           << "eth0" << "192.168.1.1";
        // The worse route stands first, so taking the first match would fail. Metric 100 beats
        // 600, and 014DA8C0 gives C0 A8 4D 01, which is 192.168.77.1.
        QTest::newRow("the lower metric wins")
            << header + "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                        "eth0\t00000000\t014DA8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
            << "eth0" << "192.168.77.1";
        // Flags 0002 name a gateway but lack the "up" bit, so the route does not count even though
        // its address is sound.
        QTest::newRow("a route that is down") << header + "eth0\t00000000\t0101A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n"
                                              << "" << "";
        QTest::newRow("no gateway") << header + "eth0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n" << ""
                                    << "";
        QTest::newRow("not the route table") << QByteArray("eth0 00000000 0101A8C0 0003 0 0 100 00000000\n") << ""
                                             << "";
        // A destination of "0" has the value of a default route but not the eight digits of the
        // format, and is refused rather than read leniently.
        QTest::newRow("short digits") << header + "eth0\t0\t0101A8C0\t0003\t0\t0\t100\t0\t0\t0\t0\n" << "" << "";
    }

    void defaultRoute()
    {
        QFETCH(QByteArray, table);
        QFETCH(QString, interfaceName);
        QFETCH(QString, gateway);
        const auto route = RouterText::defaultRoute(table.toStdString());
        // An empty gateway in the row stands for "no route found", so the presence of a result is
        // compared first and the fields are read only when there is one.
        QCOMPARE(route.has_value(), !gateway.isEmpty());
        if (route) {
            QCOMPARE(QString::fromStdString(route->interfaceName), interfaceName);
            QCOMPARE(QString::fromStdString(Ipv4::dotted(route->gateway)), gateway);
        }
    }

    void ssdpAnswer_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("location");
        const QByteArray head = "HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n";
        // A row's datagram is the common head plus its own LOCATION line and the blank line that
        // ends the headers. An expected "" means that no location may be taken from it.
        QTest::newRow("miniupnpd") << head + "LOCATION: http://192.168.77.1:35209/rootDesc.xml\r\n\r\n"
                                   << "http://192.168.77.1:35209/rootDesc.xml";
        QTest::newRow("any case, blanks") << head + "Location:   http://10.0.0.1/desc  \r\n\r\n" << "http://10.0.0.1/desc";
        // Two different locations leave no telling which is meant, so neither is used.
        QTest::newRow("two locations") << head + "LOCATION: http://10.0.0.1/a\r\nLOCATION: http://10.0.0.2/b\r\n\r\n"
                                       << "";
        // The host has to be a dotted address. A name is refused, although it might well lead to
        // the router.
        QTest::newRow("a host name") << head + "LOCATION: http://router.local:80/a\r\n\r\n" << "";
        QTest::newRow("https") << head + "LOCATION: https://10.0.0.1/a\r\n\r\n" << "";
        QTest::newRow("a user name") << head + "LOCATION: http://me@10.0.0.1/a\r\n\r\n" << "";
        QTest::newRow("port 0") << head + "LOCATION: http://10.0.0.1:0/a\r\n\r\n" << "";
        QTest::newRow("a blank in the path") << head + "LOCATION: http://10.0.0.1/a b\r\n\r\n" << "";
        QTest::newRow("not 200") << QByteArray("HTTP/1.1 404 Not Found\r\nLOCATION: http://10.0.0.1/a\r\n\r\n") << "";
        QTest::newRow("a search, not an answer")
            << QByteArray("M-SEARCH * HTTP/1.1\r\nLOCATION: http://10.0.0.1/a\r\n\r\n") << "";
        // The 300 letters make the address longer than the reader accepts, while its form is
        // otherwise the same as in the accepted rows.
        QTest::newRow("too long") << head + "LOCATION: http://10.0.0.1/" + QByteArray(300, 'a') + "\r\n\r\n" << "";
    }

    void ssdpAnswer()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, location);
        const auto found = RouterText::ssdpLocation(datagram.toStdString());
        QCOMPARE(found ? QString::fromStdString(*found) : QString(), location);
    }

    void addressKind_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<Ipv4::Kind>("kind");
        using K = Ipv4::Kind;
        QTest::newRow("public") << "80.100.100.1" << K::Public;
        QTest::newRow("10/8") << "10.1.2.3" << K::Private;
        // A /12 fixes the upper four bits of the second number, so 172.16 to 172.31 are private;
        // this row and the next stand on either side of the upper edge.
        QTest::newRow("172.16/12") << "172.31.255.1" << K::Private;
        QTest::newRow("172.32 is public") << "172.32.0.1" << K::Public;
        QTest::newRow("192.168/16") << "192.168.77.1" << K::Private;
        // A /10 fixes the upper two bits of the second number: 64 to 127 are shared between a
        // provider's customers, and 128 is public again. carrierGradeNat() relies on this kind.
        QTest::newRow("100.64/10") << "100.64.0.2" << K::Shared;
        QTest::newRow("100.127.255.255") << "100.127.255.255" << K::Shared;
        QTest::newRow("100.128 is public") << "100.128.0.1" << K::Public;
        QTest::newRow("0.0.0.0") << "0.0.0.0" << K::Reserved;
        QTest::newRow("loopback") << "127.0.0.1" << K::Reserved;
        QTest::newRow("link-local") << "169.254.1.1" << K::Reserved;
        QTest::newRow("multicast") << "239.255.255.250" << K::Reserved;
        QTest::newRow("empty") << "" << K::Missing;
        // "01" is not accepted as a way to write 1, so the whole text counts as no address and
        // gives Missing, the same as an empty text or a name.
        QTest::newRow("leading zero") << "80.100.100.01" << K::Missing;
        QTest::newRow("a name") << "router" << K::Missing;
    }

    void addressKind()
    {
        QFETCH(QString, address);
        QFETCH(Ipv4::Kind, kind);
        QCOMPARE(Ipv4::classify(address.toStdString()), kind);
    }

    void routerReplies()
    {
        // A description whose URLBase sends the control page elsewhere is refused; the same
        // without it gives the gateway's own control address.
        const std::string service = "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
                                    "<controlURL>/ctl/IPConn</controlURL></service>";
        // The service sits in the innermost of three nested devices, the depth at which UPnP
        // gateways list their WAN connection, so the reader has to descend to find it.
        const std::string description = "<?xml version=\"1.0\"?><root><device><deviceList><device><deviceList><device>"
                                        "<serviceList>" + service + "</serviceList></device></deviceList></device>"
                                        "</deviceList></device></root>";
        const Ipv4::Address gateway = *Ipv4::parse("192.168.77.1");
        std::string why;
        auto services = RouterReplies::gatewayServices(description, "http://192.168.77.1:5000/rootDesc.xml", gateway, &why);
        // A failed QCOMPARE returns from the test, so services[0] below is not reached with an
        // empty list.
        QCOMPARE(services.size(), size_t(1));
        // The control address in the description is only a path; it is completed from the address
        // the description was read from, which supplies the host and port 5000.
        QCOMPARE(QString::fromStdString(services[0].controlUrl), QStringLiteral("http://192.168.77.1:5000/ctl/IPConn"));
        std::string elsewhere = description;
        // Inserted before the first <device>, so URLBase becomes a direct child of the root, where
        // a description carries it. The host .99 differs from the gateway's .1, which is the
        // reason looked for in why.
        elsewhere.insert(elsewhere.find("<device>"), "<URLBase>http://192.168.77.99:5000/</URLBase>");
        QVERIFY(RouterReplies::gatewayServices(elsewhere, "http://192.168.77.1:5000/rootDesc.xml", gateway, &why).empty());
        QVERIFY2(why.find("another address") != std::string::npos, why.c_str());
        // A service type that is not a plain WAN connection type never reaches a header.
        std::string odd = description;
        // 17 is the length of "WANIPConnection:1". The replacement adds a quote and a line end:
        // put into a request header as it is, it would close the quoted value and start a header
        // line "X: y" of its own.
        odd.replace(odd.find("WANIPConnection:1"), 17, "WANIPConnection:1\"\r\nX: y");
        QVERIFY(RouterReplies::gatewayServices(odd, "http://192.168.77.1:5000/rootDesc.xml", gateway, &why).empty());

        const std::string fault = "<s:Envelope><s:Body><s:Fault><detail><UPnPError><errorCode>725</errorCode>"
                                  "<errorDescription>OnlyPermanentLeasesSupported</errorDescription></UPnPError>"
                                  "</detail></s:Fault></s:Body></s:Envelope>";
        // UPnP sends its errors as a SOAP fault with HTTP status 500, so the body is read in spite
        // of the status. Code and description both end up in why, and errorCode stays available as
        // a number.
        const RouterClient::UpnpReply refused = RouterReplies::soapReply(500, fault, {});
        QVERIFY(!refused.ok);
        QCOMPARE(refused.errorCode, 725);
        QCOMPARE(QString::fromStdString(refused.why), QStringLiteral("UPnP error 725 (OnlyPermanentLeasesSupported)"));
        // The third argument names the values wanted from the answer; value() then gives them by
        // the same name. The fault above asks for none.
        const RouterClient::UpnpReply address = RouterReplies::soapReply(
            200, "<s:Envelope><s:Body><u:R><NewExternalIPAddress>80.100.100.1</NewExternalIPAddress></u:R></s:Body></s:Envelope>",
            {"NewExternalIPAddress"});
        QVERIFY(address.ok);
        QCOMPARE(QString::fromStdString(address.value("NewExternalIPAddress")), QStringLiteral("80.100.100.1"));
    }

    // Online: the port forwarded, UDP and TCP; a datagram from outside reaches this computer.
    // Offline: the forwarding gone, and a datagram from a fresh source port no longer arrives.
    void mapsAndRemoves_data()
    {
        QTest::addColumn<bool>("natpmp");
        QTest::addColumn<Method>("method");
        // The rows differ in the first flag given to startMiniupnpd(). With it set the mapping is
        // expected through NAT-PMP; without it, the same call has to end in UPnP.
        QTest::newRow("NAT-PMP") << true << Method::NatPmp;
        QTest::newRow("UPnP (NAT-PMP off)") << false << Method::Upnp;
    }

    void mapsAndRemoves()
    {
        QFETCH(bool, natpmp);
        QFETCH(Method, method);
        ENTER_LAB(lab);
        QVERIFY2(lab.startMiniupnpd(natpmp, true), qPrintable(lab.why()));
        Network net;
        PortMapping mapping(net);
        QCOMPARE(mapping.verdict(), Verdict::Idle);
        QVERIFY(!lab.datagramReaches(Port, Port, 300));

        QVERIFY(openAndWait(mapping));
        QVERIFY(mapping.confirmed());
        QVERIFY(mapping.mapping());
        QCOMPARE(mapping.mapping()->method, method);
        QCOMPARE(mapping.mapping()->externalPort, Port);
        QCOMPARE(mapping.mapping()->tcpExternalPort, Port);
        QCOMPARE(mapping.mapping()->lease, 3600u);
        QCOMPARE(QString::fromStdString(mapping.lastOutcome().routerAddress), QStringLiteral("80.100.100.1"));
        QCOMPARE(lab.forwards().size(), 2);
        QVERIFY(lab.forwards().join(QLatin1Char('\n')).contains(QLatin1String("192.168.77.10:11676")));
        // The record: what the address services saw agrees with the router.
        mapping.setDiscovered("80.100.100.1");
        const PortMapping::Reach reach = mapping.reach("80.100.100.1", Port);
        QCOMPARE(QString::fromStdString(reach.address), QStringLiteral("80.100.100.1"));
        QCOMPARE(reach.port, Port);
        QCOMPARE(mapping.verdict(), Verdict::Open);
        QVERIFY2(openLine(QString::fromLatin1(RouterMapping::name(method))).match(mapping.line()).hasMatch(),
                 qPrintable(mapping.line()));
        QVERIFY2(mapping.detail().contains(QLatin1String("The router 192.168.77.1 forwards UDP and TCP port 11676 to "
                                                         "this computer (192.168.77.10)")),
                 qPrintable(mapping.detail()));
        QVERIFY(lab.datagramReaches(Port, Port));

        QVERIFY(closeAndWait(mapping));
        QCOMPARE(mapping.verdict(), Verdict::Closed);
        QCOMPARE(mapping.line(), QStringLiteral("Router: port 11676 closed (you are offline)"));
        QVERIFY(!mapping.mapping());
        QCOMPARE(lab.forwards(), QStringList());
        QVERIFY(!lab.datagramReaches(Port, Port, 500));
    }

    // The lease is renewed at half its life: the router keeps the forwarding past several leases.
    void renewal()
    {
        ENTER_LAB(lab);
        QVERIFY2(lab.startMiniupnpd(), qPrintable(lab.why()));
        Network net;
        PortMapping mapping(net);
        // Set before opening, because the lease is part of what the router is asked for. Four
        // seconds bring the first renewal after about two.
        mapping.setLease(4);
        QVERIFY(openAndWait(mapping));
        QCOMPARE(mapping.mapping()->lease, 4u);
        const QDateTime first = mapping.until();
        QVERIFY(first.isValid());
        // Three leases' time later the forwarding is still there, with a later end.
        QTest::qWait(12000);
        // The first end lies about 4 s after opening. With a renewal every 2 s the end seen after
        // 12 s is some 14 to 16 s after opening, well past 4 + 6 = 10; without renewals it would
        // still be 4.
        QVERIFY(mapping.until() > first.addSecs(6));
        QCOMPARE(mapping.verdict(), Verdict::Open);
        QCOMPARE(lab.forwards().size(), 2);
        QVERIFY(lab.datagramReaches(Port, Port));
        QVERIFY(closeAndWait(mapping));
    }

    // A lease that ends more than a day ahead names its year, which a day and a month alone
    // leave open; one that ends today shows the time alone (onlineAndOffline).
    void leaseFarAhead()
    {
        ENTER_LAB(lab);
        QVERIFY2(lab.startResponder(QStringLiteral("natpmp-port")), qPrintable(lab.why()));
        Network net;
        PortMapping mapping(net);
        mapping.setLease(40 * 24 * 3600);
        QVERIFY(openAndWait(mapping));
        QVERIFY2(mapping.mapping(), qPrintable(mapping.detail()));
        QCOMPARE(mapping.mapping()->lease, 40u * 24 * 3600);
        const QString until = QLocale::c().toString(mapping.until(), QStringLiteral("d MMM yyyy HH:mm"));
        QCOMPARE(mapping.line(), QStringLiteral("Router: port 11676 open (NAT-PMP) as port 12676 until ") + until);
        QVERIFY(closeAndWait(mapping));
    }

    // A router restarted mid-session has lost the forwarding; the next publication (open()
    // again) or renewal makes it again, NAT-PMP or UPnP (whose web server then has a new port:
    // the router is searched for afresh).
    void routerRestart_data()
    {
        QTest::addColumn<bool>("natpmp");
        QTest::addColumn<bool>("byRenewal");
        QTest::newRow("NAT-PMP, next publication") << true << false;
        QTest::newRow("NAT-PMP, renewal") << true << true;
        QTest::newRow("UPnP, next publication") << false << false;
        QTest::newRow("UPnP, renewal") << false << true;
    }

    void routerRestart()
    {
        QFETCH(bool, natpmp);
        QFETCH(bool, byRenewal);
        ENTER_LAB(lab);
        QVERIFY2(lab.startMiniupnpd(natpmp, true), qPrintable(lab.why()));
        Network net;
        PortMapping mapping(net);
        // With a 4 s lease the mapping has to recover by its own timer. Otherwise the lease stays
        // at an hour, whose half is far beyond this test, so only the second open() can bring the
        // forwarding back.
        if (byRenewal)
            mapping.setLease(4);
        QVERIFY(openAndWait(mapping));
        QVERIFY2(mapping.mapping(), qPrintable(mapping.detail()));
        QVERIFY(lab.datagramReaches(Port, Port));

        QVERIFY2(lab.restartMiniupnpd(), qPrintable(lab.why()));
        QCOMPARE(lab.forwards(), QStringList());
        QVERIFY(!lab.datagramReaches(Port, Port, 500));
        // For a renewal nothing is called: the router's own list is polled for up to 15 s until
        // both forwardings are back. In the other rows open() is called again on a mapping that
        // still believes it is open.
        if (byRenewal)
            QTRY_COMPARE_WITH_TIMEOUT(lab.forwards().size(), 2, 15000);
        else
            QVERIFY(openAndWait(mapping));
        QVERIFY2(mapping.verdict() == Verdict::Open, qPrintable(mapping.detail()));
        QVERIFY(lab.datagramReaches(Port, Port));
        QVERIFY(closeAndWait(mapping));
        QCOMPARE(lab.forwards(), QStringList());
    }

    // No NAT-PMP and no UPnP on the router: said soon, in the words the user needs.
    void noRouter()
    {
        ENTER_LAB(lab);
        Network net;
        PortMapping mapping(net);
        mapping.setLimits(shortSearch());
        QVERIFY(openAndWait(mapping));
        QCOMPARE(mapping.verdict(), Verdict::NoAnswer);
        QCOMPARE(mapping.line(), NoAnswerLine);
        QVERIFY2(mapping.detail().contains(QLatin1String("forward UDP and TCP port 11676 to this computer (192.168.77.10)")),
                 qPrintable(mapping.detail()));
        QVERIFY2(mapping.detail().contains(QLatin1String("NAT-PMP: the router does not take NAT-PMP")),
                 qPrintable(mapping.detail()));
        QVERIFY2(mapping.detail().contains(QLatin1String("UPnP: no UPnP answer within 0.4 s")), qPrintable(mapping.detail()));
        // The record is as without a router.
        mapping.setDiscovered("80.100.100.1");
        const PortMapping::Reach reach = mapping.reach("80.100.100.1", Port);
        QCOMPARE(QString::fromStdString(reach.address), QStringLiteral("80.100.100.1"));
        QCOMPARE(reach.port, Port);
        // Going offline has nothing to remove.
        QVERIFY(closeAndWait(mapping));
        QCOMPARE(mapping.verdict(), Verdict::Idle);
    }

    // The router's WAN side in 100.64.0.0/10: miniupnpd maps nothing (NAT-PMP "network failure",
    // UPnP no external address); the address services see a shared address. The user is told
    // why, and the record claims nothing the router did not do.
    void carrierGradeNat()
    {
        RouterLab::Options options;
        options.wanAddress = QStringLiteral("100.64.0.2");
        options.wanPrefix = 10;
        options.outsideAddress = QStringLiteral("100.64.0.1");
        ENTER_LAB(lab, options);
        QVERIFY2(lab.startMiniupnpd(), qPrintable(lab.why()));
        Network net;
        PortMapping mapping(net);
        QVERIFY(openAndWait(mapping));
        QVERIFY(!mapping.mapping());
        QVERIFY(mapping.lastOutcome().routerNoPublicAddress);
        QCOMPARE(mapping.verdict(), Verdict::NoPublicAddress);
        QCOMPARE(mapping.line(), QStringLiteral("Router: the router has no public address, so it cannot open port "
                                                "11676; friends cannot call you directly"));
        // Reading what a record would carry changes nothing; what the address services found does.
        int changes = 0;
        QObject::connect(&mapping, &PortMapping::changed, [&changes]() { ++changes; });
        const QString before = mapping.line();
        QCOMPARE(mapping.reach("100.64.0.2", Port).port, Port);
        QCOMPARE(mapping.verdict(), Verdict::NoPublicAddress);
        QCOMPARE(mapping.line(), before);
        QCOMPARE(changes, 0);
        mapping.setDiscovered("100.64.0.2");
        QCOMPARE(changes, 1);
        const PortMapping::Reach reach = mapping.reach("100.64.0.2", Port);
        QCOMPARE(mapping.verdict(), Verdict::Shared);
        QCOMPARE(mapping.line(), SharedLine);
        QCOMPARE(QString::fromStdString(reach.address), QStringLiteral("100.64.0.2"));
        QCOMPARE(reach.port, Port);
        QCOMPARE(lab.forwards(), QStringList());
        QVERIFY(!lab.datagramReaches(Port, Port, 500));
    }

    // Answers miniupnpd cannot give, from the scripted router.
    void scripted_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<Method>("method");
        QTest::addColumn<int>("external"); // 0: some port other than the one asked for
        QTest::addColumn<uint>("lease");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<int>("recordPort"); // 0: the external port
        QTest::addColumn<QStringList>("asked"); // lines the router must have seen, in order
        // The first request, for 3600 s, is refused with error 725; the second repeats it with a
        // duration of 0. The mapping then has lease 0, so its line names no clock time.
        QTest::newRow("UPnP 725: only a permanent lease")
            << "upnp-725" << Method::Upnp << Port << 0u << Verdict::Open << 0
            << QStringList{"AddPortMapping NewEnabled=1 NewExternalPort=11676 NewInternalClient=192.168.77.10 "
                           "NewInternalPort=11676 NewLeaseDuration=3600",
                           "AddPortMapping NewEnabled=1 NewExternalPort=11676 NewInternalClient=192.168.77.10 "
                           "NewInternalPort=11676 NewLeaseDuration=0"};
        // The asked port is taken, so the mapping looks up the existing entry and settles on
        // another port. Which one is not fixed, hence 0 in the external column.
        QTest::newRow("UPnP 718: the port is another computer's")
            << "upnp-718" << Method::Upnp << 0 << 3600u << Verdict::Open << 0
            << QStringList{"AddPortMapping NewEnabled=1 NewExternalPort=11676", "GetSpecificPortMappingEntry NewExternalPort=11676"};
        // UDP is asked for first and is given 12676 in place of 11676. The TCP request then names
        // 12676 as the outer port, so that both protocols end up under one number.
        QTest::newRow("NAT-PMP grants another port")
            << "natpmp-port" << Method::NatPmp << 12676 << 3600u << Verdict::Open << 0
            << QStringList{"natpmp address", "natpmp map UDP 11676 11676 3600", "natpmp map TCP 11676 12676 3600"};
        QTest::newRow("NAT-PMP reports a shared address")
            << "natpmp-shared" << Method::NatPmp << Port << 3600u << Verdict::Shared << Port
            << QStringList{"natpmp address", "natpmp map UDP 11676 11676 3600"};
        QTest::newRow("UPnP reports a shared address")
            << "upnp-shared" << Method::Upnp << Port << 3600u << Verdict::Shared << Port
            << QStringList{"GetExternalIPAddress", "AddPortMapping NewEnabled=1 NewExternalPort=11676"};
    }

    void scripted()
    {
        QFETCH(QString, mode);
        QFETCH(Method, method);
        QFETCH(int, external);
        QFETCH(uint, lease);
        QFETCH(Verdict, verdict);
        QFETCH(int, recordPort);
        QFETCH(QStringList, asked);
        ENTER_LAB(lab);
        QVERIFY2(lab.startResponder(mode), qPrintable(lab.why()));
        Network net;
        PortMapping mapping(net);
        QVERIFY(openAndWait(mapping));
        QVERIFY2(mapping.mapping(), qPrintable(mapping.detail()));
        QCOMPARE(mapping.mapping()->method, method);
        const int granted = mapping.mapping()->externalPort;
        if (external)
            QCOMPARE(granted, external);
        else
            QVERIFY(granted != Port && granted >= 49152);
        QCOMPARE(mapping.mapping()->tcpExternalPort, granted);
        QCOMPARE(mapping.mapping()->lease, lease);

        mapping.setDiscovered("80.100.100.1");
        const PortMapping::Reach reach = mapping.reach("80.100.100.1", Port);
        QCOMPARE(mapping.verdict(), verdict);
        QCOMPARE(reach.port, recordPort ? recordPort : granted);
        if (verdict == Verdict::Shared) {
            QCOMPARE(mapping.line(), SharedLine);
        } else if (lease == 0) {
            QCOMPARE(mapping.line(), QStringLiteral("Router: port 11676 open (UPnP) until you go offline"));
        } else {
            QVERIFY2(openLine(QString::fromLatin1(RouterMapping::name(method)), granted).match(mapping.line()).hasMatch(),
                     qPrintable(mapping.line()));
        }
        // What the router was asked, in order.
        const QStringList log = lab.responderLog();
        int at = 0;
        for (const QString &line : asked) {
            while (at < log.size() && !log[at].contains(line))
                ++at;
            QVERIFY2(at < log.size(), qPrintable(QStringLiteral("not asked: %1\n%2").arg(line, log.join(QLatin1Char('\n')))));
            ++at;
        }
        // Going offline removes what was made, under the granted port.
        QVERIFY(closeAndWait(mapping));
        QCOMPARE(mapping.verdict(), Verdict::Closed);
        const QString removal = method == Method::Upnp ? QStringLiteral("DeletePortMapping NewExternalPort=%1").arg(granted)
                                                       : QStringLiteral("natpmp map UDP 11676 0 0");
        QVERIFY2(lab.responderLog().join(QLatin1Char('\n')).contains(removal), qPrintable(lab.responderLog().join(QLatin1Char('\n'))));
    }

    // A broken or hostile router: every answer is bounded in size and time, nothing is taken
    // from another host, the event loop keeps turning, and no mapping is claimed.
    void hostileRouter_data()
    {
        QTest::addColumn<QString>("mode");
        // Part of the reason recorded for the UPnP attempt, so that a row fails when the mapping
        // is refused for some other cause than the one it sets up.
        QTest::addColumn<QString>("upnpSays");
        // This router speaks only NAT-PMP, and badly; the attempt then goes on to UPnP, where
        // nobody answers.
        QTest::newRow("NAT-PMP answers garbage") << "natpmp-garbage" << "no UPnP answer";
        QTest::newRow("a description of 2 MB") << "upnp-huge" << "larger than 65536 bytes";
        // The data keeps coming, so a limit on silence alone would never end it. The limit of 3 s
        // has to cover the whole answer.
        QTest::newRow("a description that trickles forever") << "upnp-trickle" << "no answer within 3 s";
        QTest::newRow("a description on another host") << "upnp-elsewhere" << "names no description on the router itself";
        QTest::newRow("a control page on another host") << "upnp-urlbase" << "lies on another address";
    }

    void hostileRouter()
    {
        QFETCH(QString, mode);
        QFETCH(QString, upnpSays);
        ENTER_LAB(lab);
        QVERIFY2(lab.startResponder(mode), qPrintable(lab.why()));
        Network net;
        PortMapping mapping(net);
        QElapsedTimer sinceTick;
        sinceTick.start();
        qint64 largestGap = 0;
        QTimer tick;
        // restart() returns the time since the previous tick and begins the next measurement. The
        // timer can fire only while this thread's event loop turns, so a blocking call anywhere in
        // the mapping shows up as one gap as long as the call.
        QObject::connect(&tick, &QTimer::timeout, [&]() {
            largestGap = std::max(largestGap, sinceTick.restart());
        });
        tick.start(10);
        QVERIFY(openAndWait(mapping));
        tick.stop();
        // Far below the router's waits (3 s and more): nothing ever waited on this thread.
        QVERIFY2(largestGap < 1000, qPrintable(QString::number(largestGap)));
        QVERIFY(!mapping.mapping());
        // Which of the two depends on how far the router got: silence gives NoAnswer, an unusable
        // answer may count as Refused. In both cases the user is told to forward the port by hand.
        QVERIFY(mapping.verdict() == Verdict::NoAnswer || mapping.verdict() == Verdict::Refused);
        QVERIFY2(QString::fromStdString(mapping.lastOutcome().upnp).contains(upnpSays),
                 qPrintable(QString::fromStdString(mapping.lastOutcome().upnp)));
        QVERIFY2(mapping.line().startsWith(QLatin1String("Router: ")), qPrintable(mapping.line()));
        QVERIFY(mapping.line().endsWith(QLatin1String("by hand")));
    }

    // A test that asks a router outside a lab's namespaces ends before anything is sent: here a
    // child in a private namespace of its own (not a lab's) whose default route leads into a veth
    // pair that goes nowhere, so that even a failing guard sends nothing beyond it.
    void guardStopsRouterTraffic()
    {
#ifdef Q_OS_WIN
        QSKIP(qPrintable(RouterLab::skipReason()));
#else
        if (::geteuid() != 0)
            QSKIP("needs root (a private network namespace with a default route)");
#endif
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QStringLiteral("unshare"),
                    {QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"),
                     QStringLiteral("ip link set lo up && ip link add d0 type veth peer name d1 && ip addr add 10.9.9.2/24 dev d0 "
                                    "&& ip link set d0 up && ip link set d1 up && ip route add default via 10.9.9.1 && exec \"$0\" --ask-the-router"),
                     QCoreApplication::applicationFilePath()});
        QVERIFY(child.waitForFinished(30000));
        const QByteArray said = child.readAllStandardError() + child.readAllStandardOutput();
        QVERIFY2(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0, said.constData());
        QVERIFY2(said.contains("was about to ask the router 10.9.9.1 (on d0) outside its own network namespaces"),
                 said.constData());
        QVERIFY(!said.contains("the router was asked"));
    }

    // Turned off, nothing at all reaches the router; turned on while online, the port is asked
    // for at once; turned off again, the forwarding is removed.
    void turnedOff()
    {
        ENTER_LAB(lab);
        QVERIFY2(lab.startMiniupnpd(), qPrintable(lab.why()));
        Network net;
        PortMapping mapping(net);
        // Has to come before open(): a new mapping is enabled, and the case depends on no request
        // leaving at all.
        mapping.setEnabled(false);
        bool answered = false;
        mapping.open(Port, [&answered]() { answered = true; });
        // Checked without turning the event loop: while mapping is off, open() calls back before
        // it returns. A publication waiting for the answer is not held up.
        QVERIFY(answered);
        QCOMPARE(mapping.verdict(), Verdict::Off);
        QCOMPARE(mapping.line(), QStringLiteral("Router: port mapping off"));
        // Gives a request that was merely delayed the time to go out before the router's count is
        // read.
        QTest::qWait(1000);
        QCOMPARE(lab.routerRequests(), 0);
        QCOMPARE(mapping.reach(Presence::Offline, Port).port, Port);

        // There is no second open(). The port given while mapping was off has been kept, and
        // enabling is enough to ask for it.
        mapping.setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(mapping.confirmed(), 20000);
        QVERIFY(lab.routerRequests() > 0);
        QCOMPARE(lab.forwards().size(), 2);
        mapping.setEnabled(false);
        // The removal runs in the background, so the router's list is polled first, and busy() is
        // awaited before the final verdict is read.
        QTRY_COMPARE_WITH_TIMEOUT(lab.forwards(), QStringList(), 20000);
        QTRY_VERIFY(!mapping.busy());
        QCOMPARE(mapping.verdict(), Verdict::Off);
    }
};

namespace {

// The child of guardStopsRouterTraffic(): asks the router on its namespace's default route, as
// a test that forgot to turn the router off would.
int askTheRouter(int argc, char *argv[])
{
    // The event loop has to exist before the mapping is opened, as the waiting below turns it.
    QCoreApplication application(argc, argv);
    HttpClient::globalInit();
    Network net;
    PortMapping mapping(net);
    bool answered = false;
    mapping.open(Port, [&answered]() { answered = true; });
    (void)QTest::qWaitFor([&]() { return answered; }, 10000);
    // Reached only when the guard let the request through. The parent treats both this text and
    // the exit code 0 as a failure.
    std::printf("the router was asked: %s\n", qPrintable(mapping.line()));
    return 0;
}

} // namespace

// Written out instead of using QTEST_MAIN because the same executable also serves as the child of
// guardStopsRouterTraffic().
int main(int argc, char *argv[])
{
    // Looked at before Qt Test sees the arguments, which would reject an option it does not know.
    // The child then creates its own application object, so none may exist yet.
    if (argc > 1 && qstrcmp(argv[1], "--ask-the-router") == 0)
        return askTheRouter(argc, argv);
    QCoreApplication application(argc, argv);
    TestPortMapping test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_portmapping.moc"
