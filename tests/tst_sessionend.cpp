// Ending from outside: the real program, sent SIGTERM, SIGINT or SIGHUP, does what a close
// answered "Yes" does without asking (the offline record published unless "Wan Ip" reads
// OFFLINE, settings.ini and SitesList.txt written) and exits with status 0. With the FTP server
// no longer answering it makes one try, says on stderr that the friends still see the user
// online, and ends.

#include "ProgramCopy.h"
#include "TestSupport.h"

#include "app/Extended80.h"
#include "platform/TransferText.h"
#include "platform/Upload.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <csignal>

using namespace TestSupport;

namespace {
const QByteArray OnlineRecord = "Ip: 203.0.113.7:11676 NickName: Bob::\r\n";
const QByteArray OfflineRecord = "Ip: OFFLINE:11676 NickName: Bob::\r\n";
} // namespace

class TestSessionEnd : public QObject
{
    Q_OBJECT

private slots:
    void endsAsAConfirmedClose_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("hangs"); // the FTP server stops answering before the signal
        QTest::newRow("SIGTERM while online") << int(SIGTERM) << QByteArray("SIGTERM") << true << false;
        QTest::newRow("SIGINT while online") << int(SIGINT) << QByteArray("SIGINT") << true << false;
        QTest::newRow("SIGHUP while online") << int(SIGHUP) << QByteArray("SIGHUP") << true << false;
        QTest::newRow("SIGTERM with no address: nothing published")
            << int(SIGTERM) << QByteArray("SIGTERM") << false << false;
        // No one can answer a question: one try, then the end, and the friends' record is told.
        QTest::newRow("SIGTERM while online, the server stops answering")
            << int(SIGTERM) << QByteArray("SIGTERM") << true << true;
    }

    void endsAsAConfirmedClose()
    {
        QFETCH(int, signal);
        QFETCH(QByteArray, name);
        QFETCH(bool, online);
        QFETCH(bool, hangs);
        const ProgramCopy copy;
        HttpFixture web;
        if (online)
            web.route(QStringLiteral("/"), 200, QStringLiteral("OK"), "<title>Find My IP Address : 203.0.113.7</title>");
        else
            web.route(QStringLiteral("/"), 404, QStringLiteral("Not Found"), "");
        FtpFixture ftp;
        QDir(ftp.home()).mkpath(QStringLiteral("rozezizud"));
        const QByteArray nowhere = "127.0.0.1:" + QByteArray::number(closedPort());
        writeFile(copy.settings(),
                  "[Form1]\r\nEditHost_Text=127.0.0.1\r\nEditUser_Text=friend\r\nJvEditPassword_Text=s3cret\r\n"
                  "JvDBSpinEditPort_Value=" + QByteArray::fromStdString(Extended80::encode(ftp.port()))
                      + "\r\nCheckBoxPassiveMode_Checked=TRUE\r\nEditPath_Text=rozezizud/\r\n"
                        "EditNickName_Text=Bob\r\nCheckBoxAutoOnline_Checked="
                      + (online ? "TRUE" : "FALSE") + "\r\n\r\n"
                      + ProgramCopy::closedNetwork(nowhere, web.hostPort().toLatin1()));
        // A friend's site, in a form the program writes otherwise (line feeds alone), so the
        // file is seen to be written.
        const QByteArray site = web.url(QStringLiteral("/friend.txt")).toLatin1();
        writeFile(copy.sitesList(), site + "\n");

        auto program = copy.start();
        QVERIFY(program->state() == QProcess::Running);
        const QString remote = QDir(ftp.home()).filePath(QStringLiteral("rozezizud/ZoziRuva.txt"));
        if (online) {
            // "Auto Online" goes online 5 s after the window is activated.
            QVERIFY(QTest::qWaitFor([&]() { return readFile(remote) == OnlineRecord; }, 40000));
        } else {
            // The activation's address discovery has been answered.
            QVERIFY(QTest::qWaitFor([&]() { return !web.requests().filter(QStringLiteral("GET / ")).isEmpty(); }, 40000));
            QTest::qWait(500);
        }
        const int storesBefore = ftp.commands().filter(QStringLiteral("STOR ")).size();
        if (hangs)
            ftp.stopAnswering();

        QElapsedTimer ending;
        ending.start();
        ::kill(static_cast<pid_t>(program->processId()), signal);
        QVERIFY(program->waitForFinished(40000));
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
        const QByteArray told = program->readAllStandardError();
        QVERIFY2(told.contains("ending (" + name + ")"), told.constData());

        if (hangs) {
            // The one try ran into the upload's limit; the online record is left, and said so.
            QVERIFY2(ending.elapsed() >= UploadLimits{}.connectTimeoutMs, qPrintable(QString::number(ending.elapsed())));
            QVERIFY2(ending.elapsed() <= UploadLimits{}.totalTimeoutMs + 5000, qPrintable(QString::number(ending.elapsed())));
            ftp.answerAgain();
            // The server took the connection and never greeted: the connect limit ended it.
            QVERIFY2(told.contains(": your friends still see you online: the offline record could not be uploaded "
                                   "(connected to 127.0.0.1:" + QByteArray::number(ftp.port()) + ", but no answer within "
                                   + QByteArray::fromStdString(TransferText::seconds(UploadLimits{}.connectTimeoutMs)) + ")"),
                     told.constData());
            QCOMPARE(readFile(remote), OnlineRecord);
            QCOMPARE(ftp.commands().filter(QStringLiteral("STOR ")).size(), storesBefore);
        } else if (online) {
            // The friends see OFFLINE; without an address nothing more was sent.
            QVERIFY2(!told.contains("friends still see you online"), told.constData());
            QCOMPARE(readFile(remote), OfflineRecord);
            QCOMPARE(ftp.commands().filter(QStringLiteral("STOR ")).size(), storesBefore + 1);
        } else {
            QCOMPARE(ftp.commands().filter(QStringLiteral("STOR ")).size(), 0);
            QVERIFY(!QFile::exists(remote));
        }
        QCOMPARE(readFile(copy.sitesList()), site + "\r\n");
        const QByteArray settings = readFile(copy.settings());
        QVERIFY2(settings.contains("\r\nNormPos="), settings.constData());
        QVERIFY(settings.contains("EditNickName_Text=Bob\r\n"));
        // The password is kept protected, as a confirmed close keeps it.
        QVERIFY(!settings.contains("s3cret"));
    }
};

QTEST_GUILESS_MAIN(TestSessionEnd)
#include "tst_sessionend.moc"
