// The one way the program waits on the network: results reach their owner on its thread, a
// result for an owner that has gone is dropped, and destroying the Network ends what is under
// way at once instead of waiting for a silent server.

#include "TestSupport.h"

#include "platform/Network.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QJsonObject>
#include <QTest>
#include <QThread>

#include <memory>

using namespace TestSupport;

class TestNetwork : public QObject
{
    Q_OBJECT

    std::unique_ptr<HttpFixture> Http;

private slots:
    void initTestCase()
    {
        HttpClient::globalInit();
        Http = std::make_unique<HttpFixture>();
        Http->route(QStringLiteral("/page"), 200, QStringLiteral("OK"), "hello");
        Http->route(QStringLiteral("/silent"), 200, QStringLiteral("OK"), "", QJsonObject{{"hang", true}});
    }

    void cleanupTestCase() { Http.reset(); }

    void resultReachesItsOwnerOnItsThread()
    {
        Network network;
        QObject owner;
        std::optional<HttpResult> got;
        QThread *deliveredOn = nullptr;
        network.get(&owner, Http->url(QStringLiteral("/page")).toStdString(), {},
                    [&](HttpResult result) {
                        got = std::move(result);
                        deliveredOn = QThread::currentThread();
                    });
        QCOMPARE(network.pending(), 1);
        QVERIFY(QTest::qWaitFor([&]() { return got.has_value(); }, 10000));
        QVERIFY(got->ok);
        QCOMPARE(QByteArray::fromStdString(got->body), QByteArray("hello"));
        QCOMPARE(deliveredOn, QThread::currentThread());
        QCOMPARE(network.pending(), 0);
    }

    void resultForAGoneOwnerIsDropped()
    {
        Network network;
        auto owner = std::make_unique<QObject>();
        bool called = false;
        QElapsedTimer clock;
        clock.start();
        network.get(owner.get(), Http->url(QStringLiteral("/silent")).toStdString(), {},
                    [&](HttpResult) { called = true; });
        owner.reset();
        // Its transfer is cancelled, not left to run into its 10 s limit.
        QVERIFY(QTest::qWaitFor([&]() { return network.pending() == 0; }, 5000));
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(!called);
    }

    void cancelDropsTheOwnersTransfersOnly()
    {
        Network network;
        QObject cancelled, kept;
        bool cancelledCalled = false, keptCalled = false;
        network.get(&cancelled, Http->url(QStringLiteral("/silent")).toStdString(), {},
                    [&](HttpResult) { cancelledCalled = true; });
        network.get(&kept, Http->url(QStringLiteral("/page")).toStdString(), {},
                    [&](HttpResult) { keptCalled = true; });
        network.cancel(&cancelled);
        QVERIFY(QTest::qWaitFor([&]() { return network.pending() == 0; }, 5000));
        QVERIFY(keptCalled);
        QVERIFY(!cancelledCalled);
    }

    void destroyingTheNetworkEndsWhatIsUnderWay()
    {
        QObject owner;
        bool called = false;
        QElapsedTimer clock;
        {
            Network network;
            for (int i = 0; i < 4; ++i)
                network.get(&owner, Http->url(QStringLiteral("/silent")).toStdString(), {},
                            [&](HttpResult) { called = true; });
            QTest::qWait(200); // the requests are out and waiting
            clock.start();
        }
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QCoreApplication::processEvents();
        QVERIFY(!called);
    }

    // An FTP server that never connects back holds an active upload for the 10 s connect limit;
    // closing the Network meanwhile ends it within about a second.
    void destroyingTheNetworkEndsAHangingUpload()
    {
        FtpFixture ftp(QStringLiteral("friend"), QStringLiteral("s3cret"), QStringLiteral("no-connect-back"));
        QTemporaryDir local;
        const QString file = QDir(local.path()).filePath(QStringLiteral("Z.txt"));
        writeFile(file, "Ip: OFFLINE:11676 NickName: x::\r\n");
        FtpUpload job;
        job.host = "127.0.0.1";
        job.port = ftp.port();
        job.user = "friend";
        job.password = "s3cret";
        job.passive = false;
        job.remoteName = "Z.txt";
        job.localFile = file.toStdString();

        QObject owner;
        bool called = false;
        QElapsedTimer clock;
        {
            Network network;
            network.upload(&owner, job, {}, [&](FtpResult) { called = true; });
            // Under way: the server has been asked to store the file and leaves us waiting.
            QVERIFY(QTest::qWaitFor([&]() { return ftp.commands().contains(QStringLiteral("STOR Z.txt")); }, 5000));
            QTest::qWait(300);
            clock.start();
        }
        QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
        QCoreApplication::processEvents();
        QVERIFY(!called);
    }

    void plainWorkRunsOffThisThread()
    {
        Network network;
        QObject owner;
        QThread *ranOn = nullptr;
        int got = 0;
        network.run<int>(
            &owner,
            [&](const Network::Cancel &) {
                ranOn = QThread::currentThread();
                return 42;
            },
            [&](int value) { got = value; });
        QVERIFY(QTest::qWaitFor([&]() { return got == 42; }, 5000));
        QVERIFY(ranOn != QThread::currentThread());
    }
};

QTEST_GUILESS_MAIN(TestNetwork)
#include "tst_network.moc"
