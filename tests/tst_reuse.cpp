// Transfers reuse what they can, against a loopback server that notes the connection of every
// request: a second receive pass goes out on the first pass's connections; each friend keeps his
// own limits on a shared connection; a slow friend holds up no other; a connection carries the
// requests of one host only; over HTTPS a second fetch needs no new handshake, or resumes the
// session when the server closed the connection.

#include "NetworkSupport.h"
#include "SecureServers.h"
#include "TestSupport.h"

#include "platform/HttpClient.h"
#include "platform/Network.h"
#include "presence/FriendsList.h"
#include "presence/SiteRefresh.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QSet>
#include <QTest>

#include <optional>

using namespace TestSupport;

namespace {

using Connections = HttpFixture::Connections;

// One GET on `network`, waited for.
HttpResult fetch(Network &network, const QString &url, const HttpLimits &limits = {})
{
    QObject owner;
    std::optional<HttpResult> got;
    network.get(&owner, url.toStdString(), limits, [&got](HttpResult result) { got = std::move(result); });
    if (!QTest::qWaitFor([&got]() { return got.has_value(); }, static_cast<int>(limits.totalTimeoutMs) + 10000))
        return {};
    return std::move(*got);
}

// The connections that carried the requests from the `from`th on.
QSet<int> connectionsOf(const QList<ServedRequest> &served, qsizetype from = 0)
{
    QSet<int> used;
    for (qsizetype i = from; i < served.size(); ++i)
        used.insert(served[i].connection);
    return used;
}

// The connection that carried the last request for `path`.
int connectionFor(const QList<ServedRequest> &served, const QString &path)
{
    for (qsizetype i = served.size() - 1; i >= 0; --i) {
        if (served[i].path == path)
            return served[i].connection;
    }
    return 0;
}

} // namespace

class TestReuse : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { HttpClient::globalInit(); }

    // Two receive passes over three friends on one server, with the program's own fetch. Where
    // the server keeps its connections, the second pass opens none; where it closes each one,
    // every fetch opens its own, and the rows are written all the same.
    void aSecondPassReusesTheConnections_data()
    {
        QTest::addColumn<bool>("keepAlive");
        QTest::addColumn<int>("newInSecondPass");
        QTest::newRow("server keeps connections") << true << 0;
        QTest::newRow("server closes each") << false << 3;
    }

    void aSecondPassReusesTheConnections()
    {
        QFETCH(bool, keepAlive);
        QFETCH(int, newInSecondPass);
        HttpFixture http(keepAlive ? Connections::KeepAlive : Connections::CloseEach);
        Network network;
        FriendsList list;
        for (int i = 0; i < 3; ++i) {
            http.putFile(QStringLiteral("f%1.txt").arg(i), QStringLiteral("Ip: 10.0.0.%1:11676 NickName: f%1::\r\n").arg(i).toLatin1());
            list.append(http.url(QStringLiteral("/f%1.txt").arg(i)).toStdString(), "?", "?");
        }
        SiteRefresh pass(list, network);
        auto runPass = [&]() {
            bool done = false;
            QVERIFY(pass.start(30000, [&done]() { done = true; }));
            QVERIFY(QTest::qWaitFor([&done]() { return done; }, 20000));
            for (int i = 0; i < 3; ++i)
                QCOMPARE(QString::fromStdString(list.at(i).nickname), QStringLiteral("f%1").arg(i));
        };
        runPass();
        const QList<ServedRequest> first = http.served();
        QCOMPARE(first.size(), 3);
        for (int i = 0; i < 3; ++i)
            list.applyAdded(list.at(i).id, servedPage("Ip: ? NickName: ?::"));
        runPass();
        const QList<ServedRequest> both = http.served();
        QCOMPARE(both.size(), 6);
        const QSet<int> second = connectionsOf(both, 3);
        QCOMPARE(int((second - connectionsOf(first)).size()), newInSecondPass);
    }

    // Each fetch keeps its own limits though it goes out on a connection that another fetch, with
    // other limits, opened and left: the request is served on the warm connection, and only the
    // fetch's own limit decides.
    void eachFriendKeepsHisLimitsOnASharedConnection_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<long>("totalMs");
        QTest::addColumn<int>("maxBytes");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("reason");
        QTest::newRow("reply within its size") << "/big" << 5000L << 1000 << int(TransferFailure::None) << "";
        QTest::newRow("reply over its size") << "/big" << 5000L << 100 << int(TransferFailure::TooLarge)
                                             << "reply larger than 100 bytes";
        QTest::newRow("slow reply within its time") << "/slow" << 5000L << 1000 << int(TransferFailure::None) << "";
        QTest::newRow("slow reply over its time") << "/slow" << 300L << 1000 << int(TransferFailure::NoAnswer)
                                                  << "no answer within 0.3 s";
    }

    void eachFriendKeepsHisLimitsOnASharedConnection()
    {
        QFETCH(QString, path);
        QFETCH(long, totalMs);
        QFETCH(int, maxBytes);
        QFETCH(int, failure);
        QFETCH(QString, reason);
        HttpFixture http(Connections::KeepAlive);
        http.route(QStringLiteral("/warm"), 200, QStringLiteral("OK"), "warm");
        http.route(QStringLiteral("/big"), 200, QStringLiteral("OK"), QByteArray(200, 'x'));
        http.route(QStringLiteral("/slow"), 200, QStringLiteral("OK"), "slow", {{"delay", 0.8}});
        Network network;
        QVERIFY(fetch(network, http.url(QStringLiteral("/warm"))).ok);

        HttpLimits limits;
        limits.connectTimeoutMs = std::min(1000L, totalMs);
        limits.totalTimeoutMs = totalMs;
        limits.maxBodyBytes = size_t(maxBytes);
        const HttpResult result = fetch(network, http.url(path), limits);
        QCOMPARE(int(result.failure), failure);
        QCOMPARE(result.ok, failure == int(TransferFailure::None));
        QCOMPARE(QString::fromStdString(result.reason), reason);
        const QList<ServedRequest> served = http.served();
        QCOMPARE(served.size(), 2);
        QCOMPARE(connectionFor(served, path), connectionFor(served, QStringLiteral("/warm")));
    }

    // Two friends on one host, fetched at once with different time limits: the short one gives up
    // at its limit, the other waits for the reply.
    void twoFriendsAtOnceKeepTheirOwnTimeLimits()
    {
        HttpFixture http(Connections::KeepAlive);
        http.route(QStringLiteral("/warm"), 200, QStringLiteral("OK"), "warm");
        http.route(QStringLiteral("/slow"), 200, QStringLiteral("OK"), "slow", {{"delay", 1.0}});
        Network network;
        QVERIFY(fetch(network, http.url(QStringLiteral("/warm"))).ok);
        QObject owner;
        HttpLimits hasty;
        hasty.connectTimeoutMs = 300;
        hasty.totalTimeoutMs = 300;
        std::optional<HttpResult> quick, patient;
        QElapsedTimer clock;
        clock.start();
        qint64 quickAfter = 0;
        network.get(&owner, http.url(QStringLiteral("/slow")).toStdString(), hasty, [&](HttpResult r) {
            quick = std::move(r);
            quickAfter = clock.elapsed();
        });
        network.get(&owner, http.url(QStringLiteral("/slow")).toStdString(), {}, [&](HttpResult r) { patient = std::move(r); });
        QVERIFY(QTest::qWaitFor([&]() { return quick && patient; }, 15000));
        QCOMPARE(int(quick->failure), int(TransferFailure::NoAnswer));
        QCOMPARE(quick->reason, std::string("no answer within 0.3 s"));
        QVERIFY2(quickAfter < 900, qPrintable(QString::number(quickAfter))); // not held to the other's reply
        QVERIFY2(patient->ok, patient->reason.c_str());
        QCOMPARE(QByteArray::fromStdString(patient->body), QByteArray("slow"));
    }

    // A friend whose server accepts and never answers holds up none of the friends on the same
    // server: they come on other connections while his still waits.
    void aSlowFriendHoldsUpNoOther()
    {
        HttpFixture http(Connections::KeepAlive);
        http.route(QStringLiteral("/silent"), 200, QStringLiteral("OK"), "", {{"hang", true}});
        for (int i = 0; i < 6; ++i)
            http.putFile(QStringLiteral("f%1.txt").arg(i), "Ip: 10.0.0.1:11676 NickName: x::\r\n");
        Network network;
        QObject owner;
        bool silentAnswered = false;
        network.get(&owner, http.url(QStringLiteral("/silent")).toStdString(), {}, [&](HttpResult) { silentAnswered = true; });
        QVERIFY(QTest::qWaitFor([&]() { return connectionFor(http.served(), QStringLiteral("/silent")) > 0; }, 10000));
        int answered = 0;
        for (int i = 0; i < 6; ++i) {
            network.get(&owner, http.url(QStringLiteral("/f%1.txt").arg(i)).toStdString(), {}, [&](HttpResult r) {
                answered += r.ok ? 1 : 0;
            });
        }
        QVERIFY(QTest::qWaitFor([&]() { return answered == 6; }, 8000));
        QVERIFY(!silentAnswered);
        QCOMPARE(network.pending(), 1);
        const QList<ServedRequest> served = http.served();
        const int silent = connectionFor(served, QStringLiteral("/silent"));
        for (const ServedRequest &r : served) {
            if (r.path != QLatin1String("/silent"))
                QVERIFY(r.connection != silent);
        }
    }

    // A connection opened for one host never carries a request for another, even one that
    // reaches the same server: 127.0.0.1 and localhost each get their own.
    void aConnectionCarriesOneHostOnly()
    {
        HttpFixture http(Connections::KeepAlive);
        http.putFile(QStringLiteral("a.txt"), "a");
        Network network;
        const QString byAddress = http.url(QStringLiteral("/a.txt"));
        const QString byName = QStringLiteral("http://localhost:%1/a.txt").arg(http.port());
        for (const QString &url : {byAddress, byName, byAddress, byName})
            QVERIFY(fetch(network, url).ok);
        const QList<ServedRequest> served = http.served();
        QCOMPARE(served.size(), 4);
        QHash<int, QString> hostOf;
        for (const ServedRequest &r : served) {
            QVERIFY2(hostOf.value(r.connection, r.host) == r.host, qPrintable(r.host));
            hostOf.insert(r.connection, r.host);
        }
        QCOMPARE(hostOf.size(), 2); // one kept connection for each host, reused
        QCOMPARE(served[0].connection, served[2].connection);
        QCOMPARE(served[1].connection, served[3].connection);
    }

    // Over HTTPS: where the server keeps the connection, the second fetch goes out on it (one
    // handshake for both); where it closes it, the second fetch's new handshake resumes the
    // first one's TLS session.
    void httpsReusesTheConnectionOrTheSession_data()
    {
        QTest::addColumn<bool>("keepAlive");
        QTest::addColumn<int>("connections");
        QTest::addColumn<bool>("secondResumed");
        QTest::newRow("server keeps connections") << true << 1 << false;
        QTest::newRow("server closes each") << false << 2 << true;
    }

    void httpsReusesTheConnectionOrTheSession()
    {
        QFETCH(bool, keepAlive);
        QFETCH(int, connections);
        QFETCH(bool, secondResumed);
        TestCertificates certificates;
        const TestCertificates::Pair pair = certificates.issued(QStringLiteral("IP:127.0.0.1"));
        if (!QFile::exists(pair.certificate))
            QSKIP("openssl cannot make a test certificate here");
        HttpFixture https(keepAlive ? Connections::KeepAlive : Connections::CloseEach, pair.certificate, pair.key);
        https.putFile(QStringLiteral("f.txt"), "Ip: 1.2.3.4:5 NickName: tls::");
        HttpClient::setTrustedCertificates(certificates.authority().toStdString());
        Network network;
        const HttpResult first = fetch(network, https.url(QStringLiteral("/f.txt")));
        const HttpResult second = fetch(network, https.url(QStringLiteral("/f.txt")));
        HttpClient::setTrustedCertificates({});
        QVERIFY2(first.ok, first.reason.c_str());
        QVERIFY2(second.ok, second.reason.c_str());
        const QList<ServedRequest> served = https.served();
        QCOMPARE(served.size(), 2);
        QCOMPARE(int(connectionsOf(served).size()), connections);
        QVERIFY(!served[0].resumed);
        QCOMPARE(served[1].resumed, secondResumed);
    }

    // A handle kept from one fetch to the next keeps its options only while the certificates it
    // was set up to trust are still the ones trusted: once they change, the next fetch to the
    // same server (same limits, its connection still open) checks the server against the new
    // ones, and against the old ones again once they are back.
    void aChangedTrustReachesTheNextFetch()
    {
        TestCertificates issuer, stranger;
        const TestCertificates::Pair pair = issuer.issued(QStringLiteral("IP:127.0.0.1"));
        stranger.issued(QStringLiteral("IP:127.0.0.1")); // makes its authority
        if (!QFile::exists(pair.certificate) || !QFile::exists(stranger.authority()))
            QSKIP("openssl cannot make a test certificate here");
        HttpFixture https(Connections::KeepAlive, pair.certificate, pair.key);
        https.putFile(QStringLiteral("f.txt"), "Ip: 1.2.3.4:5 NickName: tls::");
        Network network;
        const QString url = https.url(QStringLiteral("/f.txt"));
        HttpClient::setTrustedCertificates(issuer.authority().toStdString());
        const HttpResult trusted = fetch(network, url);
        HttpClient::setTrustedCertificates(stranger.authority().toStdString());
        const HttpResult refused = fetch(network, url);
        HttpClient::setTrustedCertificates(issuer.authority().toStdString());
        const HttpResult again = fetch(network, url);
        HttpClient::setTrustedCertificates({});
        QVERIFY2(trusted.ok, trusted.reason.c_str());
        QVERIFY(!refused.ok);
        QCOMPARE(int(refused.failure), int(TransferFailure::Tls));
        QVERIFY2(again.ok, again.reason.c_str());
    }
};

QTEST_GUILESS_MAIN(TestReuse)
#include "tst_reuse.moc"
