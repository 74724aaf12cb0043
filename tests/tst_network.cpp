// The one way the program waits on the network: results reach their owner on its thread, a
// result for an owner that has gone is dropped, and destroying the Network ends what is under
// way at once instead of waiting for a silent server or a name look-up that hangs. Fetches start
// no thread; blocking work gets one thread each, gone once idle.

#include "NetworkSupport.h"
#include "TestSupport.h"

#include "platform/Network.h"
#include "platform/TransferText.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QJsonObject>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#ifndef Q_OS_WIN
#include <dlfcn.h>
#include <netdb.h>
#endif

using namespace TestSupport;

namespace {

// A name this test answers itself, and only after a long wait: a look-up that hangs, as one
// does when the name servers do not answer. Nothing is asked beyond this process.
constexpr const char *HangingName = "hanging-lookup.test";
std::mutex lookupMutex;
std::condition_variable lookupWake;
bool lookupsReleased = false;
int lookupsWaiting = 0;

// Lets every hanging look-up return, and waits until they have.
void releaseLookups()
{
    std::unique_lock<std::mutex> lock(lookupMutex);
    lookupsReleased = true;
    lookupWake.notify_all();
    lookupWake.wait_for(lock, std::chrono::seconds(10), []() { return lookupsWaiting == 0; });
    lookupsReleased = false;
}

bool lookupUnderWay()
{
    std::lock_guard<std::mutex> lock(lookupMutex);
    return lookupsWaiting > 0;
}

// Threads of this process now.
int threadCount()
{
    int count = 0;
    for (const int named : threadNames())
        count += named;
    return count;
}

} // namespace

#ifndef Q_OS_WIN
// The system's resolver, as libcurl's resolver thread calls it, for HangingName: it answers "no
// such name" after 15 s, or when the test lets it. Every other name goes to the real one.
extern "C" int getaddrinfo(const char *name, const char *service, const struct addrinfo *hints,
                           struct addrinfo **found)
{
    using Real = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (name && std::strcmp(name, HangingName) == 0) {
        std::unique_lock<std::mutex> lock(lookupMutex);
        ++lookupsWaiting;
        lookupWake.wait_for(lock, std::chrono::seconds(15), []() { return lookupsReleased; });
        --lookupsWaiting;
        lookupWake.notify_all();
        return EAI_NONAME;
    }
    return real(name, service, hints, found);
}
#endif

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

    // No look-up is left hanging into the next test (nor into the end of the program).
    void cleanup() { releaseLookups(); }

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
        if (const QString why = activeNoConnectBackUntestable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        FtpFixture ftp(QStringLiteral("friend"), QStringLiteral("s3cret"), QStringLiteral("no-connect-back"));
        QTemporaryDir local;
        const QString file = QDir(local.path()).filePath(QStringLiteral("Z.txt"));
        writeFile(file, "Ip: OFFLINE:11676 NickName: x::\r\n");
        UploadJob job;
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
            network.upload(&owner, job, {}, [&](UploadResult) { called = true; });
            // Under way: the server has been asked to store the file and leaves us waiting.
            QVERIFY(QTest::qWaitFor([&]() { return ftp.commands().contains(QStringLiteral("STOR Z.txt")); }, 5000));
            QTest::qWait(300);
            clock.start();
        }
        QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
        QCoreApplication::processEvents();
        QVERIFY(!called);
    }

    // A name look-up that hangs holds up neither a fetch's time limit, nor an upload's, nor the
    // end of the Network: a transfer that gives up does not wait for libcurl's resolver thread.
    void aHangingNameLookupHoldsNothingUp_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("fetch") << "fetch";
        QTest::newRow("upload") << "upload";
        QTest::newRow("end of the Network") << "end";
    }

    void aHangingNameLookupHoldsNothingUp()
    {
#ifdef Q_OS_WIN
        QSKIP("libcurl's DLL asks the system's own getaddrinfo, which a Windows test cannot stand in for");
#endif
        QFETCH(QString, what);
        const NameAnsweredHere answered(HangingName);
        const std::string url = std::string("http://") + HangingName + "/friend.txt";
        QElapsedTimer clock;
        clock.start();
        if (what == QLatin1String("fetch")) {
            HttpLimits limits;
            limits.connectTimeoutMs = 500;
            limits.totalTimeoutMs = 1000;
            const HttpResult result = getAndWait(url, limits);
            QVERIFY(!result.ok);
            QCOMPARE(int(result.failure), int(TransferFailure::NoAnswer));
        } else if (what == QLatin1String("upload")) {
            QTemporaryDir local;
            const QString file = QDir(local.path()).filePath(QStringLiteral("Z.txt"));
            writeFile(file, "Ip: OFFLINE:11676 NickName: x::\r\n");
            UploadJob job;
            job.host = HangingName;
            job.port = closedPort();
            job.user = "friend";
            job.password = "s3cret";
            job.remoteName = "Z.txt";
            job.localFile = file.toStdString();
            UploadLimits limits;
            limits.connectTimeoutMs = 500;
            limits.totalTimeoutMs = 1000;
            const UploadResult result = uploadAndWait(job, limits);
            QVERIFY(!result.ok);
        } else {
            QObject owner;
            bool called = false;
            {
                Network network;
                network.get(&owner, url, {}, [&](HttpResult) { called = true; });
                QVERIFY(QTest::qWaitFor(lookupUnderWay, 5000));
                clock.start();
            }
            QCoreApplication::processEvents();
            QVERIFY(!called);
        }
        QVERIFY(lookupUnderWay()); // still hanging: nothing waited for it
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    }

    // A fetch takes the handle of the one that ended before it, with that one's options where
    // its limits are the same and reset where they differ: nothing of that fetch (its reply, its
    // Location, its dates, its limits, its cancel) reaches the next one.
    void aFetchKeepsNothingOfTheOneBefore()
    {
        Http->route(QStringLiteral("/moved"), 302, QStringLiteral("Found"), "gone",
                    {{"headers", QJsonObject{{"Location", "http://127.0.0.1:9/elsewhere"},
                                             {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}}}});
        Http->route(QStringLiteral("/choices"), 300, QStringLiteral("Multiple Choices"), "pick one");
        Http->route(QStringLiteral("/big"), 200, QStringLiteral("OK"), "", {{"size", 5000}});
        Http->route(QStringLiteral("/late"), 200, QStringLiteral("OK"), "late", {{"delay", 1.2}});
        HttpLimits small;
        small.maxBodyBytes = 100;
        HttpLimits brief;
        brief.totalTimeoutMs = 500;
        brief.connectTimeoutMs = 500;
        struct Step {
            const char *path;
            HttpLimits limits;
            bool cancel;             // the owner gives up at once
            TransferFailure failure; // when it is not cancelled
            long status;
            const char *body;        // null: 5000 bytes
        };
        const Step steps[] = {
            {"/moved", {}, false, TransferFailure::Redirect, 302, ""},
            {"/choices", {}, false, TransferFailure::Redirect, 300, ""}, // no Location of its own
            {"/page", {}, false, TransferFailure::None, 200, "hello"},
            {"/big", small, false, TransferFailure::TooLarge, 200, ""},
            {"/big", {}, false, TransferFailure::None, 200, nullptr},
            {"/silent", brief, false, TransferFailure::NoAnswer, 0, ""},
            {"/late", {}, false, TransferFailure::None, 200, "late"},
            {"/silent", {}, true, TransferFailure::None, 0, ""},
            {"/page", {}, false, TransferFailure::None, 200, "hello"},
        };
        Network network;
        for (const Step &step : steps) {
            const QString where = QString::fromLatin1(step.path);
            auto owner = std::make_unique<QObject>();
            std::optional<HttpResult> got;
            network.get(owner.get(), Http->url(where).toStdString(), step.limits,
                        [&](HttpResult result) { got = std::move(result); });
            if (step.cancel) {
                QTest::qWait(100); // the request is out
                network.cancel(owner.get());
                QVERIFY(QTest::qWaitFor([&]() { return network.pending() == 0; }, 5000));
                QVERIFY(!got);
            } else {
                QVERIFY2(QTest::qWaitFor([&]() { return got.has_value(); }, 10000), qPrintable(where));
                QVERIFY2(got->failure == step.failure, qPrintable(where + QStringLiteral(": ") + QString::fromStdString(got->reason)));
                QCOMPARE(got->ok, step.failure == TransferFailure::None);
                if (step.body)
                    QCOMPARE(QByteArray::fromStdString(got->body), QByteArray(step.body));
                else
                    QCOMPARE(got->body.size(), size_t(5000));
                const bool moved = where == QStringLiteral("/moved");
                QCOMPARE(got->status, step.status);
                QCOMPARE(got->hasLocation, moved);
                QCOMPARE(got->location.empty(), !moved);
                QCOMPARE(got->lastModified.has_value(), moved);
            }
            // The ended fetch's handle waits for the next one.
            QCOMPARE(network.keptHandles(), 1);
        }
    }

    // The one timer that drives the fetches is moved only when libcurl wants it sooner, and set
    // again for the rest when it fires before libcurl's time: a fetch started while the timer
    // waits for a later limit still starts at once and gives up at its own limit, and one whose
    // limit is later than that of a fetch that has ended meanwhile gives up at its own.
    void eachFetchGivesUpAtItsOwnLimit_data()
    {
        QTest::addColumn<QString>("firstPath");
        QTest::addColumn<int>("firstLimitMs");
        QTest::addColumn<int>("limitMs"); // the second fetch's, to a server that never answers
        QTest::newRow("sooner than one under way") << "/silent" << 2500 << 400;
        QTest::newRow("later than one that has ended") << "/soon" << 1000 << 1500;
    }

    void eachFetchGivesUpAtItsOwnLimit()
    {
        QFETCH(QString, firstPath);
        QFETCH(int, firstLimitMs);
        QFETCH(int, limitMs);
        Http->route(QStringLiteral("/soon"), 200, QStringLiteral("OK"), "soon", {{"delay", 0.6}});
        Network network;
        QObject owner;
        HttpLimits firstLimits;
        firstLimits.connectTimeoutMs = firstLimitMs;
        firstLimits.totalTimeoutMs = firstLimitMs;
        HttpLimits limits;
        limits.connectTimeoutMs = limitMs;
        limits.totalTimeoutMs = limitMs;
        std::optional<HttpResult> first, second;
        // The first goes out on a connection already open, so that its limit is the only time
        // libcurl asks for while it waits.
        network.get(&owner, Http->url(QStringLiteral("/page")).toStdString(), {},
                    [&](HttpResult result) { first = std::move(result); });
        QVERIFY(QTest::qWaitFor([&]() { return first.has_value(); }, 10000));
        first.reset();
        network.get(&owner, Http->url(firstPath).toStdString(), firstLimits,
                    [&](HttpResult result) { first = std::move(result); });
        QTest::qWait(300); // under way, the timer set for its limit
        QElapsedTimer clock;
        clock.start();
        qint64 secondAfter = 0;
        network.get(&owner, Http->url(QStringLiteral("/silent")).toStdString(), limits, [&](HttpResult result) {
            second = std::move(result);
            secondAfter = clock.elapsed();
        });
        QVERIFY(QTest::qWaitFor([&]() { return first && second; }, 10000));
        QCOMPARE(first->ok, firstPath == QLatin1String("/soon"));
        QCOMPARE(int(second->failure), int(TransferFailure::NoAnswer));
        QCOMPARE(second->reason, "no answer within " + TransferText::seconds(limitMs));
        QVERIFY2(secondAfter >= limitMs - 50 && secondAfter < limitMs + 1500, qPrintable(QString::number(secondAfter)));
    }

    // A result's owner may end the Network in its call (the program closing as it reads a
    // result): the results that ended with it are dropped, and nothing of the Network is touched
    // afterwards (the sanitizer build sees to that).
    void anOwnerMayEndTheNetworkInItsCall()
    {
        auto network = std::make_unique<Network>();
        QObject owner;
        int delivered = 0;
        for (int i = 0; i < 8; ++i) {
            network->get(&owner, Http->url(QStringLiteral("/page")).toStdString(), {}, [&](HttpResult) {
                ++delivered;
                network.reset();
            });
        }
        QVERIFY(QTest::qWaitFor([&]() { return !network; }, 10000));
        QTest::qWait(100);
        QCOMPARE(delivered, 1);
    }

    // A result's owner may turn an event loop of its own (a modal question) before its call
    // returns: the fetches it starts meanwhile go on and end within that loop.
    void fetchesGoOnWhileAnOwnerWaitsInItsOwnLoop()
    {
        // Under Wine the second request's reply, on the connection the first one's result gave back,
        // is never told to the event loop turned inside that result (Qt's socket notifier is
        // re-armed with WSAAsyncSelect while the data is there already, and Wine does not post
        // FD_READ for it then); whether Windows itself does is not proven here.
        if (underWine())
            QSKIP("under Wine a reply that arrives while a socket's own result turns a loop is not told");
        Network network;
        QObject owner;
        std::optional<HttpResult> inner;
        bool outerReturned = false;
        QElapsedTimer clock;
        network.get(&owner, Http->url(QStringLiteral("/page")).toStdString(), {}, [&](HttpResult) {
            // On the connection the first fetch has just given back.
            network.get(&owner, Http->url(QStringLiteral("/page")).toStdString(), {},
                        [&](HttpResult result) { inner = std::move(result); });
            QEventLoop loop;
            QTimer check;
            QObject::connect(&check, &QTimer::timeout, &loop, [&]() {
                if (inner || clock.elapsed() > 5000)
                    loop.quit();
            });
            check.start(10);
            clock.start();
            loop.exec();
            outerReturned = true;
        });
        QVERIFY(QTest::qWaitFor([&]() { return outerReturned; }, 15000));
        QVERIFY2(inner.has_value(), "the fetch started in the owner's own loop did not end within it");
        QVERIFY(inner->ok);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    // Fetches run on the Network's own thread: however many are under way, the process has no
    // more threads than before they started.
    void fetchesStartNoThread()
    {
        Http->route(QStringLiteral("/slowish"), 200, QStringLiteral("OK"), "slowish", {{"delay", 0.5}});
        Network network;
        QObject owner;
        const int before = threadCount();
        int answered = 0;
        int most = 0;
        for (int i = 0; i < 8; ++i)
            network.get(&owner, Http->url(QStringLiteral("/slowish")).toStdString(), {}, [&](HttpResult r) { answered += r.ok; });
        QVERIFY(QTest::qWaitFor([&]() {
            most = std::max(most, threadCount());
            return answered == 8;
        }, 15000));
        // Wine's socket layer may start one thread of its own for them, never one per fetch.
        const int wine = underWine() ? 1 : 0;
        QVERIFY2(most <= before + wine, qPrintable(QStringLiteral("%1 threads before, %2 during").arg(before).arg(most)));
    }

    // Blocking work gets a thread of its own for as long as it runs, so none waits behind
    // another; the threads end once they have been idle a while.
    void blockingWorkHasItsThreadsUntilIdle()
    {
        Network network;
        QObject owner;
        const int before = threadCount();
        std::atomic<bool> release{false};
        std::atomic<int> running{0};
        int done = 0;
        for (int i = 0; i < 4; ++i) {
            network.run<int>(
                &owner,
                [&](const Network::Cancel &cancel) {
                    ++running;
                    while (!release && !cancel)
                        QThread::msleep(5);
                    return 1;
                },
                [&](int) { ++done; });
        }
        QVERIFY(QTest::qWaitFor([&]() { return running == 4; }, 5000)); // all four at once
        QCOMPARE(threadCount(), before + 4);
        QCOMPARE(threadNames().value(Network::PoolThreadName), 4); // told apart in top -H
        release = true;
        QVERIFY(QTest::qWaitFor([&]() { return done == 4; }, 5000));
        QVERIFY(QTest::qWaitFor([&]() { return threadCount() == before; }, Network::ThreadIdleMs + 5000));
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
