// The whole exchange between two installations on one machine, each in a working directory of
// its own: A publishes by FTP to the loopback pyftpdlib server (by FTPS to vsftpd, by SFTP to
// sshd, after accepting the server's key), whose folder the loopback HTTP server serves (by
// WebDAV to Apache's mod_dav, which serves the same folder over HTTPS); B holds
// A's presence-file address in its friends list, refreshes, and calls A through the Rozezizud
// stand-in. And a friend on the Internet: A behind a home router (a RouterLab with a real
// miniupnpd), B the real program on the lab's outside host, whose Rozezizud really dials.
#include "DialogSupport.h"
#include "ProgramCopy.h"
#include "RouterLab.h"
#include "SecureServers.h"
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
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QUdpSocket>

#include <memory>

using namespace TestSupport;

Q_DECLARE_METATYPE(UploadProtocol)

namespace {

const QByteArray EchoPage = "<html><title>Find My IP Address : 203.0.113.7</title></html>";

} // namespace

class TestExchange : public QObject
{
    Q_OBJECT

    // The account the FTPS and SFTP servers log in, made once for the run.
    std::unique_ptr<TestUser> User;

private slots:
    void initTestCase()
    {
        HttpClient::globalInit();
        Dialogs::setAutomatic(true);
        // The stand-in started by a call shows nothing and ends at once.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    void cleanupTestCase() { User.reset(); }

    void exchange_data()
    {
        QTest::addColumn<UploadProtocol>("protocol");
        QTest::addColumn<bool>("passive");
        QTest::addColumn<bool>("wrongPasswordFirst");
        QTest::newRow("passive") << UploadProtocol::Ftp << true << false;
        QTest::newRow("active") << UploadProtocol::Ftp << false << false;
        QTest::newRow("wrong password, then the transmitter retries") << UploadProtocol::Ftp << true << true;
        QTest::newRow("FTPS") << UploadProtocol::Ftps << true << false;
        QTest::newRow("SFTP") << UploadProtocol::Sftp << true << false;
        QTest::newRow("WebDAV") << UploadProtocol::WebDav << false << false;
    }

    void init() { HttpClient::setTrustedCertificates({}); }

    void exchange()
    {
        QFETCH(UploadProtocol, protocol);
        QFETCH(bool, passive);
        QFETCH(bool, wrongPasswordFirst);

        // The web host: its HTTP server serves the account's folder under /site, and its root
        // page echoes the caller's address.
        HttpFixture web;
        std::unique_ptr<FtpFixture> ftp;
        std::unique_ptr<SecureServer> secure;
        QString home;
        QString user = QStringLiteral("friend");
        QString password = QStringLiteral("s3cret");
        // WebDAV: Apache's mod_dav takes the file and serves it to anyone over HTTPS, with a
        // certificate from an authority both installations trust (as a real host's is).
        std::unique_ptr<TestCertificates> certificates;
        std::unique_ptr<WebDavFixture> dav;
        if (protocol == UploadProtocol::Ftp) {
            ftp = std::make_unique<FtpFixture>();
            home = ftp->home();
            QDir(home).mkpath(QStringLiteral("rozezizud"));
        } else if (protocol == UploadProtocol::WebDav) {
            if (const QString missing = webDavServerMissing(); !missing.isEmpty())
                QSKIP(qPrintable(missing));
            certificates = std::make_unique<TestCertificates>();
            dav = std::make_unique<WebDavFixture>(certificates->issued(QStringLiteral("IP:127.0.0.1")), user, password);
            QVERIFY(dav->ok());
            dav->makeFolder(QStringLiteral("dav/rozezizud"));
            HttpClient::setTrustedCertificates(certificates->authority().toStdString());
        } else {
            if (const QString missing = secureServersMissing(); !missing.isEmpty())
                QSKIP(qPrintable(missing));
            if (!User)
                User = std::make_unique<TestUser>();
            if (!User->ok())
                QSKIP(qPrintable(User->why()));
            User->clearHome();
            User->makeFolder(QStringLiteral("rozezizud"));
            secure = std::make_unique<SecureServer>(protocol, *User);
            QVERIFY(secure->ok());
            home = User->home();
            user = User->name();
            password = User->password();
        }
        const int port = ftp ? ftp->port() : dav ? dav->port() : secure->port();
        // What the server was asked to do, where it says (pyftpdlib, vsftpd).
        auto commands = [&]() { return ftp ? ftp->commands() : secure->ftps() ? secure->ftps()->commands() : QStringList(); };
        if (!dav)
            QVERIFY(TestSupport::symlink(home, QDir(web.root()).filePath(QStringLiteral("site"))));
        web.route(QStringLiteral("/"), 200, QStringLiteral("OK"), EchoPage);
        const QString presenceUrl = dav ? QStringLiteral("https://127.0.0.1:%1/dav/rozezizud/ZoziRuva.txt").arg(port)
                                        : web.url(QStringLiteral("/site/rozezizud/ZoziRuva.txt"));
        // A server whose certificate nobody vouches for is asked about once.
        const bool asked = secure != nullptr;
        StandIn rozezizud;

        // Installation A publishes.
        Workspace wsA;
        MestrelConfig configA = wsA.config();
        configA.wanService1 = web.hostPort();
        TFormMestrel a(configA);
        a.EditHost->setText(QStringLiteral("127.0.0.1"));
        a.EditUser->setText(user);
        a.JvEditPassword->setText(wrongPasswordFirst ? QStringLiteral("not-it") : password);
        a.ComboBoxProtocolChange(protocol);
        a.JvDBSpinEditPort->setValue(port);
        a.CheckBoxPassiveMode->setChecked(passive);
        a.EditPath->setText(dav ? QStringLiteral("dav/rozezizud/") : QStringLiteral("rozezizud/"));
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
        // B's receiver tick, and the pass it starts, to its end; each one receive interval after
        // the one before by B's list's clock, as the ticks come (a friend whose read failed is
        // tried again one interval later).
        QDateTime bNow = QDateTime::currentDateTimeUtc();
        b.Sites.setClock([&]() { return bNow; });
        auto receive = [&]() {
            bNow = bNow.addSecs(b.JvSpinEditRefreshRec->value());
            b.Receiver();
            return QTest::qWaitFor([&]() { return !b.receiving(); }, 30000);
        };
        Dialogs::clearShown();

        auto settle = [&]() { return QTest::qWaitFor([&]() { return !a.publishRunning(); }, 40000); };

        // A goes online; a server nobody vouches for is accepted once.
        if (asked)
            Dialogs::setNextAnswer(Dialogs::Answer::Yes);
        a.ButtonOnlineOffline->click();
        QVERIFY(settle());
        QCOMPARE(Dialogs::shown().isEmpty(), !asked);
        if (asked) {
            QCOMPARE(Dialogs::shown().size(), 1);
            QCOMPARE(Dialogs::shown().first().caption, QStringLiteral("Unknown server"));
            QVERIFY(Dialogs::shown().first().text.contains(QString::fromStdString(secure->fingerprint())));
            Dialogs::clearShown();
        }
        if (wrongPasswordFirst) {
            QCOMPARE(a.LabelStatusFtp->text(), QStringLiteral("PROBLEM!"));
            QVERIFY2(a.LabelStatusFtpDetail->text().startsWith(QLatin1String("login refused: 530")),
                     qPrintable(a.LabelStatusFtpDetail->text()));
            QCOMPARE(a.ButtonOnlineOffline->text(), QStringLiteral("Go Offline"));
            QVERIFY(a.TimerTransmitter.isActive());
            // Nothing reached the server, so B's refresh leaves the row as it was, and its
            // tooltip says why.
            QVERIFY(receive());
            QCOMPARE(row(1), QStringLiteral("?"));
            QCOMPARE(row(2), QStringLiteral("?"));
            const QModelIndex site = b.ListViewSites->model()->index(0, FriendsList::SiteColumn);
            const QString tip = site.data(Qt::ToolTipRole).toString();
            // Why it cannot be read, the full address, the line of the last read.
            QVERIFY2(tip.startsWith(QLatin1String("cannot read: the web server has no file at this address: not "
                                                  "published there yet, or the address is wrong\n")
                                    + site.data().toString() + QLatin1String("\n404 Not Found at ")),
                     qPrintable(tip));
            // The password is put right; the transmitter's next tick (brought near) retries.
            a.JvEditPassword->setText(password);
            a.TimerTransmitter.setInterval(300);
            QVERIFY(QTest::qWaitFor([&]() {
                return a.LabelStatusFtp->text() == QLatin1String("FTP OK! (You are ONLINE)") && !a.publishRunning();
            }, 40000));
            QCOMPARE(commands().filter(QStringLiteral("PASS ***")).size(), 2);
            QCOMPARE(a.TimerTransmitter.interval(), 60000);
        }
        QCOMPARE(a.LabelStatusFtp->text(), QStringLiteral("FTP OK! (You are ONLINE)"));
        // A success clears the reason of the failure before it.
        QCOMPARE(a.LabelStatusFtpDetail->text(), QString());
        QCOMPARE(a.LabelStatusFtp->accessibleDescription(), QString());
        QCOMPARE(a.ButtonOnlineOffline->text(), QStringLiteral("Go Offline"));
        // One upload went out, over the data connection the "Passive Mode" box asks for.
        if (dav) {
            QCOMPARE(dav->log().filter(QStringLiteral("PUT /dav/rozezizud/ZoziRuva.txt 20")),
                     QStringList{QStringLiteral("PUT /dav/rozezizud/ZoziRuva.txt 201 friend")});
            // "Use suggested address" offers the file's own address, which the same server
            // serves to anyone; taken, it is read back as a friend reads it.
            QVERIFY(a.ButtonUseSuggestion->isVisible());
            QCOMPARE(a.ButtonUseSuggestion->toolTip(), QStringLiteral("Put %1 into \"My address for friends\"").arg(presenceUrl));
            a.ButtonUseSuggestion->click();
            QCOMPARE(a.EditMyAddress->text(), presenceUrl);
            QVERIFY2(QTest::qWaitFor([&]() { return a.Sharing.line() == "friends can read your record at " + presenceUrl.toStdString(); }, 20000),
                     a.Sharing.line().c_str());
        } else if (protocol != UploadProtocol::Sftp) {
            QCOMPARE(commands().filter(QRegularExpression(QStringLiteral("^STOR "))).size(), 1);
            QCOMPARE(commands().filter(QRegularExpression(QStringLiteral("^PASV$"))).size(), passive ? 1 : 0);
            QCOMPARE(commands().filter(QRegularExpression(QStringLiteral("^PORT "))).size(), passive ? 0 : 1);
        }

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

    // A sits behind a home router, with "Open the port on my router" as it comes; his web host
    // and his friend B are on the Internet (the lab's outside host). B, the real program started
    // there with "dorvane 0", reads A's record and calls him: B's Rozezizud
    // (fixtures/rozezizud_dialer.py) sends a datagram and opens a TCP connection to the address
    // and port it was given, and both reach A's Rozezizud port on the LAN host through the router.
    void friendOnTheInternet()
    {
        if (const QString why = RouterLab::skipReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        RouterLab lab;
        QVERIFY2(lab.ok(), qPrintable(lab.why()));
        QVERIFY(lab.enterLan());
        QVERIFY2(lab.startMiniupnpd(), qPrintable(lab.why()));
        FtpFixture ftp;
        QDir(ftp.home()).mkpath(QStringLiteral("rozezizud"));
        const int web = lab.startOutsideWeb(ftp.home());
        QVERIFY2(web, qPrintable(lab.why()));
        const QString outside = lab.options().outsideAddress;

        // A's Rozezizud, listening on the LAN host.
        QUdpSocket udp;
        QVERIFY(udp.bind(QHostAddress::AnyIPv4, 11676));
        QTcpServer tcp;
        QVERIFY(tcp.listen(QHostAddress::AnyIPv4, 11676));

        Workspace wsA;
        MestrelConfig configA = wsA.config();
        configA.openRouterPort.reset();
        configA.wanFallbacks = QStringLiteral("http://%1:%2/ip").arg(outside).arg(web);
        TFormMestrel a(configA);
        a.EditHost->setText(QStringLiteral("127.0.0.1"));
        a.EditUser->setText(QStringLiteral("friend"));
        a.JvEditPassword->setText(QStringLiteral("s3cret"));
        a.JvDBSpinEditPort->setValue(ftp.port());
        a.CheckBoxPassiveMode->setChecked(true);
        a.EditPath->setText(QStringLiteral("rozezizud/"));
        a.EditNickName->setText(QStringLiteral("Alice"));
        QVERIFY(a.CheckBoxOpenPort->isChecked());
        a.ButtonOnlineOffline->click();
        QVERIFY(QTest::qWaitFor([&]() { return !a.publishRunning() && !a.PortMap.busy(); }, 40000));
        QCOMPARE(a.LabelStatusFtp->text(), QStringLiteral("FTP OK! (You are ONLINE)"));
        QVERIFY2(a.LabelStatusRouter->text().startsWith(QLatin1String("Router: port 11676 open (NAT-PMP)")),
                 qPrintable(a.LabelStatusRouter->text()));
        QCOMPARE(readFile(QDir(ftp.home()).filePath(QStringLiteral("rozezizud/ZoziRuva.txt"))),
                 QByteArray("Ip: 80.100.100.1:11676 NickName: Alice::\r\n"));

        // B on the outside host: A's record in its list, the dialer as its Rozezizud, the router
        // left alone.
        const ProgramCopy b;
        const QByteArray nowhere = "127.0.0.1:" + QByteArray::number(closedPort());
        const QString dialer = QDir(fixturesDir()).filePath(QStringLiteral("rozezizud_dialer.py"));
        writeFile(b.settings(), "[Form1]\r\nEditRozezizudPath_Text=" + QFile::encodeName(dialer)
                                    + "\r\n\r\n" + ProgramCopy::closedNetwork(nowhere));
        writeFile(b.sitesList(), QStringLiteral("http://%1:%2/rozezizud/ZoziRuva.txt\r\n").arg(outside).arg(web).toLatin1());
        const QString calls = b.path(QStringLiteral("calls.txt"));
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("ROZEZIZUD_DIALER_RECORD"), calls);
        auto friendB = b.start({QStringLiteral("0")}, QStringLiteral("offscreen"), QString(), extra,
                               {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"),
                                lab.netns(RouterLab::Host::Outside)});
        QVERIFY(friendB->state() == QProcess::Running);

        // The datagram and the connection arrive at A, from the outside host.
        QVERIFY(QTest::qWaitFor([&]() { return udp.hasPendingDatagrams(); }, 30000));
        QHostAddress sender;
        QByteArray datagram(64, '\0');
        datagram.resize(udp.readDatagram(datagram.data(), datagram.size(), &sender));
        QCOMPARE(datagram, QByteArray("call from a friend\n"));
        QCOMPARE(sender.toString(), outside);
        QVERIFY2(QTest::qWaitFor([&]() { return tcp.hasPendingConnections() || tcp.waitForNewConnection(100); }, 10000),
                 qPrintable(QStringLiteral("the dialer: %1; the router forwards: %2")
                                .arg(QString::fromLatin1(readFile(calls)), lab.forwards().join(QLatin1String(", ")))));
        std::unique_ptr<QTcpSocket> connection(tcp.nextPendingConnection());
        QCOMPARE(connection->peerAddress().toString(), outside);
        QVERIFY(QTest::qWaitFor([&]() { return connection->canReadLine() || connection->waitForReadyRead(100); }, 10000));
        QCOMPARE(connection->readLine(), QByteArray("call from a friend\n"));
        QTRY_COMPARE_WITH_TIMEOUT(readFile(calls), QByteArray("called 80.100.100.1:11676\nudp sent\ntcp connected\n"), 10000);

        friendB->kill(); // the friend's program, by its PID (ip netns exec ran it in its place)
        friendB->waitForFinished(10000);
        a.ButtonOnlineOffline->click();
        QVERIFY(QTest::qWaitFor([&]() { return !a.publishRunning() && !a.PortMap.busy(); }, 40000));
        QCOMPARE(lab.forwards(), QStringList());
    }
};

QTEST_MAIN(TestExchange)
#include "tst_exchange.moc"
