// The read-back of the user's own presence file, against the loopback HTTP server, with the
// program's own fetch: each way a friend's read can go, and what the line says for it.

#include "TestSupport.h"

#include "platform/HttpClient.h"
#include "platform/Network.h"
#include "presence/ReadBack.h"

#include <QJsonObject>
#include <QLocale>
#include <QTest>

#include <optional>

using namespace TestSupport;
using Verdict = ReadBack::Verdict;

// Lets a QVariant carry a Verdict, which the data column of that type and its QFETCH depend on. It
// has to stand at global scope, outside the unnamed namespace, and ahead of the first
// addColumn<Verdict>.
Q_DECLARE_METATYPE(ReadBack::Verdict)

namespace {

// The records carry no line end; file() adds one for the served copy, and most callers add one to
// the uploaded copy.
const std::string Online = "Ip: 203.0.113.7:11676 NickName: Bob::";
const std::string Offline = "Ip: OFFLINE:11676 NickName: Bob::";
// Differs from the other two in both address and nickname, so the line shown proves which record
// was read.
const std::string Elsewhere = "Ip: 198.51.100.4:11676 NickName: Carol::";

QByteArray file(const std::string &record)
{
    return QByteArray::fromStdString(record) + "\r\n";
}

// An HTTP date `seconds` from now.
QString httpDate(qint64 seconds)
{
    // The C locale keeps day and month names English on every machine, as HTTP requires. The
    // quoted GMT is literal text, true because the time is taken in UTC. Negative seconds give a
    // past date.
    return QLocale::c().toString(QDateTime::currentDateTimeUtc().addSecs(seconds), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
}

} // namespace

class TestReadBack : public QObject
{
    Q_OBJECT

    std::optional<ReadBack::Outcome> checked(ReadBack &readBack, const QString &url, const std::string &record)
    {
        std::optional<ReadBack::Outcome> got;
        readBack.check(url.toStdString(), record, HttpLimits{}, [&](const ReadBack::Outcome &outcome) { got = outcome; });
        // The wait keeps the event loop turning and ends as soon as the callback has filled `got`.
        // After 20 s without a report the empty optional tells silence apart from every verdict.
        if (!QTest::qWaitFor([&]() { return got.has_value(); }, 20000))
            return std::nullopt;
        return got;
    }

private slots:
    void initTestCase() { HttpClient::globalInit(); }

    // One upload read back: what the web server answers, and the line for it.
    void oneRead_data()
    {
        QTest::addColumn<QByteArray>("served"); // "" for nothing at that address
        QTest::addColumn<QJsonObject>("route"); // a scripted reply instead of the file
        QTest::addColumn<QString>("record");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<QString>("line"); // %1: the address, %2: the server's own address
        const QString online = QString::fromStdString(Online);
        QTest::newRow("agrees") << file(Online) << QJsonObject() << online << Verdict::Agrees
                                << "friends can read your record at %1";
        QTest::newRow("offline record agrees") << file(Offline) << QJsonObject() << QString::fromStdString(Offline)
                                               << Verdict::Agrees << "friends can read your record at %1";
        QTest::newRow("record inside a page the host wraps it in")
            << QByteArray("<html><body>" + file(Online) + "<script>ads()</script></body></html>") << QJsonObject() << online
            << Verdict::Agrees << "friends can read your record at %1";
        QTest::newRow("folder not served") << QByteArray() << QJsonObject() << online << Verdict::NotFound
                                           << "404 Not Found at %1: the web server does not serve the folder you upload to";
        QTest::newRow("redirect to https")
            << QByteArray()
            << QJsonObject{{"status", 301}, {"reason", "Moved Permanently"},
                           {"headers", QJsonObject{{"Location", "https://www.example.net/rozezizud/ZoziRuva.txt"}}}}
            << online << Verdict::Redirect
            << "the address answers with a redirect to https://www.example.net/rozezizud/ZoziRuva.txt; use that address";
        QTest::newRow("redirect within the server")
            << QByteArray() << QJsonObject{{"status", 302}, {"reason", "Found"}, {"headers", QJsonObject{{"Location", "/moved/Z.txt"}}}}
            << online << Verdict::Redirect << "the address answers with a redirect to %2/moved/Z.txt; use that address";
        QTest::newRow("redirect naming no address")
            << QByteArray() << QJsonObject{{"status", 302}, {"reason", "Found"}} << online << Verdict::Redirect
            << "the address answers with a redirect (302 Found) that names no address; friends' programs do not follow redirects";
        QTest::newRow("forbidden") << QByteArray() << QJsonObject{{"status", 403}, {"reason", "Forbidden"}} << online
                                   << Verdict::Failed << "friends cannot read your record at %1: 403 Forbidden";
        const QString notServed = QStringLiteral("the address does not serve the file just uploaded: ");
        const QString checkPath = QStringLiteral("; check Path and File Name against \"My address for friends\"");
        const QString cached = QStringLiteral("the record read back is older: a cache between you and your friends may delay them");
        const QString carol = notServed + "friends see Carol at 198.51.100.4:11676" + checkPath;
        const QString elsewhere = QString::fromStdString(Elsewhere);
        const auto served = [](const std::string &body, const QJsonObject &headers) {
            return QJsonObject{{"headers", headers}, {"body", QString::fromStdString(body)}};
        };
        // Another file than the one uploaded: Path and File Name do not match the address.
        QTest::newRow("file changed long before the upload")
            << QByteArray() << served(Elsewhere, {{"Last-Modified", httpDate(-3600)}}) << online << Verdict::NotServed << carol;
        QTest::newRow("server clock two hours behind, file just changed")
            << QByteArray() << served(Elsewhere, {{"Last-Modified", httpDate(-7200 - 5)}, {"Date", httpDate(-7200)}})
            << online << Verdict::NotServed << carol;
        QTest::newRow("another record, no date") << QByteArray() << served(Elsewhere, {}) << online << Verdict::NotServed << carol;
        QTest::newRow("no record at all") << QByteArray("<html><title>Welcome</title></html>") << QJsonObject() << online
                                          << Verdict::NotServed << notServed + "friends see empty columns" + checkPath;
        QTest::newRow("control characters shown plainly")
            << QByteArray() << QJsonObject{{"body", "Ip: 1.2.3.4:5\x1b[2J NickName: <b>x</b>\x07::"}} << online
            << Verdict::NotServed << notServed + "friends see <b>x</b>? at 1.2.3.4:5?[2J" + checkPath;
        QTest::newRow("an old file that holds the same record")
            << QByteArray() << served(Online, {{"Last-Modified", httpDate(-3600)}}) << online << Verdict::NotServed
            << notServed + "it serves an older file with the same record" + checkPath;
        // The reply says a cache served it.
        QTest::newRow("a cache's copy, Age") << QByteArray() << served(Elsewhere, {{"Age", "35"}}) << online
                                             << Verdict::Cached << cached + " (the reply says \"Age: 35\")";
        QTest::newRow("a cache's copy, Via") << QByteArray() << served(Elsewhere, {{"Via", "1.1 varnish"}}) << online
                                             << Verdict::Cached << cached + " (the reply says \"Via: 1.1 varnish\")";
        QTest::newRow("a cache's copy, X-Cache hit")
            << QByteArray() << served(Elsewhere, {{"Last-Modified", httpDate(-3600)}, {"X-Cache", "TCP_HIT from proxy"}})
            << online << Verdict::Cached << cached + " (the reply says \"X-Cache: TCP_HIT from proxy\")";
        QTest::newRow("a cache's miss came from the server")
            << QByteArray() << served(Elsewhere, {{"X-Cache", "MISS from proxy"}}) << online << Verdict::NotServed << carol;
        QTest::newRow("a cache's old copy of the same record")
            << QByteArray() << served(Online, {{"Last-Modified", httpDate(-3600)}, {"Age", "3500"}}) << online
            << Verdict::Agrees << "friends can read your record at %1";
    }

    void oneRead()
    {
        QFETCH(QByteArray, served);
        QFETCH(QJsonObject, route);
        QFETCH(QString, record);
        QFETCH(Verdict, verdict);
        QFETCH(QString, line);

        HttpFixture web;
        const QString path = QStringLiteral("/rozezizud/ZoziRuva.txt");
        if (!served.isEmpty())
            web.putFile(path.mid(1), served);
        if (!route.isEmpty()) {
            // The body is taken out of `route` first, so the object handed on as the extra
            // settings no longer holds it. A row without status or reason is answered 200 OK.
            const QByteArray body = route.take(QStringLiteral("body")).toString().toLatin1();
            web.route(path, route.value(QStringLiteral("status")).toInt(200),
                      route.value(QStringLiteral("reason")).toString(QStringLiteral("OK")), body, route);
        }
        Network network;
        ReadBack readBack(network);
        const QString url = web.url(path);
        const auto outcome = checked(readBack, url, record.toStdString() + "\r\n");
        QVERIFY(outcome);
        // replace() is used rather than arg(), which fills the lowest-numbered placeholder left:
        // in the row that has only %2, the first arg() would put the file's address where the
        // server's belongs.
        QCOMPARE(QString::fromStdString(outcome->text),
                 QString(line).replace(QLatin1String("%1"), url).replace(QLatin1String("%2"), web.url(QString())));
        QCOMPARE(outcome->verdict, verdict);
        // The outcome handed to the callback is also kept in the object, and by then the check
        // counts as finished.
        QCOMPARE(readBack.outcome().text, outcome->text);
        QVERIFY(!readBack.running());
        // Read as a friend's program reads: the same client, with its User-Agent.
        QCOMPARE(web.requests(), QStringList{QStringLiteral("GET %1 %2").arg(path, QLatin1String(HttpClient::UserAgent))});
    }

    // A cache stand-in that keeps serving what the first upload sent: the second upload's
    // read-back says it is older, until the cache lets the new record through.
    void cacheServesAnEarlierUpload()
    {
        HttpFixture web;
        const QString path = QStringLiteral("/cached/ZoziRuva.txt");
        web.route(path, 200, QStringLiteral("OK"), file(Online));
        Network network;
        ReadBack readBack(network);
        const QString url = web.url(path);
        QCOMPARE(checked(readBack, url, Online + "\r\n")->verdict, Verdict::Agrees);
        const auto stale = checked(readBack, url, Offline + "\r\n");
        QCOMPARE(stale->verdict, Verdict::Cached);
        QCOMPARE(QString::fromStdString(stale->text),
                 QStringLiteral("the record read back is older: a cache between you and your friends may delay them "
                                "(it is the record you uploaded before this one)"));
        web.route(path, 200, QStringLiteral("OK"), file(Offline));
        QCOMPARE(checked(readBack, url, Offline + "\r\n")->verdict, Verdict::Agrees);
    }

    // What a run's uploads make of a reply: the one uploaded before the last counts as a cache's
    // copy, unless the file is older than this run's upload of it; any other is another file.
    void againstTheRunsUploads_data()
    {
        // As the run holds them (uploads()): the last one uploaded last, each "record@seconds
        // since its first upload".
        QTest::addColumn<QStringList>("uploads");
        QTest::addColumn<QString>("served");
        QTest::addColumn<qint64>("changed");      // Last-Modified, seconds ago; 0: none
        QTest::addColumn<Verdict>("verdict");
        const QString online = QString::fromStdString(Online), offline = QString::fromStdString(Offline);
        const QString elsewhere = QString::fromStdString(Elsewhere);
        QTest::newRow("online, then offline: the online record, no date")
            << QStringList{online + "@60", offline + "@0"} << online << qint64(0) << Verdict::Cached;
        QTest::newRow("online, then offline: the online record as uploaded")
            << QStringList{online + "@60", offline + "@0"} << online << qint64(60) << Verdict::Cached;
        QTest::newRow("online, then offline: the online record, from a file older than the run")
            << QStringList{online + "@60", offline + "@0"} << online << qint64(3600) << Verdict::NotServed;
        QTest::newRow("two uploads back is no cache's copy")
            << QStringList{online + "@120", elsewhere + "@60", offline + "@0"} << online << qint64(0) << Verdict::NotServed;
        QTest::newRow("the same record again, a file from its last upload")
            << QStringList{offline + "@1200", online + "@3000"} << online << qint64(5) << Verdict::Agrees;
        QTest::newRow("the same record again, a file from an earlier upload of it")
            << QStringList{offline + "@1200", online + "@3000"} << online << qint64(2000) << Verdict::Agrees;
        QTest::newRow("the same record again, a file older than its first upload")
            << QStringList{offline + "@1200", online + "@3000"} << online << qint64(4000) << Verdict::NotServed;
        QTest::newRow("first upload, a file changed within the clock's slack")
            << QStringList{online + "@0"} << online << qint64(ReadBack::ClockSlackSeconds - 5) << Verdict::Agrees;
    }

    void againstTheRunsUploads()
    {
        QFETCH(QStringList, uploads);
        QFETCH(QString, served);
        QFETCH(qint64, changed);
        QFETCH(Verdict, verdict);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        std::vector<ReadBack::Upload> run;
        for (const QString &upload : uploads)
            run.push_back({file(upload.section(QLatin1Char('@'), 0, 0).toStdString()).toStdString(),
                           now.addSecs(-upload.section(QLatin1Char('@'), 1).toLongLong())});
        HttpResult reply;
        reply.ok = true;
        reply.status = 200;
        reply.body = file(served.toStdString()).toStdString();
        if (changed)
            reply.lastModified = std::chrono::sys_seconds(std::chrono::seconds(now.addSecs(-changed).toSecsSinceEpoch()));
        QCOMPARE(ReadBack::judge("http://www.example.net/Z.txt", run, reply, now).verdict, verdict);
    }

    // The server cannot be reached: the reason is the client's own.
    void nobodyListens()
    {
        Network network;
        ReadBack readBack(network);
        const QString url = QStringLiteral("http://127.0.0.1:%1/ZoziRuva.txt").arg(closedPort());
        const auto outcome = checked(readBack, url, Online + "\r\n");
        QCOMPARE(outcome->verdict, Verdict::Failed);
        // The port is taken from the address that was checked, so the expected text names the very
        // port the client was refused on.
        QCOMPARE(QString::fromStdString(outcome->text),
                 QStringLiteral("friends cannot read your record at %1: connection refused by 127.0.0.1:%2")
                     .arg(url)
                     .arg(QUrl(url).port()));
    }

    // A record uploaded again goes last and keeps the date of its first upload; the oldest
    // records go once there are too many.
    void runsUploads()
    {
        Network network;
        ReadBack readBack(network);
        QVERIFY(!readBack.anyUpload());
        readBack.uploaded(Online);
        const QDateTime first = readBack.uploads().back().firstAt;
        readBack.uploaded(Offline);
        readBack.uploaded(Online);
        QCOMPARE(readBack.uploads().size(), size_t(2));
        QCOMPARE(readBack.uploads()[0].record, Offline);
        QCOMPARE(readBack.uploads()[1].record, Online);
        QCOMPARE(readBack.uploads()[1].firstAt, first);
        for (size_t i = 0; i < ReadBack::Remembered; ++i)
            readBack.uploaded("Ip: 192.0.2." + std::to_string(i) + ":11676 NickName: Bob::");
        QCOMPARE(readBack.uploads().size(), ReadBack::Remembered);
        QCOMPARE(readBack.uploads().front().record, std::string("Ip: 192.0.2.0:11676 NickName: Bob::"));
    }

    // A check given up (a new upload, the window going) never reports; a later one does.
    void droppedCheckNeverReports()
    {
        HttpFixture web;
        // The delay leaves time to drop the check while its answer is still on the way.
        web.route(QStringLiteral("/slow.txt"), 200, QStringLiteral("OK"), file(Online), QJsonObject{{"delay", 1.0}});
        web.putFile(QStringLiteral("fast.txt"), file(Offline));
        Network network;
        ReadBack readBack(network);
        int reports = 0;
        readBack.check(web.url(QStringLiteral("/slow.txt")).toStdString(), Online, HttpLimits{},
                       [&](const ReadBack::Outcome &) { ++reports; });
        // check() returns before any answer, so the object is still running here; drop() must end
        // that state at once, without waiting for the server.
        QVERIFY(readBack.running());
        readBack.drop();
        QVERIFY(!readBack.running());
        // The same object is used again, to show that a drop does not block later checks. The
        // record is passed without its line end and still agrees with the served file, which has
        // one.
        const auto outcome = checked(readBack, web.url(QStringLiteral("/fast.txt")), Offline);
        QCOMPARE(outcome->verdict, Verdict::Agrees);
        // Outlasts the slow route's delay, so an answer that could still get through would have
        // been counted by now; without the wait, zero reports would prove nothing.
        QTest::qWait(1500);
        QCOMPARE(reports, 0);
        QCOMPARE(readBack.outcome().verdict, Verdict::Agrees);
    }
};

QTEST_MAIN(TestReadBack)
#include "tst_readback.moc"
