// The receive pass without a window, on a real Network: the fetch limits, every answer written
// to its own row, at most the bound fetched at once, a silent friend holding up no other, a tick
// refused while a pass waits, removed rows left alone, the Add Site fetch, and a pass that is
// dropped whole when its owner goes.

#include "TestSupport.h"

#include "platform/OpenFiles.h"
#include "presence/FriendTips.h"
#include "presence/SiteRefresh.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#ifndef Q_OS_WIN
#include <sys/resource.h>
#endif

using namespace TestSupport;

namespace {

// The receiver's interval by default.
constexpr int DefaultInterval = 30000;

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

// A fetch whose friends answer at once, fail at once, or never answer (held until the fetch's
// time limit or its cancel, then a failure as libcurl gives it), as set per site; it notes which
// sites it was asked for, in order, with the time limit each was given.
struct Scripted {
    enum Mode { Answers, Fails, Silent };
    struct Asked {
        std::string site;
        long limitMs;
    };
    std::mutex mutex;
    std::map<std::string, Mode> modes; // Answers unless set
    std::vector<Asked> asked;
    int silentNow = 0;
    int silentMost = 0;

    void set(const std::string &site, Mode mode)
    {
        std::lock_guard<std::mutex> lock(mutex);
        modes[site] = mode;
    }
    // The sites asked for since the `from`th.
    std::vector<std::string> askedSince(size_t from)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> sites;
        for (size_t i = from; i < asked.size(); ++i)
            sites.push_back(asked[i].site);
        return sites;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return asked.size();
    }
    SiteRefresh::Fetch fetch()
    {
        return [this](const std::string &site, const HttpLimits &limits, const Network::Cancel &cancel) {
            std::unique_lock<std::mutex> lock(mutex);
            asked.push_back({site, limits.totalTimeoutMs});
            const auto mode = modes.find(site);
            HttpResult result;
            if (mode == modes.end() || mode->second == Answers) {
                result.ok = true;
                result.status = 200;
                result.body = "Ip: 10.0.0.5:" + std::to_string(asked.size()) + " NickName: " + site + "::";
                return result;
            }
            result.failure = TransferFailure::NoAnswer;
            result.reason = result.error = "no answer";
            if (mode->second == Fails)
                return result;
            silentMost = std::max(silentMost, ++silentNow);
            lock.unlock();
            QElapsedTimer held;
            held.start();
            while (!cancel && held.elapsed() < limits.totalTimeoutMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            lock.lock();
            --silentNow;
            return result;
        };
    }
};

// One pass to its end.
bool runPass(SiteRefresh &pass, int intervalMs)
{
    return pass.start(intervalMs) && QTest::qWaitFor([&]() { return !pass.running(); }, 30000);
}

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
        QVERIFY(pass.start(5000, [&]() { ++done; }));
        QVERIFY(waitForEnd(pass));
        QCOMPARE(done, 1);
        QCOMPARE(limitsSeen, (std::vector<long>(4, 4000)));
        QStringList rows;
        for (int r = 0; r < list.size(); ++r)
            rows << QString::fromStdString(list.at(r).site + "|" + list.at(r).nickname + "|" + list.at(r).status);
        QCOMPARE(rows, (QStringList{"a|a|a:1", "dead|?|?", "b|b|b:1", "c|c|c:1"}));
    }

    // No more than the bounds are fetched at once, in all and from one server, and the bounds
    // are used.
    void boundedConcurrency_data()
    {
        QTest::addColumn<int>("atOnce");
        QTest::addColumn<int>("perServer");
        QTest::addColumn<int>("servers");
        QTest::addColumn<int>("peak");
        QTest::addColumn<int>("peakFromServer");
        QTest::newRow("4 at once") << 4 << 16 << 13 << 4 << 1;
        QTest::newRow("3 from one server") << 16 << 3 << 1 << 3 << 3;
        QTest::newRow("3 from each of two servers") << 16 << 3 << 2 << 6 << 3;
        QTest::newRow("5 at once, 3 a server") << 5 << 3 << 2 << 5 << 3;
    }

    void boundedConcurrency()
    {
        QFETCH(int, atOnce);
        QFETCH(int, perServer);
        QFETCH(int, servers);
        QFETCH(int, peak);
        QFETCH(int, peakFromServer);
        FriendsList list;
        for (int i = 0; i < 3 * atOnce + 1; ++i)
            list.append("Host" + std::to_string(i % servers) + "/site" + std::to_string(i), "?", "?");
        std::mutex mutex;
        std::condition_variable changed;
        int inFlight = 0;
        int mostAtOnce = 0;
        std::map<std::string, int> fromServer;
        int mostFromServer = 0;
        bool peakReached = false;
        // The fetch above and what it touches outlive the Network, whose end waits for it.
        Network network;
        SiteRefresh pass(list, network, [&](const std::string &site, const HttpLimits &, const Network::Cancel &) {
            std::unique_lock<std::mutex> lock(mutex);
            const std::string server = SiteRefresh::serverOf(site);
            mostAtOnce = std::max(mostAtOnce, ++inFlight);
            mostFromServer = std::max(mostFromServer, ++fromServer[server]);
            if (inFlight == peak)
                peakReached = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(10), [&]() { return peakReached; });
            --inFlight;
            --fromServer[server];
            return pageFor(site);
        });
        pass.setMaxAtOnce(size_t(atOnce));
        pass.setMaxPerServer(size_t(perServer));
        QVERIFY(pass.start(DefaultInterval));
        QVERIFY(waitForEnd(pass));
        QVERIFY(peakReached);
        QCOMPARE(mostAtOnce, peak);
        QCOMPARE(mostFromServer, peakFromServer);
        for (int r = 0; r < list.size(); ++r)
            QVERIFY(nicknameOf(list, r) != "?");
    }

#ifndef Q_OS_WIN
    // A pass's fetches at once, the connections kept and the name look-ups under way fit in what
    // the process may open: a first limit below them is raised (never a higher one lowered).
    void enoughFilesForTheFetchesAtOnce()
    {
        rlimit before{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &before), 0);
        const rlim_t wanted = std::min<rlim_t>(before.rlim_max, rlim_t(OpenFiles::WantedOpenFiles));
        if (wanted < 3 * SiteRefresh::MaxAtOnce)
            QSKIP("the system allows this process too few files to see the limit raised");
        rlimit low = before;
        low.rlim_cur = 256;
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &low), 0);
        QCOMPARE(OpenFiles::allowMany(), long(wanted));
        rlimit after{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &after), 0);
        QCOMPARE(after.rlim_cur, wanted);
        QCOMPARE(after.rlim_max, before.rlim_max);
        // Asked again, it stays.
        QCOMPARE(OpenFiles::allowMany(), long(wanted));
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &before), 0);
    }
#endif

    // The program's own bounds, with its own fetches on one loopback server whose replies wait:
    // as many as a server may be asked at once, and as many in all when a server may be asked
    // for more. (A stand-in fetch runs on the pool, whose threads are fewer.)
    void theProgramsOwnBounds_data()
    {
        QTest::addColumn<bool>("perServerLifted");
        QTest::addColumn<int>("peak");
        QTest::newRow("from one server") << false << int(SiteRefresh::MaxPerServer);
        QTest::newRow("in all") << true << int(SiteRefresh::MaxAtOnce);
    }

    void theProgramsOwnBounds()
    {
        QFETCH(bool, perServerLifted);
        QFETCH(int, peak);
        HttpFixture http;
        http.route(QStringLiteral("/held.txt"), 200, QStringLiteral("OK"), "Ip: 10.0.0.5:11676 NickName: ann::",
                   {{"until", "release"}});
        Network network;
        FriendsList list;
        for (int i = 0; i < peak + 5; ++i)
            list.append(http.url(QStringLiteral("/held.txt")).toStdString(), "?", "?");
        SiteRefresh pass(list, network);
        if (perServerLifted)
            pass.setMaxPerServer(SiteRefresh::MaxAtOnce);
        QVERIFY(pass.start(DefaultInterval));
        QVERIFY(QTest::qWaitFor([&]() { return http.requests().size() >= peak; }, 20000));
        // Nothing more goes out while they wait.
        QTest::qWait(300);
        QCOMPARE(int(http.requests().size()), peak);
        QCOMPARE(network.pending(), peak);
        writeFile(http.root() + QStringLiteral("/release"), "go");
        QVERIFY(waitForEnd(pass));
        QCOMPARE(int(http.requests().size()), list.size());
        for (int r = 0; r < list.size(); ++r)
            QCOMPARE(nicknameOf(list, r), QByteArray("ann"));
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
        QVERIFY(pass.start(DefaultInterval));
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

    // Silent friends listed first, more than the fetches at once can hold, keep no friend after
    // them from being read in every interval once they have been met: the receiver ticks every
    // 2 s, a fetch gives up after 1 s, and 8 are fetched at once. A pass that waited for all of
    // them (three rounds of 8, 3 s) skipped every other tick, and the friend after them was
    // read in every other interval.
    void silentFriendsListedFirstStarveNobody()
    {
        FriendsList list;
        Scripted script;
        for (int i = 0; i < 17; ++i) {
            list.append("silent" + std::to_string(i), "?", "?");
            script.set("silent" + std::to_string(i), Scripted::Silent);
        }
        list.append("ann", "?", "?");
        // The fetch above and what it touches outlive the Network, whose end waits for it.
        Network network;
        SiteRefresh pass(list, network, script.fetch());
        pass.setMaxAtOnce(8);
        constexpr int interval = 2000;
        std::vector<size_t> askedByTick; // how many fetches were asked for at each tick
        int refused = 0;
        QTimer receiver;
        receiver.setTimerType(Qt::PreciseTimer);
        receiver.setInterval(interval);
        auto tick = [&]() {
            askedByTick.push_back(script.count());
            if (!pass.start(interval))
                ++refused;
        };
        connect(&receiver, &QTimer::timeout, tick);
        tick();
        receiver.start();
        QVERIFY(QTest::qWaitFor([&]() { return askedByTick.size() == 6; }, 30000));
        receiver.stop();
        QVERIFY(waitForEnd(pass));
        // The intervals in which ann was asked for.
        std::vector<int> annIn;
        for (size_t k = 0; k + 1 < askedByTick.size(); ++k) {
            const std::vector<std::string> sites = script.askedSince(askedByTick[k]);
            const auto end = sites.begin() + std::ptrdiff_t(askedByTick[k + 1] - askedByTick[k]);
            if (std::find(sites.begin(), end, "ann") != end)
                annIn.push_back(int(k));
        }
        // Two passes meet the silent friends (8, then 6 beside 2 tried again); from then on ann
        // is read in every one.
        QCOMPARE(annIn, (std::vector<int>{2, 3, 4}));
        QCOMPARE(refused, 0);
        QCOMPARE(nicknameOf(list, 17), QByteArray("ann"));
    }

    // A friend whose read fails waits before the next try: one interval, then two, four, ... up
    // to five minutes; meanwhile the others are read in every pass; once he answers again he is
    // read in every pass too. Passes 5 s apart by the list's clock.
    void aFailingFriendWaitsLongerEachTime()
    {
        FriendsList list;
        QDateTime now = QDateTime::currentDateTimeUtc();
        list.setClock([&]() { return now; });
        list.append("dead", "?", "?");
        list.append("ann", "?", "?");
        Scripted script;
        script.set("dead", Scripted::Fails);
        // The fetch above and what it touches outlive the Network, whose end waits for it.
        Network network;
        SiteRefresh pass(list, network, script.fetch());
        constexpr int interval = 5000;
        std::vector<int> deadIn;
        int annPasses = 0;
        for (int p = 0; p < 250; ++p) {
            if (p == 130)
                script.set("dead", Scripted::Answers);
            const size_t from = script.count();
            QVERIFY(runPass(pass, interval));
            const std::vector<std::string> sites = script.askedSince(from);
            if (std::count(sites.begin(), sites.end(), "dead"))
                deadIn.push_back(p);
            annPasses += int(std::count(sites.begin(), sites.end(), "ann"));
            const Friend &dead = list.at(0);
            if (p == 7) {
                // After the fourth failure in a row: a wait of 40 s, shown in the tooltip.
                QCOMPARE(dead.failuresInARow, 4);
                QCOMPARE(dead.waitMs, qint64(40000));
                QCOMPARE(dead.nextTry, now.addSecs(40));
                QVERIFY2(FriendTips::toolTipLines(dead, now).contains(
                             QStringLiteral("failed 4 times in a row: next try after ")
                             + FriendTips::clockText(now.addSecs(40), now) + QStringLiteral(" (waits 40 s)")),
                         qPrintable(FriendTips::toolTipLines(dead, now).join(QLatin1Char('|'))));
            }
            if (p == 123)
                QCOMPARE(dead.waitMs, qint64(SiteRefresh::LongestWaitSeconds) * 1000);
            now = now.addMSecs(interval);
        }
        std::vector<int> expected{0, 1, 3, 7, 15, 31, 63, 123, 183};
        for (int p = 184; p < 250; ++p)
            expected.push_back(p);
        QCOMPARE(deadIn, expected);
        QCOMPARE(annPasses, 250);
        QCOMPARE(list.at(0).failuresInARow, 0);
        QVERIFY(!list.at(0).nextTry.isValid());
        QCOMPARE(nicknameOf(list, 0), QByteArray("dead"));
    }

    // A wait that would end later than the longest wait from now ends at once: the clock was
    // set back (by an hour here), and the friend is not left untried for an hour more.
    void aClockSetBackEndsTheWait()
    {
        FriendsList list;
        QDateTime now = QDateTime::currentDateTimeUtc();
        list.setClock([&]() { return now; });
        list.append("dead", "?", "?");
        Scripted script;
        script.set("dead", Scripted::Fails);
        // The fetch above and what it touches outlive the Network, whose end waits for it.
        Network network;
        SiteRefresh pass(list, network, script.fetch());
        QVERIFY(runPass(pass, 5000));
        QVERIFY(runPass(pass, 5000)); // at once: his wait of 5 s is not over
        QCOMPARE(script.count(), size_t(1));
        now = now.addSecs(-3600);
        QVERIFY(runPass(pass, 5000));
        QCOMPARE(script.count(), size_t(2));
    }

    void waitAfter_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<qint64>("waitMs");
        QTest::newRow("once, 5 s") << 1 << 5000 << qint64(5000);
        QTest::newRow("twice, 5 s") << 2 << 5000 << qint64(10000);
        QTest::newRow("6 times, 5 s") << 6 << 5000 << qint64(160000);
        QTest::newRow("7 times, 5 s: the longest") << 7 << 5000 << qint64(300000);
        QTest::newRow("a thousand times") << 1000 << 5000 << qint64(300000);
        QTest::newRow("once, 30 s") << 1 << 30000 << qint64(30000);
        QTest::newRow("4 times, 30 s") << 4 << 30000 << qint64(240000);
        QTest::newRow("5 times, 30 s") << 5 << 30000 << qint64(300000);
        QTest::newRow("once, 100 s") << 1 << 100000 << qint64(100000);
    }

    void waitAfter()
    {
        QFETCH(int, failures);
        QFETCH(int, intervalMs);
        QFETCH(qint64, waitMs);
        QCOMPARE(SiteRefresh::waitAfterMs(failures, intervalMs), waitMs);
    }

    // Friends whose last read failed hold at most a quarter of the fetches at once (2 of 8):
    // the others are all read while two of them keep their fetches to the end of the pass;
    // those who have waited longest are tried first in the next pass.
    void failingFriendsHoldAShareOfTheFetches()
    {
        FriendsList list;
        QDateTime now = QDateTime::currentDateTimeUtc();
        list.setClock([&]() { return now; });
        Scripted script;
        for (int i = 0; i < 6; ++i) {
            list.append("dead" + std::to_string(i), "?", "?");
            script.set("dead" + std::to_string(i), Scripted::Fails);
        }
        for (int i = 0; i < 10; ++i)
            list.append("friend" + std::to_string(i), "?", "?");
        // The fetch above and what it touches outlive the Network, whose end waits for it.
        Network network;
        SiteRefresh pass(list, network, script.fetch());
        pass.setMaxAtOnce(8);
        constexpr int interval = 2000;
        QVERIFY(runPass(pass, interval));
        for (int i = 0; i < 6; ++i)
            script.set("dead" + std::to_string(i), Scripted::Silent);
        std::vector<std::vector<std::string>> deadIn;
        for (int p = 1; p <= 2; ++p) {
            now = now.addMSecs(interval);
            const size_t from = script.count();
            QVERIFY(runPass(pass, interval));
            std::vector<std::string> sites = script.askedSince(from);
            std::vector<std::string> dead;
            int friends = 0;
            for (const std::string &site : sites)
                site.rfind("dead", 0) == 0 ? dead.push_back(site) : void(++friends);
            std::sort(dead.begin(), dead.end());
            deadIn.push_back(dead);
            QCOMPARE(friends, 10);
        }
        QCOMPARE(script.silentMost, 2);
        QCOMPARE(deadIn, (std::vector<std::vector<std::string>>{{"dead0", "dead1"}, {"dead2", "dead3"}}));
        for (int r = 6; r < list.size(); ++r)
            QCOMPARE(nicknameOf(list, r), QByteArray::fromStdString("friend" + std::to_string(r - 6)));
    }

    // A friend never tried yet goes before one whose read failed: while the fetches at once
    // are all taken by new friends who do not answer, the failing friend waits.
    void aNewFriendGoesBeforeAFailingOne()
    {
        FriendsList list;
        QDateTime now = QDateTime::currentDateTimeUtc();
        list.setClock([&]() { return now; });
        Scripted script;
        list.append("dead", "?", "?");
        script.set("dead", Scripted::Fails);
        // The fetch above and what it touches outlive the Network, whose end waits for it.
        Network network;
        SiteRefresh pass(list, network, script.fetch());
        pass.setMaxAtOnce(4);
        constexpr int interval = 2000;
        QVERIFY(runPass(pass, interval));
        for (int i = 0; i < 4; ++i) {
            list.append("new" + std::to_string(i), "?", "?");
            script.set("new" + std::to_string(i), Scripted::Silent);
        }
        list.append("ann", "?", "?");
        now = now.addMSecs(interval);
        const size_t from = script.count();
        QVERIFY(runPass(pass, interval));
        std::vector<std::string> sites = script.askedSince(from);
        std::sort(sites.begin(), sites.end());
        QCOMPARE(sites, (std::vector<std::string>{"new0", "new1", "new2", "new3"}));
        // The next pass reads ann, and tries the failing friend beside him.
        now = now.addMSecs(interval);
        const size_t next = script.count();
        QVERIFY(runPass(pass, interval));
        sites = script.askedSince(next);
        QVERIFY(std::count(sites.begin(), sites.end(), "ann") == 1);
        QVERIFY(std::count(sites.begin(), sites.end(), "dead") == 1);
    }

    // Every fetch of a pass ends by the pass's end (the interval less a second): one started
    // later gets what is left. The rows a pass had no time to reach come first in the next.
    void aPassEndsInTime()
    {
        {
            FriendsList list;
            list.append("slow", "?", "?");
            list.append("late", "?", "?");
            // The fetch above and what it touches outlive the Network, whose end waits for it.
            std::mutex mutex;
            std::map<std::string, long> limits;
            Network network;
            SiteRefresh pass(list, network, [&](const std::string &site, const HttpLimits &l, const Network::Cancel &) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    limits[site] = l.totalTimeoutMs;
                }
                if (site == "slow")
                    std::this_thread::sleep_for(std::chrono::milliseconds(600));
                return pageFor(site);
            });
            pass.setMaxAtOnce(1);
            QVERIFY(runPass(pass, 3000));
            QCOMPARE(limits["slow"], 2000L);
            QVERIFY2(limits["late"] > 0 && limits["late"] <= 1500, qPrintable(QString::number(limits["late"])));
        }
        FriendsList list;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        list.setClock([&]() { return now; });
        Scripted script;
        for (const char *site : {"first", "silent0", "silent1", "a", "b"})
            list.append(site, "?", "?");
        script.set("silent0", Scripted::Silent);
        script.set("silent1", Scripted::Silent);
        // The fetch above and what it touches outlive the Network, whose end waits for it.
        Network network;
        SiteRefresh pass(list, network, script.fetch());
        pass.setMaxAtOnce(2);
        QVERIFY(runPass(pass, 2000));
        std::vector<std::string> first = script.askedSince(0);
        std::sort(first.begin(), first.end());
        QCOMPARE(first, (std::vector<std::string>{"first", "silent0", "silent1"}));
        QCOMPARE(nicknameOf(list, 3), QByteArray("?"));
        // The next pass, at once (the silent friends' wait is not over): a and b, then first.
        const size_t from = script.count();
        QVERIFY(runPass(pass, 2000));
        const std::vector<std::string> second = script.askedSince(from);
        QCOMPARE(second.size(), size_t(3));
        QCOMPARE(second.back(), std::string("first"));
        QCOMPARE(nicknameOf(list, 3), QByteArray("a"));
        QCOMPARE(nicknameOf(list, 4), QByteArray("b"));
    }

    // A row that a pass leaves alone is judged again as the pass ends: a callable friend whose
    // record is older than the limit turns stale even while his server is not asked (his row,
    // which cannot be read, keeps its mark and is greyed).
    void rowsLeftAloneAreJudgedAgain()
    {
        FriendsList list;
        QDateTime now = QDateTime::currentDateTimeUtc();
        list.setClock([&]() { return now; });
        list.setStaleAfter(2);
        list.append("10.0.0.5", "?", "?");
        Scripted script;
        // The fetch above and what it touches outlive the Network, whose end waits for it.
        Network network;
        SiteRefresh pass(list, network, script.fetch());
        constexpr int interval = 20000;
        QVERIFY(runPass(pass, interval));
        QCOMPARE(list.at(0).mark, Friend::Mark::Callable);
        script.set("10.0.0.5", Scripted::Fails);
        now = now.addSecs(1);
        QVERIFY(runPass(pass, interval));
        QCOMPARE(list.at(0).mark, Friend::Mark::CannotRead);
        QVERIFY(!list.at(0).stale);
        // 3 s after the last read, his wait of 20 s is not over.
        now = now.addSecs(2);
        QSignalSpy changed(&list, &FriendsList::dataChanged);
        const size_t from = script.count();
        QVERIFY(runPass(pass, interval));
        QCOMPARE(script.askedSince(from).size(), size_t(0));
        QCOMPARE(list.at(0).mark, Friend::Mark::CannotRead);
        QVERIFY(list.at(0).stale);
        QCOMPARE(changed.count(), 1);
        QVERIFY(changed.first().at(2).value<QList<int>>().contains(Qt::ForegroundRole));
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
        QVERIFY(pass.start(DefaultInterval, [&]() { ++done; }));
        QVERIFY(QTest::qWaitFor([&]() { return gate.wasAsked("slow"); }, 20000));
        QVERIFY(!pass.start(DefaultInterval, [&]() { done += 100; }));
        gate.release();
        QVERIFY(waitForEnd(pass));
        QCOMPARE(done, 1);
        QCOMPARE(int(gate.asked.size()), 1);
        // Once it has ended, the next one runs.
        QVERIFY(pass.start(DefaultInterval, [&]() { ++done; }));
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
        QVERIFY(pass.start(DefaultInterval));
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
        QVERIFY(pass.start(100000)); // the longest interval: the pass may last 99 s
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
        QVERIFY(pass.start(DefaultInterval, [&]() { done = true; }));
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
        QVERIFY(pass->start(DefaultInterval, [&]() { done = true; }));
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
