// Receive pass: 50 friends on a loopback HTTP server, first all answering, then with 5 whose
// server accepts and never answers; then 5,000 and 20,000 friends, loaded, read in one pass and
// the window closed in the middle of the next. Prints the time of each step, when the answering
// friends' rows were all written, and the largest gap between two turns of the event loop; and
// first the friends list's paint.
#include "BenchSupport.h"
#include "TestSupport.h"

#include "app/SitesColumns.h"
#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "presence/SiteRefresh.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int Friends = 50;

struct Pass {
    double ms = 0;
    double liveWrittenMs = -1; // when every answering friend's row showed his nickname
    int64_t gapUs = 0;
    int written = 0;
};

bool unread(const TFormMestrel &window, int row) { return window.Sites.at(row).nickname == "?"; }

// Shows "?" again in every row, as after loading: each row is given a page that reads "?" for
// both.
void forget(TFormMestrel &window)
{
    HttpResult unknown;
    unknown.ok = true;
    unknown.status = 200;
    unknown.body = "Ip: ? NickName: ?::";
    for (int i = 0; i < window.Sites.size(); ++i)
        window.Sites.applyAdded(window.Sites.at(i).id, unknown);
}

Pass runPass(TFormMestrel &window, const std::vector<bool> &silent)
{
    forget(window);
    const int rows = window.Sites.size();
    auto liveDone = [&]() {
        for (int i = 0; i < rows; ++i) {
            if (!silent[size_t(i)] && unread(window, i))
                return false;
        }
        return true;
    };
    Pass pass;
    QElapsedTimer clock;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&]() {
        if (pass.liveWrittenMs < 0 && liveDone())
            pass.liveWrittenMs = clock.nsecsElapsed() / 1e6;
    });
    Bench::LoopWatch watch;
    clock.start();
    watch.start();
    if (rows <= Friends)
        probe.start();
    QEventLoop loop;
    QObject::connect(&window.Refresh, &SiteRefresh::finished, &loop, &QEventLoop::quit);
    window.Receiver();
    if (window.receiving())
        loop.exec();
    probe.stop();
    watch.stop();
    pass.ms = clock.nsecsElapsed() / 1e6;
    if (pass.liveWrittenMs < 0 && liveDone())
        pass.liveWrittenMs = pass.ms;
    pass.gapUs = watch.largestGapUs();
    for (int i = 0; i < rows; ++i)
        pass.written += unread(window, i) ? 0 : 1;
    return pass;
}

QByteArray listFile(const TestSupport::HttpFixture &http, const std::vector<bool> &silent)
{
    QByteArray file;
    for (size_t i = 0; i < silent.size(); ++i) {
        const QString path = silent[i] ? QStringLiteral("/silent%1.txt").arg(i) : QStringLiteral("/f%1.txt").arg(i);
        file += http.url(path).toLatin1() + "\r\n";
    }
    return file;
}

// Runs `step` from the event loop and returns the largest gap in the loop meanwhile.
int64_t gapDuring(const std::function<void()> &step, int settleMs = 100)
{
    Bench::LoopWatch watch;
    watch.start();
    QTest::qWait(20);
    QTimer::singleShot(0, step);
    QTest::qWait(settleMs);
    watch.stop();
    return watch.largestGapUs();
}

// N friends, all answering: loading the list, one receive pass, and a close answered Yes while
// the next pass waits, each with the largest loop gap it caused.
void manyFriends(TestSupport::HttpFixture &http, int count)
{
    TestSupport::Workspace ws;
    const std::vector<bool> none(size_t(count), false);
    TestSupport::writeFile(ws.path(QStringLiteral("work/SitesList.txt")), listFile(http, none));
    // An empty list at creation; the list is loaded below with the window shown, as a worst case
    // (at start it is loaded before the first show).
    TestSupport::Workspace empty;
    auto window = std::make_unique<TFormMestrel>(empty.config());
    window->show();
    while (!window->activated())
        QTest::qWait(10);
    // The longest interval, so that one pass may last long enough for every row (at 30 s a
    // pass ends after 29 s, leaving the rows it has not reached to the next).
    window->JvSpinEditRefreshRec->setValue(100);
    const QString listPath = ws.path(QStringLiteral("work/SitesList.txt"));
    QElapsedTimer clock;
    double loadMs = 0;
    const int64_t loadGap = gapDuring([&]() {
        clock.start();
        window->SitesFile.load(QFile::encodeName(listPath).toStdString(), window->Sites);
        loadMs = clock.nsecsElapsed() / 1e6;
    });
    const Pass p = runPass(*window, none);
    std::printf("%d friends: loading %.1f ms (largest loop gap %.2f ms); a pass %.0f ms, %d/%d rows "
                "written, largest loop gap %.2f ms (goal < 50 ms)\n",
                count, loadMs, loadGap / 1000.0, p.ms, p.written, count, p.gapUs / 1000.0);

    // The close in the middle of a pass: the question answered Yes, the list saved, the window
    // destroyed with fetches under way.
    window->Receiver();
    QTest::qWait(300);
    Dialogs::setNextAnswer(Dialogs::Answer::Yes);
    double closeMs = 0;
    bool closed = false;
    const int64_t closeGap = gapDuring([&]() {
        clock.start();
        closed = window->close();
        window.reset();
        closeMs = clock.nsecsElapsed() / 1e6;
    });
    std::printf("%d friends: close answered Yes mid-pass %s, list saved and window destroyed in "
                "%.1f ms (largest loop gap %.2f ms)\n",
                count, closed ? "closed" : "REFUSED", closeMs, closeGap / 1000.0);
}

// The friends list's paint at the window's size: 50 rows with long addresses, nicknames and
// statuses, repainted as it stands (each cell's layout kept) and after each change of the
// columns' widths (every visible cell laid out and cut anew). Prints the median and the
// slowest paint of each.
void paints()
{
    TestSupport::Workspace ws;
    TestSupport::writeFile(ws.path(QStringLiteral("work/SitesList.txt")), QByteArray());
    TFormMestrel window(ws.config());
    window.show();
    while (!window.activated())
        QTest::qWait(10);
    for (int i = 0; i < 50; ++i) {
        window.Sites.append(QStringLiteral("http://friend%1.example.net/~friend%1/rozezizud/ZoziRuva.txt").arg(i).toStdString(),
                            QStringLiteral("Friend%1").arg(i).toStdString(),
                            QStringLiteral("198.51.100.%1:11676").arg(i).toStdString());
    }
    QTest::qWait(50);
    QWidget *list = window.ListViewSites->viewport();
    const auto median = [](std::vector<double> times) {
        std::sort(times.begin(), times.end());
        return std::pair{times[times.size() / 2], times.back()};
    };
    const auto timed = [&](const std::function<void(int)> &before) {
        std::vector<double> times;
        QElapsedTimer clock;
        for (int i = 0; i < 200; ++i) {
            before(i);
            clock.start();
            list->repaint();
            times.push_back(clock.nsecsElapsed() / 1e6);
        }
        return median(times);
    };
    const auto kept = timed([](int) {});
    const int total = list->width();
    const auto changed = timed([&](int i) {
        const int site = total / 3 + i % 100;
        window.ListColumns->restore({site, total / 6, total - site - total / 6});
        QCoreApplication::processEvents();
    });
    std::printf("list paint, %d rows shown of 50, %d px wide: kept layouts median %.3f ms, slowest %.3f ms; "
                "after each width change median %.3f ms, slowest %.3f ms\n",
                window.ListViewSites->viewport()->height() / std::max(window.ListViewSites->sizeHintForRow(0), 1), total,
                kept.first, kept.second, changed.first, changed.second);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    HttpClient::globalInit();
    Dialogs::setAutomatic(true);
    TestSupport::HttpFixture http;
    for (int i = 0; i < Friends; ++i) {
        http.route(QStringLiteral("/silent%1.txt").arg(i), 200, QStringLiteral("OK"), "",
                   QJsonObject{{QStringLiteral("hang"), true}});
    }
    auto putFriends = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            http.putFile(QStringLiteral("f%1.txt").arg(i),
                         QStringLiteral("Ip: 192.0.2.%1:11676 NickName: friend%2::\r\n").arg(i % 250).arg(i).toLatin1());
        }
    };
    putFriends(0, Friends);

    std::vector<bool> none(Friends, false);
    std::vector<bool> five(Friends, false);
    for (int i = 0; i < Friends; i += Friends / 5)
        five[size_t(i)] = true;

    paints();
    // "paint": the list's paint alone.
    if (argc > 1 && qstrcmp(argv[1], "paint") == 0)
        std::_Exit(0);
    std::printf("refresh of %d friends on loopback, at most %d fetched at once, %d from one server\n", Friends,
                int(SiteRefresh::MaxAtOnce), int(SiteRefresh::MaxPerServer));

    {
        TestSupport::Workspace ws;
        TestSupport::writeFile(ws.path(QStringLiteral("work/SitesList.txt")), listFile(http, none));
        TFormMestrel window(ws.config());
        window.show();
        QTest::qWait(200);
        std::vector<double> times;
        int64_t worstGap = 0;
        for (int round = 1; round <= 5; ++round) {
            const Pass p = runPass(window, none);
            times.push_back(p.ms);
            worstGap = std::max(worstGap, p.gapUs);
            std::printf("all answering, pass %d: %.1f ms, %d/%d rows written, largest loop gap %.2f ms\n",
                        round, p.ms, p.written, Friends, p.gapUs / 1000.0);
        }
        std::sort(times.begin(), times.end());
        std::printf("all answering: median %.1f ms, worst %.1f ms (goal < 500 ms); largest loop gap "
                    "%.2f ms (goal < 20 ms)\n",
                    times[times.size() / 2], times.back(), worstGap / 1000.0);
    }
    {
        TestSupport::Workspace ws;
        TestSupport::writeFile(ws.path(QStringLiteral("work/SitesList.txt")), listFile(http, five));
        TFormMestrel window(ws.config());
        window.show();
        QTest::qWait(200);
        // The same wait with no pass at all: how long this machine itself keeps the loop waiting.
        Bench::LoopWatch idle;
        idle.start();
        QTest::qWait(10000);
        idle.stop();
        std::printf("idle loop for 10 s beside the same window, no pass: largest loop gap %.2f ms "
                    "(the machine's own share)\n", idle.largestGapUs() / 1000.0);
        const Pass p = runPass(window, five);
        std::printf("5 never answering (receive every %d s, so each fetch gives up after %d s): pass "
                    "%.1f ms (goal <= 11000 ms), the %d answering rows written after %.1f ms, %d/%d "
                    "rows written, largest loop gap %.2f ms (goal < 20 ms)\n",
                    window.JvSpinEditRefreshRec->value(),
                    int(SiteRefresh::limitsForInterval(window.JvSpinEditRefreshRec->value() * 1000).totalTimeoutMs / 1000),
                    p.ms, Friends - 5, p.liveWrittenMs,
                    p.written, Friends, p.gapUs / 1000.0);
    }
    putFriends(Friends, 20000);
    manyFriends(http, 5000);
    manyFriends(http, 20000);
    std::fflush(stdout);
    std::_Exit(0); // skip the close confirmation and the silent server's threads
}
