// The whole exchange between two installations on one machine, each in a working directory of
// its own: A publishes by FTP to the loopback pyftpdlib server, whose folder the loopback HTTP
// server serves; B holds A's presence-file address in its friends list, refreshes, and calls A
// through the Rozezizud stand-in.
#include "DialogSupport.h"
#include "StandIn.h"
#include "TestSupport.h"

#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

using namespace TestSupport;

namespace {

const QByteArray EchoPage = "<html><title>Find My IP Address : 203.0.113.7</title></html>";

} // namespace

class TestExchange : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        HttpClient::globalInit();
        Dialogs::setAutomatic(true);
        // The stand-in started by a call shows nothing and ends at once.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    void exchange_data()
    {
        QTest::addColumn<bool>("passive");
        QTest::addColumn<bool>("wrongPasswordFirst");
        QTest::newRow("passive") << true << false;
        QTest::newRow("active") << false << false;
        QTest::newRow("wrong password, then the transmitter retries") << true << true;
    }

    void exchange()
    {
        QFETCH(bool, passive);
        QFETCH(bool, wrongPasswordFirst);

        // The web host: its HTTP server serves the FTP account's folder under /site, and its
        // root page echoes the caller's address.
        HttpFixture web;
        FtpFixture ftp;
        QDir(ftp.home()).mkpath(QStringLiteral("rozezizud"));
        QVERIFY(QFile::link(ftp.home(), QDir(web.root()).filePath(QStringLiteral("site"))));
        web.route(QStringLiteral("/"), 200, QStringLiteral("OK"), EchoPage);
        const QString presenceUrl = web.url(QStringLiteral("/site/rozezizud/ZoziRuva.txt"));
        StandIn rozezizud;

        // Installation A publishes.
        Workspace wsA;
        MestrelConfig configA = wsA.config();
        configA.wanService1 = web.hostPort();
        TFormMestrel a(configA);
        a.JvDBSpinEditPort->setMaximum(65535); // the loopback server's port lies beyond 1000
        a.EditHost->setText(QStringLiteral("127.0.0.1"));
        a.EditUser->setText(QStringLiteral("friend"));
        a.JvEditPassword->setText(wrongPasswordFirst ? QStringLiteral("not-it") : QStringLiteral("s3cret"));
        a.JvDBSpinEditPort->setValue(ftp.port());
        a.CheckBoxPassiveMode->setChecked(passive);
        a.EditPath->setText(QStringLiteral("rozezizud/"));
        a.EditNickName->setText(QStringLiteral("Alice"));
        a.show();

        // Installation B has A's presence file in its friends list.
        Workspace wsB;
        writeFile(QDir(wsB.workDir()).filePath(QStringLiteral("SitesList.txt")),
                  presenceUrl.toLatin1() + "\r\n");
        TFormMestrel b(wsB.config());
        b.EditRozezizudPath->setText(rozezizud.program());
        b.show();
        QVERIFY(QTest::qWaitFor([&]() { return !a.EditWanIp->text().isEmpty() && !b.EditWanIp->text().isEmpty(); }, 20000));
        QCOMPARE(b.Sites.size(), 1);
        // B's friend row as its list view shows it.
        auto row = [&](int column) { return b.ListViewSites->model()->index(0, column).data().toString(); };
        // B's receiver tick, and the pass it starts, to its end.
        auto receive = [&]() {
            b.Receiver();
            return QTest::qWaitFor([&]() { return !b.receiving(); }, 30000);
        };
        Dialogs::clearShown();

        auto settle = [&]() { return QTest::qWaitFor([&]() { return !a.publishRunning(); }, 40000); };

        // A goes online.
        a.ButtonOnlineOffline->click();
        QVERIFY(settle());
        if (wrongPasswordFirst) {
            QCOMPARE(a.LabelStatusFtp->text(), QStringLiteral("PROBLEM!"));
            QCOMPARE(a.ButtonOnlineOffline->text(), QStringLiteral("Go Online"));
            QVERIFY(a.TimerTransmitter.isActive());
            // Nothing reached the server, so B's refresh leaves the row as it was.
            QVERIFY(receive());
            QCOMPARE(row(1), QStringLiteral("?"));
            QCOMPARE(row(2), QStringLiteral("?"));
            // The password is put right; the transmitter's next tick (brought near) retries.
            a.JvEditPassword->setText(QStringLiteral("s3cret"));
            a.TimerTransmitter.setInterval(300);
            QVERIFY(QTest::qWaitFor([&]() {
                return a.LabelStatusFtp->text() == QLatin1String("FTP OK! (You are ONLINE)") && !a.publishRunning();
            }, 40000));
            QCOMPARE(ftp.commands().filter(QStringLiteral("PASS ***")).size(), 2);
            QCOMPARE(a.TimerTransmitter.interval(), 60000);
        }
        QCOMPARE(a.LabelStatusFtp->text(), QStringLiteral("FTP OK! (You are ONLINE)"));
        QCOMPARE(a.ButtonOnlineOffline->text(), QStringLiteral("Go Offline"));
        // One upload went out, over the data connection the "Passive Mode" box asks for.
        QCOMPARE(ftp.commands().filter(QRegularExpression(QStringLiteral("^STOR "))).size(), 1);
        QCOMPARE(ftp.commands().filter(QRegularExpression(QStringLiteral("^PASV$"))).size(), passive ? 1 : 0);
        QCOMPARE(ftp.commands().filter(QRegularExpression(QStringLiteral("^PORT "))).size(), passive ? 0 : 1);

        // B's next refresh shows A's nickname and address:port; Call starts Rozezizud with it.
        QVERIFY(receive());
        QCOMPARE(row(1), QStringLiteral("Alice"));
        QCOMPARE(row(2), QStringLiteral("203.0.113.7:11676"));
        b.SetItemIndex(0);
        b.ButtonCallClick();
        QVERIFY(shownTexts().isEmpty());
        QVERIFY(QTest::qWaitFor([&]() { return rozezizud.finishedStarts() == 1; }, 20000));
        QCOMPARE(rozezizud.starts(), QList<QStringList>{{QStringLiteral("/call:203.0.113.7:11676")}});

        // A goes offline; B's next refresh shows it, and Call declines.
        a.ButtonOnlineOffline->click();
        QVERIFY(settle());
        QCOMPARE(a.LabelStatusFtp->text(), QStringLiteral("FTP OK! (You are OFFLINE)"));
        QCOMPARE(a.ButtonOnlineOffline->text(), QStringLiteral("Go Online"));
        QVERIFY(!a.TimerTransmitter.isActive());
        QVERIFY(receive());
        QCOMPARE(row(1), QStringLiteral("Alice"));
        QCOMPARE(row(2), QStringLiteral("OFFLINE:11676"));
        b.SetItemIndex(0);
        b.ButtonCallClick();
        QCOMPARE(shownTexts(), QStringList{QStringLiteral("Person seems offline")});
        QTest::qWait(200);
        QCOMPARE(rozezizud.finishedStarts(), 1);

        // Each installation kept its files in its own working directory.
        QVERIFY(QFile::exists(QDir(wsA.workDir()).filePath(QStringLiteral("ZoziRuva.txt"))));
        QVERIFY(!QFile::exists(QDir(wsB.workDir()).filePath(QStringLiteral("ZoziRuva.txt"))));
    }
};

QTEST_MAIN(TestExchange)
#include "tst_exchange.moc"
