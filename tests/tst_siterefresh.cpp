// One receive pass without a window: what a fetch does to a row, the fetch limits, and the
// bounded concurrent fetching that keeps a silent friend from holding up the others.

#include "presence/SiteRefresh.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

class TestSiteRefresh : public QObject
{
    Q_OBJECT

private slots:
    void rowUpdate_data()
    {
        QTest::addColumn<QByteArray>("fetched");
        QTest::addColumn<bool>("changes");
        QTest::addColumn<QByteArray>("nickname");
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("presence record") << QByteArray("Ip: 10.0.0.5:11676 NickName: ann::\r\n")
                                         << true << QByteArray("ann") << QByteArray("10.0.0.5:11676");
        QTest::newRow("offline record") << QByteArray("Ip: OFFLINE:11676 NickName: ann::\r\n")
                                        << true << QByteArray("ann") << QByteArray("OFFLINE:11676");
        QTest::newRow("failed fetch") << QByteArray("ERROR") << false << QByteArray() << QByteArray();
        QTest::newRow("ERROR is compared whole") << QByteArray("ERROR\r\n") << true << QByteArray()
                                                 << QByteArray();
        QTest::newRow("and case-sensitively") << QByteArray("error") << true << QByteArray()
                                              << QByteArray();
        QTest::newRow("empty body blanks both") << QByteArray() << true << QByteArray() << QByteArray();
        QTest::newRow("page without markers blanks both")
            << QByteArray("<html>Welcome to your new web host</html>") << true << QByteArray()
            << QByteArray();
        QTest::newRow("only the address") << QByteArray("Ip: 1.2.3.4:5 NickName:") << true
                                          << QByteArray() << QByteArray("1.2.3.4:5");
        QTest::newRow("only the nickname") << QByteArray("NickName: bo::") << true
                                           << QByteArray("bo") << QByteArray();
    }

    void rowUpdate()
    {
        QFETCH(QByteArray, fetched);
        QFETCH(bool, changes);
        QFETCH(QByteArray, nickname);
        QFETCH(QByteArray, status);
        const auto update = SiteRefresh::rowUpdate(fetched.toStdString());
        QCOMPARE(update.has_value(), changes);
        if (update) {
            QCOMPARE(QByteArray::fromStdString(update->nickname), nickname);
            QCOMPARE(QByteArray::fromStdString(update->addressWithPort), status);
        }
    }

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

    // Every result reaches the row it was fetched for; a failed fetch reaches none.
    void resultsGoToTheirOwnRows()
    {
        const std::vector<SiteRefresh::Job> jobs{
            {7, "http://a/"}, {3, "http://dead/"}, {9, "http://b/"}, {4, "http://c/"}};
        std::map<uint64_t, std::string> applied;
        const bool finished = SiteRefresh::run(
            jobs, 2,
            [](const std::string &site) -> std::string {
                if (site == "http://dead/")
                    return "ERROR";
                return "Ip: " + site.substr(7, 1) + ":1 NickName: " + site.substr(7, 1) + "::";
            },
            [&](uint64_t id, const PresenceView &view) {
                QVERIFY(!applied.count(id));
                applied[id] = view.nickname + "|" + view.addressWithPort;
            });
        QVERIFY(finished);
        const std::map<uint64_t, std::string> expected{{7, "a|a:1"}, {9, "b|b:1"}, {4, "c|c:1"}};
        QCOMPARE(applied, expected);
    }

    // No more than the bound are fetched at once, and the bound is used.
    void boundedConcurrency()
    {
        constexpr size_t bound = 4;
        std::vector<SiteRefresh::Job> jobs;
        for (uint64_t i = 0; i < 13; ++i)
            jobs.push_back({i, "site" + std::to_string(i)});
        std::mutex mutex;
        std::condition_variable changed;
        size_t inFlight = 0;
        size_t peak = 0;
        bool peakReached = false;
        size_t applied = 0;
        SiteRefresh::run(
            jobs, bound,
            [&](const std::string &) -> std::string {
                std::unique_lock<std::mutex> lock(mutex);
                peak = std::max(peak, ++inFlight);
                if (inFlight == bound)
                    peakReached = true;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(10), [&]() { return peakReached; });
                --inFlight;
                return "Ip: x:1 NickName: y::";
            },
            [&](uint64_t, const PresenceView &) { ++applied; });
        QCOMPARE(peak, bound);
        QVERIFY(peakReached);
        QCOMPARE(applied, jobs.size());
    }

    // The first friend never answers until every other friend's row is written: a pass that
    // waited for him before going on could never finish.
    void aSilentFriendHoldsUpNoOther()
    {
        const std::vector<SiteRefresh::Job> jobs{
            {1, "silent"}, {2, "a"}, {3, "b"}, {4, "c"}, {5, "d"}};
        std::mutex mutex;
        std::condition_variable released;
        bool othersDone = false;
        bool silentTimedOut = false;
        std::vector<uint64_t> order;
        SiteRefresh::run(
            jobs, 3,
            [&](const std::string &site) -> std::string {
                if (site == "silent") {
                    std::unique_lock<std::mutex> lock(mutex);
                    if (!released.wait_for(lock, std::chrono::seconds(20), [&]() { return othersDone; }))
                        silentTimedOut = true;
                    return "ERROR";
                }
                return "Ip: " + site + ":1 NickName: " + site + "::";
            },
            [&](uint64_t id, const PresenceView &) {
                order.push_back(id);
                if (order.size() == 4) {
                    std::lock_guard<std::mutex> lock(mutex);
                    othersDone = true;
                    released.notify_all();
                }
            });
        QVERIFY(!silentTimedOut);
        std::sort(order.begin(), order.end());
        QCOMPARE(order, (std::vector<uint64_t>{2, 3, 4, 5}));
    }

    void emptyListFetchesNothing()
    {
        bool fetched = false;
        QVERIFY(SiteRefresh::run({}, 4, [&](const std::string &) { fetched = true; return std::string(); },
                                 [](uint64_t, const PresenceView &) {}));
        QVERIFY(!fetched);
    }
};

QTEST_GUILESS_MAIN(TestSiteRefresh)
#include "tst_siterefresh.moc"
