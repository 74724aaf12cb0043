// The program ends cleanly while transfers are under way: the real main window, in a process of
// its own, is closed (answered Yes) while a receive pass waits on a server that never answers,
// while the address discovery waits, while an upload hangs, while a version check waits, and
// while all of these do at once. The window closes within the close's own limits (the wait for
// the run under way, then the offline publication), nothing touches a destroyed object (the
// sanitizer build runs this too), and the process exits 0.
#include "TestSupport.h"

#include "about/UnitAbout.h"
#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "platform/Upload.h"
#include "presence/Publisher.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>

using namespace TestSupport;

namespace {

// The child: one installation's main window, as the entry runs it. Arguments: the scenario, the
// working directory, the settings file, the key folder, the silent HTTP server ("host:port"), the
// silent FTP port, a closed port and an address-echo server ("host:port"). Prints how long the
// close took, from the request to the window's destruction.
int childMain(int argc, char *argv[])
{
    QApplication application(argc, argv);
    HttpClient::globalInit();
    Dialogs::setAutomatic(true);
    const QStringList a = QCoreApplication::arguments().mid(2);
    const QString scenario = a.value(0);
    const QString silentHttp = a.value(4);
    const int silentFtp = a.value(5).toInt();
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(a.value(6));
    auto is = [&](const char *what) { return scenario == QLatin1String(what) || scenario == QLatin1String("all"); };

    MestrelConfig config;
    config.workDir = a.value(1);
    config.settingsPath = a.value(2);
    config.keyDir = a.value(3);
    // The address is found, so the close has an offline record to publish, unless the discovery
    // is what waits.
    config.wanService1 = is("discovery") ? silentHttp : a.value(7);
    config.wanService2 = closed;
    config.versionHost = is("version") ? silentHttp : closed;
    config.wanFallbacks = QStringLiteral("http://%1/").arg(closed);
    config.useSecretService = false;
    config.openRouterPort = false; // no router is asked from a test

    QElapsedTimer closing;
    {
        TFormMestrel w(config);
        w.JvDBSpinEditPort->setMaximum(65535);
        w.EditHost->setText(QStringLiteral("127.0.0.1"));
        w.EditUser->setText(QStringLiteral("friend"));
        w.JvEditPassword->setText(QStringLiteral("s3cret"));
        w.JvDBSpinEditPort->setValue(is("upload") ? silentFtp : a.value(6).toInt());
        w.show();
        QTimer::singleShot(0, &w, [&]() {
            if (is("receive"))
                w.Receiver();
            if (is("upload"))
                w.ButtonOnlineOfflineClick();
            if (is("version"))
                w.aboutForm().ButtonCheckVersion->click();
        });
        QTimer::singleShot(1000, &w, [&]() {
            std::printf("waiting: transfers %d, publishing %d, discovering %d, receiving %d\n",
                        w.Net.pending(), int(w.publishRunning()), int(w.Discovery.running()),
                        int(w.Refresh.running()));
            closing.start();
            Dialogs::setNextAnswer(Dialogs::Answer::Yes);
            w.close();
        });
        QApplication::exec();
        std::printf("status %s\n", qPrintable(w.LabelStatusFtp->text()));
    }
    const qint64 closeMs = closing.isValid() ? closing.elapsed() : -1;
    // Anything still queued for the window would run now, and the sanitizers would see it.
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::printf("closed after %lld ms\n", static_cast<long long>(closeMs));
    std::fflush(stdout);
    return 0;
}

} // namespace

class TestCleanExit : public QObject
{
    Q_OBJECT

private slots:
    void closeWhileWaiting_data()
    {
        // The close's limits: nothing to wait for but the offline publication to a closed port,
        // or (an upload hangs) the wait for the run under way and then the offline upload.
        const int quick = 5000;
        const int withUpload = Publisher::CloseWaitMs + UploadLimits{}.totalTimeoutMs + 5000;
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("limitMs");
        QTest::newRow("a receive pass waits") << "receive" << quick;
        QTest::newRow("the address discovery waits") << "discovery" << quick;
        QTest::newRow("an upload hangs") << "upload" << withUpload;
        QTest::newRow("a version check waits") << "version" << quick;
        QTest::newRow("all at once") << "all" << withUpload;
    }

    void closeWhileWaiting()
    {
        QFETCH(QString, scenario);
        QFETCH(int, limitMs);
        HttpFixture http;
        http.route(QStringLiteral("/"), 200, QStringLiteral("OK"), "", QJsonObject{{QStringLiteral("hang"), true}});
        for (const char *path : {"/a.txt", "/b.txt", "/c.txt", "/Brasko/Versions/DorvaneVersion.html"})
            http.route(QLatin1String(path), 200, QStringLiteral("OK"), "", QJsonObject{{QStringLiteral("hang"), true}});
        HttpFixture echo;
        echo.route(QStringLiteral("/"), 200, QStringLiteral("OK"), "<title>Find My IP Address : 203.0.113.7</title>");
        SilentListener ftp;
        Workspace ws;
        writeFile(QDir(ws.workDir()).filePath(QStringLiteral("SitesList.txt")),
                  (http.url(QStringLiteral("/a.txt")) + "\r\n" + http.url(QStringLiteral("/b.txt")) + "\r\n"
                   + http.url(QStringLiteral("/c.txt")) + "\r\n").toLatin1());
        const MestrelConfig config = ws.config();

        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--child"), scenario, config.workDir, config.settingsPath, config.keyDir,
                     http.hostPort(), QString::number(ftp.port()), QString::number(closedPort()),
                     echo.hostPort()});
        QVERIFY(child.waitForStarted(10000));
        QVERIFY2(child.waitForFinished(limitMs + 60000), "the program did not end");
        const QByteArray out = child.readAllStandardOutput();
        const QByteArray err = child.readAllStandardError();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 (out + err).constData());
        QVERIFY2(!err.contains("Sanitizer") && !err.contains("runtime error"), err.constData());
        const int at = out.indexOf("closed after ");
        QVERIFY2(at >= 0, out.constData());
        const qint64 closeMs = out.mid(at + 13).split(' ').first().toLongLong();
        // Something was still waiting on the network when the close came.
        const int transfers = out.indexOf("transfers ");
        QVERIFY2(transfers >= 0 && out.mid(transfers + 10).split(',').first().toInt() >= 1, out.constData());
        qInfo("%s: closed after %lld ms (limit %d ms)", qPrintable(scenario), closeMs, limitMs);
        QVERIFY(closeMs >= 0);
        QVERIFY2(closeMs <= limitMs, out.constData());
        if (scenario == QLatin1String("upload") || scenario == QLatin1String("all")) {
            // The close waited for the run under way, gave it up, and its own upload ran into
            // the FTP limit.
            QVERIFY2(out.contains("publishing 1"), out.constData());
            QVERIFY2(out.contains("status PROBLEM!"), out.constData());
            QVERIFY(closeMs >= Publisher::CloseWaitMs);
        }
        if (scenario == QLatin1String("discovery") || scenario == QLatin1String("all"))
            QVERIFY2(out.contains("discovering 1"), out.constData());
        if (scenario == QLatin1String("receive") || scenario == QLatin1String("all"))
            QVERIFY2(out.contains("receiving 1"), out.constData());
    }
};

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return childMain(argc, argv);
    QCoreApplication application(argc, argv);
    TestCleanExit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_cleanexit.moc"
