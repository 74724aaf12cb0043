// The receive pass without a window, on a real Network: the fetch limits, every answer written
// to its own row, at most the bound fetched at once, a silent friend holding up no other, a tick
// refused while a pass waits, removed rows left alone, the Add Site fetch, and a pass that is
// dropped whole when its owner goes.

#include "TestSupport.h"

#include "presence/SiteRefresh.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

using namespace TestSupport;

namespace {

HttpResult pageFor(const std::string &site)
{
    HttpResult result;
    if (site.rfind("dead", 0) == 0) {
        result.error = "connection refused";
        return result;
    }
    result.ok = true;
    result.body = "Ip: " + site + ":1 NickName: " + site + "::";
    return result;
}

// A fetch that answers every site at once, and notes which sites it was asked for.
struct Recorder {
    std::mutex mutex;
    std::multiset<std::string> asked;
    SiteRefresh::Fetch fetch()
    {
        return [this](const std::string &site, const HttpLimits &, const Network::Cancel &) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                asked.insert(site);
            }
            return pageFor(site);
        };
    }
};

// A fetch that holds the sites named in `held` until release() (or its Cancel flag) lets them go.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> held;
    std::multiset<std::string> asked;
    bool open = false;
    SiteRefresh::Fetch fetch()
    {
        return [this](const std::string &site, const HttpLimits &, const Network::Cancel &cancel) {
            std::unique_lock<std::mutex> lock(mutex);
            asked.insert(site);
            changed.notify_all();
            if (held.count(site)) {
                while (!open && !cancel)
                    changed.wait_for(lock, std::chrono::milliseconds(5));
            }
            return pageFor(site);
        };
    }
    bool wasAsked(const std::string &site)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return asked.count(site) > 0;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

QByteArray nicknameOf(const FriendsList &list, int row)
{
    return QByteArray::fromStdString(list.at(row).nickname);
}

bool waitForEnd(const SiteRefresh &pass)
{
    return QTest::qWaitFor([&]() { return !pass.running(); }, 20000);
}

} // namespace

class TestSiteRefresh : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { HttpClient::globalInit(); }

    void limitsForInterval_data()
    {
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<int>("connectMs");
        QTest::addColumn<int>("totalMs");
        QTest::newRow("default 30 s: the client's own limits") << 30000 << 5000 << 10000;
        QTest::newRow("11 s") << 11000 << 5000 << 10000;
        QTest::newRow("10 s") << 10000 << 5000 << 9000;
        QTest::newRow("shortest, 5 s") << 5000 << 4000 << 4000;
        QTest::newRow("below any setting") << 500 << 1000 << 1000;
    }

    void limitsForInterval()
    {
        QFETCH(int, intervalMs);
        QFETCH(int, connectMs);
        QFETCH(int, totalMs);
        const HttpLimits limits = SiteRefresh::limitsForInterval(intervalMs);
        QCOMPARE(limits.connectTimeoutMs, long(connectMs));
        QCOMPARE(limits.totalTimeoutMs, long(totalMs));
        QCOMPARE(limits.maxBodyBytes, HttpLimits{}.maxBodyBytes);
    }

    // Every answer reaches the row it was fetched for, with the pass's limits; a failed fetch
    // reaches none; `done` runs once, after the last.
    void answersGoToTheirOwnRows()
    {
        FriendsList list;
        for (const char *site : {"a", "dead", "b", "c"})
            list.append(site, "?", "?");
        std::mutex mutex;
        std::vector<long> limitsSeen;
        // The fetch above and what it touches outlive the Network, whose end waits for it.
        Network network;
        SiteRefresh pass(list, network,
                         [&](const std::string &site, const HttpLimits &limits, const Network::Cancel &) {
                             std::lock_guard<std::mutex> lock(mutex);
                             limitsSeen.push_back(limits.totalTimeoutMs);
                             return pageFor(site);
                         });
        pass.setMaxAtOnce(2);
        int done = 0;
        QVERIFY(pass.start(SiteRefresh::limitsForInterval(5000), [&]() { ++done; }));
        QVERIFY(waitForEnd(pass));
        QCOMPARE(done, 1);
        QCOMPARE(limitsSeen, (std::vector<long>(4, 4000)));
        QStringList rows;
        for (int r = 0; r < list.size(); ++r)
            rows << QString::fromStdString(list.at(r).site + "|" + list.at(r).nickname + "|" + list.at(r).status);
        QCOMPARE(rows, (QStringList{"a|a|a:1", "dead|?|?", "b|b|b:1", "c|c|c:1"}));
    }

    // No more than the bound are fetched at once, and the bound is used.
    void boundedConcurrency_data()
    {
        QTest::addColumn<int>("bound");
        QTest::newRow("4") << 4;
        QTest::newRow("the program's own") << int(SiteRefresh::MaxAtOnce);
    }

    void boundedConcurrency()
    {
        QFETCH(int, bound);
        FriendsList list;
        for (int i = 0; i < 3 * bound + 1; ++i)
            list.append("site" + std::to_string(i), "?", "?");
        std::mutex mutex;
        std::condition_variable changed;
        int inFlight = 0;
        int peak = 0;
        bool peakReached = false;
        // The fetch above and what it touches outlive the Network, whose end waits for it.
        Network network;
        SiteRefresh pass(list, network, [&](const std::string &site, const HttpLimits &, const Network::Cancel &) {
            std::unique_lock<std::mutex> lock(mutex);
            peak = std::max(peak, ++inFlight);
            if (inFlight == bound)
                peakReached = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(10), [&]() { return peakReached; });
            --inFlight;
            return pageFor(site);
        });
        if (bound != int(SiteRefresh::MaxAtOnce))
            pass.setMaxAtOnce(size_t(bound));
        QVERIFY(pass.start({}));
        QVERIFY(waitForEnd(pass));
        QCOMPARE(peak, bound);
        QVERIFY(peakReached);
        for (int r = 0; r < list.size(); ++r)
            QVERIFY(nicknameOf(list, r) != "?");
    }

    // The first friend does not answer until every other friend's row is written: a pass that
    // waited for him before going on would never write them.
    void aSilentFriendHoldsUpNoOther()
    {
        FriendsList list;
        for (const char *site : {"silent", "a", "b", "c", "d"})
            list.append(site, "?", "?");
        Gate gate;
        gate.held = {"silent"};
        // The fetch above and what it touches outlive the Network, whose end waits for it.
        Network network;
        SiteRefresh pass(list, network, gate.fetch());
        pass.setMaxAtOnce(3);
        QVERIFY(pass.start({}));
        const bool othersWritten = QTest::qWaitFor([&]() {
            for (int r = 1; r < list.size(); ++r) {
                if (nicknameOf(list, r) == "?")
                    return false;
            }
            return true;
        }, 20000);
        QVERIFY(othersWritten);
        QVERIFY(pass.running());
        QCOMPARE(nicknameOf(list, 0), QByteArray("?"));
        gate.release();
        QVERIFY(waitForEnd(pass));
        QCOMPARE(nicknameOf(list, 0), QByteArray("silent"));
    }

    // A second start while a pass waits is refused and fetches nothing more.
    void startWhileAPassWaitsIsRefused()
    {
        FriendsList list;
        list.append("slow", "?", "?");
        Gate gate;
        gate.held = {"slow"};
        // The fetch above and what it touches outlive the Network, whose end waits for it.
        Network network;
        SiteRefresh pass(list, network, gate.fetch());
        int done = 0;
        QVERIFY(pass.start({}, [&]() { ++done; }));
        QVERIFY(QTest::qWaitFor([&]() { return gate.wasAsked("slow"); }, 20000));
        QVERIFY(!pass.start({}, [&]() { done += 100; }));
        gate.release();
        QVERIFY(waitForEnd(pass));
        QCOMPARE(done, 1);
        QCOMPARE(int(gate.asked.size()), 1);
        // Once it has ended, the next one runs.
        QVERIFY(pass.start({}, [&]() { ++done; }));
        QVERIFY(waitForEnd(pass));
        QCOMPARE(done, 2);
    }

    // Rows removed during a pass: one whose fetch waits is not written when it answers, one not
    // yet fetched is not fetched at all; the others are written as usual.
    void removedRowsAreLeftAlone()
    {
        FriendsList list;
        for (const char *site : {"held", "a", "gone", "b"})
            list.append(site, "?", "?");
        Gate gate;
        gate.held = {"held"};
        // The fetch above and what it touches outlive the Network, whose end waits for it.
        Network network;
        SiteRefresh pass(list, network, gate.fetch());
        pass.setMaxAtOnce(1);
        QVERIFY(pass.start({}));
        QVERIFY(QTest::qWaitFor([&]() { return gate.wasAsked("held"); }, 20000));
        QVERIFY(list.remove(2)); // "gone", not fetched yet
        QVERIFY(list.remove(0)); // "held", waiting
        gate.release();
        QVERIFY(waitForEnd(pass));
        QVERIFY(!gate.wasAsked("gone"));
        QCOMPARE(list.size(), 2);
        QCOMPARE(nicknameOf(list, 0), QByteArray("a"));
        QCOMPARE(nicknameOf(list, 1), QByteArray("b"));
    }

    // Every answer finds its row by id, so a pass grows with the list, not with its square: a
    // hundred thousand friends who all answer at once are read in one pass, well within a
    // minute (finding each row by walking the list took hours).
    void aHundredThousandFriendsInOnePass()
    {
        FriendsList list;
        constexpr int count = 100000;
        for (int i = 0; i < count; ++i)
            list.append(std::to_string(i), "?", "?");
        Recorder recorder;
        // The fetch above and what it touches outlive the Network, whose end waits for it.
        Network network;
        SiteRefresh pass(list, network, recorder.fetch());
        QElapsedTimer clock;
        clock.start();
        // Waits in an event loop that wakes for each answer (a polling wait would only measure
        // its own sleeps).
        QEventLoop loop;
        connect(&pass, &SiteRefresh::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        QVERIFY(pass.start({}));
        loop.exec();
        QVERIFY(!pass.running());
        qInfo("%d friends read in %lld ms", count, static_cast<long long>(clock.elapsed()));
        for (const int row : {0, 1, count / 2, count - 1})
            QCOMPARE(list.at(row).nickname, std::to_string(row));
        QCOMPARE(int(recorder.asked.size()), count);
    }

    void emptyListFetchesNothing()
    {
        FriendsList list;
        Recorder recorder;
        // The fetch above and what it touches outlive the Network, whose end waits for it.
        Network network;
        SiteRefresh pass(list, network, recorder.fetch());
        bool done = false;
        QVERIFY(pass.start({}, [&]() { done = true; }));
        QVERIFY(done);
        QVERIFY(!pass.running());
        QVERIFY(recorder.asked.empty());
    }

    // The Add Site fetch writes both columns of its row, empty after a failure, and nothing once
    // the row has gone.
    void addedRows()
    {
        FriendsList list;
        Gate gate;
        gate.held = {"later"};
        // The fetch above and what it touches outlive the Network, whose end waits for it.
        Network network;
        SiteRefresh pass(list, network, gate.fetch());
        const auto good = list.append("good", "", "");
        pass.fetchAdded(good);
        const auto dead = list.append("dead", "", "");
        pass.fetchAdded(dead);
        const auto later = list.append("later", "", "");
        pass.fetchAdded(later);
        QVERIFY(QTest::qWaitFor([&]() { return gate.wasAsked("later") && network.pending() == 1; }, 20000));
        QVERIFY(list.remove(list.rowOf(later)));
        gate.release();
        QVERIFY(QTest::qWaitFor([&]() { return network.pending() == 0; }, 20000));
        QCOMPARE(list.size(), 2);
        QCOMPARE(nicknameOf(list, 0), QByteArray("good"));
        QCOMPARE(QByteArray::fromStdString(list.at(0).status), QByteArray("good:1"));
        QCOMPARE(nicknameOf(list, 1), QByteArray());
        QCOMPARE(list.at(1).status, std::string());
        QVERIFY(!pass.running());
    }

    // Destroying the pass while it waits on a server that never answers drops it at once: the
    // transfer is cancelled, nothing is written, and its Network ends promptly.
    void aPassDroppedMidwayEndsCleanly()
    {
        HttpFixture http;
        http.route(QStringLiteral("/silent.txt"), 200, QStringLiteral("OK"), "", {{"hang", true}});
        http.putFile(QStringLiteral("ann.txt"), "Ip: 10.0.0.5:11676 NickName: ann::\r\n");
        auto network = std::make_unique<Network>();
        FriendsList list;
        list.append(http.url(QStringLiteral("/ann.txt")).toStdString(), "?", "?");
        list.append(http.url(QStringLiteral("/silent.txt")).toStdString(), "?", "?");
        auto pass = std::make_unique<SiteRefresh>(list, *network); // the program's own fetch
        bool done = false;
        QVERIFY(pass->start({}, [&]() { done = true; }));
        QVERIFY(QTest::qWaitFor([&]() { return nicknameOf(list, 0) == "ann"; }, 20000));
        QElapsedTimer clock;
        clock.start();
        pass.reset();
        network.reset();
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QTest::qWait(50);
        QVERIFY(!done);
        QCOMPARE(nicknameOf(list, 1), QByteArray("?"));
    }
};

QTEST_GUILESS_MAIN(TestSiteRefresh)
#include "tst_siterefresh.moc"
