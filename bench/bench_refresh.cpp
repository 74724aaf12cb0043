// Receive pass: 50 friends on a loopback HTTP server, first all answering, then with 5 whose
// server accepts and never answers. Prints the time of each pass, when the answering friends'
// rows were all written, and the largest gap between two turns of the event loop meanwhile.
#include "BenchSupport.h"
#include "TestSupport.h"

#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "presence/SiteRefresh.h"

#include <QApplication>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int Friends = 50;

struct Pass {
    double ms = 0;
    double liveWrittenMs = -1; // when every answering friend's row showed his nickname
    int64_t gapUs = 0;
    int written = 0;
};

Pass runPass(TFormMestrel &window, const std::vector<bool> &silent)
{
    for (int i = 0; i < window.ListViewSites->topLevelItemCount(); ++i) {
        window.ListViewSites->topLevelItem(i)->setText(1, QStringLiteral("?"));
        window.ListViewSites->topLevelItem(i)->setText(2, QStringLiteral("?"));
    }
    auto liveDone = [&]() {
        for (int i = 0; i < Friends; ++i) {
            if (!silent[i] && window.ListViewSites->topLevelItem(i)->text(1) == QLatin1String("?"))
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
    probe.start();
    window.Receiver();
    probe.stop();
    watch.stop();
    pass.ms = clock.nsecsElapsed() / 1e6;
    if (pass.liveWrittenMs < 0 && liveDone())
        pass.liveWrittenMs = pass.ms;
    pass.gapUs = watch.largestGapUs();
    for (int i = 0; i < Friends; ++i)
        pass.written += window.ListViewSites->topLevelItem(i)->text(1) != QLatin1String("?") ? 1 : 0;
    return pass;
}

QByteArray listFile(const TestSupport::HttpFixture &http, const std::vector<bool> &silent)
{
    QByteArray file;
    for (int i = 0; i < Friends; ++i) {
        const QString path = silent[i] ? QStringLiteral("/silent%1.txt").arg(i) : QStringLiteral("/f%1.txt").arg(i);
        file += http.url(path).toLatin1() + "\r\n";
    }
    return file;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    HttpClient::globalInit();
    Dialogs::setAutomatic(true);
    TestSupport::HttpFixture http;
    for (int i = 0; i < Friends; ++i) {
        http.putFile(QStringLiteral("f%1.txt").arg(i),
                     QStringLiteral("Ip: 192.0.2.%1:11676 NickName: friend%1::\r\n").arg(i).toLatin1());
        http.route(QStringLiteral("/silent%1.txt").arg(i), 200, QStringLiteral("OK"), "",
                   QJsonObject{{QStringLiteral("hang"), true}});
    }

    std::vector<bool> none(Friends, false);
    std::vector<bool> five(Friends, false);
    for (int i = 0; i < Friends; i += Friends / 5)
        five[i] = true;

    std::printf("refresh of %d friends on loopback, at most %d fetched at once\n", Friends, int(SiteRefresh::MaxAtOnce));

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
    std::fflush(stdout);
    std::_Exit(0); // skip the close confirmation and the silent server's threads
}
