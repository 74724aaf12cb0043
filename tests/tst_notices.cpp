// Notices of friends coming online and going offline: what a receive pass tells, decided without
// any bus; and the real window's notices arriving at a stand-in notification service on a private
// session bus while the loopback HTTP server's files change between passes.

#include "NetworkSupport.h"
#include "TestSupport.h"

#include "app/UnitMestrel.h"
#include "platform/DesktopNotifier.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "presence/FriendNotices.h"

#include <QCheckBox>
#include <QSpinBox>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace TestSupport;

namespace {

// A fetch of a row: "name@status" gives that record; "fail" a failed fetch.
HttpResult fetchOf(const QString &what)
{
    if (what == QLatin1String("fail")) {
        HttpResult failed;
        failed.error = "no answer within 4 s";
        return failed;
    }
    const QStringList parts = what.split(QLatin1Char('@'));
    return servedPage("Ip: " + parts.value(1).toUtf8() + " NickName: " + parts.value(0).toUtf8() + "::\r\n");
}

QStringList summaries(const std::vector<FriendNotices::Notice> &notices)
{
    QStringList texts;
    for (const auto &notice : notices)
        texts << notice.summary + QLatin1Char('|') + notice.body + QLatin1Char('|') + notice.category;
    return texts;
}

// Lines recorded by the stand-in so far.
QStringList recorded(const QString &file)
{
    const QString text = QString::fromUtf8(readFile(file));
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// One receive pass of the window, to its end.
void refresh(TFormMestrel &w)
{
    QVERIFY(w.RefreshSites());
    QVERIFY(QTest::qWaitFor([&]() { return !w.receiving(); }, 30000));
}

} // namespace

class TestNotices : public QObject
{
    Q_OBJECT

    QTemporaryDir BusDir;
    QProcess Bus;

private slots:
    void initTestCase()
    {
        HttpClient::globalInit();
        Dialogs::setAutomatic(true);
        // No bus of the user's is ever reached: until the private one is up, none is named.
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray());
    }

    void cleanupTestCase()
    {
        if (Bus.state() != QProcess::NotRunning) {
            Bus.kill();
            Bus.waitForFinished(5000);
        }
    }

    // Two passes over the same rows: the first after start only learns; the second tells every
    // row that turned callable or stopped being so, and nothing for a fetch that failed.
    void afterPass_data()
    {
        QTest::addColumn<QStringList>("first");  // one fetch per row
        QTest::addColumn<QStringList>("second"); // one fetch per row; "-" adds no row
        QTest::addColumn<QStringList>("told");   // "summary|body|category"
        QTest::newRow("nothing changed") << QStringList{"ann@10.0.0.5:11676", "bob@OFFLINE:11676"}
                                         << QStringList{"ann@10.0.0.5:11676", "bob@OFFLINE:11676"}
                                         << QStringList();
        QTest::newRow("one comes, one goes")
            << QStringList{"Alice@OFFLINE:11676", "Bob@10.0.0.6:11676"}
            << QStringList{"Alice@10.0.0.5:11676", "Bob@OFFLINE:11676"}
            << QStringList{"Alice is online|http://f0/|presence.online",
                           "Bob went offline|http://f1/|presence.offline"};
        QTest::newRow("a new address is no news")
            << QStringList{"ann@10.0.0.5:11676"} << QStringList{"ann@10.0.0.9:2000"} << QStringList();
        QTest::newRow("a failed fetch says nothing")
            << QStringList{"ann@10.0.0.5:11676", "bob@OFFLINE:11676"} << QStringList{"fail", "fail"}
            << QStringList();
        QTest::newRow("never read, then online")
            << QStringList{"fail"} << QStringList{"ann@10.0.0.5:11676"}
            << QStringList{"ann is online|http://f0/|presence.online"};
        QTest::newRow("an address without a port is no call")
            << QStringList{"ann@10.0.0.5:11676"} << QStringList{"ann@"}
            << QStringList{"ann went offline|http://f0/|presence.offline"};
        QTest::newRow("no nickname")
            << QStringList{"@OFFLINE:1"} << QStringList{"@10.0.0.5:11676"}
            << QStringList{"A friend is online|http://f0/|presence.online"};
        QTest::newRow("a nickname with control characters and markup, shortened")
            << QStringList{QStringLiteral("x@OFFLINE:1")}
            << QStringList{QStringLiteral("<b>\tE\x1bve</b>") + QString(80, QLatin1Char('y')) + QStringLiteral("@1.2.3.4:5")}
            << QStringList{QStringLiteral("<b> E ve</b>") + QString(51, QLatin1Char('y')) + QChar(0x2026)
                           + QStringLiteral(" is online|http://f0/|presence.online")};
        QTest::newRow("more than three in one notice")
            << QStringList{"a@OFFLINE:1", "b@OFFLINE:1", "c@OFFLINE:1", "d@1.1.1.1:1", "e@1.1.1.1:1"}
            << QStringList{"a@1.1.1.1:1", "b@1.1.1.1:1", "c@1.1.1.1:1", "d@OFFLINE:1", "e@1.1.1.1:1"}
            << QStringList{"3 friends are online, 1 went offline|a, b, c, d|presence"};
    }

    void afterPass()
    {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(QStringList, told);
        FriendsList list;
        FriendNotices notices;
        std::vector<FriendsList::Id> ids;
        for (int i = 0; i < first.size(); ++i) {
            ids.push_back(list.append("http://f" + std::to_string(i) + "/", "?", "?"));
            list.applyRefresh(ids.back(), fetchOf(first[i]));
        }
        QCOMPARE(summaries(notices.afterPass(list)), QStringList());
        for (int i = 0; i < second.size(); ++i)
            list.applyRefresh(ids[size_t(i)], fetchOf(second[i]));
        QCOMPARE(summaries(notices.afterPass(list)), told);
    }

    // A row added between two passes is only learnt; a removed row is forgotten; turned off,
    // nothing is told, and what changed meanwhile is not told when turned on again.
    void rowsComeAndGo()
    {
        FriendsList list;
        FriendNotices notices;
        const auto ann = list.append("http://a/", "?", "?");
        list.applyRefresh(ann, fetchOf("ann@OFFLINE:1"));
        QCOMPARE(notices.afterPass(list).size(), size_t(0));
        const auto bob = list.append("http://b/", "?", "?");
        list.applyAdded(bob, fetchOf("bob@10.0.0.6:11676"));
        QCOMPARE(notices.afterPass(list).size(), size_t(0));
        list.applyRefresh(bob, fetchOf("bob@OFFLINE:1"));
        QCOMPARE(summaries(notices.afterPass(list)), QStringList{"bob went offline|http://b/|presence.offline"});

        notices.setEnabled(false);
        list.applyRefresh(ann, fetchOf("ann@10.0.0.5:11676"));
        QCOMPARE(notices.afterPass(list).size(), size_t(0));
        notices.setEnabled(true);
        QCOMPARE(notices.afterPass(list).size(), size_t(0));
        list.applyRefresh(ann, fetchOf("ann@OFFLINE:1"));
        QVERIFY(list.remove(list.rowOf(bob)));
        QCOMPARE(summaries(notices.afterPass(list)), QStringList{"ann went offline|http://a/|presence.offline"});
    }

    // The window's box and the stale limit come from settings.ini's [Friends]; the box is the
    // notices' switch, reached by Tab from "Receive Every", and is stored as the program ends.
    void settingFromTheFile()
    {
        Workspace ws;
        writeFile(QDir(ws.workDir()).filePath("SitesList.txt"), QByteArray());
        writeFile(ws.path("settings.ini"), "[Friends]\r\nNotify=FALSE\r\nStaleAfterMinutes=30\r\n\r\n");
        {
            TFormMestrel w(ws.config());
            QVERIFY(!w.CheckBoxNotify->isChecked());
            QVERIFY(!w.Notices.enabled());
            QCOMPARE(w.Sites.staleAfter(), 30 * 60);
            QCOMPARE(w.CheckBoxNotify->text(), QString("Notify Online/Offline"));
            QWidget *next = w.JvSpinEditRefreshRec->nextInFocusChain();
            while (next && (!(next->focusPolicy() & Qt::TabFocus) || w.JvSpinEditRefreshRec->isAncestorOf(next)))
                next = next->nextInFocusChain();
            QCOMPARE(next, static_cast<QWidget *>(w.CheckBoxNotify));
            w.CheckBoxNotify->setChecked(true);
            QVERIFY(w.Notices.enabled());
        }
        QVERIFY(readFile(ws.path("settings.ini")).contains("[Friends]\r\nNotify=TRUE\r\nStaleAfterMinutes=30\r\n"));
    }

    // Without a bus nothing is sent and nothing waits.
    void noBus()
    {
        QVERIFY(!DesktopNotifier::sessionBusNamed());
        QElapsedTimer timer;
        timer.start();
        DesktopNotifier::notify(QStringLiteral("ann is online"), QStringLiteral("http://a/"));
        QVERIFY(timer.elapsed() < 1000);
    }

    // The window tells a friend who comes online and one who goes offline between two passes
    // against the loopback server, through the notification service on a private session bus;
    // nothing for the first pass, nothing with "Notify Online/Offline" unticked. Before the
    // service is there, a notice is lost without a word or a wait.
    void windowNotifiesThroughTheBus()
    {
        if (QByteArray(DORVANE_DBUS_DAEMON).endsWith("NOTFOUND"))
            QSKIP("dbus-daemon is not installed");
        QVERIFY(BusDir.isValid());
        Bus.setProgram(QStringLiteral(DORVANE_DBUS_DAEMON));
        Bus.setArguments({"--session", "--nofork", "--nopidfile", "--print-address=1",
                          "--address=unix:dir=" + BusDir.path()});
        Bus.start();
        QVERIFY(Bus.waitForStarted(10000));
        QVERIFY(QTest::qWaitFor([&]() { return Bus.canReadLine(); }, 10000));
        const QByteArray address = Bus.readLine().trimmed();
        QVERIFY(address.startsWith("unix:"));
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QVERIFY(DesktopNotifier::sessionBusNamed());

        HttpFixture http;
        http.putFile("alice.txt", "Ip: OFFLINE:11676 NickName: Alice::\r\n");
        http.putFile("bob.txt", "Ip: 10.0.0.6:11676 NickName: Bob::\r\n");
        http.putFile("carol.txt", "Ip: 10.0.0.7:11676 NickName: Carol::\r\n");
        Workspace ws;
        writeFile(QDir(ws.workDir()).filePath("SitesList.txt"),
                  (http.url("/alice.txt") + "\r\n" + http.url("/bob.txt") + "\r\n" + http.url("/carol.txt")
                   + "\r\n" + http.url("/gone.txt") + "\r\n")
                      .toUtf8());
        TFormMestrel w(ws.config());
        QVERIFY(w.CheckBoxNotify->isChecked());

        // No service yet: the first pass learns, and a notice sent now is lost.
        refresh(w);
        QElapsedTimer timer;
        timer.start();
        DesktopNotifier::notify(QStringLiteral("lost"), QString());
        QVERIFY(timer.elapsed() < 1000);

        const QString record = BusDir.filePath(QStringLiteral("notices.txt"));
        QProcess service;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));
        service.setProcessEnvironment(env);
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service.start(QStringLiteral(DORVANE_NOTIFICATION_STANDIN), {record});
        QVERIFY(service.waitForStarted(10000));
        QVERIFY(QTest::qWaitFor([&]() { return service.canReadLine(); }, 20000));
        QCOMPARE(service.readLine().trimmed(), QByteArray("ready"));

        // Nothing changed: nothing is told.
        refresh(w);
        // Alice comes online, Bob goes offline, Carol's file goes (a failed fetch), and a file
        // appears where there was none (a row never read, now offline).
        http.putFile("alice.txt", "Ip: 203.0.113.5:11676 NickName: Alice::\r\n");
        http.putFile("bob.txt", "Ip: OFFLINE:11676 NickName: Bob::\r\n");
        QVERIFY(QFile::remove(QDir(http.root()).filePath("carol.txt")));
        http.putFile("gone.txt", "Ip: OFFLINE:11676 NickName: Dan::\r\n");
        refresh(w);
        const QStringList expected{
            "Dorvane|Alice is online|" + http.url("/alice.txt") + "|presence.online|-1",
            "Dorvane|Bob went offline|" + http.url("/bob.txt") + "|presence.offline|-1"};
        QVERIFY2(QTest::qWaitFor([&]() { return recorded(record).size() >= 2; }, 20000),
                 qPrintable(recorded(record).join('\n')));
        QCOMPARE(recorded(record), expected);

        // Unticked, the next change is not told.
        w.CheckBoxNotify->setChecked(false);
        http.putFile("alice.txt", "Ip: OFFLINE:11676 NickName: Alice::\r\n");
        refresh(w);
        // A notice sent after it shows that the bus has delivered everything before it; its body
        // arrives as text, whatever markup the service would read in it.
        // The summary, which some services read as markup too, carries no markup character.
        DesktopNotifier::notify(QStringLiteral("<i>Ann & Bob</i> marker"), QStringLiteral("<b>&</b>"));
        QVERIFY(QTest::qWaitFor([&]() { return recorded(record).size() >= 3; }, 20000));
        QCOMPARE(recorded(record).mid(2), QStringList{QStringLiteral("Dorvane|\u2039i\u203AAnn \uFF06 Bob\u2039/i\u203A "
                                                                     "marker|&lt;b&gt;&amp;&lt;/b&gt;||-1")});
        service.kill();
        service.waitForFinished(5000);
    }
};

QTEST_MAIN(TestNotices)
#include "tst_notices.moc"
