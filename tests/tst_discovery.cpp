// WAN address discovery: the acceptance rules on their own, then the discovery and its page fetch
// on a real Network against loopback address-echo servers of both kinds (the address in the page
// title, the address as the whole body). No window.
#include "TestSupport.h"

#include "platform/HttpClient.h"
#include "platform/Network.h"
#include "presence/Publisher.h"
#include "presence/WanAddress.h"
#include "presence/WanDiscovery.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

using namespace TestSupport;

namespace {
// The %1 is a place for the address, filled by the two helpers below. The services differ in the
// text around the address, which is what tells their titles apart.
const QByteArray FirstPage = "<html><head><title>Find My IP Address : %1</title></head></html>";
const QByteArray SecondPage = "<html><head><title>My ip address is %1 The quick brown fox</title>";

// Works on a copy, because replace() changes the array it is called on and the constant serves
// many rows.
QByteArray firstPage(const QByteArray &address) { return QByteArray(FirstPage).replace("%1", address); }
QByteArray secondPage(const QByteArray &address) { return QByteArray(SecondPage).replace("%1", address); }

// The discovery of the program, asking the two title services given as host settings, then the
// plain-address services of the comma-separated list.
struct Discovery {
    // Declared before the discovery, which holds a reference to it. Members are destroyed in
    // reverse order, so the discovery goes first and the network it uses is still there.
    Network net;
    QString first;
    QString second;
    QString fallbacks;
    // The list of sources is put together when the discovery asks for it, from the strings as they
    // are then. Tests rely on this when they change first or second after construction.
    WanDiscovery discovery{net, [this]() {
        return WanAddress::allSources(first.toStdString(), second.toStdString(), fallbacks.toStdString());
    }};

    Discovery(const QString &firstHost, const QString &secondHost, const QString &fallbackList = {})
        : first(firstHost), second(secondHost), fallbacks(fallbackList)
    {
    }

    // Starts one; the answer lands in the returned slot.
    std::shared_ptr<std::optional<std::string>> start()
    {
        auto answer = std::make_shared<std::optional<std::string>>();
        discovery.discover([answer](const std::string &address) { *answer = address; });
        return answer;
    }
    // One discovery, waited for.
    std::string run()
    {
        const auto answer = start();
        if (!QTest::qWaitFor([&]() { return answer->has_value(); }, 30000))
            return "<no answer>";
        return **answer;
    }
    // What a discovery hands the service at `host` (the first title service's place) to read:
    // the page's body, or "ERROR" after any failure.
    std::string page(const std::string &host)
    {
        auto handed = std::make_shared<std::optional<std::string>>();
        WanDiscovery reader{net, [host, handed]() {
            std::vector<WanAddress::Source> sources = WanAddress::titleSources(host, {});
            sources.resize(1);
            sources[0].read = [handed](const std::string &page) {
                *handed = page;
                return WanAddress::Reading{};
            };
            return sources;
        }};
        auto answer = std::make_shared<std::optional<std::string>>();
        reader.discover([answer](const std::string &address) { *answer = address; });
        if (!QTest::qWaitFor([&]() { return answer->has_value(); }, 30000) || !handed->has_value())
            return "<no answer>";
        return **handed;
    }
};
} // namespace

class TestDiscovery : public QObject
{
    Q_OBJECT

    std::unique_ptr<HttpFixture> First;
    std::unique_ptr<HttpFixture> Second;
    // One FTP server for the rows that publish.
    std::unique_ptr<FtpFixture> Ftp;

    // Counts log lines that begin with GET, the path and a blank. The closing blank matters:
    // without it a count for the root path would also take in a request for /ip.
    int pathRequests(const HttpFixture &server, const char *path) const
    {
        int count = 0;
        for (const QString &line : server.requests())
            count += line.startsWith(QLatin1String("GET ") + QLatin1String(path) + QLatin1Char(' ')) ? 1 : 0;
        return count;
    }
    int rootRequests(const HttpFixture &server) const { return pathRequests(server, "/"); }

    // Builds a fresh pair of servers so every row starts with empty request logs.
    void freshServers()
    {
        // Assigning a new server destroys the one from the row before, so its log and routes go
        // with it. A test must call this before it uses First or Second, which are null until
        // then.
        First = std::make_unique<HttpFixture>();
        Second = std::make_unique<HttpFixture>();
    }

private slots:
    // Must come before any test makes a Network, hence its place in the one slot that Qt Test runs
    // ahead of all the others.
    void initTestCase() { HttpClient::globalInit(); }

    void rootUrl_data()
    {
        // The setting is a bare host with an optional port. An empty expected address means the
        // setting is refused as a whole, not repaired: example.net/x does not become example.net.
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("url");
        QTest::newRow("host") << "findmyip.example.net" << "http://findmyip.example.net/";
        QTest::newRow("host and port") << "127.0.0.1:8080" << "http://127.0.0.1:8080/";
        QTest::newRow("path refused") << "example.net/x" << "";
        QTest::newRow("user refused") << "me@example.net" << "";
        QTest::newRow("scheme refused") << "file:///etc/passwd" << "";
        // Ports end at 65535, so 70000 is refused though it is a number.
        QTest::newRow("port out of range") << "example.net:70000" << "";
        QTest::newRow("port not a number") << "example.net:80x" << "";
        QTest::newRow("empty") << "" << "";
    }

    void rootUrl()
    {
        QFETCH(QString, setting);
        QFETCH(QString, url);
        QCOMPARE(QString::fromStdString(WanAddress::rootUrl(setting.toStdString())), url);
    }

    void acceptance_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QByteArray>("address");
        QTest::newRow("address") << firstPage("203.0.113.7") << true << QByteArray("203.0.113.7");
        QTest::newRow("7 characters") << firstPage("1.2.3.4") << true << QByteArray("1.2.3.4");
        QTest::newRow("15 characters") << firstPage("203.113.255.254") << true << QByteArray("203.113.255.254");
        QTest::newRow("private, taken") << firstPage("192.168.1.20") << true << QByteArray("192.168.1.20");
        QTest::newRow("shared, taken") << firstPage("100.64.0.7") << true << QByteArray("100.64.0.7");
        // 7 to 15 characters are cut, and then they must be an address friends can call.
        QTest::newRow("letters and blanks") << firstPage("a b c d") << false << QByteArray();
        QTest::newRow("hello world!!") << firstPage("hello world!!") << false << QByteArray();
        QTest::newRow("parts above 255") << firstPage("999.999.999.999") << false << QByteArray();
        QTest::newRow("address, port and more") << firstPage("1.2.3.4:1 evil") << false << QByteArray();
        QTest::newRow("blank after the address") << firstPage("203.0.113.7 ") << false << QByteArray();
        QTest::newRow("leading zero") << firstPage("203.0.113.07") << false << QByteArray();
        QTest::newRow("0.0.0.0") << firstPage("0.0.0.0") << false << QByteArray();
        QTest::newRow("loopback") << firstPage("127.0.0.1") << false << QByteArray();
        QTest::newRow("broadcast") << firstPage("255.255.255.255") << false << QByteArray();
        QTest::newRow("multicast") << firstPage("224.0.0.251") << false << QByteArray();
        QTest::newRow("6 characters") << firstPage("1.2.34") << false << QByteArray();
        QTest::newRow("16 characters") << firstPage("255.255.255.2550") << false << QByteArray();
        QTest::newRow("no start marker") << QByteArray("<title>203.0.113.7</title>") << false << QByteArray();
        QTest::newRow("no end marker, short rest")
            << QByteArray("<title>Find My IP Address : 203.0.113.9") << true << QByteArray("203.0.113.9");
        QTest::newRow("no end marker, long rest")
            << QByteArray("<title>Find My IP Address : 203.0.113.9<br/>") << false << QByteArray();
        QTest::newRow("failed fetch") << QByteArray("ERROR") << false << QByteArray();
    }

    void acceptance()
    {
        QFETCH(QByteArray, page);
        QFETCH(bool, accepted);
        QFETCH(QByteArray, address);
        // The markers of the first service are used, so the rows are built with firstPage() or
        // spell out its title.
        const auto cut = WanAddress::accept(page.toStdString(), WanAddress::FirstService);
        QCOMPARE(cut.has_value(), accepted);
        // The value may be read only when there is one; dereferencing an empty optional is
        // undefined.
        if (accepted)
            QCOMPARE(QByteArray::fromStdString(*cut), address);
    }

    // A plain-address service's body: a dotted-decimal IPv4 address once trimmed, nothing else.
    void plainAddress_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("address"); // empty: refused
        QTest::newRow("address") << QByteArray("203.0.113.7") << QByteArray("203.0.113.7");
        QTest::newRow("line end") << QByteArray("203.0.113.7\n") << QByteArray("203.0.113.7");
        QTest::newRow("blanks around") << QByteArray(" \t203.0.113.7\r\n\r\n") << QByteArray("203.0.113.7");
        QTest::newRow("single zero parts") << QByteArray("10.0.0.1") << QByteArray("10.0.0.1");
        QTest::newRow("highest public") << QByteArray("223.255.255.254") << QByteArray("223.255.255.254");
        // Dotted decimal, but no friend could call it.
        QTest::newRow("lowest") << QByteArray("0.0.0.0") << QByteArray();
        QTest::newRow("loopback") << QByteArray("127.0.0.1\n") << QByteArray();
        QTest::newRow("highest") << QByteArray("255.255.255.255") << QByteArray();
        QTest::newRow("part above 255") << QByteArray("203.0.113.256") << QByteArray();
        QTest::newRow("leading zero") << QByteArray("203.0.113.07") << QByteArray();
        QTest::newRow("three parts") << QByteArray("203.0.113") << QByteArray();
        QTest::newRow("five parts") << QByteArray("203.0.113.7.1") << QByteArray();
        QTest::newRow("empty part") << QByteArray("203..113.7") << QByteArray();
        QTest::newRow("trailing dot") << QByteArray("203.0.113.7.") << QByteArray();
        QTest::newRow("sign") << QByteArray("+203.0.113.7") << QByteArray();
        QTest::newRow("blank inside") << QByteArray("203.0. 113.7") << QByteArray();
        QTest::newRow("two addresses") << QByteArray("203.0.113.7\n198.51.100.1") << QByteArray();
        QTest::newRow("in a page") << QByteArray("<html><body>203.0.113.7</body></html>") << QByteArray();
        QTest::newRow("with a label") << QByteArray("IP: 203.0.113.7") << QByteArray();
        QTest::newRow("IPv6") << QByteArray("2001:db8::7") << QByteArray();
        QTest::newRow("hexadecimal") << QByteArray("0xcb.0.113.7") << QByteArray();
        QTest::newRow("one number") << QByteArray("3405803783") << QByteArray();
        QTest::newRow("NUL after") << QByteArray("203.0.113.7\0", 12) << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("failed fetch") << QByteArray("ERROR") << QByteArray();
    }

    void plainAddress()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, address);
        const auto taken = WanAddress::acceptPlain(body.toStdString());
        // An empty expected address stands for a refusal, so one column serves both for the
        // verdict and for the value.
        QCOMPARE(taken.has_value(), !address.isEmpty());
        if (taken)
            QCOMPARE(QByteArray::fromStdString(*taken), address);
    }

    // An address judged as the one friends call: taken as it stands, taken with a warning, or
    // refused with why.
    void judge_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("why"); // the warning of a taken one
        const QString cannot = QStringLiteral(", which no friend can call");
        const QString same = QStringLiteral(": only friends on the same network can reach it");
        QTest::newRow("public") << "203.0.113.7" << true << "";
        QTest::newRow("public next to a private block") << "172.32.0.1" << true << "";
        QTest::newRow("public below the shared block") << "100.63.255.255" << true << "";
        QTest::newRow("highest public") << "223.255.255.255" << true << "";
        QTest::newRow("10/8") << "10.0.0.1" << true << "10.0.0.1, a private address (10.0.0.0/8)" + same;
        QTest::newRow("172.16/12") << "172.31.255.254" << true << "172.31.255.254, a private address (172.16.0.0/12)" + same;
        QTest::newRow("192.168/16") << "192.168.1.20" << true << "192.168.1.20, a private address (192.168.0.0/16)" + same;
        QTest::newRow("100.64/10") << "100.127.0.1" << true << "100.127.0.1, a shared address (100.64.0.0/10)" + same;
        QTest::newRow("0/8") << "0.0.0.0" << false << "answered 0.0.0.0, a \"this network\" address (0.0.0.0/8)" + cannot;
        QTest::newRow("0/8, not the lowest") << "0.1.2.3" << false << "answered 0.1.2.3, a \"this network\" address (0.0.0.0/8)" + cannot;
        QTest::newRow("127/8") << "127.0.0.1" << false << "answered 127.0.0.1, a loopback address (127.0.0.0/8)" + cannot;
        QTest::newRow("127/8, not the usual") << "127.255.0.9" << false << "answered 127.255.0.9, a loopback address (127.0.0.0/8)" + cannot;
        QTest::newRow("169.254/16") << "169.254.7.7" << false << "answered 169.254.7.7, a link-local address (169.254.0.0/16)" + cannot;
        QTest::newRow("224/4") << "224.0.0.1" << false << "answered 224.0.0.1, a multicast address (224.0.0.0/4)" + cannot;
        QTest::newRow("239") << "239.255.255.250" << false << "answered 239.255.255.250, a multicast address (224.0.0.0/4)" + cannot;
        QTest::newRow("240/4") << "240.0.0.1" << false << "answered 240.0.0.1, a reserved address (240.0.0.0/4)" + cannot;
        QTest::newRow("broadcast") << "255.255.255.255" << false << "answered 255.255.255.255, a broadcast address (255.255.255.255)" + cannot;
        QTest::newRow("not an address") << "999.999.999.999" << false << "not an IPv4 address";
    }

    void judge()
    {
        QFETCH(QString, address);
        QFETCH(bool, taken);
        QFETCH(QString, why);
        const WanAddress::Reading reading = WanAddress::judge(address.toStdString());
        QCOMPARE(reading.address.has_value(), taken);
        if (taken)
            QCOMPARE(QString::fromStdString(*reading.address), address);
        QCOMPARE(QString::fromStdString(reading.why), why);
    }

    // An entry of the plain-address list: asked only when it is an http:// or https:// address
    // whose host and port read as a host setting.
    void fallbackUrl_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("url"); // empty: refused, nothing asked
        QTest::newRow("https") << "https://api.ipify.org/" << "https://api.ipify.org/";
        QTest::newRow("path and query") << "http://127.0.0.1:8080/ip?format=text" << "http://127.0.0.1:8080/ip?format=text";
        // A missing path becomes the root path, so the expected address ends in a slash that the
        // entry did not have.
        QTest::newRow("no path") << "https://checkip.amazonaws.com" << "https://checkip.amazonaws.com/";
        // Surrounding blanks go and the scheme is brought to lower case; the rest of the entry is
        // kept.
        QTest::newRow("blanks and letter case") << "  HTTP://127.0.0.1:8/ip " << "http://127.0.0.1:8/ip";
        QTest::newRow("IPv6 host") << "http://[::1]:8/ip" << "http://[::1]:8/ip";
        QTest::newRow("no scheme") << "127.0.0.1:8/ip" << "";
        QTest::newRow("other scheme") << "ftp://127.0.0.1/ip" << "";
        QTest::newRow("file") << "file:///etc/hostname" << "";
        QTest::newRow("user") << "http://me@127.0.0.1/ip" << "";
        QTest::newRow("port out of range") << "http://127.0.0.1:70000/ip" << "";
        QTest::newRow("no host") << "http:///ip" << "";
        QTest::newRow("blank in the path") << "http://127.0.0.1/a b" << "";
        QTest::newRow("fragment") << "http://127.0.0.1/ip#x" << "";
        // The doubled backslash in the literal is one character in the entry, and that character
        // is enough for a refusal.
        QTest::newRow("backslash") << "http://127.0.0.1\\@evil/" << "";
        QTest::newRow("scheme only") << "https://" << "";
    }

    void fallbackUrl()
    {
        QFETCH(QString, entry);
        QFETCH(QString, url);
        QCOMPARE(QString::fromStdString(WanAddress::fallbackUrl(entry.toStdString())), url);
    }

    void fallbackList()
    {
        // Splitting at the commas gives five pieces. The empty one and the blank one at the end
        // are dropped, which leaves three sources. The ftp entry is refused but keeps its place
        // with an empty address, so that the detail text can still report it.
        const auto sources = WanAddress::fallbackSources(" http://127.0.0.1:1/a,,ftp://127.0.0.1/b ,https://127.0.0.1:2, ");
        QCOMPARE(sources.size(), size_t(3));
        QCOMPARE(sources[0].url, std::string("http://127.0.0.1:1/a"));
        QCOMPARE(sources[1].url, std::string()); // kept in its place, never asked
        QCOMPARE(sources[2].url, std::string("https://127.0.0.1:2/"));
        QVERIFY(WanAddress::fallbackSources("").empty());
    }

    // The title services, then the plain-address list. In `list`, A and B stand for the two
    // plain-address servers and C for a loopback port on which nothing listens.
    void fallbacks_data()
    {
        QTest::addColumn<bool>("titleAnswers");
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("aStatus");
        QTest::addColumn<QByteArray>("aBody");
        QTest::addColumn<QByteArray>("bBody");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("aAsked");
        QTest::addColumn<int>("bAsked");

        const QByteArray b("198.51.100.23\r\n");
        QTest::newRow("title services empty, first fallback down, second answers")
            << false << "http://C/ip,http://B/ip" << 200 << QByteArray() << b << "198.51.100.23" << 0 << 1;
        QTest::newRow("first answers, blanks around")
            << false << "http://A/ip, http://B/ip" << 200 << QByteArray(" \t203.0.113.8 \n") << b
            << "203.0.113.8" << 1 << 0;
        QTest::newRow("first's body not an address, second answers")
            << false << "http://A/ip,http://B/ip" << 200 << QByteArray("<html><body>203.0.113.8</body></html>")
            << b << "198.51.100.23" << 1 << 1;
        QTest::newRow("first's address no friend can call, second answers")
            << false << "http://A/ip,http://B/ip" << 200 << QByteArray("0.0.0.0\n") << b << "198.51.100.23" << 1 << 1;
        QTest::newRow("first's address with a server error, second answers")
            << false << "http://A/ip,http://B/ip" << 500 << QByteArray("203.0.113.8") << b << "198.51.100.23"
            << 1 << 1;
        QTest::newRow("entries that are not http(s) addresses are not asked")
            << false << "A/ip, http://me@A/ip, gopher://A/ip, http://B/ip" << 200 << QByteArray("203.0.113.8")
            << b << "198.51.100.23" << 0 << 1;
        QTest::newRow("a title service answers: no fallback asked")
            << true << "http://A/ip,http://B/ip" << 200 << QByteArray("203.0.113.8") << b << "203.0.113.7" << 0 << 0;
        QTest::newRow("every one fails")
            << false << "http://A/ip,http://B/ip,http://C/ip" << 200 << QByteArray("203.0.113.8.1")
            << QByteArray("203.0.113.08") << "OFFLINE" << 1 << 1;
        QTest::newRow("empty list") << false << "" << 200 << QByteArray() << b << "OFFLINE" << 0 << 0;
    }

    void fallbacks()
    {
        QFETCH(bool, titleAnswers);
        QFETCH(QString, list);
        QFETCH(int, aStatus);
        QFETCH(QByteArray, aBody);
        QFETCH(QByteArray, bBody);
        QFETCH(QString, address);
        QFETCH(int, aAsked);
        QFETCH(int, bAsked);

        freshServers();
        // A server local to the row, so its log can be checked for the number of title requests
        // without a reset.
        HttpFixture title;
        title.route(QStringLiteral("/"), 200, QStringLiteral("OK"), firstPage("203.0.113.7"));
        First->route(QStringLiteral("/ip"), aStatus, QStringLiteral("Reply"), aBody);
        Second->route(QStringLiteral("/ip"), 200, QStringLiteral("OK"), bBody);
        // The letters are matched with the slash behind them. The host and port put in contain
        // digits, dots and a colon, so a later replacement cannot hit text that an earlier one
        // inserted.
        list.replace(QLatin1String("A/"), First->hostPort() + QLatin1Char('/'))
            .replace(QLatin1String("B/"), Second->hostPort() + QLatin1Char('/'))
            .replace(QLatin1String("C/"), QStringLiteral("127.0.0.1:%1/").arg(closedPort()));
        // An empty title service asks nothing and counts as a failed one.
        Discovery d(titleAnswers ? title.hostPort() : QString(), QString(), list);
        QCOMPARE(QString::fromStdString(d.run()), address);
        // The status text follows the outcome as a whole: a fallback that answers gives the same
        // text as a title service that answers.
        QCOMPARE(d.discovery.statusText(), QString::fromLatin1(address == QLatin1String("OFFLINE")
                                                                   ? WanAddress::FailedText
                                                                   : WanAddress::ParsedText));
        QCOMPARE(pathRequests(*First, "/ip"), aAsked);
        // The total number of requests equals the number for /ip, so nothing else was asked of
        // this server.
        QCOMPARE(First->requests().size(), aAsked);
        QCOMPARE(pathRequests(*Second, "/ip"), bAsked);
        // One request when the title service is set, none when the setting is empty.
        QCOMPARE(title.requests().size(), titleAnswers ? 1 : 0);
    }

    // Every plain-address service has its line in the detail of a discovery that found nothing.
    void fallbackDetail()
    {
        freshServers();
        First->route(QStringLiteral("/ip"), 200, QStringLiteral("OK"), "<p>203.0.113.8</p>");
        const QString a = QStringLiteral("http://%1/ip").arg(First->hostPort());
        const QString closed = QStringLiteral("127.0.0.1:%1").arg(closedPort());
        const QString c = QStringLiteral("http://%1/ip").arg(closed);
        // Both title services are unset and the list has three entries: one with an unusable body,
        // one that is refused, one where nothing listens. The blanks around the ftp entry must not
        // show up in its line.
        Discovery d(QString(), QString(), a + QStringLiteral(", ftp://127.0.0.1:1/ip ,") + c);
        QCOMPARE(d.run(), std::string("OFFLINE"));
        const QStringList lines = d.discovery.detailText().split(QLatin1Char('\n'));
        // Two lines for the title services, though they were not set, and three for the list. The
        // entries of the list therefore begin at index 2.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[2], a + QStringLiteral(": the body is not an IPv4 address alone"));
        QCOMPARE(lines[3], QStringLiteral("ftp://127.0.0.1:1/ip: not an http:// or https:// address, not asked"));
        QCOMPARE(lines[4], c + QStringLiteral(": connection refused by ") + closed);
    }

    // Each service: "down" (nothing listens), or a reply of status, body and optional Location.
    void discover_data()
    {
        QTest::addColumn<int>("firstStatus");   // 0: down
        QTest::addColumn<QByteArray>("firstBody");
        QTest::addColumn<QString>("firstLocation");
        QTest::addColumn<int>("secondStatus");
        QTest::addColumn<QByteArray>("secondBody");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("secondAsked");

        const QString ok = QString::fromLatin1(WanAddress::ParsedText);
        const QString failed = QString::fromLatin1(WanAddress::FailedText);
        const QByteArray second = secondPage("198.51.100.23");
        QTest::newRow("first answers") << 200 << firstPage("203.0.113.7") << QString() << 200 << second
                                       << "203.0.113.7" << ok << 0;
        QTest::newRow("first down, second answers") << 0 << QByteArray() << QString() << 200 << second
                                                    << "198.51.100.23" << ok << 1;
        QTest::newRow("both down") << 0 << QByteArray() << QString() << 0 << QByteArray()
                                   << "OFFLINE" << failed << 0;
        QTest::newRow("first cut of 6, second answers")
            << 200 << firstPage("1.2.34") << QString() << 200 << second << "198.51.100.23" << ok << 1;
        QTest::newRow("first cut of 16, second answers")
            << 200 << firstPage("255.255.255.2550") << QString() << 200 << second << "198.51.100.23" << ok << 1;
        QTest::newRow("first redirects, not followed")
            << 302 << firstPage("203.0.113.7") << QStringLiteral("/elsewhere") << 200 << second
            << "198.51.100.23" << ok << 1;
        QTest::newRow("first body exactly ERROR")
            << 200 << QByteArray("ERROR") << QString() << 200 << second << "198.51.100.23" << ok << 1;
        QTest::newRow("first not found") << 404 << firstPage("203.0.113.7") << QString() << 200 << second
                                         << "198.51.100.23" << ok << 1;
        QTest::newRow("both answer badly")
            << 200 << firstPage("1.2.34") << QString() << 200 << secondPage("255.255.255.2550")
            << "OFFLINE" << failed << 1;
        QTest::newRow("first's address no friend can call, second answers")
            << 200 << firstPage("127.0.0.1") << QString() << 200 << second << "198.51.100.23" << ok << 1;
        QTest::newRow("first's title not an address, second answers")
            << 200 << firstPage("1.2.3.4:1 evil") << QString() << 200 << second << "198.51.100.23" << ok << 1;
        QTest::newRow("second's own markers only")
            << 200 << secondPage("203.0.113.7") << QString() << 200 << firstPage("198.51.100.23")
            << "OFFLINE" << failed << 1;
    }

    void discover()
    {
        QFETCH(int, firstStatus);
        QFETCH(QByteArray, firstBody);
        QFETCH(QString, firstLocation);
        QFETCH(int, secondStatus);
        QFETCH(QByteArray, secondBody);
        QFETCH(QString, address);
        QFETCH(QString, status);
        QFETCH(int, secondAsked);

        freshServers();
        const QString nowhere = QStringLiteral("127.0.0.1:%1").arg(closedPort());
        // Both settings begin at a closed port and are replaced below for a service that has a
        // status. This works because the sources are read when the discovery starts, not when it
        // is built.
        Discovery d(nowhere, nowhere);
        if (firstStatus) {
            QJsonObject extra;
            if (!firstLocation.isEmpty())
                extra[QStringLiteral("headers")] = QJsonObject{{QStringLiteral("Location"), firstLocation}};
            First->route(QStringLiteral("/"), firstStatus, QStringLiteral("Reply"), firstBody, extra);
            d.first = First->hostPort();
        }
        if (secondStatus) {
            Second->route(QStringLiteral("/"), secondStatus, QStringLiteral("OK"), secondBody);
            d.second = Second->hostPort();
        }
        // Before the first discovery the status is None, which differs from both the success and
        // the failure text.
        QCOMPARE(d.discovery.statusText(), QStringLiteral("None"));
        QCOMPARE(QString::fromStdString(d.run()), address);
        QCOMPARE(d.discovery.statusText(), status);
        // A service is asked once, with no second try after a failure or a redirect. The log is
        // checked only for a server that the settings name.
        if (firstStatus)
            QCOMPARE(rootRequests(*First), 1);
        if (secondStatus)
            QCOMPARE(rootRequests(*Second), secondAsked);
        // The program's own headers go out with the request.
        const HttpFixture &asked = firstStatus ? *First : *Second;
        // A log line ends with the User-Agent that came with the request. With both services down
        // there is no request, and first() on an empty list would not be valid, hence the
        // condition.
        if (firstStatus || secondStatus)
            QVERIFY(asked.requests().first().endsWith(QLatin1String(HttpClient::UserAgent)));
    }

    // When no service gives an address, the detail says what each one answered, one line each
    // in the order asked; after a success it is empty again.
    void detail_data()
    {
        QTest::addColumn<QString>("first");  // "down", "unset", "bad", or "status|reason|body"
        QTest::addColumn<QString>("second");
        QTest::addColumn<QStringList>("lines"); // %1, %2: the two host settings
        const QString title = QString::fromLatin1(firstPage("1.2.34"));
        QTest::newRow("both refused")
            << "down" << "down"
            << QStringList{"%1: connection refused by %1", "%2: connection refused by %2"};
        QTest::newRow("404 and a page without an address")
            << "404|Not Found|" + title << "200|OK|<html>hello</html>"
            << QStringList{"%1: 404 Not Found", "%2: no address in its title"};
        QTest::newRow("a cut of 6 characters, a page reading only ERROR")
            << "200|OK|" + title << "200|OK|ERROR"
            << QStringList{"%1: no address in its title", "%2: the page reads only \"ERROR\""};
        QTest::newRow("a redirect, a server error")
            << "302|Found|" << "503|Service Unavailable|"
            << QStringList{"%1: 302 Found: a redirect, not followed", "%2: 503 Service Unavailable"};
        QTest::newRow("a title that is not an address, an address no friend can call")
            << "200|OK|" + QString::fromLatin1(firstPage("1.2.3.4\n5678")) << "200|OK|" + QString::fromLatin1(secondPage("0.0.0.0"))
            << QStringList{"%1: its title holds \"1.2.3.4?5678\", not an IPv4 address",
                           "%2: answered 0.0.0.0, a \"this network\" address (0.0.0.0/8), which no friend can call"};
        QTest::newRow("not set, not a host name")
            << "unset" << "bad"
            << QStringList{"service 1: not set", "%2: not a host name or host:port, not asked"};
    }

    void detail()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QStringList, lines);
        freshServers();
        // Turns the word or reply of a row into a host setting, and sets up the server's route on
        // the way when the row describes a reply. For the three words the server is left without a
        // route and is not named in the setting.
        auto setting = [](const QString &how, HttpFixture &server) {
            if (how == QLatin1String("down"))
                return QStringLiteral("127.0.0.1:%1").arg(closedPort());
            if (how == QLatin1String("unset"))
                return QString();
            if (how == QLatin1String("bad"))
                return QStringLiteral("127.0.0.1/x");
            // The text must have both bars, even with an empty reason or body, because three parts
            // are read below without a check. A bar within the body would cut it short.
            const QStringList parts = how.split(QLatin1Char('|'));
            server.route(QStringLiteral("/"), parts[0].toInt(), parts[1], parts[2].toLatin1(),
                         parts[0].startsWith(QLatin1Char('3'))
                             ? QJsonObject{{QStringLiteral("headers"), QJsonObject{{QStringLiteral("Location"), QStringLiteral("/x")}}}}
                             : QJsonObject{});
            return server.hostPort();
        };
        Discovery d(setting(first, *First), setting(second, *Second));
        QCOMPARE(d.run(), std::string("OFFLINE"));
        QStringList expected;
        // Works on a copy of the line and replaces every occurrence, as a line such as the one for
        // a refused connection names the host twice.
        for (const QString &line : lines)
            expected << QString(line).replace(QLatin1String("%1"), d.first).replace(QLatin1String("%2"), d.second);
        QCOMPARE(d.discovery.detailText(), expected.join(QLatin1Char('\n')));
        // Two answers, since the fallback list is empty here. They hold the same outcome as the
        // text, in a form that code can read.
        QCOMPARE(d.discovery.answers().size(), size_t(2));
        QVERIFY(!d.discovery.answers()[0].found && !d.discovery.answers()[1].found);

        // The next discovery that finds an address clears it.
        First->route(QStringLiteral("/"), 200, QStringLiteral("OK"), firstPage("203.0.113.7"));
        // Needed for rows in which the first setting was a closed port, unset or refused; there
        // the server was not in use until now.
        d.first = First->hostPort();
        QCOMPARE(d.run(), std::string("203.0.113.7"));
        QCOMPARE(d.discovery.detailText(), QString());
        // The search stops at the first success, so the second service is not asked and has no
        // entry. The two answers of the failed run are gone as well.
        QCOMPARE(d.discovery.answers().size(), size_t(1));
        QVERIFY(d.discovery.answers()[0].found);
    }

    // What a service answers and what an online run then uploads to a real FTP server: an
    // address friends can call goes up, a private or shared one too with a warning on the
    // status's detail, anything else is a failed discovery whose offline record goes up, with
    // the reason on the detail.
    void publishedRecord_data()
    {
        QTest::addColumn<bool>("title");     // a title service, else a plain-address service
        QTest::addColumn<QByteArray>("answer"); // the title's text, or the whole body
        QTest::addColumn<QString>("address"); // what is published, and what "Wan Ip" shows
        QTest::addColumn<QString>("detail");  // the service's line on the detail; %1 its name

        const QString cannot = QStringLiteral(", which no friend can call");
        const QString same = QStringLiteral(": only friends on the same network can reach it");
        QTest::newRow("plain, public") << false << QByteArray("203.0.113.7\n") << "203.0.113.7" << "";
        QTest::newRow("plain, 0.0.0.0")
            << false << QByteArray("0.0.0.0") << "OFFLINE"
            << "%1: answered 0.0.0.0, a \"this network\" address (0.0.0.0/8)" + cannot;
        QTest::newRow("plain, loopback")
            << false << QByteArray("127.0.0.1\r\n") << "OFFLINE"
            << "%1: answered 127.0.0.1, a loopback address (127.0.0.0/8)" + cannot;
        QTest::newRow("plain, broadcast")
            << false << QByteArray("255.255.255.255") << "OFFLINE"
            << "%1: answered 255.255.255.255, a broadcast address (255.255.255.255)" + cannot;
        QTest::newRow("plain, multicast")
            << false << QByteArray("224.0.0.1") << "OFFLINE"
            << "%1: answered 224.0.0.1, a multicast address (224.0.0.0/4)" + cannot;
        QTest::newRow("plain, private") << false << QByteArray("192.168.1.20\n") << "192.168.1.20"
                                        << "%1: 192.168.1.20, a private address (192.168.0.0/16)" + same;
        QTest::newRow("plain, shared") << false << QByteArray("100.64.0.7") << "100.64.0.7"
                                       << "%1: 100.64.0.7, a shared address (100.64.0.0/10)" + same;
        QTest::newRow("title, public") << true << QByteArray("198.51.100.23") << "198.51.100.23" << "";
        QTest::newRow("title, hello world!!")
            << true << QByteArray("hello world!!") << "OFFLINE"
            << "%1: its title holds \"hello world!!\", not an IPv4 address";
        QTest::newRow("title, 999.999.999.999")
            << true << QByteArray("999.999.999.999") << "OFFLINE"
            << "%1: its title holds \"999.999.999.999\", not an IPv4 address";
        QTest::newRow("title, address with a port and a word")
            << true << QByteArray("1.2.3.4:1 evil") << "OFFLINE"
            << "%1: its title holds \"1.2.3.4:1 evil\", not an IPv4 address";
        QTest::newRow("title, 0.0.0.0")
            << true << QByteArray("0.0.0.0") << "OFFLINE"
            << "%1: answered 0.0.0.0, a \"this network\" address (0.0.0.0/8)" + cannot;
        QTest::newRow("title, private") << true << QByteArray("10.1.2.3") << "10.1.2.3"
                                        << "%1: 10.1.2.3, a private address (10.0.0.0/8)" + same;
    }

    void publishedRecord()
    {
        QFETCH(bool, title);
        QFETCH(QByteArray, answer);
        QFETCH(QString, address);
        QFETCH(QString, detail);
        if (!Ftp) {
            Ftp = std::make_unique<FtpFixture>();
            QDir(Ftp->home()).mkpath(QStringLiteral("rozezizud"));
        }
        const QString remote = QDir(Ftp->home()).filePath(QStringLiteral("rozezizud/ZoziRuva.txt"));
        QFile::remove(remote);
        freshServers();
        if (title)
            First->route(QStringLiteral("/"), 200, QStringLiteral("OK"), firstPage(answer));
        else
            First->route(QStringLiteral("/ip"), 200, QStringLiteral("OK"), answer);
        const QString service = title ? First->hostPort() : QStringLiteral("http://%1/ip").arg(First->hostPort());
        Discovery d(title ? service : QString(), QString(), title ? QString() : service);

        QTemporaryDir work;
        Publisher::Services use;
        use.fields = [&]() {
            Publisher::Fields fields;
            fields.host = "127.0.0.1";
            fields.user = "friend";
            fields.password = "s3cret";
            fields.port = Ftp->port();
            fields.path = "rozezizud/";
            fields.fileName = "ZoziRuva.txt";
            fields.nickname = "Bob";
            fields.rozezizudPort = 11676;
            fields.transmitSeconds = 60;
            return fields;
        };
        use.discover = [&](std::function<void(const std::string &)> then) { d.discovery.discover(std::move(then)); };
        QObject uploads;
        use.upload = [&](const UploadJob &job, std::function<void(const UploadResult &)> then) {
            d.net.upload(&uploads, job, UploadLimits{}, [then = std::move(then)](UploadResult result) { then(result); });
        };
        use.localPath = [&](const std::string &name) { return QDir(work.path()).filePath(QString::fromStdString(name)).toStdString(); };
        Publisher publisher(use);

        publisher.click();
        QVERIFY(QTest::qWaitFor([&]() { return !publisher.running(); }, 30000));
        const bool found = address != QLatin1String("OFFLINE");
        QCOMPARE(readFile(remote), ("Ip: " + address + ":11676 NickName: Bob::\r\n").toLatin1());
        QCOMPARE(QString::fromStdString(publisher.address()), address);
        QCOMPARE(publisher.status(), QString::fromLatin1(found ? Publisher::OnlineOk : Publisher::Problem));
        QCOMPARE(publisher.statusDetail(), QString::fromLatin1(found ? "" : Publisher::NoAddressReason));
        QCOMPARE(d.discovery.statusText(), QString::fromLatin1(found ? WanAddress::ParsedText : WanAddress::FailedText));
        // A failed discovery's detail also names the services that are not set.
        QStringList lines;
        if (!found)
            lines << (title ? QStringList{QStringLiteral("service 2: not set")}
                            : QStringList{QStringLiteral("service 1: not set"), QStringLiteral("service 2: not set")});
        if (!detail.isEmpty())
            lines.insert(title || found ? 0 : 2, QString(detail).replace(QLatin1String("%1"), service));
        QCOMPARE(d.discovery.detailText(), lines.join(QLatin1Char('\n')));
    }

    void statusShowsTheLatestOutcomeOnly()
    {
        freshServers();
        Discovery d(First->hostPort(), QStringLiteral("127.0.0.1:%1").arg(closedPort()));
        First->route(QStringLiteral("/"), 200, QStringLiteral("OK"), firstPage("203.0.113.7"));
        QCOMPARE(d.run(), std::string("203.0.113.7"));
        QCOMPARE(d.discovery.statusText(), QString::fromLatin1(WanAddress::ParsedText));
        // The page stays the same and only the status changes to 500, so the second outcome comes
        // from the status alone. The second service is a closed port and cannot rescue the run.
        First->route(QStringLiteral("/"), 500, QStringLiteral("Server Error"), firstPage("203.0.113.7"));
        QCOMPARE(d.run(), std::string("OFFLINE"));
        QCOMPARE(d.discovery.statusText(), QString::fromLatin1(WanAddress::FailedText));
    }

    // What a service is handed to read: the body byte for byte, or "ERROR" for a redirect (not
    // followed) or a server error.
    void servicePage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray body("  line one\r\nline two \xe9\xff\r\n");
        QTest::newRow("body byte for byte") << 200 << QString() << body;
        QTest::newRow("redirect") << 301 << QStringLiteral("http://127.0.0.1:1/") << QByteArray("ERROR");
        QTest::newRow("server error") << 503 << QString() << QByteArray("ERROR");
    }

    void servicePage()
    {
        QFETCH(int, status);
        QFETCH(QString, location);
        QFETCH(QByteArray, expected);
        freshServers();
        QJsonObject extra;
        if (!location.isEmpty())
            extra[QStringLiteral("headers")] = QJsonObject{{QStringLiteral("Location"), location}};
        First->route(QStringLiteral("/"), status, QStringLiteral("Reply"),
                     "  line one\r\nline two \xe9\xff\r\n", extra);
        Discovery d(First->hostPort(), First->hostPort());
        QCOMPARE(QByteArray::fromStdString(d.page(First->hostPort().toStdString())), expected);
        QCOMPARE(rootRequests(*First), 1);
    }

    // A service that cannot be reached, or whose setting names a path (nothing is sent), reads "ERROR".
    void servicePageUnreachable()
    {
        const QString nowhere = QStringLiteral("127.0.0.1:%1").arg(closedPort());
        Discovery d(nowhere, nowhere);
        QCOMPARE(d.page(nowhere.toStdString()), std::string("ERROR"));
        QCOMPARE(d.page("127.0.0.1:1/path"), std::string("ERROR"));
    }

    // A discovery that starts while another waits (a click during the activation's discovery,
    // say) shares the one under way: one request, one answer for both.
    void secondDiscoveryJoinsTheOneUnderWay()
    {
        freshServers();
        // The reply is held back long enough for the 100 ms timer below to fire first. If it came
        // at once, the second call could find no discovery under way and would begin one of its
        // own.
        First->route(QStringLiteral("/"), 200, QStringLiteral("OK"), firstPage("203.0.113.7"),
                     QJsonObject{{QStringLiteral("delay"), 0.5}});
        Discovery d(First->hostPort(), QStringLiteral("127.0.0.1:%1").arg(closedPort()));
        const auto outer = d.start();
        QVERIFY(d.discovery.running());
        std::shared_ptr<std::optional<std::string>> inner;
        // The timer is tied to the network object, so it would not fire after that is gone. It
        // runs inside the event loop of the wait below, which is where the second call comes in.
        QTimer::singleShot(100, &d.net, [&]() { inner = d.start(); });
        QVERIFY(QTest::qWaitFor([&]() { return outer->has_value(); }, 20000));
        // The pointer is set when the timer has fired, so this proves that the second call was
        // really made before its answer is looked at.
        QVERIFY(inner);
        QVERIFY(inner->has_value());
        QCOMPARE(**outer, std::string("203.0.113.7"));
        QCOMPARE(**inner, **outer);
        // The log is what shows the sharing; two equal addresses alone could also come from two
        // requests.
        QCOMPARE(rootRequests(*First), 1);
        QVERIFY(!d.discovery.running());
        // The next discovery asks afresh.
        First->route(QStringLiteral("/"), 200, QStringLiteral("OK"), firstPage("198.51.100.1"));
        QCOMPARE(d.run(), std::string("198.51.100.1"));
        // The log goes on counting from the first part: one shared request and one for the new
        // discovery. The new address also shows that the earlier answer was not kept and given
        // again.
        QCOMPARE(rootRequests(*First), 2);
    }

    // A discovery whose object goes while the services still wait: nobody is told, and nothing
    // is left behind (the Network waits for its transfers as it goes).
    void discoveryGoneMidWay()
    {
        freshServers();
        First->route(QStringLiteral("/"), 200, QStringLiteral("OK"), firstPage("203.0.113.7"),
                     QJsonObject{{QStringLiteral("hang"), true}});
        // Shared with the callback, so that a late call would still write to a valid flag and be
        // noticed, rather than touch a local that is gone.
        auto told = std::make_shared<bool>(false);
        QElapsedTimer clock;
        clock.start();
        {
            // The braces end the life of the discovery and then of its network while the server
            // still holds back its reply. The clock is read after them, so it includes the time
            // the destructors take.
            Discovery d(First->hostPort(), First->hostPort());
            d.discovery.discover([told](const std::string &) { *told = true; });
            // Waits until the server has the request. Without this the object might go before a
            // transfer had begun, and the test would prove nothing about giving one up.
            QVERIFY(QTest::qWaitFor([&]() { return !First->requests().isEmpty(); }, 10000));
        }
        QVERIFY2(clock.elapsed() < 5000, "the transfers under way were not given up");
        // Runs the event loop for a moment, so that a call still queued for the callback would be
        // delivered and set the flag before it is checked.
        QTest::qWait(50);
        QVERIFY(!*told);
    }
};

// An application object without a window system is enough: the discovery needs the event loop, not
// a display.
QTEST_GUILESS_MAIN(TestDiscovery)
#include "tst_discovery.moc"
