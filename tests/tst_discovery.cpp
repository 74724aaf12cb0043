// WAN address discovery: the acceptance rule on its own, then the main window's DiscoverWanIp and
// GetPageByHost against two loopback address-echo servers.
#include "TestSupport.h"

#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "platform/Text8.h"
#include "presence/WanAddress.h"

#include <QJsonObject>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace TestSupport;

namespace {
const QByteArray FirstPage = "<html><head><title>Find My IP Address : %1</title></head></html>";
const QByteArray SecondPage = "<html><head><title>My ip address is %1 The quick brown fox</title>";

QByteArray firstPage(const QByteArray &address) { return QByteArray(FirstPage).replace("%1", address); }
QByteArray secondPage(const QByteArray &address) { return QByteArray(SecondPage).replace("%1", address); }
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
    void initTestCase()
    {
        HttpClient::globalInit();
        Dialogs::setAutomatic(true);
    }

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
        Workspace ws;
        MestrelConfig config = ws.config();
        if (firstStatus) {
            QJsonObject extra;
            if (!firstLocation.isEmpty())
                extra[QStringLiteral("headers")] = QJsonObject{{QStringLiteral("Location"), firstLocation}};
            First->route(QStringLiteral("/"), firstStatus, QStringLiteral("Reply"), firstBody, extra);
            config.wanService1 = First->hostPort();
        }
        if (secondStatus) {
            Second->route(QStringLiteral("/"), secondStatus, QStringLiteral("OK"), secondBody);
            config.wanService2 = Second->hostPort();
        }
        TFormMestrel w(config);
        QCOMPARE(w.LabelStatusWANIp->text(), QStringLiteral("None"));
        QCOMPARE(fromText8(w.DiscoverWanIp()), address);
        QCOMPARE(w.LabelStatusWANIp->text(), status);
        if (firstStatus)
            QCOMPARE(rootRequests(*First), 1);
        if (secondStatus)
            QCOMPARE(rootRequests(*Second), secondAsked);
        // The program's own headers go out with the request.
        const HttpFixture &asked = firstStatus ? *First : *Second;
        if (firstStatus || secondStatus)
            QVERIFY(asked.requests().first().endsWith(QLatin1String(HttpClient::UserAgent)));
    }

    void statusShowsTheLatestOutcomeOnly()
    {
        freshServers();
        Workspace ws;
        MestrelConfig config = ws.config();
        config.wanService1 = First->hostPort();
        First->route(QStringLiteral("/"), 200, QStringLiteral("OK"), firstPage("203.0.113.7"));
        TFormMestrel w(config);
        QCOMPARE(w.DiscoverWanIp(), std::string("203.0.113.7"));
        QCOMPARE(w.LabelStatusWANIp->text(), QString::fromLatin1(WanAddress::ParsedText));
        First->route(QStringLiteral("/"), 500, QStringLiteral("Server Error"), firstPage("203.0.113.7"));
        QCOMPARE(w.DiscoverWanIp(), std::string("OFFLINE"));
        QCOMPARE(w.LabelStatusWANIp->text(), QString::fromLatin1(WanAddress::FailedText));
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
        Workspace ws;
        TFormMestrel w(ws.config());
        QCOMPARE(QByteArray::fromStdString(w.GetPageByHost(First->hostPort().toStdString())), expected);
        QCOMPARE(rootRequests(*First), 1);
    }

    void getPageByHostUnreachable()
    {
        Workspace ws;
        TFormMestrel w(ws.config());
        const QString nowhere = QStringLiteral("127.0.0.1:%1").arg(closedPort());
        QCOMPARE(w.GetPageByHost(nowhere.toStdString()), std::string("ERROR"));
        QCOMPARE(w.GetPageByHost("127.0.0.1:1/path"), std::string("ERROR"));
    }

    // A discovery that starts while another waits (a click during the activation's discovery,
    // say) shares the one under way: one request, one answer for both, and neither blocks the
    // other although the second runs inside the first one's wait.
    void secondDiscoveryJoinsTheOneUnderWay()
    {
        freshServers();
        First->route(QStringLiteral("/"), 200, QStringLiteral("OK"), firstPage("203.0.113.7"),
                     QJsonObject{{QStringLiteral("delay"), 0.5}});
        Workspace ws;
        MestrelConfig config = ws.config();
        config.wanService1 = First->hostPort();
        TFormMestrel w(config);
        std::string inner;
        bool innerDone = false;
        QTimer::singleShot(100, &w, [&]() {
            inner = w.DiscoverWanIp();
            innerDone = true;
        });
        const std::string outer = w.DiscoverWanIp();
        QVERIFY(innerDone);
        QCOMPARE(outer, std::string("203.0.113.7"));
        QCOMPARE(inner, outer);
        QCOMPARE(rootRequests(*First), 1);
        // The next discovery asks afresh.
        First->route(QStringLiteral("/"), 200, QStringLiteral("OK"), firstPage("198.51.100.1"));
        QCOMPARE(w.DiscoverWanIp(), std::string("198.51.100.1"));
        QCOMPARE(rootRequests(*First), 2);
    }
};

QTEST_MAIN(TestDiscovery)
#include "tst_discovery.moc"
