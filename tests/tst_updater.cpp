// The version checker without a window: the address it builds, the outcome it picks for each
// reply, what it shows against a real loopback server, and that it waits on the Network.

#include "DialogSupport.h"
#include "TestSupport.h"

#include "about/Updater.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "platform/Network.h"
#include "platform/Shell.h"

#include <QDir>
#include <QJsonArray>
#include <QTest>

using namespace TestSupport;

namespace {
const QString PagePath = QStringLiteral("/Brasko/Versions/DorvaneVersion.html");
const QString Offline = QStringLiteral("You are Offline. Connect to internet and retry. Error : ");
const QString NotAVersion = QStringLiteral("The version page could not be read as a version: ");

// The length is passed explicitly, so the bytes are copied in full without relying on a
// terminator. The copy is needed because the byte array ends with this function.
std::string text8(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}
} // namespace

class TestUpdater : public QObject
{
    Q_OBJECT

    QStringList Opened;
    // Shared by the checkers of all tests, and as a member it outlives them, since each is held in
    // a local variable.
    Network Net;

    // Runs one check against `host` with the running version "1.2" and waits for its end.
    void check(const QString &host)
    {
        // Held until the function returns, because a checker destroyed before its reply calls
        // nothing and the wait below would run into its time limit.
        auto updater = NewUpdater(Net);
        QVERIFY(updater);
        bool finished = false;
        updater->CheckVersion("1.2", text8(host), VersionPagePath, SoftwarePageUrl, [&]() { finished = true; });
        // The wait processes events, which lets the reply arrive and the callback set the flag. A
        // failed QVERIFY leaves only this helper, so the calling test still goes on to its own
        // comparisons.
        QVERIFY(QTest::qWaitFor([&]() { return finished; }, 20000));
    }

private slots:
    void initTestCase()
    {
        HttpClient::globalInit();
        Dialogs::setAutomatic(true);
        // Addresses the checker opens land in Opened, where updateAnswer() can compare them.
        Shell::setOpenUrlHook([this](const QString &url) { Opened << url; });
    }

    // Qt Test calls this before each data row as well as before each plain test, so dialogs and
    // opened addresses never carry over from one row to the next.
    void init()
    {
        Dialogs::clearShown();
        Opened.clear();
        // A checker left alive would make the next NewUpdater() return null and show "Max Updaters
        // created", so the leftover is reported here and not as a puzzling failure later.
        QCOMPARE(TUpdater::Count(), 0);
    }

    void pageAddress_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("address");
        const QString path = QString::fromLatin1(VersionPagePath);
        QTest::newRow("name") << "www.zelkora.example.com"
                              << "http://www.zelkora.example.com:80/" + path;
        QTest::newRow("ipv4") << "127.0.0.1" << "http://127.0.0.1:80/" + path;
        QTest::newRow("own port kept") << "127.0.0.1:8080" << "http://127.0.0.1:8080/" + path;
        // The colons inside the brackets belong to the address and must not be taken for a port
        // separator; only one after the closing bracket, as in the next row, introduces a port.
        QTest::newRow("ipv6") << "[::1]" << "http://[::1]:80/" + path;
        QTest::newRow("ipv6 own port") << "[::1]:8081" << "http://[::1]:8081/" + path;
    }

    void pageAddress()
    {
        QFETCH(QString, host);
        QFETCH(QString, address);
        QCOMPARE(QString::fromStdString(UpdaterRules::PageAddress(text8(host), VersionPagePath, VersionPort)),
                 address);
    }

    void failureText_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<bool>("hasLocation");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("expected"); // empty: no failure
        QTest::newRow("200") << true << "200 OK" << false << "" << "";
        // Only this exact status text gives "Server Down". The next three rows differ by a word,
        // by case and by one trailing blank, and each falls back to the offline text.
        QTest::newRow("404 Not Found") << false << "404 Not Found" << false << "404 Not Found"
                                       << "Server Down. Retry later. Error : 404 Not Found";
        QTest::newRow("404 other phrase") << false << "404 Object Not Found" << false
                                          << "404 Object Not Found" << Offline + "404 Object Not Found";
        QTest::newRow("404 other case") << false << "404 not found" << false << "404 not found"
                                        << Offline + "404 not found";
        QTest::newRow("404 trailing blank") << false << "404 Not Found " << false << "404 Not Found "
                                            << Offline + "404 Not Found ";
        QTest::newRow("302") << false << "302 Found" << true << "302 Found" << Offline + "302 Found";
        // A success status still counts as a failure when the reply carries a Location. The error
        // is empty here, so the message has to take its ending from the status text.
        QTest::newRow("2xx pointing elsewhere") << true << "201 Created" << true << ""
                                                << Offline + "201 Created";
        // Without a reply there is no status text, and the error alone supplies the ending.
        QTest::newRow("network") << false << "" << false << "Could not connect to server"
                                 << Offline + "Could not connect to server";
    }

    void failureText()
    {
        QFETCH(bool, ok);
        QFETCH(QString, statusText);
        QFETCH(bool, hasLocation);
        QFETCH(QString, error);
        QFETCH(QString, expected);
        HttpResult result;
        result.ok = ok;
        result.statusText = text8(statusText);
        result.hasLocation = hasLocation;
        result.error = text8(error);
        const auto text = UpdaterRules::FailureText(result);
        // Checks first whether there is a failure at all; the wording is compared only when a text
        // exists, so the "200" row ends here.
        QCOMPARE(text.has_value(), !expected.isEmpty());
        if (text)
            QCOMPARE(QString::fromStdString(*text), expected);
    }

    void judge_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QByteArray>("version"); // the version read, or why it is not one
        const int silent = int(UpdaterRules::Verdict::Silent);
        const int same = int(UpdaterRules::Verdict::NoUpdates);
        const int update = int(UpdaterRules::Verdict::UpdateFound);
        const int notVersion = int(UpdaterRules::Verdict::NotAVersion);
        const QByteArray thirtyTwo(32, '1');
        const QByteArray tooLong = "it is longer than 32 bytes";
        const QByteArray control = "it holds control characters";
        QTest::newRow("same") << QByteArray("1.2") << same << QByteArray("1.2");
        QTest::newRow("newer") << QByteArray("1.3") << update << QByteArray("1.3");
        QTest::newRow("older") << QByteArray("1.1") << update << QByteArray("1.1");
        // One line end at the end is not part of the version.
        QTest::newRow("same, CR LF") << QByteArray("1.2\r\n") << same << QByteArray("1.2");
        QTest::newRow("same, LF") << QByteArray("1.2\n") << same << QByteArray("1.2");
        QTest::newRow("same, CR") << QByteArray("1.2\r") << same << QByteArray("1.2");
        QTest::newRow("newer, CR LF") << QByteArray("1.3\r\n") << update << QByteArray("1.3");
        QTest::newRow("only a line end") << QByteArray("\r\n") << silent << QByteArray();
        QTest::newRow("leading blank") << QByteArray(" 1.2") << update << QByteArray(" 1.2");
        QTest::newRow("longer") << QByteArray("1.20") << update << QByteArray("1.20");
        QTest::newRow("not ASCII") << QByteArray("1.2\xc3\xa9") << update << QByteArray("1.2\xc3\xa9");
        QTest::newRow("32 bytes") << thirtyTwo << update << thirtyTwo;
        QTest::newRow("32 bytes and CR LF") << thirtyTwo + "\r\n" << update << thirtyTwo;
        QTest::newRow("33 bytes") << thirtyTwo + "1" << notVersion << tooLong;
        QTest::newRow("two line ends") << QByteArray("1.2\n\n") << notVersion << control;
        QTest::newRow("two lines") << QByteArray("1.3\r\n1.4\r\n") << notVersion << control;
        QTest::newRow("nul inside") << QByteArray("1.2\0", 4) << notVersion << control;
        QTest::newRow("escape") << QByteArray("1.\x1b[2J3") << notVersion << control;
        QTest::newRow("tab") << QByteArray("1.2\t") << notVersion << control;
        QTest::newRow("delete") << QByteArray("1.2\x7f") << notVersion << control;
        QTest::newRow("empty") << QByteArray() << silent << QByteArray();
    }

    void judge()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, verdict);
        QFETCH(QByteArray, version);
        QCOMPARE(int(UpdaterRules::Judge("1.2", body.toStdString())), verdict);
        const UpdaterRules::Reading page = UpdaterRules::Read("1.2", body.toStdString());
        QCOMPARE(int(page.verdict), verdict);
        const bool read = verdict == int(UpdaterRules::Verdict::NoUpdates) || verdict == int(UpdaterRules::Verdict::UpdateFound);
        QCOMPARE(QByteArray::fromStdString(page.version), read ? version : QByteArray());
        QCOMPARE(QByteArray::fromStdString(page.why), read ? QByteArray() : version);
    }

    void updateOffer()
    {
        // The version goes in unchanged and a lone CR separates it from the question. In the
        // second case the page's own CR LF therefore stands before that CR, giving "\r\n\r".
        QCOMPARE(UpdaterRules::UpdateOffer("1.3"), std::string("Update Found. Version :1.3\rUpdate Now ?"));
        QCOMPARE(UpdaterRules::UpdateOffer("1.2\r\n"), std::string("Update Found. Version :1.2\r\n\rUpdate Now ?"));
    }

    // Each reply of the version page and what the user then sees.
    void checkVersion_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("text"); // empty: nothing shown at all
        const int none = int(Dialogs::Icon::None), info = int(Dialogs::Icon::Information);
        const int ok = int(Dialogs::Buttons::Ok), yesNo = int(Dialogs::Buttons::YesNo);
        const QString title = Dialogs::appTitle(), information = QStringLiteral("Information");
        QTest::newRow("1.2") << 200 << "OK" << QByteArray("1.2") << QJsonObject() << none << ok << title
                             << "No updates found.";
        QTest::newRow("1.3") << 200 << "OK" << QByteArray("1.3") << QJsonObject() << none << yesNo << title
                             << "Update Found. Version :1.3\rUpdate Now ?";
        // A version page served as most servers serve a file, with a line end.
        QTest::newRow("1.2 CR LF") << 200 << "OK" << QByteArray("1.2\r\n") << QJsonObject() << none << ok << title
                                   << "No updates found.";
        QTest::newRow("1.2 LF") << 200 << "OK" << QByteArray("1.2\n") << QJsonObject() << none << ok << title
                                << "No updates found.";
        QTest::newRow("1.3 CR LF") << 200 << "OK" << QByteArray("1.3\r\n") << QJsonObject() << none << yesNo
                                   << title << "Update Found. Version :1.3\rUpdate Now ?";
        QTest::newRow("32 bytes") << 200 << "OK" << QByteArray(32, '7') << QJsonObject() << none << yesNo << title
                                  << "Update Found. Version :" + QString(32, QLatin1Char('7')) + "\rUpdate Now ?";
        // Not a version: the fetch gives up past a version and a line end, and says so.
        QTest::newRow("33 bytes") << 200 << "OK" << QByteArray(33, '7') << QJsonObject() << info << ok
                                  << information << NotAVersion + "it is longer than 32 bytes.";
        QTest::newRow("1 MiB") << 200 << "OK" << QByteArray() << QJsonObject{{"size", 1 << 20}} << info << ok
                               << information << NotAVersion + "it is longer than 32 bytes.";
        QTest::newRow("1 MiB without a length")
            << 200 << "OK" << QByteArray() << QJsonObject{{"size", 1 << 20}, {"nolength", true}} << info << ok
            << information << NotAVersion + "it is longer than 32 bytes.";
        QTest::newRow("control characters") << 200 << "OK" << QByteArray("1.3\x1b[2J\x07") << QJsonObject() << info
                                            << ok << information << NotAVersion + "it holds control characters.";
        QTest::newRow("two lines") << 200 << "OK" << QByteArray("1.3\r\n1.2\r\n") << QJsonObject() << info << ok
                                   << information << NotAVersion + "it holds control characters.";
        QTest::newRow("1.1") << 200 << "OK" << QByteArray("1.1") << QJsonObject() << none << yesNo << title
                             << "Update Found. Version :1.1\rUpdate Now ?";
        QTest::newRow("empty") << 200 << "OK" << QByteArray() << QJsonObject() << none << ok << title << "";
        QTest::newRow("404 Not Found") << 404 << "Not Found" << QByteArray("gone") << QJsonObject() << info
                                       << ok << information
                                       << "Server Down. Retry later. Error : 404 Not Found";
        QTest::newRow("404 Object Not Found") << 404 << "Object Not Found" << QByteArray("gone")
                                              << QJsonObject() << info << ok << information
                                              << Offline + "404 Object Not Found";
        // An error page longer than a version still says what the reply was.
        QTest::newRow("404 Not Found, a long page")
            << 404 << "Not Found" << QByteArray() << QJsonObject{{"size", 5000}} << info << ok << information
            << "Server Down. Retry later. Error : 404 Not Found";
        QTest::newRow("500, a long page")
            << 500 << "Internal Server Error" << QByteArray() << QJsonObject{{"size", 5000}, {"nolength", true}}
            << info << ok << information << Offline + "500 Internal Server Error";
        QTest::newRow("302, a long page")
            << 302 << "Found" << QByteArray()
            << QJsonObject{{"size", 5000}, {"headers", QJsonObject{{"Location", "/elsewhere"}}}} << info << ok
            << information << Offline + "302 Found";
        QTest::newRow("500") << 500 << "Internal Server Error" << QByteArray("1.3") << QJsonObject() << info
                             << ok << information << Offline + "500 Internal Server Error";
        QTest::newRow("302") << 302 << "Found" << QByteArray("1.3")
                             << QJsonObject{{"headers", QJsonObject{{"Location", "/elsewhere"}}}} << info
                             << ok << information << Offline + "302 Found";
    }

    void checkVersion()
    {
        QFETCH(int, status);
        QFETCH(QString, reason);
        QFETCH(QByteArray, body);
        QFETCH(QJsonObject, extra);
        QFETCH(int, icon);
        QFETCH(int, buttons);
        QFETCH(QString, caption);
        QFETCH(QString, text);
        HttpFixture server;
        server.route(PagePath, status, reason, body, extra);
        // Set before the check starts, because the update question is asked and answered while
        // check() is still waiting.
        Dialogs::setNextAnswer(Dialogs::Answer::No);

        check(server.hostPort());

        QCOMPARE(server.requests().size(), 1);
        // The blank after the path makes the match exact: a longer path or an added query would
        // fail.
        QVERIFY2(server.requests().first().startsWith("GET " + PagePath + " "), qPrintable(server.requests().first()));
        const auto shown = Dialogs::shown();
        if (text.isEmpty()) {
            QVERIFY(shown.isEmpty());
        } else {
            QCOMPARE(shown.size(), 1);
            QCOMPARE(shown[0].text, text);
            QCOMPARE(int(shown[0].icon), icon);
            QCOMPARE(int(shown[0].buttons), buttons);
            QCOMPARE(shown[0].caption, caption);
        }
        QVERIFY(Opened.isEmpty()); // answered No, or nothing offered
        // check() has returned and destroyed its checker, so the count must be back at zero.
        QCOMPARE(TUpdater::Count(), 0);
    }

    void updateAnswer_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("opened");
        // Yes opens the address that check() handed to CheckVersion(), and the list comparison
        // also requires that it is opened exactly once.
        QTest::newRow("Yes") << int(Dialogs::Answer::Yes) << QStringList{QString::fromLatin1(SoftwarePageUrl)};
        QTest::newRow("No") << int(Dialogs::Answer::No) << QStringList();
    }

    void updateAnswer()
    {
        QFETCH(int, answer);
        QFETCH(QStringList, opened);
        HttpFixture server;
        server.route(PagePath, 200, QStringLiteral("OK"), "1.3");
        Dialogs::setNextAnswer(Dialogs::Answer(answer));
        check(server.hostPort());
        QCOMPARE(Dialogs::shown().size(), 1);
        QCOMPARE(Opened, opened);
    }

    void closedPort()
    {
        // The qualifier is needed: inside the class, the plain name closedPort means this test and
        // not the helper that supplies the port number.
        check(QStringLiteral("127.0.0.1:%1").arg(TestSupport::closedPort()));
        const auto shown = Dialogs::shown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].caption, QStringLiteral("Information"));
        QCOMPARE(int(shown[0].icon), int(Dialogs::Icon::Information));
        // Only the start is fixed, since the rest is the network layer's wording; the next check
        // just asks for more than five further characters.
        QVERIFY2(shown[0].text.startsWith(Offline), qPrintable(shown[0].text));
        // The network layer's own words follow the colon.
        QVERIFY2(shown[0].text.size() > Offline.size() + 5, qPrintable(shown[0].text));
    }

    void badHostIsNotAsked()
    {
        HttpFixture server;
        server.route(PagePath, 200, QStringLiteral("OK"), "1.3");
        // Anything past the host would reach the fixture as another path.
        check(server.hostPort() + QStringLiteral("/other?"));
        // The host is refused before a connection is made, yet the check still reports its end, as
        // check() waits for that.
        QVERIFY(server.requests().isEmpty());
        const auto shown = Dialogs::shown();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].text.startsWith(Offline + "Bad host name"), qPrintable(shown[0].text));
    }

    // What the check found is shown from the event loop, never inside the fetch's result (a
    // box's loop turned there would serve every other transfer from inside that call).
    void boxesAreShownFromTheEventLoop_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no updates") << 200 << QByteArray("1.2");
        QTest::newRow("update found") << 200 << QByteArray("1.3");
        QTest::newRow("not a version") << 200 << QByteArray("1.3\x07");
        QTest::newRow("failure") << 404 << QByteArray("gone");
    }

    void boxesAreShownFromTheEventLoop()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        HttpFixture server;
        server.route(PagePath, status, status == 200 ? QStringLiteral("OK") : QStringLiteral("Not Found"), body);
        QList<bool> insideResult;
        Dialogs::setOnShow([&](const Dialogs::Shown &) { insideResult << Net.inCallback(); });
        check(server.hostPort());
        Dialogs::setOnShow({});
        QCOMPARE(insideResult, QList<bool>{false});
    }

    // The check returns at once and shows what it found when the page arrives; a checker
    // destroyed while its page is on the way shows nothing and calls nothing.
    void checkWaitsOnTheNetwork_data()
    {
        QTest::addColumn<bool>("destroyedFirst");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("page arrives") << false << QStringList{"No updates found."};
        QTest::newRow("checker destroyed first") << true << QStringList();
    }

    void checkWaitsOnTheNetwork()
    {
        QFETCH(bool, destroyedFirst);
        QFETCH(QStringList, shown);
        HttpFixture server;
        // The server holds this reply back until a file named "release" appears in its root, which
        // gives the test a fixed moment while the page is on the way.
        server.route(PagePath, 200, QStringLiteral("OK"), "1.2", QJsonObject{{"until", "release"}});
        auto updater = NewUpdater(Net);
        bool finished = false;
        updater->CheckVersion("1.2", text8(server.hostPort()), VersionPagePath, SoftwarePageUrl,
                              [&]() { finished = true; });
        // Waiting for the request to reach the server makes sure the checker is destroyed during
        // the exchange and not before it began.
        QVERIFY(QTest::qWaitFor([&]() { return server.requests().size() == 1; }, 10000));
        QVERIFY(!finished);
        QVERIFY(Dialogs::shown().isEmpty());
        if (destroyedFirst) {
            updater.reset();
            QCOMPARE(TUpdater::Count(), 0);
        }
        // Released in both rows, so that a late reply really has the chance to reach a destroyed
        // checker.
        writeFile(QDir(server.root()).filePath(QStringLiteral("release")), QByteArray());
        QVERIFY(QTest::qWaitFor([&]() { return Net.pending() == 0; }, 10000));
        // The request is no longer pending, but a callback or dialog might still follow; this
        // pause gives an unwanted one time to show up.
        QTest::qWait(100);
        QCOMPARE(finished, !destroyedFirst);
        QCOMPARE(shownTexts(), shown);
    }

    void oneCheckerAtATime()
    {
        auto first = NewUpdater(Net);
        QVERIFY(first);
        QCOMPARE(TUpdater::Count(), 1);
        QVERIFY(Dialogs::shown().isEmpty());

        auto second = NewUpdater(Net);
        // A refused request returns null and tells the user so, while the first checker stays
        // alive and counted.
        QVERIFY(!second);
        QCOMPARE(TUpdater::Count(), 1);
        QCOMPARE(Dialogs::shown().size(), 1);
        QCOMPARE(Dialogs::shown()[0].text, QStringLiteral("Max Updaters created"));
        QCOMPARE(Dialogs::shown()[0].caption, Dialogs::appTitle());
        QCOMPARE(int(Dialogs::shown()[0].icon), int(Dialogs::Icon::None));

        // Destroying the checker frees the place at once, so the third request succeeds. The
        // dialog count stays at 1 because only the refusal showed anything.
        first.reset();
        QCOMPARE(TUpdater::Count(), 0);
        auto third = NewUpdater(Net);
        QVERIFY(third);
        QCOMPARE(Dialogs::shown().size(), 1);
    }
};

QTEST_MAIN(TestUpdater)
#include "tst_updater.moc"
