// The HTTP client against the loopback fixture: what counts as a fetched page, what fails, the
// limits, the schemes, the request it sends, HTTPS with certificate checks, and a live event loop.

#include "NetworkSupport.h"
#include "TestSupport.h"

#include "platform/HttpClient.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <curl/curl.h>

#include <memory>

using namespace TestSupport;

namespace {

// Copies by length, so zero bytes inside a body are kept; the constructor from a plain C string
// would stop at the first.
QByteArray bytesOf(const std::string &text) { return QByteArray(text.data(), qsizetype(text.size())); }

// A short whole-request limit keeps the silent-server cases quick.
HttpLimits quick()
{
    // Only the two times are shortened; the size limit stays at its default, which the "too large"
    // row relies on. The 1500 ms show up in a reason as "1.5 s".
    HttpLimits limits;
    limits.connectTimeoutMs = 1000;
    limits.totalTimeoutMs = 1500;
    return limits;
}

// A self-signed certificate for `subjectAltName`, written as cert.pem and key.pem into `dir`.
bool makeCertificate(const QString &dir, const QString &commonName, const QString &altName)
{
    const QString openssl = hostProgram(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        return false;
    HostProcess p;
    p.setWorkingDirectory(dir);
    p.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                      QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                      QStringLiteral("key.pem"), QStringLiteral("-out"), QStringLiteral("cert.pem"),
                      QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                      QStringLiteral("/CN=") + commonName, QStringLiteral("-addext"),
                      QStringLiteral("subjectAltName=") + altName});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

class TestHttpClient : public QObject
{
    Q_OBJECT

    std::unique_ptr<HttpFixture> Http;

private slots:
    // The presence file put here is the one that successHasNoReason(), schemes() and the redirect
    // row of replies() point at.
    void initTestCase()
    {
        HttpClient::globalInit();
        Http = std::make_unique<HttpFixture>();
        Http->putFile(QStringLiteral("rozezizud/ZoziRuva.txt"),
                      "Ip: 10.0.0.5:11676 NickName: ann::\r\n");
    }

    // Gives up the fixture straight after the last test instead of when the test object is
    // destroyed.
    void cleanupTestCase() { Http.reset(); }

    // Pins the defaults, because other tests are built on them: the size rows of replies() use
    // 1024 * 1024 directly, and a reason in reasons() spells it out as 1048576 bytes. Changing a
    // default means changing those as well.
    void limitsAreTheProgramsOwn()
    {
        const HttpLimits limits;
        QCOMPARE(limits.connectTimeoutMs, 5000L);
        QCOMPARE(limits.totalTimeoutMs, 10000L);
        QCOMPARE(limits.maxBodyBytes, size_t(1024 * 1024));
    }

    // body is what the server sends, fetched what the client may hand on. They differ where the
    // reply counts as failed, since then no body is given, and in the size rows, where the fixture
    // makes up the body itself.
    void replies_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<QByteArray>("fetched");

        const QByteArray record = "Ip: 10.0.0.5:11676 NickName: ann::\r\n";
        QTest::newRow("presence file") << "/p/ok.txt" << 200 << "OK" << record << QJsonObject()
                                       << true << "200 OK" << record;
        // The length is given because the data starts with a zero byte. The 12 bytes include a
        // lone CR, a CR LF pair and values above 7F, which any text handling would alter. The
        // blank after \x1a also ends the hex escape, which would otherwise swallow the e of "end".
        const QByteArray binary("\0\x01\xff\xe9\r\n\r\x1a end", 12);
        QTest::newRow("body byte for byte") << "/p/bin" << 200 << "OK" << binary << QJsonObject()
                                            << true << "200 OK" << binary;
        QTest::newRow("empty body") << "/p/empty" << 200 << "OK" << QByteArray() << QJsonObject()
                                    << true << "200 OK" << QByteArray();
        // Success depends on the status alone; what the words of a page mean is for the caller to
        // decide.
        QTest::newRow("body ERROR is a body") << "/p/error" << 200 << "OK" << QByteArray("ERROR")
                                              << QJsonObject() << true << "200 OK" << QByteArray("ERROR");
        QTest::newRow("page without markers") << "/p/html" << 200 << "OK"
                                              << QByteArray("<html>Parked domain</html>")
                                              << QJsonObject() << true << "200 OK"
                                              << QByteArray("<html>Parked domain</html>");
        QTest::newRow("other 2xx") << "/p/203" << 203 << "Non-Authoritative Information"
                                   << QByteArray("x") << QJsonObject() << true
                                   << "203 Non-Authoritative Information" << QByteArray("x");
        // The target is the presence file, which the fixture really serves. A client that followed
        // the redirect would come back with 200 and a body, and the row would fail.
        QTest::newRow("302 not followed")
            << "/p/moved" << 302 << "Found" << QByteArray("moved")
            << QJsonObject{{"headers", QJsonObject{{"Location", "/rozezizud/ZoziRuva.txt"}}}}
            << false << "302 Found" << QByteArray();
        // The two blanks in the reason phrase must survive: the status text is passed on as it
        // came, without tidying.
        QTest::newRow("404, reason kept as sent") << "/p/missing" << 404 << "Nicht  Gefunden"
                                                  << QByteArray("no") << QJsonObject() << false
                                                  << "404 Nicht  Gefunden" << QByteArray();
        QTest::newRow("500") << "/p/broken" << 500 << "Internal Server Error" << QByteArray("oops")
                             << QJsonObject() << false << "500 Internal Server Error" << QByteArray();
        // The limit is inclusive: 1048576 bytes are still delivered whole, and one byte more, in
        // the next row, is refused.
        QTest::newRow("exactly the size limit")
            << "/p/limit" << 200 << "OK" << QByteArray() << QJsonObject{{"size", 1024 * 1024}}
            << true << "200 OK" << QByteArray(1024 * 1024, 'x');
        // The status line arrives before the size is known to be too much, so the status text
        // still says 200 OK although the fetch fails.
        QTest::newRow("over the size limit")
            << "/p/huge" << 200 << "OK" << QByteArray() << QJsonObject{{"size", 1024 * 1024 + 1}}
            << false << "200 OK" << QByteArray();
        // With no length announced, the client cannot refuse on the headers and has to count the
        // bytes as they come in. The body is three times the limit, so the transfer is cut off in
        // the middle.
        QTest::newRow("over the size limit, no length given")
            << "/p/huge-stream" << 200 << "OK" << QByteArray()
            << QJsonObject{{"size", 3 * 1024 * 1024}, {"nolength", true}} << false << "200 OK"
            << QByteArray();
    }

    void replies()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, reason);
        QFETCH(QByteArray, body);
        QFETCH(QJsonObject, extra);
        QFETCH(bool, ok);
        QFETCH(QString, statusText);
        QFETCH(QByteArray, fetched);
        Http->route(path, status, reason, body, extra);
        const HttpResult result = getAndWait(Http->url(path).toStdString());
        QCOMPARE(result.ok, ok);
        // The status is kept for failed fetches too, so a caller can tell a 404 from a 500.
        QCOMPARE(result.status, long(status));
        QCOMPARE(QString::fromStdString(result.statusText), statusText);
        QCOMPARE(bytesOf(result.body), fetched);
        if (!ok)
            QVERIFY(!result.error.empty());
    }

    // Each failure says why in words a user understands: the status line, a redirect, the
    // limits, a refused connection, an address of another kind, TLS.
    void reasons_data()
    {
        QTest::addColumn<QString>("url"); // PORT: the fixture's, CLOSED: a port nothing listens on
        QTest::addColumn<QJsonObject>("route");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("reason"); // a trailing "*" matches any rest

        // Puts the status and reason phrase into the same object as the fixture's options, so that
        // one column describes the whole route. reasons() takes the two out again and passes the
        // object on as the extras.
        const auto reply = [](int status, const char *reason, const QJsonObject &more = {}) {
            QJsonObject route = more;
            route["status"] = status;
            route["reason"] = QString::fromLatin1(reason);
            return route;
        };
        QTest::newRow("404") << "http://127.0.0.1:PORT/r/404" << reply(404, "Not Found")
                             << int(TransferFailure::HttpStatus) << "404 Not Found";
        QTest::newRow("500") << "http://127.0.0.1:PORT/r/500" << reply(500, "Internal Server Error")
                             << int(TransferFailure::HttpStatus) << "500 Internal Server Error";
        QTest::newRow("redirect")
            << "http://127.0.0.1:PORT/r/302"
            << reply(302, "Found", {{"headers", QJsonObject{{"Location", "/elsewhere"}}}})
            << int(TransferFailure::Redirect) << "302 Found: a redirect, not followed";
        // The number in the reason is the limit, 1048576, not the 1048577 bytes the server has to
        // offer.
        QTest::newRow("too large") << "http://127.0.0.1:PORT/r/huge" << reply(200, "OK", {{"size", 1024 * 1024 + 1}})
                                   << int(TransferFailure::TooLarge) << "reply larger than 1048576 bytes";
        QTest::newRow("no answer") << "http://127.0.0.1:PORT/r/silent" << reply(200, "OK", {{"hang", true}})
                                   << int(TransferFailure::NoAnswer) << "no answer within 1.5 s";
        // An empty route object tells reasons() to register nothing, as no server is asked.
        QTest::newRow("refused") << "http://127.0.0.1:CLOSED/r/x" << QJsonObject()
                                 << int(TransferFailure::Refused) << "connection refused by 127.0.0.1:CLOSED";
        // PORT does have a listener, so the failure must come from the scheme and not from the
        // connection; hence Setup and not Refused.
        QTest::newRow("another kind of address") << "ftp://127.0.0.1:PORT/r/x" << QJsonObject()
                                                 << int(TransferFailure::Setup)
                                                 << "not an http:// or https:// address";
        // The server answers the TLS greeting in plain HTTP. The text after the prefix comes from
        // the TLS side and varies with the library, so only the beginning is compared.
        QTest::newRow("https to a plain server") << "https://127.0.0.1:PORT/r/plain" << reply(200, "OK")
                                                 << int(TransferFailure::Tls) << "TLS failure: *";
    }

    void reasons()
    {
        QFETCH(QString, url);
        QFETCH(QJsonObject, route);
        QFETCH(int, failure);
        QFETCH(QString, reason);
        const QString closed = QString::number(closedPort());
        // The names have to be replaced before the URL is taken apart below: QUrl accepts only a
        // number as the port, and with "PORT" still in place it would yield no path to route.
        url.replace(QLatin1String("CLOSED"), closed).replace(QLatin1String("PORT"), QString::number(Http->port()));
        reason.replace(QLatin1String("CLOSED"), closed);
        if (!route.isEmpty())
            Http->route(QUrl(url).path(), route["status"].toInt(), route["reason"].toString(), "x", route);
        const HttpResult result = getAndWait(url.toStdString(), quick());
        QVERIFY(!result.ok);
        QVERIFY(result.body.empty());
        QCOMPARE(int(result.failure), failure);
        const QString got = QString::fromStdString(result.reason);
        // For "TLS failure: *" the star is dropped and the 13 characters before it must match. The
        // result must also be longer than the 14 of the pattern, so a bare prefix with no detail
        // after it fails.
        if (reason.endsWith(QLatin1Char('*')))
            QVERIFY2(got.startsWith(reason.chopped(1)) && got.size() > reason.size(), qPrintable(got));
        else
            QCOMPARE(got, reason);
    }

    // The counterpart of reasons(): a fetched page leaves the failure at None and the reason
    // empty, so callers may test either.
    void successHasNoReason()
    {
        const HttpResult result = getAndWait(Http->url(QStringLiteral("/rozezizud/ZoziRuva.txt")).toStdString());
        QVERIFY(result.ok);
        QCOMPARE(int(result.failure), int(TransferFailure::None));
        QVERIFY(result.reason.empty());
    }

    // Last-Modified read as an HTTP date in each of its three forms, in UTC; missing or not a
    // date gives none. Every reply carries the server's Date.
    void lastModified_data()
    {
        QTest::addColumn<QJsonObject>("headers");
        QTest::addColumn<qint64>("expected"); // seconds since 1970, -1 for none
        // All three date forms below name this same second, so one number serves for them all.
        const qint64 sunday = 784111777; // 1994-11-06 08:49:37 UTC
        QTest::newRow("IMF date") << QJsonObject{{"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}} << sunday;
        // Here the year has two digits, and 94 must be read as 1994.
        QTest::newRow("RFC 850 date") << QJsonObject{{"Last-Modified", "Sunday, 06-Nov-94 08:49:37 GMT"}} << sunday;
        // This form names no zone; it has to be taken as UTC and not as the machine's local time.
        QTest::newRow("asctime date") << QJsonObject{{"Last-Modified", "Sun Nov  6 08:49:37 1994"}} << sunday;
        // Header names are the same in any case, so the lookup must not depend on capitals.
        QTest::newRow("name in small letters") << QJsonObject{{"last-modified", "Sun, 06 Nov 1994 08:49:37 GMT"}}
                                               << sunday;
        QTest::newRow("not a date") << QJsonObject{{"Last-Modified", "a while ago"}} << qint64(-1);
        QTest::newRow("missing") << QJsonObject() << qint64(-1);
    }

    void lastModified()
    {
        QFETCH(QJsonObject, headers);
        QFETCH(qint64, expected);
        // Every row registers the same path again, so the latest route has to replace the one
        // before.
        Http->route(QStringLiteral("/p/dated"), 200, QStringLiteral("OK"), "x", {{"headers", headers}});
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const HttpResult result = getAndWait(Http->url(QStringLiteral("/p/dated")).toStdString());
        QVERIFY(result.ok);
        // A missing value becomes -1, which is also how the table writes "none".
        QCOMPARE(result.lastModified ? qint64(result.lastModified->time_since_epoch().count()) : -1, expected);
        QVERIFY(result.date);
        const qint64 date = result.date->time_since_epoch().count();
        // Date holds whole seconds and is set by another process, so one second is allowed on
        // either side of the fetch. On failure the message gives the distance from the start in
        // seconds.
        QVERIFY2(date >= before - 1 && date <= QDateTime::currentSecsSinceEpoch() + 1,
                 qPrintable(QString::number(date - before)));
    }

    // The form servers send today is read directly; what it gives is what libcurl's reader gives,
    // for every day of four centuries' worth of dates (leap days, the turn of each century, the
    // ends of months) at changing times, and a malformed one, or one libcurl reads its own way, is
    // read by libcurl or refused as it would be.
    void dateAsLibcurlReadsIt()
    {
        static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        int checked = 0;
        // From 1970 to 2399, every 13th day and 7 hours 11 min 7 s later each time.
        for (qint64 t = 0; t < 13569465600LL; t += 13 * 86400 + 7 * 3600 + 11 * 60 + 7) {
            const QDateTime when = QDateTime::fromSecsSinceEpoch(t, Qt::UTC);
            const QDate d = when.date();
            const QTime h = when.time();
            const std::string text = QStringLiteral("%1, %2 %3 %4 %5:%6:%7 GMT")
                                         .arg(QLatin1String(days[d.dayOfWeek() % 7]))
                                         .arg(d.day(), 2, 10, QLatin1Char('0'))
                                         .arg(QLatin1String(months[d.month() - 1]))
                                         .arg(d.year())
                                         .arg(h.hour(), 2, 10, QLatin1Char('0'))
                                         .arg(h.minute(), 2, 10, QLatin1Char('0'))
                                         .arg(h.second(), 2, 10, QLatin1Char('0'))
                                         .toStdString();
            const auto read = HttpClient::parseDate(text);
            QVERIFY2(read, text.c_str());
            QCOMPARE(qint64(read->time_since_epoch().count()), t);
            QCOMPARE(qint64(read->time_since_epoch().count()), qint64(curl_getdate(text.c_str(), nullptr)));
            ++checked;
        }
        QVERIFY(checked > 10000);
        const char *const others[] = {
            "  Sun, 06 Nov 1994 08:49:37 GMT  ", // blanks around
            "Sun, 29 Feb 2000 08:49:37 GMT",    // a leap day
            "Sun, 29 Feb 1900 08:49:37 GMT",    // not one
            "Sun, 31 Apr 1994 08:49:37 GMT",    // no such day
            "Sun, 06 Nov 1994 24:00:00 GMT",    // no such hour
            "Sun, 06 Nov 1994 08:60:37 GMT",    // no such minute
            "Sun, 06 Nov 1994 08:49:60 GMT",    // a leap second
            "Sun, 06 Nov 1994 08:49:61 GMT",    // no such second
            "Sun, 06 Nov 1994 08:49:37 UTC",    // another zone's name
            "Sun, 06 Nov 1994 08:49:37 +0100",  // an offset
            "sun, 06 nov 1994 08:49:37 gmt",    // small letters
            "Xyz, 06 Nov 1994 08:49:37 GMT",    // no such day name
            "Sun,  6 Nov 1994 08:49:37 GMT",    // a blank for the zero
            "Sun, 06 Nov 94 08:49:37 GMT",      // two-digit year
            "Sun, 06 Nov 1994 08:49 GMT",       // no seconds
            "Sun, 06 Nov 0094 08:49:37 GMT",    // a year below 100, which libcurl reads as 1994
            "Sat, 06 Nov 1582 08:49:37 GMT",    // before the Gregorian calendar
            "Wed, 31 Dec 1969 23:59:59 GMT",    // the second libcurl's -1 would stand for
        };
        for (const char *text : others) {
            const auto read = HttpClient::parseDate(text);
            const time_t curl = curl_getdate(QByteArray(text).trimmed().constData(), nullptr);
            QCOMPARE(read ? qint64(read->time_since_epoch().count()) : qint64(-1), qint64(curl));
        }
    }

    // The header by which a reply says a cache served it, the first one of them.
    void fromCache_data()
    {
        QTest::addColumn<QJsonObject>("headers");
        QTest::addColumn<QString>("fromCache");
        QTest::newRow("none") << QJsonObject{{"Cache-Control", "max-age=60"}} << "";
        QTest::newRow("Age") << QJsonObject{{"Age", "35"}} << "Age: 35";
        QTest::newRow("Via") << QJsonObject{{"Via", "1.1 varnish"}} << "Via: 1.1 varnish";
        QTest::newRow("X-Cache hit") << QJsonObject{{"X-Cache", "Hit from cloudfront"}} << "X-Cache: Hit from cloudfront";
        QTest::newRow("X-Cache miss") << QJsonObject{{"X-Cache", "MISS from proxy"}} << "";
        QTest::newRow("small letters") << QJsonObject{{"age", "0"}} << "age: 0";
        QTest::newRow("two of them: the first") << QJsonObject{{"Age", "5"}, {"Via", "1.1 cache"}} << "Age: 5";
        QTest::newRow("control characters shown plainly") << QJsonObject{{"Via", "1.1 a\x01" "b"}} << "Via: 1.1 a?b";
    }

    void fromCache()
    {
        QFETCH(QJsonObject, headers);
        QFETCH(QString, fromCache);
        Http->route(QStringLiteral("/p/cached"), 200, QStringLiteral("OK"), "x", {{"headers", headers}});
        const HttpResult result = getAndWait(Http->url(QStringLiteral("/p/cached")).toStdString());
        QVERIFY(result.ok);
        QCOMPARE(QString::fromStdString(result.fromCache), fromCache);
    }

    // Which limit ends which silence, and the words for it: the connect limit until the
    // connection is made (the TLS handshake included), the total after it; each named as the
    // limit that applied.
    void limitThatEnds_data()
    {
        QTest::addColumn<QString>("server"); // "full": no connection taken; "mute": taken, no word;
                                             // "hang": a request that is never answered
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<int>("connectMs");
        QTest::addColumn<int>("totalMs");
        QTest::addColumn<QString>("reason"); // PORT: the server's
        QTest::newRow("no connection taken") << "full" << "http" << 500 << 1500
                                             << "no connection to 127.0.0.1:PORT within 0.5 s";
        QTest::newRow("connected, no reply") << "mute" << "http" << 500 << 1500 << "no answer within 1.5 s";
        QTest::newRow("https, no handshake") << "mute" << "https" << 500 << 1500
                                             << "connected to 127.0.0.1:PORT, but no answer within 0.5 s";
        QTest::newRow("https, no reply after the handshake") << "hang" << "https" << 500 << 1500 << "no answer within 1.5 s";
        QTest::newRow("https, no handshake, the total shorter than the connect limit")
            << "mute" << "https" << 1500 << 500 << "no answer within 0.5 s";
    }

    void limitThatEnds()
    {
        QFETCH(QString, server);
        QFETCH(QString, scheme);
        QFETCH(int, connectMs);
        QFETCH(int, totalMs);
        QFETCH(QString, reason);
        const SilentPort silent(server);
        if (!silent.unusable().isEmpty())
            QSKIP(qPrintable(silent.unusable()));
        std::unique_ptr<HttpFixture> web;
        QTemporaryDir certificate;
        if (!silent.active()) {
            if (!makeCertificate(certificate.path(), QStringLiteral("127.0.0.1"), QStringLiteral("IP:127.0.0.1")))
                QSKIP("openssl cannot make a test certificate here");
            web = std::make_unique<HttpFixture>(HttpFixture::Connections::CloseEach,
                                                certificate.filePath(QStringLiteral("cert.pem")),
                                                certificate.filePath(QStringLiteral("key.pem")));
            web->route(QStringLiteral("/Z.txt"), 200, QStringLiteral("OK"), "x", {{"hang", true}});
            HttpClient::setTrustedCertificates(certificate.filePath(QStringLiteral("cert.pem")).toStdString());
        }
        const int port = silent.active() ? silent.port() : web->port();
        HttpLimits limits;
        limits.connectTimeoutMs = connectMs;
        limits.totalTimeoutMs = totalMs;
        const HttpResult result = getAndWait(QStringLiteral("%1://127.0.0.1:%2/Z.txt").arg(scheme).arg(port).toStdString(), limits);
        HttpClient::setTrustedCertificates({});
        QVERIFY(!result.ok);
        QCOMPARE(int(result.failure), int(TransferFailure::NoAnswer));
        QCOMPARE(QString::fromStdString(result.reason), reason.replace(QLatin1String("PORT"), QString::number(port)));
    }

    // A file is served with its modification time, as web servers do.
    void fileModificationTimeIsLastModified()
    {
        Http->putFile(QStringLiteral("p/aged.txt"), "Ip: 10.0.0.5:11676 NickName: ann::\r\n");
        // Whole seconds, because an HTTP date carries no fractions and the comparison below is
        // exact. An hour back, so that neither the time of writing nor the time of the request
        // could pass for it.
        const QDateTime hourAgo = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3600, Qt::UTC);
        QFile file(QDir(Http->root()).filePath(QStringLiteral("p/aged.txt")));
        // The time can be set only on an open file. ReadWrite keeps the content, where WriteOnly
        // on its own would empty the file.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(hourAgo, QFileDevice::FileModificationTime));
        file.close();
        const HttpResult result = getAndWait(Http->url(QStringLiteral("/p/aged.txt")).toStdString());
        QVERIFY(result.ok && result.lastModified);
        QCOMPARE(qint64(result.lastModified->time_since_epoch().count()), hourAgo.toSecsSinceEpoch());
    }

    // replies() shows that a redirect's target is not returned; this shows that it is not even
    // requested, by reading the server's log.
    void redirectTargetIsNeverAsked()
    {
        Http->route(QStringLiteral("/p/jump"), 301, QStringLiteral("Moved Permanently"), "",
                    {{"headers", QJsonObject{{"Location", "/p/target-of-jump"}}}});
        const HttpResult result = getAndWait(Http->url(QStringLiteral("/p/jump")).toStdString());
        QVERIFY(!result.ok);
        // The client still notes that a Location was sent, so a redirect can be told from other
        // failures.
        QVERIFY(result.hasLocation);
        // The path asked for, "/p/jump", does not contain the text searched for, so its own log
        // line cannot trip the check.
        for (const QString &line : Http->requests())
            QVERIFY2(!line.contains(QLatin1String("target-of-jump")), qPrintable(line));
    }

    // The server takes the request and stays silent, so only the total limit of 1.5 s ends the
    // fetch. No status line ever came, hence status 0.
    void serverThatNeverAnswers()
    {
        Http->route(QStringLiteral("/p/silent"), 200, QStringLiteral("OK"), "", {{"hang", true}});
        const HttpResult result = getAndWait(Http->url(QStringLiteral("/p/silent")).toStdString(), quick());
        QVERIFY(!result.ok);
        QCOMPARE(result.status, 0L);
        QVERIFY(result.body.empty());
    }

    // As with the silent server the status stays 0, since that number stands for "no reply at all"
    // whatever the cause.
    void nothingListening()
    {
        const HttpResult result = getAndWait(
            QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort()).toStdString(), quick());
        QVERIFY(!result.ok);
        QCOMPARE(result.status, 0L);
    }

    // The echo route sends the request back as the body, so the test sees the lines exactly as
    // they went out.
    void requestHeaders()
    {
        Http->route(QStringLiteral("/p/echo"), 200, QStringLiteral("OK"), "", {{"echo", true}});
        const HttpResult result = getAndWait(Http->url(QStringLiteral("/p/echo")).toStdString());
        QVERIFY(result.ok);
        // Split at LF only, so each line keeps its CR; that is why the expected lines end in \r.
        const QList<QByteArray> lines = bytesOf(result.body).split('\n');
        QCOMPARE(lines.first(), QByteArray("GET /p/echo HTTP/1.1\r"));
        QVERIFY(lines.contains("Accept: text/html, */*\r"));
        // The program and its version, which web hosts' filters let through.
        QVERIFY(lines.contains("User-Agent: Dorvane/" + QByteArray(DorvaneVersion) + "\r"));
        // The public constant is checked as well as the header, so the two cannot drift apart.
        QVERIFY(QByteArray(HttpClient::UserAgent) == "Dorvane/" + QByteArray(DorvaneVersion));
    }

    // Only http and https may be fetched, in any case of letters. The refused rows matter because
    // the URL can come from a setting: a file address would otherwise read from the local disk.
    void schemes_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("ok");
        QTest::newRow("http") << "http://127.0.0.1:PORT/rozezizud/ZoziRuva.txt" << true;
        QTest::newRow("scheme in capitals") << "HTTP://127.0.0.1:PORT/rozezizud/ZoziRuva.txt" << true;
        QTest::newRow("no scheme is http") << "127.0.0.1:PORT/rozezizud/ZoziRuva.txt" << true;
        QTest::newRow("local file") << "file:///etc/passwd" << false;
        QTest::newRow("local file, capitals") << "FILE:///etc/passwd" << false;
        QTest::newRow("local file, no slashes") << "file:/etc/passwd" << false;
        // The port is that of the HTTP fixture, so something does listen; the scheme alone must
        // stop the fetch. The same goes for dict and gopher below.
        QTest::newRow("ftp") << "ftp://127.0.0.1:PORT/rozezizud/ZoziRuva.txt" << false;
        QTest::newRow("dict") << "dict://127.0.0.1:PORT/d:x" << false;
        QTest::newRow("gopher") << "gopher://127.0.0.1:PORT/1" << false;
        QTest::newRow("https to a plain server") << "https://127.0.0.1:PORT/rozezizud/ZoziRuva.txt"
                                                 << false;
    }

    void schemes()
    {
        QFETCH(QString, url);
        QFETCH(bool, ok);
        url.replace(QLatin1String("PORT"), QString::number(Http->port()));
        // "file:/etc/passwd" is taken as http://file:/etc/passwd: refused before "file" is looked up.
        const OutsideHostsRefused refused;
        // The short limits also bound the rows in which a connection is made but no proper reply
        // follows.
        const HttpResult result = getAndWait(url.toStdString(), quick());
        QCOMPARE(result.ok, ok);
        if (ok)
            QCOMPARE(bytesOf(result.body), QByteArray("Ip: 10.0.0.5:11676 NickName: ann::\r\n"));
        else
            QVERIFY(result.body.empty());
    }

    // HTTPS works, and only with a certificate that is trusted and names the host.
    void https()
    {
        // Two certificates: one names the address the servers are reached by, the other only
        // localhost. With them a failure of trust and a failure of the name can be tested apart.
        QTemporaryDir right;
        QTemporaryDir wrongHost;
        if (!makeCertificate(right.path(), QStringLiteral("127.0.0.1"), QStringLiteral("IP:127.0.0.1"))
            || !makeCertificate(wrongHost.path(), QStringLiteral("localhost"), QStringLiteral("DNS:localhost")))
            QSKIP("openssl cannot make a test certificate here");
        QTemporaryDir root;
        writeFile(QDir(root.path()).filePath(QStringLiteral("f.txt")), "Ip: 1.2.3.4:5 NickName: tls::");
        ServerProcess good(QStringLiteral("http_fixture.py"),
                           {root.path(), QStringLiteral("0"), right.filePath(QStringLiteral("cert.pem")),
                            right.filePath(QStringLiteral("key.pem"))});
        ServerProcess misnamed(QStringLiteral("http_fixture.py"),
                               {root.path(), QStringLiteral("0"),
                                wrongHost.filePath(QStringLiteral("cert.pem")),
                                wrongHost.filePath(QStringLiteral("key.pem"))});
        const std::string goodUrl = QStringLiteral("https://127.0.0.1:%1/f.txt").arg(good.port()).toStdString();
        const std::string misnamedUrl =
            QStringLiteral("https://127.0.0.1:%1/f.txt").arg(misnamed.port()).toStdString();

        // Not trusted: the system's store does not hold a self-signed certificate.
        const HttpResult untrusted = getAndWait(goodUrl, quick());
        QVERIFY(!untrusted.ok);
        QCOMPARE(int(untrusted.failure), int(TransferFailure::Tls));
        QVERIFY2(QString::fromStdString(untrusted.reason).startsWith(QStringLiteral("certificate not accepted: ")),
                 untrusted.reason.c_str());

        // Adding the server's own certificate to the trusted ones is the only change from the
        // fetch above, so success now shows that trust was all that was missing.
        HttpClient::setTrustedCertificates(right.filePath(QStringLiteral("cert.pem")).toStdString());
        const HttpResult trusted = getAndWait(goodUrl, quick());
        // The misnamed server's certificate is trusted for this fetch, which leaves the wrong host
        // name as the only ground for refusal.
        HttpClient::setTrustedCertificates(wrongHost.filePath(QStringLiteral("cert.pem")).toStdString());
        const HttpResult otherHost = getAndWait(misnamedUrl, quick());
        // Set back before the results are checked: a failing QVERIFY returns from the function at
        // once and would leave the test certificate trusted in the tests that follow.
        HttpClient::setTrustedCertificates({});

        QVERIFY2(trusted.ok, trusted.error.c_str());
        QCOMPARE(bytesOf(trusted.body), QByteArray("Ip: 1.2.3.4:5 NickName: tls::"));
        QVERIFY(!otherHost.ok);
        QCOMPARE(int(otherHost.failure), int(TransferFailure::Tls));
        QVERIFY2(QString::fromStdString(otherHost.reason).startsWith(QStringLiteral("certificate not accepted: ")),
                 otherHost.reason.c_str());
    }

    // While a fetch waits on the Network, the event loop turns: timers fire and their handlers run.
    void eventLoopTurnsDuringFetch()
    {
        // Half a second against a timer of 10 ms leaves room for dozens of ticks. The test asks
        // for just one, so that a busy machine does not make it fail.
        Http->route(QStringLiteral("/p/slow"), 200, QStringLiteral("OK"), "slow", {{"delay", 0.5}});
        bool fetching = false;
        int ticksDuringFetch = 0;
        QTimer ticker;
        ticker.setInterval(10);
        // Only ticks between the two assignments to fetching count, so a timer firing at some
        // other moment proves nothing by accident. The handler refers to locals declared before
        // the timer, which therefore outlive it.
        connect(&ticker, &QTimer::timeout, this, [&]() {
            if (fetching)
                ++ticksDuringFetch;
        });
        ticker.start();
        fetching = true;
        const HttpResult result = getAndWait(Http->url(QStringLiteral("/p/slow")).toStdString());
        fetching = false;
        QVERIFY(result.ok);
        QVERIFY(ticksDuringFetch > 0);
    }
};

// A core application is enough: it has the event loop and the timers that getAndWait and the
// ticker rely on, and needs no display.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
