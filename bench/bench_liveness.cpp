// Liveness: while one fetch waits 2 seconds on a loopback server that answers slowly, how long
// does the main window's event loop go without a turn, and how many general-timer ticks arrive?
#include "BenchSupport.h"
#include "TestSupport.h"

#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"

#include <QApplication>
#include <QEventLoop>
#include <QTest>

#include <cstdio>
#include <cstdlib>

// Runs the rounds one after another against a single window and a single fixture, so later rounds
// reuse whatever the first has set up. Each round blocks in its own nested event loop, which the
// fetch's callback ends. The figures are only printed: a failed fetch or a missed goal still exits
// with 0.
int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    HttpClient::globalInit();
    Dialogs::setAutomatic(true);
    TestSupport::HttpFixture http;
    http.route(QStringLiteral("/slow.txt"), 200, QStringLiteral("OK"), "Ip: 192.0.2.1:11676 NickName: x::\r\n",
               QJsonObject{{QStringLiteral("delay"), 2.0}});
    TestSupport::Workspace ws;
    TFormMestrel window(ws.config());
    window.show();
    // Lets the events of the first show run here, so that they don't count towards the first
    // round's gap.
    QTest::qWait(50);

    const int rounds = 3;
    int64_t worstGapUs = 0;
    for (int i = 0; i < rounds; ++i) {
        Bench::LoopWatch watch;
        window.ReceiveElapsed = 0;
        QElapsedTimer clock;
        clock.start();
        watch.start();
        HttpResult result;
        QEventLoop loop;
        // The callback writes to this round's locals by reference, so the round must not end
        // before it has run. It must also come after exec() has begun, since an earlier quit() has
        // no effect.
        window.Net.get(&loop, http.url(QStringLiteral("/slow.txt")).toStdString(), HttpLimits{},
                       [&](HttpResult answer) {
                           result = std::move(answer);
                           loop.quit();
                       });
        loop.exec();
        watch.stop();
        const double waited = clock.nsecsElapsed() / 1e6;
        // Whole thousands only: 2000 gives 2 ticks, 1999 gives 1.
        const int ticks = window.ReceiveElapsed / 1000;
        worstGapUs = std::max(worstGapUs, watch.largestGapUs());
        std::printf("wait %d: %s after %.0f ms; %lld loop samples, largest gap %.2f ms, "
                    "%d general-timer ticks\n",
                    i + 1, result.ok ? "answered" : "FAILED", waited,
                    static_cast<long long>(watch.turns()), watch.largestGapUs() / 1000.0, ticks);
    }
    std::printf("largest gap over %d waits: %.2f ms (goal < 20 ms)\n", rounds, worstGapUs / 1000.0);
    return 0;
}
