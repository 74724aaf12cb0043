// The publisher on the real main window (offscreen) against a loopback address-echo server and
// the loopback pyftpdlib server: its states and transitions, the FTP exchange, the presence file
// that cannot be written, how runs are kept apart, and the close's way offline, the close whose
// offline record cannot go up included.
#include "DialogSupport.h"
#include "TestSupport.h"
#include "WindowSupport.h"

#include "app/TrayArea.h"
#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

using namespace TestSupport;

namespace {
const QString Address = QStringLiteral("203.0.113.7");
const QByteArray OnlineRecord = "Ip: 203.0.113.7:11676 NickName: Bob::\r\n";
const QByteArray OfflineRecord = "Ip: OFFLINE:11676 NickName: Bob::\r\n";
const QString OnlineOk = QStringLiteral("FTP OK! (You are ONLINE)");
const QString OfflineOk = QStringLiteral("FTP OK! (You are OFFLINE)");
const QString Problem = QStringLiteral("PROBLEM!");
} // namespace

class TestPublisher : public QObject
{
    Q_OBJECT

    // One installation with an address-echo server and an FTP account of its own.
    struct Rig {
        Workspace ws;
        HttpFixture echo;
        FtpFixture ftp;
        std::unique_ptr<TFormMestrel> w;
        // What a file error says of the presence file that cannot be written.
        QString UnwritableWords;

        // echoDelay < 0: no address-echo service answers. `ftpMode`: how the FTP server
        // misbehaves (ftp_fixture.py). `fallbacks`: the plain-address services, when not the
        // workspace's one.
        explicit Rig(double echoDelay = 0, const QString &ftpMode = {}, const QString &fallbacks = {})
            : ftp(QStringLiteral("friend"), QStringLiteral("s3cret"), ftpMode)
        {
            QJsonObject extra;
            if (echoDelay > 0)
                extra[QStringLiteral("delay")] = echoDelay;
            echo.route(QStringLiteral("/"), 200, QStringLiteral("OK"),
                       "<title>Find My IP Address : " + Address.toLatin1() + "</title>", extra);
            QDir(ftp.home()).mkpath(QStringLiteral("rozezizud"));
            // A presence file that cannot be written.
            UnwritableWords = unwritableFile(ws.path(QStringLiteral("work/Unwritable.txt")));
            MestrelConfig config = ws.config();
            if (echoDelay >= 0)
                config.wanService1 = echo.hostPort();
            if (!fallbacks.isEmpty())
                config.wanFallbacks = fallbacks;
            w = std::make_unique<TFormMestrel>(config);
            w->EditHost->setText(QStringLiteral("127.0.0.1"));
            w->EditUser->setText(QStringLiteral("friend"));
            w->JvEditPassword->setText(QStringLiteral("s3cret"));
            w->JvDBSpinEditPort->setValue(ftp.port());
            w->EditPath->setText(QStringLiteral("rozezizud/"));
            w->EditNickName->setText(QStringLiteral("Bob"));
            w->JvSpinEditRefreshTransmit->setValue(120);
            // A first start reports the missing site list; that is not the publisher's.
            Dialogs::clearShown();
        }

        // The error report of a write to the presence file that cannot be written.
        QString unwritableReport() const
        {
            return QStringLiteral("%1: \"%2\".").arg(UnwritableWords, shownPath(ws.path(QStringLiteral("work/Unwritable.txt"))));
        }
        QByteArray remote(const QString &name = QStringLiteral("rozezizud/ZoziRuva.txt")) const
        {
            return readFile(QDir(ftp.home()).filePath(name));
        }
        QStringList stores() const { return ftp.commands().filter(QRegularExpression(QStringLiteral("^STOR "))); }
        bool settle() { return QTest::qWaitFor([this]() { return !w->publishRunning(); }, 40000); }
        void click() { w->ButtonOnlineOffline->click(); }
        // The window shown and activated, then online with its record on the server.
        bool showOnline()
        {
            w->show();
            if (!QTest::qWaitFor([this]() { return w->activated(); }, 20000))
                return false;
            click();
            return settle() && w->LabelStatusFtp->text() == OnlineOk && remote() == OnlineRecord;
        }
        // The close, its question answered as queued; whether the window has closed once the
        // close's way offline is through.
        bool close() { return closeWindow(*w); }
    };

private slots:
    void initTestCase()
    {
        HttpClient::globalInit();
        Dialogs::setAutomatic(true);
    }

    void init() { Dialogs::clearShown(); }
    void cleanup()
    {
        Dialogs::setOnShow({});
        TrayArea::setAvailableForTesting(std::nullopt);
    }

    // Steps: "arm" (first show with "Auto Online" ticked), "click", "tick", "badpass",
    // "goodpass". Each row ends in one of the publisher's states.
    void stateTable_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("counter");
        QTest::addColumn<int>("interval"); // 0: the transmitter is off
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("wanIp");
        QTest::addColumn<QByteArray>("remote");

        const QString on = QStringLiteral("Go Online");
        const QString off = QStringLiteral("Go Offline");
        const QString none = QStringLiteral("None");
        auto steps = [](const char *text) { return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts); };

        QTest::newRow("Idle") << steps("") << 0 << 0 << on << none << "" << QByteArray();
        QTest::newRow("Armed") << steps("arm") << 0 << 5000 << on << none << Address << QByteArray();
        QTest::newRow("Armed, tick: Online") << steps("arm tick") << 1 << 120000 << off << OnlineOk << Address << OnlineRecord;
        QTest::newRow("Idle, click: Online") << steps("click") << 1 << 120000 << off << OnlineOk << Address << OnlineRecord;
        QTest::newRow("Online, tick: Online") << steps("click tick") << 1 << 120000 << off << OnlineOk << Address << OnlineRecord;
        QTest::newRow("Online, click: Idle") << steps("click click") << 0 << 0 << on << OfflineOk << "OFFLINE" << OfflineRecord;
        // A failed online attempt reads "Go Offline": the next click goes offline.
        QTest::newRow("Idle, click, wrong password: failed")
            << steps("badpass click") << 1 << 120000 << off << Problem << Address << QByteArray();
        QTest::newRow("Armed, tick, wrong password: failed")
            << steps("arm badpass tick") << 1 << 120000 << off << Problem << Address << QByteArray();
        QTest::newRow("Online, tick, wrong password: failed, Go Offline")
            << steps("click badpass tick") << 1 << 120000 << off << Problem << Address << OnlineRecord;
        QTest::newRow("failed, tick: retried, Online")
            << steps("badpass click goodpass tick") << 1 << 120000 << off << OnlineOk << Address << OnlineRecord;
        QTest::newRow("failed, click: offline run, Idle although it failed")
            << steps("badpass click click") << 0 << 0 << on << Problem << "OFFLINE" << QByteArray();
        QTest::newRow("failed, click, upload works: Idle")
            << steps("badpass click goodpass click") << 0 << 0 << on << OfflineOk << "OFFLINE" << OfflineRecord;
        QTest::newRow("Idle after a failed offline run, click: Online")
            << steps("badpass click click goodpass click") << 1 << 120000 << off << OnlineOk << Address << OnlineRecord;
        // Friends still read the online record: the button still says "Go Offline".
        QTest::newRow("Online, click, wrong password: still Go Offline")
            << steps("click badpass click") << 1 << 0 << off << Problem << "OFFLINE" << OnlineRecord;
        QTest::newRow("Online, click fails, click works: Idle")
            << steps("click badpass click goodpass click") << 0 << 0 << on << OfflineOk << "OFFLINE" << OfflineRecord;
    }

    void stateTable()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, counter);
        QFETCH(int, interval);
        QFETCH(QString, caption);
        QFETCH(QString, status);
        QFETCH(QString, wanIp);
        QFETCH(QByteArray, remote);

        Rig rig;
        TFormMestrel &w = *rig.w;
        w.TimerGeneral.stop();
        for (const QString &step : steps) {
            if (step == QLatin1String("arm")) {
                w.CheckBoxAutoOnline->setChecked(true);
                w.show();
                QVERIFY(QTest::qWaitFor([&]() { return w.TimerTransmitter.isActive(); }, 20000));
                QCOMPARE(w.ProgressBarTransmit->maximum(), 5000);
            } else if (step == QLatin1String("click")) {
                rig.click();
                QVERIFY(rig.settle());
            } else if (step == QLatin1String("tick")) {
                w.TransmitElapsed = 4000;
                w.Transmitter();
                QVERIFY(rig.settle());
                QCOMPARE(w.TransmitElapsed, 0);
            } else if (step == QLatin1String("badpass")) {
                w.JvEditPassword->setText(QStringLiteral("wrong"));
            } else if (step == QLatin1String("goodpass")) {
                w.JvEditPassword->setText(QStringLiteral("s3cret"));
            }
        }
        QCOMPARE(w.ClickCounter(), counter);
        QCOMPARE(w.TimerTransmitter.isActive(), interval != 0);
        if (interval) {
            QCOMPARE(w.TimerTransmitter.interval(), interval);
            QCOMPARE(w.ProgressBarTransmit->maximum(), interval);
        }
        QCOMPARE(w.ButtonOnlineOffline->text(), caption);
        QCOMPARE(w.LabelStatusFtp->text(), status);
        QCOMPARE(w.EditWanIp->text(), wanIp);
        QCOMPARE(rig.remote(), remote);
        QVERIFY(shownTexts().isEmpty());
        // The local presence file holds the latest record written, uploaded or not (an offline
        // record that did not go up differs from the server's).
        if (!remote.isEmpty() && !(status == Problem && wanIp == QLatin1String("OFFLINE")))
            QCOMPARE(readFile(rig.ws.path(QStringLiteral("work/ZoziRuva.txt"))), remote);
    }

    // A failed upload says why on the line under "PROBLEM!", in the server's words where it
    // gave some and never with the password; the label's accessible description says the same.
    // The next upload that works clears it.
    void failureReason_data()
    {
        QTest::addColumn<QString>("mode");     // the FTP server's
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("closedPort");
        QTest::addColumn<QString>("reason");   // the start of the line; %1: the server's place
        QTest::newRow("wrong password") << "" << "wrong" << "rozezizud/" << false << "login refused: 530 ";
        QTest::newRow("nothing listens") << "" << "s3cret" << "rozezizud/" << true << "connection refused by %1";
        QTest::newRow("missing folder") << "" << "s3cret" << "no-such-folder/" << false
                                        << "folder missing or not writable: 550 ";
        QTest::newRow("folder not writable") << "read-only" << "s3cret" << "rozezizud/" << false
                                             << "folder missing or not writable: 550 ";
        QTest::newRow("a refusal that repeats the password") << "echo-password" << "s3cret" << "rozezizud/"
                                                             << false << "login refused: 530 ";
        QTest::newRow("a server that never answers") << "silent" << "s3cret" << "rozezizud/" << false
                                                     << "connected to %1, but no answer within 10 s";
    }

    void failureReason()
    {
        QFETCH(QString, mode);
        QFETCH(QString, password);
        QFETCH(QString, path);
        QFETCH(bool, closedPort);
        QFETCH(QString, reason);
        Rig rig(0, mode);
        TFormMestrel &w = *rig.w;
        w.TimerGeneral.stop();
        w.JvEditPassword->setText(password);
        w.EditPath->setText(path);
        if (closedPort)
            w.JvDBSpinEditPort->setValue(TestSupport::closedPort());
        QVERIFY(w.LabelStatusFtpDetail->isHidden());
        rig.click();
        QVERIFY(rig.settle());
        QCOMPARE(w.LabelStatusFtp->text(), Problem);
        const QString detail = w.LabelStatusFtpDetail->text();
        const QString expected = reason.arg(QStringLiteral("127.0.0.1:%1").arg(w.JvDBSpinEditPort->value()));
        QVERIFY2(detail.startsWith(expected), qPrintable(detail));
        QVERIFY2(!detail.contains(QLatin1String("s3cret")) && !detail.contains(QLatin1String("wrong")),
                 qPrintable(detail));
        QVERIFY(!w.LabelStatusFtpDetail->isHidden());
        QCOMPARE(w.LabelStatusFtp->accessibleDescription(), detail);
        QCOMPARE(w.ButtonOnlineOffline->text(), QStringLiteral("Go Offline"));
        if (mode == QLatin1String("silent"))
            return;

        // Put right, the transmitter's retry uploads, and the line goes.
        w.JvEditPassword->setText(QStringLiteral("s3cret"));
        w.EditPath->setText(QStringLiteral("rozezizud/"));
        w.JvDBSpinEditPort->setValue(rig.ftp.port());
        if (mode == QLatin1String("read-only") || mode == QLatin1String("echo-password"))
            return;
        w.Transmitter();
        QVERIFY(rig.settle());
        QCOMPARE(w.LabelStatusFtp->text(), OnlineOk);
        QCOMPARE(w.LabelStatusFtpDetail->text(), QString());
        QVERIFY(w.LabelStatusFtpDetail->isHidden());
        QCOMPARE(w.LabelStatusFtp->accessibleDescription(), QString());
    }

    // A server's reply holding markup shows as the text it is: the FTP server's on the line
    // under "PROBLEM!" and in the tooltips of the status and of that line, the address service's
    // status line in the tooltip of the line under the address status; Qt would otherwise read
    // them as rich text.
    void serverReplyShownAsText()
    {
        Rig rig(0, QStringLiteral("markup-reply"));
        TFormMestrel &w = *rig.w;
        w.TimerGeneral.stop();
        rig.echo.route(QStringLiteral("/"), 404, QStringLiteral("<i>Not</i> &amp; found"), "");
        rig.click();
        QVERIFY(rig.settle());
        const QString wanDetail = w.LabelStatusWANIpDetail->text();
        QVERIFY2(wanDetail.contains(QLatin1String("404 <i>Not</i> &amp; found")), qPrintable(wanDetail));
        QCOMPARE(toolTipShows(w.LabelStatusWANIpDetail->toolTip()), wanDetail);
        const QString detail = w.LabelStatusFtpDetail->text();
        QVERIFY2(detail.startsWith(QLatin1String("login refused: 530 <b>Login</b> incorrect &amp; <a href=")),
                 qPrintable(detail));
        QCOMPARE(w.LabelStatusFtpDetail->textFormat(), Qt::PlainText);
        QCOMPARE(toolTipShows(w.LabelStatusFtp->toolTip()), detail);
        QCOMPARE(toolTipShows(w.LabelStatusFtpDetail->toolTip()), detail);
    }

    // The lines under the status show their whole text in the room the window keeps for them:
    // five address services that did not answer (the two title services and three plain-address
    // ones), the upload's reason and the Router line, one below the other, the window's size
    // unchanged. (The address services' lines had room for three.)
    void statusLinesShownWhole()
    {
        const QString nowhere = QStringLiteral("http://127.0.0.1:%1/").arg(closedPort());
        Rig rig(-1, {}, QStringList{nowhere + QStringLiteral("a"), nowhere + QStringLiteral("b"), nowhere + QStringLiteral("c")}
                            .join(QLatin1Char(',')));
        TFormMestrel &w = *rig.w;
        w.show();
        QVERIFY(QTest::qWaitFor([&]() { return w.activated(); }, 20000));
        const QSize size = w.size();
        rig.click();
        QVERIFY(rig.settle());
        QCOMPARE(w.LabelStatusWANIpDetail->text().count(QLatin1Char('\n')), 4);
        QCOMPARE(w.LabelStatusFtpDetail->text(), QStringLiteral("no public address found, so your friends see you offline"));
        const QList<QLabel *> lines{w.LabelStatusWANIpDetail, w.LabelStatusFtpDetail, w.LabelStatusRouter};
        const auto whole = [&]() {
            return std::all_of(lines.begin(), lines.end(), [](QLabel *label) {
                return label->isVisible() && label->height() >= label->heightForWidth(label->width());
            });
        };
        QTRY_VERIFY2_WITH_TIMEOUT(whole(), qPrintable(QStringLiteral("%1 px for %2").arg(w.LabelStatusWANIpDetail->height())
                                                           .arg(w.LabelStatusWANIpDetail->heightForWidth(w.LabelStatusWANIpDetail->width()))),
                                  5000);
        QVERIFY(w.LabelStatusWANIp->geometry().bottom() < w.LabelStatusWANIpDetail->geometry().top());
        QVERIFY(w.LabelStatusWANIpDetail->geometry().bottom() < w.LabelStatusFtp->geometry().top());
        QVERIFY(w.LabelStatusFtp->geometry().bottom() < w.LabelStatusFtpDetail->geometry().top());
        QVERIFY(w.LabelStatusFtpDetail->geometry().bottom() < w.LabelStatusRouter->geometry().top());
        QVERIFY(w.LabelStatusRouter->geometry().bottom() < w.ProgressBarTransmit->geometry().top());
        QCOMPARE(w.size(), size);
    }

    // On the wire: login, binary type, PASV or PORT by "Passive Mode", and STOR of "Path" +
    // "File Name" as one name without directory changes.
    void ftpExchange_data()
    {
        QTest::addColumn<bool>("passive");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("stored");
        QTest::newRow("passive") << true << "rozezizud/" << "rozezizud/ZoziRuva.txt";
        QTest::newRow("active") << false << "rozezizud/" << "rozezizud/ZoziRuva.txt";
        QTest::newRow("path without a slash") << true << "rozezizud" << "rozezizudZoziRuva.txt";
        QTest::newRow("empty path") << false << "" << "ZoziRuva.txt";
    }

    void ftpExchange()
    {
        QFETCH(bool, passive);
        QFETCH(QString, path);
        QFETCH(QString, stored);
        Rig rig;
        rig.w->CheckBoxPassiveMode->setChecked(passive);
        rig.w->EditPath->setText(path);
        rig.click();
        QVERIFY(rig.settle());
        QCOMPARE(rig.w->LabelStatusFtp->text(), OnlineOk);
        QCOMPARE(rig.remote(stored), OnlineRecord);
        const QStringList commands = rig.ftp.commands();
        QVERIFY(commands.contains(QStringLiteral("USER friend")));
        QVERIFY(commands.contains(QStringLiteral("PASS ***")));
        QVERIFY(commands.contains(QStringLiteral("TYPE I")));
        QCOMPARE(rig.stores(), QStringList{QStringLiteral("STOR ") + stored});
        QCOMPARE(commands.filter(QRegularExpression(QStringLiteral("^PASV$"))).size(), passive ? 1 : 0);
        QCOMPARE(commands.filter(QRegularExpression(QStringLiteral("^PORT 127,0,0,1,"))).size(), passive ? 0 : 1);
        QVERIFY(commands.filter(QRegularExpression(QStringLiteral("^(CWD|MKD|APPE)"))).isEmpty());
    }

    // With no address-echo service answering, the run publishes "OFFLINE" as its address: the
    // friends see him offline, so the status reads "PROBLEM!" and says why under it. The
    // transmitter runs on, and the close has no online record to take back.
    void onlineRunWithoutAnAddress()
    {
        Rig rig(-1);
        TFormMestrel &w = *rig.w;
        rig.click();
        QVERIFY(rig.settle());
        QCOMPARE(w.EditWanIp->text(), QStringLiteral("OFFLINE"));
        QCOMPARE(w.LabelStatusWANIp->text(), QStringLiteral("Cannot get WAN IP. [OFFILNE]"));
        QCOMPARE(w.LabelStatusFtp->text(), Problem);
        QCOMPARE(w.LabelStatusFtpDetail->text(), QStringLiteral("no public address found, so your friends see you offline"));
        QVERIFY(!w.LabelStatusFtpDetail->isHidden());
        QCOMPARE(w.ButtonOnlineOffline->text(), QStringLiteral("Go Offline"));
        QVERIFY(w.TimerTransmitter.isActive());
        QCOMPARE(rig.remote(), OfflineRecord);
        QVERIFY(!w.PresencePublisher.closePublishes());
    }

    // "Go Offline" with a wrong password: the server still holds the online record, so the line
    // under "PROBLEM!" says the friends still see him online, the button still offers "Go
    // Offline", and the close publishes the offline record (here with the password put right).
    void failedGoOfflineIsTriedAgainByTheClose()
    {
        Rig rig;
        TFormMestrel &w = *rig.w;
        rig.click();
        QVERIFY(rig.settle());
        QCOMPARE(rig.remote(), OnlineRecord);
        w.JvEditPassword->setText(QStringLiteral("wrong"));
        rig.click();
        QVERIFY(rig.settle());
        QCOMPARE(w.LabelStatusFtp->text(), Problem);
        const QString detail = w.LabelStatusFtpDetail->text();
        QVERIFY2(detail.startsWith(QLatin1String("login refused: 530 ")) && detail.endsWith(QLatin1String("; your friends still see you online"))
                     && !detail.contains(QLatin1String(".;")),
                 qPrintable(detail));
        QCOMPARE(w.ButtonOnlineOffline->text(), QStringLiteral("Go Offline"));
        QCOMPARE(w.EditWanIp->text(), QStringLiteral("OFFLINE"));
        QVERIFY(!w.TimerTransmitter.isActive());
        QCOMPARE(rig.remote(), OnlineRecord);
        w.JvEditPassword->setText(QStringLiteral("s3cret"));
        Dialogs::setNextAnswer(Dialogs::Answer::Yes);
        QVERIFY(rig.close());
        QCOMPARE(rig.remote(), OfflineRecord);
        QCOMPARE(shownTexts(), QStringList{QStringLiteral("Are you sure that you want to exit?")});
    }

    // A timed run that fails at the presence file opens the error report; the ticks that come
    // while it waits for its OK open no second one for the same failure, and the status line
    // carries it meanwhile. Once it is closed, the next failure opens one again.
    void timedFailureOpensOneReport()
    {
        Rig rig;
        TFormMestrel &w = *rig.w;
        w.TimerGeneral.stop();
        w.RozezizudList->setText(QStringLiteral("Unwritable.txt"));
        int depth = 0;
        QStringList statusWhileOpen;
        Dialogs::setOnShow([&](const Dialogs::Shown &) {
            if (depth++ == 0) {
                for (int tick = 0; tick < 2; ++tick) {
                    w.Transmitter();
                    QVERIFY(QTest::qWaitFor([&]() { return !w.publishRunning(); }, 20000));
                }
                statusWhileOpen << w.LabelStatusFtp->text() << w.LabelStatusFtpDetail->text();
            }
            --depth;
        });
        w.Transmitter();
        QVERIFY(rig.settle());
        Dialogs::setOnShow({});
        QCOMPARE(shownTexts(), QStringList{rig.unwritableReport()});
        // The report's text, less the period the report adds.
        QCOMPARE(statusWhileOpen, (QStringList{Problem, rig.unwritableReport().chopped(1)}));
        w.Transmitter();
        QVERIFY(rig.settle());
        QCOMPARE(shownTexts(), (QStringList{rig.unwritableReport(), rig.unwritableReport()}));
        QVERIFY(rig.ftp.commands().isEmpty());
    }

    // A presence file that cannot be written: the default error report, no FTP traffic, the
    // status label as it was; what the run did before the write stays, and the caption names
    // the next click (offline, the counter being past 0).
    void presenceFileCannotBeWritten_data()
    {
        QTest::addColumn<bool>("online");
        QTest::newRow("online run") << true;
        QTest::newRow("offline run") << false;
    }

    void presenceFileCannotBeWritten()
    {
        QFETCH(bool, online);
        Rig rig;
        TFormMestrel &w = *rig.w;
        if (!online) {
            rig.click();
            QVERIFY(rig.settle());
            QCOMPARE(w.LabelStatusFtp->text(), OnlineOk);
        }
        const QStringList before = rig.ftp.commands();
        const QString label = w.LabelStatusFtp->text();
        w.RozezizudList->setText(QStringLiteral("Unwritable.txt"));
        // Nothing is under way by the time the report is read, and it is shown from the event
        // loop, not inside the result that ended the run.
        QStringList shownWhenTold;
        QList<bool> insideResult;
        Dialogs::setOnShow([&](const Dialogs::Shown &) {
            shownWhenTold << w.LabelStatusFtp->text() << w.LabelStatusFtpDetail->text();
            insideResult << w.Net.inCallback();
        });
        rig.click();
        QVERIFY(rig.settle());
        QCOMPARE(shownWhenTold, (QStringList{label, QString()}));
        QCOMPARE(insideResult, QList<bool>{false});
        QCOMPARE(Dialogs::shown().size(), 1);
        const Dialogs::Shown box = Dialogs::shown().first();
        QCOMPARE(box.icon, Dialogs::Icon::Error);
        QCOMPARE(box.text, rig.unwritableReport());
        QCOMPARE(box.caption, Dialogs::appTitle());
        QCOMPARE(rig.ftp.commands(), before);
        QCOMPARE(w.LabelStatusFtp->text(), label);
        QCOMPARE(w.ButtonOnlineOffline->text(), QStringLiteral("Go Offline"));
        QCOMPARE(w.ClickCounter(), online ? 1 : 2);
        QCOMPARE(w.TimerTransmitter.isActive(), online);
        QCOMPARE(w.EditWanIp->text(), online ? Address : QStringLiteral("OFFLINE"));
        // The publisher is free again: the next click runs (offline, the counter being past 1).
        w.RozezizudList->setText(QStringLiteral("ZoziRuva.txt"));
        rig.click();
        QVERIFY(rig.settle());
        QCOMPARE(w.LabelStatusFtp->text(), OfflineOk);
        QCOMPARE(w.ClickCounter(), 0);
    }

    void tickWithUnwritableFileKeepsTheProgressCounter()
    {
        Rig rig;
        TFormMestrel &w = *rig.w;
        w.TimerGeneral.stop();
        w.RozezizudList->setText(QStringLiteral("Unwritable.txt"));
        w.TransmitElapsed = 7000;
        w.Transmitter();
        QVERIFY(rig.settle());
        QCOMPARE(shownTexts(), QStringList{rig.unwritableReport()});
        QCOMPARE(w.TransmitElapsed, 7000);
        QVERIFY(rig.ftp.commands().isEmpty());
    }

    // "File Name" is a bare name in the working directory: a name that leaves it, or names one of
    // the program's own files, is refused with a message, by a click and by the close alike, and
    // nothing is written or sent.
    void fileNameOutsideTheWorkingDirectory_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent folder") << "../escape.txt";
        QTest::newRow("absolute") << "<elsewhere>/escape.txt";
        QTest::newRow("a folder") << "rozezizud/ZoziRuva.txt";
        QTest::newRow("the friends list") << "SitesList.txt";
        QTest::newRow("the settings") << "settings.ini";
    }

    void fileNameOutsideTheWorkingDirectory()
    {
        QFETCH(QString, name);
        QTemporaryDir elsewhere;
        name.replace(QLatin1String("<elsewhere>"), elsewhere.path());
        Rig rig;
        TFormMestrel &w = *rig.w;
        const QString list = rig.ws.path(QStringLiteral("work/SitesList.txt"));
        writeFile(list, "http://friend.example/ZoziRuva.txt\r\n");
        w.RozezizudList->setText(name);
        rig.click();
        QVERIFY(rig.settle());
        const QString refused = QStringLiteral("File Name \"%1\" refused: ").arg(name);
        QCOMPARE(Dialogs::shown().size(), 1);
        QVERIFY2(Dialogs::shown().first().text.startsWith(refused), qPrintable(Dialogs::shown().first().text));
        QCOMPARE(Dialogs::shown().first().icon, Dialogs::Icon::Error);
        QCOMPARE(Dialogs::shown().first().caption, Dialogs::appTitle());
        QCOMPARE(w.LabelStatusFtp->text(), QStringLiteral("None"));
        QCOMPARE(w.ButtonOnlineOffline->text(), QStringLiteral("Go Offline")); // the next click goes offline
        // The friends list file is untouched (until the close saves the window's list).
        QCOMPARE(readFile(list), QByteArray("http://friend.example/ZoziRuva.txt\r\n"));

        // The close's offline publication is refused the same way: the window stays open, and
        // the next close, "Wan Ip" reading OFFLINE, goes without publishing.
        Dialogs::clearShown();
        Dialogs::setNextAnswer(Dialogs::Answer::Yes);
        QVERIFY(!rig.close());
        QVERIFY(shownTexts().size() == 2 && shownTexts().last().startsWith(refused));
        QCOMPARE(w.EditWanIp->text(), QStringLiteral("OFFLINE"));
        Dialogs::clearShown();
        Dialogs::setNextAnswer(Dialogs::Answer::Yes);
        QVERIFY(rig.close());

        QVERIFY(rig.ftp.commands().isEmpty());
        QCOMPARE(QDir(rig.ftp.home()).entryList(QDir::Files), QStringList());
        QVERIFY(!QFile::exists(rig.ws.path(QStringLiteral("escape.txt"))));
        QVERIFY(!QFile::exists(elsewhere.filePath(QStringLiteral("escape.txt"))));
        QVERIFY(!QFile::exists(rig.ws.path(QStringLiteral("work/rozezizud"))));
        QVERIFY(!QFile::exists(rig.ws.path(QStringLiteral("work/settings.ini"))));
        QVERIFY(!readFile(list).startsWith("Ip: "));
    }

    // After "Go Online" the status says at once that the publication is under way, and the line
    // under it (also its tooltip, and the status's accessible description for a screen reader)
    // what the run waits for: the address, then a server that does not answer. A click made
    // meanwhile is said to wait. The run ends on "PROBLEM!" and why; the click then goes offline
    // ("Going offline…") to the server answering again, and ends on its own final text.
    void statusWhileAnUploadIsHeld()
    {
        Rig rig(0.4);
        TFormMestrel &w = *rig.w;
        w.TimerGeneral.stop();
        rig.ftp.stopAnswering();
        const QString publishing = QStringLiteral("Publishing\u2026");
        const QString uploading = QStringLiteral("uploading your online record to 127.0.0.1:%1").arg(rig.ftp.port());
        const auto shown = [&w]() { return w.LabelStatusFtp->text() + QStringLiteral(" | ") + w.LabelStatusFtpDetail->text(); };
        QStringList seen;
        connect(&w.PresencePublisher, &Publisher::statusChanged, &w, [&]() {
            if (seen.isEmpty() || seen.last() != shown())
                seen << shown();
            if (w.LabelStatusFtp->text() == Problem)
                rig.ftp.answerAgain();
        });
        const auto saysAll = [&w](const QString &detail) {
            QCOMPARE(w.LabelStatusFtpDetail->text(), detail);
            QVERIFY(!w.LabelStatusFtpDetail->isHidden());
            QCOMPARE(toolTipShows(w.LabelStatusFtp->toolTip()), detail);
            QCOMPARE(w.LabelStatusFtp->accessibleDescription(), detail);
        };

        rig.click();
        QCOMPARE(w.LabelStatusFtp->text(), publishing);
        saysAll(QStringLiteral("finding your public address"));
        QAccessibleInterface *status = QAccessible::queryAccessibleInterface(w.LabelStatusFtp);
        QVERIFY(status);
        QCOMPARE(status->text(QAccessible::Name), publishing);
        QCOMPARE(status->text(QAccessible::Description), QStringLiteral("finding your public address"));

        QVERIFY(QTest::qWaitFor([&]() { return w.LabelStatusFtpDetail->text() != QLatin1String("finding your public address"); }, 20000));
        QCOMPARE(w.LabelStatusFtp->text(), publishing);
        saysAll(uploading);
        QCOMPARE(w.EditWanIp->text(), Address);
        rig.click();
        QCOMPARE(w.LabelStatusFtp->text(), publishing);
        saysAll(uploading + QStringLiteral("; your click runs after it"));
        QCOMPARE(w.ButtonOnlineOffline->text(), QStringLiteral("Go Online"));

        QVERIFY(rig.settle());
        QCOMPARE(w.LabelStatusFtp->text(), OfflineOk);
        QVERIFY(w.LabelStatusFtpDetail->isHidden());
        QCOMPARE(w.LabelStatusFtp->accessibleDescription(), QString());
        QCOMPARE(rig.remote(), OfflineRecord);
        QCOMPARE(rig.stores().size(), 1);
        QCOMPARE(seen.size(), 6);
        QCOMPARE(seen.mid(0, 3), (QStringList{publishing + QStringLiteral(" | finding your public address"),
                                              publishing + QStringLiteral(" | ") + uploading,
                                              publishing + QStringLiteral(" | ") + uploading
                                                  + QStringLiteral("; your click runs after it")}));
        // Taken and never greeted: the connect limit ended it.
        QCOMPARE(seen[3], Problem + QStringLiteral(" | connected to 127.0.0.1:%1, but no answer within 10 s").arg(rig.ftp.port()));
        QCOMPARE(seen.mid(4), (QStringList{QStringLiteral("Going offline\u2026 | uploading the offline record to 127.0.0.1:%1")
                                               .arg(rig.ftp.port()),
                                           OfflineOk + QStringLiteral(" | ")}));
    }

    // A timed re-publication leaves the status as it is (the record it names stays on the server
    // until replaced); only the line under it says that it publishes again.
    void timedRepublicationKeepsTheStatus()
    {
        Rig rig(0.4);
        TFormMestrel &w = *rig.w;
        QVERIFY(rig.showOnline());
        w.TimerGeneral.stop();
        QVERIFY(QTest::qWaitFor([&]() { return !w.Discovery.running(); }, 20000));
        w.Transmitter();
        QVERIFY(w.publishRunning());
        QCOMPARE(w.LabelStatusFtp->text(), OnlineOk);
        QCOMPARE(w.LabelStatusFtpDetail->text(), QStringLiteral("publishing again: finding your public address"));
        QCOMPARE(w.LabelStatusFtp->accessibleDescription(), w.LabelStatusFtpDetail->text());
        QVERIFY(rig.settle());
        QCOMPARE(w.LabelStatusFtp->text(), OnlineOk);
        QVERIFY(w.LabelStatusFtpDetail->isHidden());
        QCOMPARE(rig.stores().size(), 2);
    }

    // A tick that arrives during a run is dropped: one upload, and the run under way goes on.
    void tickDuringARunIsDropped()
    {
        Rig rig(0.3);
        TFormMestrel &w = *rig.w;
        rig.click();
        QVERIFY(w.publishRunning());
        w.TransmitElapsed = 3000;
        w.TimerGeneral.stop();
        w.Transmitter();
        QVERIFY(rig.settle());
        QCOMPARE(rig.stores().size(), 1);
        QCOMPARE(w.ClickCounter(), 1);
        QCOMPARE(w.LabelStatusFtp->text(), OnlineOk);
        QCOMPARE(w.TransmitElapsed, 3000);
        QCOMPARE(rig.echo.requests().size(), 1);
    }

    // A click during a run is queued and runs when the run under way has finished: going online
    // and then offline, in that order.
    void clickDuringARunIsQueued()
    {
        Rig rig(0.3);
        TFormMestrel &w = *rig.w;
        rig.click();
        QVERIFY(w.publishRunning());
        rig.click();
        QVERIFY(rig.settle());
        QCOMPARE(rig.stores().size(), 2);
        QCOMPARE(w.ClickCounter(), 0);
        QCOMPARE(w.ButtonOnlineOffline->text(), QStringLiteral("Go Online"));
        QCOMPARE(w.LabelStatusFtp->text(), OfflineOk);
        QVERIFY(!w.TimerTransmitter.isActive());
        QCOMPARE(rig.remote(), OfflineRecord);
    }

    // The activation's discovery and a click that comes while it waits share one request.
    void clickDuringTheActivationsDiscoveryShares()
    {
        Rig rig(0.5);
        TFormMestrel &w = *rig.w;
        QTimer::singleShot(150, &w, [&]() { rig.click(); });
        w.show();
        QVERIFY(QTest::qWaitFor([&]() { return w.activated() && !w.EditWanIp->text().isEmpty(); }, 20000));
        QVERIFY(QTest::qWaitFor([&]() { return rig.stores().size() == 1 && !w.publishRunning(); }, 20000));
        QCOMPARE(w.LabelStatusFtp->text(), OnlineOk);
        QCOMPARE(rig.echo.requests().size(), 1);
        QCOMPARE(rig.remote(), OnlineRecord);
    }

    // The close's offline publication waits for the run under way, then goes out: the friends'
    // last sight is the offline record. Meanwhile the status says the close is going offline.
    void closeWaitsForTheRunUnderWay()
    {
        Rig rig(0.3);
        TFormMestrel &w = *rig.w;
        w.show();
        QVERIFY(QTest::qWaitFor([&]() { return !w.EditWanIp->text().isEmpty(); }, 20000));
        rig.click();
        QVERIFY(w.publishRunning());
        Dialogs::setNextAnswer(Dialogs::Answer::Yes);
        QSignalSpy closed(&w, &TFormMestrel::windowClosed);
        w.close();
        // The window says what the close waits for.
        QCOMPARE(w.LabelStatusFtp->text(), QStringLiteral("Going offline\u2026"));
        QCOMPARE(w.LabelStatusFtpDetail->text(),
                 QStringLiteral("waiting for the publication under way (at most 10 s), then uploading the offline record"));
        QVERIFY(QTest::qWaitFor([&]() { return closed.size() == 1; }, 40000));
        QVERIFY(!w.publishRunning());
        QCOMPARE(rig.stores().size(), 2);
        QCOMPARE(rig.remote(), OfflineRecord);
        QCOMPARE(w.LabelStatusFtp->text(), OfflineOk);
        QCOMPARE(w.EditWanIp->text(), QStringLiteral("OFFLINE"));
        QVERIFY(!w.TimerTransmitter.isActive());
    }

    // The close's offline publication: when the upload fails the window still closes; when the
    // presence file cannot be written it stays open, and the next close skips the publication.
    void closeConfirmation_data()
    {
        QTest::addColumn<QString>("wanIp");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<int>("stores");
        QTest::newRow("address shown") << Address << "" << true << 1;
        QTest::newRow("OFFLINE shown") << "OFFLINE" << "" << true << 0;
        QTest::newRow("upload fails") << Address << "password" << true << 0;
        QTest::newRow("file cannot be written") << Address << "file" << false << 0;
    }

    void closeConfirmation()
    {
        QFETCH(QString, wanIp);
        QFETCH(QString, fault);
        QFETCH(bool, closes);
        QFETCH(int, stores);
        Rig rig;
        TFormMestrel &w = *rig.w;
        w.PresencePublisher.setAddress(wanIp.toStdString());
        if (fault == QLatin1String("password"))
            w.JvEditPassword->setText(QStringLiteral("wrong"));
        if (fault == QLatin1String("file"))
            w.RozezizudList->setText(QStringLiteral("Unwritable.txt"));
        Dialogs::setNextAnswer(Dialogs::Answer::Yes);
        QCOMPARE(rig.close(), closes);
        QCOMPARE(rig.stores().size(), stores);
        if (stores)
            QCOMPARE(rig.remote(), OfflineRecord);
        if (fault == QLatin1String("password"))
            QCOMPARE(w.LabelStatusFtp->text(), Problem);
        if (!closes) {
            QVERIFY(shownTexts().contains(rig.unwritableReport()));
            QCOMPARE(w.EditWanIp->text(), QStringLiteral("OFFLINE"));
            Dialogs::clearShown();
            Dialogs::setNextAnswer(Dialogs::Answer::Yes);
            QVERIFY(rig.close());
            QVERIFY(rig.ftp.commands().isEmpty());
        }
    }

    // Online, then the server stops answering (or is gone), then the close answered Yes: the
    // status says the close is going offline; when its upload fails the user is told that his
    // friends still see him online and why, and chooses. "Try Again" once the server answers
    // again publishes the offline record and closes; "Quit Anyway" (here from the tray's Quit,
    // the window hidden) closes with the online record left; a session that ends while the
    // question is open ends without a second try.
    void closeThatCannotGoOffline_data()
    {
        QTest::addColumn<bool>("hangs");    // the server stops answering; else it is gone
        QTest::addColumn<QString>("then");  // "try again", "quit anyway", "session ends"
        QTest::addColumn<bool>("fromTray");
        QTest::newRow("server stops answering, Try Again once it answers") << true << "try again" << false;
        QTest::newRow("server gone, Quit Anyway from the tray") << false << "quit anyway" << true;
        QTest::newRow("server gone, the session ends while asked") << false << "session ends" << false;
    }

    void closeThatCannotGoOffline()
    {
        QFETCH(bool, hangs);
        QFETCH(QString, then);
        QFETCH(bool, fromTray);
        Rig rig;
        TFormMestrel &w = *rig.w;
        QVERIFY(rig.showOnline());
        if (fromTray) {
            TrayArea::setAvailableForTesting(true);
            w.JvCaptionButton1Click();
            QVERIFY(!w.isVisible());
        }
        const int port = w.JvDBSpinEditPort->value();
        const int nothingListens = closedPort();
        if (hangs)
            rig.ftp.stopAnswering();
        else
            w.JvDBSpinEditPort->setValue(nothingListens);

        Dialogs::clearShown();
        Dialogs::setNextAnswer(Dialogs::Answer::Yes);  // "Are you sure that you want to exit?"
        Dialogs::setNextAnswer(then == QLatin1String("try again") ? Dialogs::Answer::Yes : Dialogs::Answer::No);
        QStringList statusWhenAsked;
        bool visibleWhenAsked = false;
        Dialogs::setOnShow([&](const Dialogs::Shown &box) {
            if (box.caption != QLatin1String("Still online"))
                return;
            statusWhenAsked << w.LabelStatusFtp->text() << w.LabelStatusFtpDetail->text();
            visibleWhenAsked = w.isVisible();
            if (hangs)
                rig.ftp.answerAgain();
            if (then == QLatin1String("session ends"))
                w.EndSession(QStringLiteral("test"));
        });
        QSignalSpy closed(&w, &TFormMestrel::windowClosed);
        if (fromTray)
            w.TrayQuit->trigger();
        else
            w.close();
        // The close goes offline: the window says so while the upload runs.
        QCOMPARE(w.LabelStatusFtp->text(), QStringLiteral("Going offline\u2026"));
        QCOMPARE(w.LabelStatusFtpDetail->text(),
                 QStringLiteral("uploading the offline record; until it is on the server your friends see you online"));
        QCOMPARE(w.LabelStatusFtp->accessibleDescription(), w.LabelStatusFtpDetail->text());
        QCOMPARE(closed.size(), 0);
        QVERIFY(QTest::qWaitFor([&]() { return Dialogs::shown().size() == 2; }, 30000));
        Dialogs::setOnShow({});

        // The question: what the friends see, why, and the two choices.
        const Dialogs::Shown asked = Dialogs::shown().at(1);
        // The upload's reason, as the line under "PROBLEM!" has it.
        const QString still = QStringLiteral("; your friends still see you online");
        QCOMPARE(statusWhenAsked.size(), 2);
        QVERIFY2(statusWhenAsked[1].endsWith(still), qPrintable(statusWhenAsked[1]));
        const QString reason = statusWhenAsked[1].chopped(still.size());
        if (hangs)
            QCOMPARE(reason, QStringLiteral("connected to 127.0.0.1:%1, but no answer within 10 s").arg(port));
        else
            QCOMPARE(reason, QStringLiteral("connection refused by 127.0.0.1:%1").arg(nothingListens));
        QCOMPARE(asked.caption, QStringLiteral("Still online"));
        QCOMPARE(asked.text, QStringLiteral("Your friends still see you online: the offline record could not be "
                                            "uploaded.\n\nWhy: %1\n\nTry Again to upload it once more, or Quit Anyway "
                                            "to end Dorvane and leave your online record on the server.")
                                 .arg(reason));
        QCOMPARE(asked.icon, Dialogs::Icon::Warning);
        QCOMPARE(asked.buttons, Dialogs::Buttons::Choice);
        QCOMPARE(asked.choices, (QStringList{QStringLiteral("&Try Again"), QStringLiteral("&Quit Anyway")}));
        QCOMPARE(statusWhenAsked.first(), Problem);
        // Quit from the tray brings the window back under the question.
        QVERIFY(visibleWhenAsked);

        if (then == QLatin1String("session ends")) {
            // No one answers at a session's end: its one try was the close's, and everything is saved.
            QTest::qWait(200);
            QVERIFY(w.ending());
            QVERIFY(!w.closeGoesOffline());
            QCOMPARE(rig.stores().size(), 1);
            QCOMPARE(rig.remote(), OnlineRecord);
            QVERIFY(QFile::exists(rig.ws.path(QStringLiteral("work/SitesList.txt"))));
            QVERIFY(readFile(rig.ws.path(QStringLiteral("settings.ini"))).contains("EditNickName_Text=Bob"));
            return;
        }
        QVERIFY(QTest::qWaitFor([&]() { return !w.closeGoesOffline(); }, 40000));
        QCOMPARE(closed.size(), 1);
        QVERIFY(!w.isVisible());
        QCOMPARE(Dialogs::shown().size(), 2);
        QVERIFY(QFile::exists(rig.ws.path(QStringLiteral("work/SitesList.txt"))));
        if (then == QLatin1String("try again")) {
            QCOMPARE(rig.remote(), OfflineRecord);
            QCOMPARE(w.LabelStatusFtp->text(), OfflineOk);
            QCOMPARE(w.JvDBSpinEditPort->value(), port);
        } else {
            QCOMPARE(rig.remote(), OnlineRecord);
            QCOMPARE(w.LabelStatusFtp->text(), Problem);
            QVERIFY(!w.trayIcon()->isVisible());
        }
        QCOMPARE(rig.stores().size(), then == QLatin1String("try again") ? 2 : 1);
    }

    // The question as the user has it: "Try Again" the default, Escape and the box's close
    // button leave it open (the close still waits for an answer), "Quit Anyway" closes.
    void stillOnlineQuestionFromTheKeyboard()
    {
        Rig rig;
        TFormMestrel &w = *rig.w;
        QVERIFY(rig.showOnline());
        w.JvDBSpinEditPort->setValue(closedPort());
        Dialogs::setNextAnswer(Dialogs::Answer::Yes);
        QSignalSpy closed(&w, &TFormMestrel::windowClosed);
        w.close();
        // Boxes from here on are real.
        Dialogs::setAutomatic(false);
        QMessageBox *box = nullptr;
        const bool shown = QTest::qWaitFor([&]() {
            box = w.findChild<QMessageBox *>();
            return box && box->isVisible();
        }, 20000);
        Dialogs::setAutomatic(true);
        QVERIFY(shown);
        QCOMPARE(box->windowTitle(), QStringLiteral("Still online"));
        QVERIFY(box->text().startsWith(QLatin1String("Your friends still see you online")));
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        const QList<QAbstractButton *> buttons = box->buttons();
        QCOMPARE(buttons.size(), 2);
        QAbstractButton *quit = nullptr;
        for (QAbstractButton *button : buttons) {
            if (button->text() == QLatin1String("&Quit Anyway"))
                quit = button;
        }
        QVERIFY(quit);
        QVERIFY(box->defaultButton());
        QCOMPARE(box->defaultButton()->text(), QStringLiteral("&Try Again"));
        QTest::keyClick(box, Qt::Key_Escape);
        QVERIFY(!box->close());
        QTest::qWait(100);
        QVERIFY(box->isVisible());
        QVERIFY(w.closeAsksAgain());
        QCOMPARE(closed.size(), 0);
        quit->setFocus();
        QTest::keyClick(quit, Qt::Key_Space);
        QVERIFY(QTest::qWaitFor([&]() { return closed.size() == 1; }, 10000));
        QCOMPARE(rig.remote(), OnlineRecord);
    }
};

QTEST_MAIN(TestPublisher)
#include "tst_publisher.moc"
