// WAN address discovery: the acceptance rule on its own, then the discovery and its page fetch
// on a real Network against two loopback address-echo servers. No window.
#include "TestSupport.h"

#include "platform/HttpClient.h"
#include "platform/Network.h"
#include "presence/WanAddress.h"
#include "presence/WanDiscovery.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

using namespace TestSupport;

namespace {
const QByteArray FirstPage = "<html><head><title>Find My IP Address : %1</title></head></html>";
const QByteArray SecondPage = "<html><head><title>My ip address is %1 The quick brown fox</title>";

QByteArray firstPage(const QByteArray &address) { return QByteArray(FirstPage).replace("%1", address); }
QByteArray secondPage(const QByteArray &address) { return QByteArray(SecondPage).replace("%1", address); }

// The discovery of the program, asking the two services given as host settings.
struct Discovery {
    Network net;
    QString first;
    QString second;
    WanDiscovery discovery{net, [this]() { return WanAddress::titleSources(first.toStdString(), second.toStdString()); }};

    Discovery(const QString &firstHost, const QString &secondHost) : first(firstHost), second(secondHost) {}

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
    std::string page(const std::string &host)
    {
        auto answer = std::make_shared<std::optional<std::string>>();
        discovery.fetch(WanAddress::rootUrl(host), [answer](const std::string &page) { *answer = page; });
        if (!QTest::qWaitFor([&]() { return answer->has_value(); }, 30000))
            return "<no answer>";
        return **answer;
    }
};
} // namespace

class TestDiscovery : public QObject
{
    Q_OBJECT

    std::unique_ptr<HttpFixture> First;
    std::unique_ptr<HttpFixture> Second;

    int rootRequests(const HttpFixture &server) const
    {
        int count = 0;
        for (const QString &line : server.requests())
            count += line.startsWith(QLatin1String("GET / ")) ? 1 : 0;
        return count;
    }

    // Builds a fresh pair of servers so every row starts with empty request logs.
    void freshServers()
    {
        First = std::make_unique<HttpFixture>();
        Second = std::make_unique<HttpFixture>();
    }

private slots:
    void initTestCase() { HttpClient::globalInit(); }

    void rootUrl_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("url");
        QTest::newRow("host") << "findmyip.example.net" << "http://findmyip.example.net/";
        QTest::newRow("host and port") << "127.0.0.1:8080" << "http://127.0.0.1:8080/";
        QTest::newRow("path refused") << "example.net/x" << "";
        QTest::newRow("user refused") << "me@example.net" << "";
        QTest::newRow("scheme refused") << "file:///etc/passwd" << "";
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
        QTest::newRow("15 characters") << firstPage("255.255.255.255") << true << QByteArray("255.255.255.255");
        QTest::newRow("letters and blanks") << firstPage("a b c d") << true << QByteArray("a b c d");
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
        const auto cut = WanAddress::accept(page.toStdString(), WanAddress::FirstService);
        QCOMPARE(cut.has_value(), accepted);
        if (accepted)
            QCOMPARE(QByteArray::fromStdString(*cut), address);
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
        QCOMPARE(d.discovery.statusText(), QStringLiteral("None"));
        QCOMPARE(QString::fromStdString(d.run()), address);
        QCOMPARE(d.discovery.statusText(), status);
        if (firstStatus)
            QCOMPARE(rootRequests(*First), 1);
        if (secondStatus)
            QCOMPARE(rootRequests(*Second), secondAsked);
        // The program's own headers go out with the request.
        const HttpFixture &asked = firstStatus ? *First : *Second;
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
        auto setting = [](const QString &how, HttpFixture &server) {
            if (how == QLatin1String("down"))
                return QStringLiteral("127.0.0.1:%1").arg(closedPort());
            if (how == QLatin1String("unset"))
                return QString();
            if (how == QLatin1String("bad"))
                return QStringLiteral("127.0.0.1/x");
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
        for (const QString &line : lines)
            expected << QString(line).replace(QLatin1String("%1"), d.first).replace(QLatin1String("%2"), d.second);
        QCOMPARE(d.discovery.detailText(), expected.join(QLatin1Char('\n')));
        QCOMPARE(d.discovery.answers().size(), size_t(2));
        QVERIFY(!d.discovery.answers()[0].found && !d.discovery.answers()[1].found);

        // The next discovery that finds an address clears it.
        First->route(QStringLiteral("/"), 200, QStringLiteral("OK"), firstPage("203.0.113.7"));
        d.first = First->hostPort();
        QCOMPARE(d.run(), std::string("203.0.113.7"));
        QCOMPARE(d.discovery.detailText(), QString());
        QCOMPARE(d.discovery.answers().size(), size_t(1));
        QVERIFY(d.discovery.answers()[0].found);
    }

    void statusShowsTheLatestOutcomeOnly()
    {
        freshServers();
        Discovery d(First->hostPort(), QStringLiteral("127.0.0.1:%1").arg(closedPort()));
        First->route(QStringLiteral("/"), 200, QStringLiteral("OK"), firstPage("203.0.113.7"));
        QCOMPARE(d.run(), std::string("203.0.113.7"));
        QCOMPARE(d.discovery.statusText(), QString::fromLatin1(WanAddress::ParsedText));
        First->route(QStringLiteral("/"), 500, QStringLiteral("Server Error"), firstPage("203.0.113.7"));
        QCOMPARE(d.run(), std::string("OFFLINE"));
        QCOMPARE(d.discovery.statusText(), QString::fromLatin1(WanAddress::FailedText));
    }

    void getPageByHost_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray body("  line one\r\nline two \xe9\xff\r\n");
        QTest::newRow("body byte for byte") << 200 << QString() << body;
        QTest::newRow("redirect") << 301 << QStringLiteral("http://127.0.0.1:1/") << QByteArray("ERROR");
        QTest::newRow("server error") << 503 << QString() << QByteArray("ERROR");
    }

    void getPageByHost()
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

    void getPageByHostUnreachable()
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
        First->route(QStringLiteral("/"), 200, QStringLiteral("OK"), firstPage("203.0.113.7"),
                     QJsonObject{{QStringLiteral("delay"), 0.5}});
        Discovery d(First->hostPort(), QStringLiteral("127.0.0.1:%1").arg(closedPort()));
        const auto outer = d.start();
        QVERIFY(d.discovery.running());
        std::shared_ptr<std::optional<std::string>> inner;
        QTimer::singleShot(100, &d.net, [&]() { inner = d.start(); });
        QVERIFY(QTest::qWaitFor([&]() { return outer->has_value(); }, 20000));
        QVERIFY(inner);
        QVERIFY(inner->has_value());
        QCOMPARE(**outer, std::string("203.0.113.7"));
        QCOMPARE(**inner, **outer);
        QCOMPARE(rootRequests(*First), 1);
        QVERIFY(!d.discovery.running());
        // The next discovery asks afresh.
        First->route(QStringLiteral("/"), 200, QStringLiteral("OK"), firstPage("198.51.100.1"));
        QCOMPARE(d.run(), std::string("198.51.100.1"));
        QCOMPARE(rootRequests(*First), 2);
    }

    // A discovery whose object goes while the services still wait: nobody is told, and nothing
    // is left behind (the Network waits for its transfers as it goes).
    void discoveryGoneMidWay()
    {
        freshServers();
        First->route(QStringLiteral("/"), 200, QStringLiteral("OK"), firstPage("203.0.113.7"),
                     QJsonObject{{QStringLiteral("hang"), true}});
        auto told = std::make_shared<bool>(false);
        QElapsedTimer clock;
        clock.start();
        {
            Discovery d(First->hostPort(), First->hostPort());
            d.discovery.discover([told](const std::string &) { *told = true; });
            QVERIFY(QTest::qWaitFor([&]() { return !First->requests().isEmpty(); }, 10000));
        }
        QVERIFY2(clock.elapsed() < 5000, "the transfers under way were not given up");
        QTest::qWait(50);
        QVERIFY(!*told);
    }
};

QTEST_GUILESS_MAIN(TestDiscovery)
#include "tst_discovery.moc"
