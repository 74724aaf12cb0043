// Every friend gets his turn: the main window receiving every 5 s, for a minute or three, from
// friends of whom some never answer (a loopback server that reads the request and holds the
// connection). Prints, interval by interval, whether each answering friend's row was read, how
// often the silent friends were tried, and what the fetches under way cost the window's thread.
//
//     QT_QPA_PLATFORM=offscreen build-bench/bench/bench_turns
//
// BENCH_ONLY=2 (or 1,3) runs only those scenarios; BENCH_SECONDS sets how long each lasts;
// BENCH_AT_ONCE sets how many fetches a pass keeps going at once; BENCH_DELAY_MS holds each
// answer back that long (an Internet round trip) and BENCH_HOSTS spreads the answering friends
// over that many servers (0 ms and 1 server, but 100 ms and 10 servers in the 4th scenario).
// Every silent friend has a server of his own (up to 1,000).
#include "BenchSupport.h"
#include "TestSupport.h"

#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "platform/OpenFiles.h"
#include "presence/SiteRefresh.h"

#include <QApplication>
#include <QDir>
#include <QSpinBox>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int IntervalSeconds = 5;
// Silent friends get an address each, up to this many (then they share them).
constexpr int SilentAddresses = 1000;

struct Scenario {
    const char *name;
    int answering;
    int silent;
    bool silentFirst; // else every other friend is silent
    int seconds;
    int delayMs; // how long an answering friend's server takes to answer
    int hosts;   // how many servers the answering friends are on
};

int envInt(const char *name, int otherwise)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : otherwise;
}

QString address(int i) { return QStringLiteral("127.1.%1.%2").arg(i / 250).arg(i % 250 + 1); }

double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// For each friend, the longest run of intervals (from `from` on) in which his row was not read,
// and in how many intervals it was.
struct Runs {
    int longest = 0;
    int readIn = 0;
};

Runs runsOf(const std::vector<bool> &readInInterval, size_t from)
{
    Runs runs;
    int run = 0;
    for (size_t k = from; k < readInInterval.size(); ++k) {
        if (readInInterval[k]) {
            ++runs.readIn;
            run = 0;
        } else {
            runs.longest = std::max(runs.longest, ++run);
        }
    }
    return runs;
}

void report(const char *label, const std::vector<std::vector<bool>> &answering, size_t from)
{
    const size_t intervals = answering.empty() ? 0 : answering.front().size();
    if (from >= intervals) {
        std::printf("  %s: no interval to look at\n", label);
        return;
    }
    int everyInterval = 0, twoOrMore = 0, never = 0, longest = 0;
    long readIn = 0;
    for (const auto &friendReads : answering) {
        const Runs r = runsOf(friendReads, from);
        everyInterval += r.longest == 0 ? 1 : 0;
        twoOrMore += r.longest >= 2 ? 1 : 0;
        never += r.readIn == 0 ? 1 : 0;
        longest = std::max(longest, r.longest);
        readIn += r.readIn;
    }
    const size_t span = intervals - from;
    std::printf("  %s (%zu intervals): read in %.1f%% of the intervals; read in every one: %d of %zu; "
                "2 or more intervals in a row unread: %d; never read: %d; longest run unread: %d "
                "intervals\n",
                label, span, 100.0 * double(readIn) / double(span * answering.size()), everyInterval,
                answering.size(), twoOrMore, never, longest);
}

void run(const Scenario &s, int port)
{
    const int seconds = envInt("BENCH_SECONDS", s.seconds);
    const int delayMs = envInt("BENCH_DELAY_MS", s.delayMs);
    const int hosts = std::max(1, envInt("BENCH_HOSTS", s.hosts));
    const int total = s.answering + s.silent;
    std::vector<bool> silent(size_t(total), false);
    for (int i = 0; i < s.silent; ++i)
        silent[size_t(s.silentFirst ? i : 2 * i)] = true;
    QByteArray file;
    int a = 0, q = 0;
    for (int i = 0; i < total; ++i) {
        const QString url = silent[size_t(i)]
            ? QStringLiteral("http://%1:%2/s/%3.txt").arg(address(hosts + q % SilentAddresses)).arg(port).arg(q)
            : QStringLiteral("http://%1:%2/a/%3/%4").arg(address(a % hosts)).arg(port).arg(a).arg(delayMs);
        (silent[size_t(i)] ? q : a)++;
        file += url.toLatin1() + "\r\n";
    }
    TestSupport::Workspace ws;
    TestSupport::writeFile(ws.path(QStringLiteral("work/SitesList.txt")), file);
    TFormMestrel window(ws.config());
    const int atOnce = envInt("BENCH_AT_ONCE", 0);
    if (atOnce > 0)
        window.Refresh.setMaxAtOnce(size_t(atOnce));
    window.show();
    while (!window.activated())
        QTest::qWait(10);
    window.JvSpinEditRefreshRec->setValue(IntervalSeconds);

    std::printf("%s: %d answering (%d ms to answer, on %d host%s), %d silent; receive every %d s for "
                "%d s; %s fetched at once\n",
                s.name, s.answering, delayMs, hosts, hosts == 1 ? "" : "s", s.silent, IntervalSeconds,
                seconds, atOnce > 0 ? qPrintable(QString::number(atOnce)) : "the program's own number");

    // Every row as it stood at the end of the last pass: when it was last read and last tried.
    std::vector<QDateTime> answered(static_cast<size_t>(total)), tried(static_cast<size_t>(total));
    std::vector<std::vector<qint64>> reads(static_cast<size_t>(total)), tries(static_cast<size_t>(total));
    QElapsedTimer clock;
    clock.start();
    const QDateTime startUtc = QDateTime::currentDateTimeUtc();
    std::vector<qint64> ticks;
    QObject::connect(&window.TimerReceiver, &QTimer::timeout, [&]() { ticks.push_back(clock.elapsed()); });
    int passes = 0;
    QObject::connect(&window.Refresh, &SiteRefresh::finished, [&]() {
        ++passes;
        for (int i = 0; i < window.Sites.size(); ++i) {
            const Friend &row = window.Sites.at(i);
            if (row.lastAnswered != answered[size_t(i)]) {
                answered[size_t(i)] = row.lastAnswered;
                reads[size_t(i)].push_back(startUtc.msecsTo(row.lastAnswered));
            }
            if (row.lastFetched != tried[size_t(i)]) {
                tried[size_t(i)] = row.lastFetched;
                tries[size_t(i)].push_back(startUtc.msecsTo(row.lastFetched));
            }
        }
    });
    int mostInFlight = 0, mostDescriptors = 0;
    QTimer sampler;
    sampler.setInterval(100);
    QObject::connect(&sampler, &QTimer::timeout, [&]() {
        mostInFlight = std::max(mostInFlight, window.Net.pending());
        mostDescriptors = std::max(mostDescriptors, openDescriptors());
    });
    sampler.start();
    Bench::LoopWatch watch;
    const int intervals = seconds / IntervalSeconds;
    // From the first tick to the one after the last interval looked at.
    while (ticks.empty())
        QTest::qWait(5);
    const double cpuBefore = processorSeconds();
    const qint64 firstTick = ticks.front();
    watch.start();
    while (int(ticks.size()) < intervals + 1 || window.receiving())
        QTest::qWait(5);
    watch.stop();
    sampler.stop();
    const double cpu = processorSeconds() - cpuBefore;
    const double span = double(ticks[size_t(intervals)] - firstTick) / 1000.0;

    // Which interval each read fell in; an interval runs from one tick to the next.
    auto intervalOf = [&](qint64 atMs) {
        const auto it = std::upper_bound(ticks.begin(), ticks.end(), atMs);
        return int(it - ticks.begin()) - 1;
    };
    std::vector<std::vector<bool>> answering;
    qint64 allTriedMs = 0;
    std::vector<int> silentTries;
    for (int i = 0; i < total; ++i) {
        if (silent[size_t(i)]) {
            int n = 0;
            for (const qint64 at : tries[size_t(i)])
                n += intervalOf(at) >= 0 && intervalOf(at) < intervals ? 1 : 0;
            silentTries.push_back(n);
        }
        allTriedMs = std::max(allTriedMs, tries[size_t(i)].empty() ? qint64(1) << 40 : tries[size_t(i)].front());
        if (silent[size_t(i)])
            continue;
        std::vector<bool> in(size_t(intervals), false);
        for (const qint64 at : reads[size_t(i)]) {
            const int k = intervalOf(at);
            if (k >= 0 && k < intervals)
                in[size_t(k)] = true;
        }
        answering.push_back(std::move(in));
    }
    report("answering friends, all intervals", answering, 0);
    const bool allTried = allTriedMs < (qint64(1) << 40) && intervalOf(allTriedMs) < intervals;
    const int settled = allTried ? intervalOf(allTriedMs) + 1 : intervals;
    if (allTried)
        std::printf("  every friend had been tried once by %.1f s after the first tick (interval %d)\n",
                    double(allTriedMs - firstTick) / 1000.0, settled);
    else
        std::printf("  not every friend had been tried once within the %d intervals\n", intervals);
    report("answering friends, from the next interval on", answering, size_t(settled));
    if (!silentTries.empty()) {
        std::sort(silentTries.begin(), silentTries.end());
        std::printf("  silent friends tried: median %d times in %d intervals, fewest %d, most %d\n",
                    silentTries[silentTries.size() / 2], intervals, silentTries.front(), silentTries.back());
    }
    std::printf("  %d passes ended in %d ticks; window's thread: largest loop gap %.1f ms, processor "
                "%.1f%% of one core; fetches under way at most %d; open descriptors at most %d; "
                "resident memory %.1f MB (peak %.1f MB)\n",
                passes, intervals, watch.largestGapUs() / 1000.0, 100.0 * cpu / span, mostInFlight,
                mostDescriptors, Bench::procStatusKb("VmRSS") / 1024.0, Bench::procStatusKb("VmHWM") / 1024.0);
    window.TimerReceiver.stop();
    while (window.receiving())
        QTest::qWait(10);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    HttpClient::globalInit();
    // As the program does at its start.
    OpenFiles::allowMany();
    Dialogs::setAutomatic(true);
    const Scenario scenarios[] = {
        {"1. 50 silent friends listed first, then 50 answering", 50, 50, true, 60, 0, 1},
        {"2. 2,000 friends, every other one silent", 1000, 1000, false, 180, 0, 1},
        {"3. 2,000 friends, the 1,000 silent first", 1000, 1000, true, 180, 0, 1},
        {"4. 1,000 friends on 10 servers that take 100 ms to answer, none silent", 1000, 0, false, 60, 100, 10},
    };
    int hosts = 1;
    for (const Scenario &s : scenarios)
        hosts = std::max(hosts, envInt("BENCH_HOSTS", s.hosts));
    TestSupport::ServerProcess server(QStringLiteral(DORVANE_BENCH_DIR "/friends_server.py"),
                                      {QString::number(hosts + SilentAddresses)});
    const QStringList only = qEnvironmentVariable("BENCH_ONLY").split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (size_t i = 0; i < std::size(scenarios); ++i) {
        if (!only.isEmpty() && !only.contains(QString::number(i + 1)))
            continue;
        run(scenarios[i], server.port());
    }
    std::fflush(stdout);
    std::_Exit(0); // skip the close confirmation
}
