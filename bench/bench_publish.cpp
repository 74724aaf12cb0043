// Publishing: how long one online publish run (address discovery, presence file, FTP upload)
// and one offline run (presence file, FTP upload) take against loopback servers, and how long the
// main window's event loop goes without a turn meanwhile. Passive and active data connections.
#include "BenchSupport.h"
#include "TestSupport.h"

#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Figures {
    std::vector<double> ms;
    int64_t worstGapUs = 0;
    int failures = 0;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One click on the toggle, timed until the run has finished, with the event loop watched.
void measure(TFormMestrel &w, const QString &expected, Figures &figures)
{
    Bench::LoopWatch watch;
    QElapsedTimer clock;
    clock.start();
    watch.start();
    // Waits in a turning event loop (QTest::qWaitFor would sleep 10 ms between its turns).
    QEventLoop loop;
    QObject::connect(&w.PresencePublisher, &Publisher::idle, &loop, &QEventLoop::quit);
    w.ButtonOnlineOffline->click();
    if (w.publishRunning())
        loop.exec();
    watch.stop();
    figures.ms.push_back(clock.nsecsElapsed() / 1e6);
    figures.worstGapUs = std::max(figures.worstGapUs, watch.largestGapUs());
    if (w.LabelStatusFtp->text() != expected)
        ++figures.failures;
}

void report(const char *what, const Figures &f)
{
    std::printf("%-22s median %6.1f ms, slowest %6.1f ms over %zu runs; largest event-loop gap "
                "%.2f ms%s\n",
                what, median(f.ms), *std::max_element(f.ms.begin(), f.ms.end()), f.ms.size(),
                f.worstGapUs / 1000.0, f.failures ? "  (SOME RUNS FAILED)" : "");
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    HttpClient::globalInit();
    Dialogs::setAutomatic(true);

    TestSupport::HttpFixture echo;
    echo.route(QStringLiteral("/"), 200, QStringLiteral("OK"),
               "<html><title>Find My IP Address : 203.0.113.7</title></html>");
    TestSupport::FtpFixture ftp;
    QDir(ftp.home()).mkpath(QStringLiteral("rozezizud"));
    TestSupport::Workspace ws;
    MestrelConfig config = ws.config();
    config.wanService1 = echo.hostPort();
    TFormMestrel w(config);
    w.JvDBSpinEditPort->setMaximum(65535); // the loopback server's port lies beyond 1000
    w.EditHost->setText(QStringLiteral("127.0.0.1"));
    w.EditUser->setText(QStringLiteral("friend"));
    w.JvEditPassword->setText(QStringLiteral("s3cret"));
    w.JvDBSpinEditPort->setValue(ftp.port());
    w.EditPath->setText(QStringLiteral("rozezizud/"));
    w.EditNickName->setText(QStringLiteral("Bench"));
    w.show();
    if (!QTest::qWaitFor([&]() { return !w.EditWanIp->text().isEmpty(); }, 20000)) {
        std::printf("the window's activation did not finish\n");
        return 1;
    }

    const int rounds = 10;
    int64_t worstGapUs = 0;
    for (const bool passive : {true, false}) {
        w.CheckBoxPassiveMode->setChecked(passive);
        Figures online;
        Figures offline;
        for (int i = 0; i < rounds; ++i) {
            measure(w, QStringLiteral("FTP OK! (You are ONLINE)"), online);
            measure(w, QStringLiteral("FTP OK! (You are OFFLINE)"), offline);
        }
        std::printf("%s data connection:\n", passive ? "passive (PASV)" : "active (PORT)");
        report("  online publish run", online);
        report("  offline publish run", offline);
        worstGapUs = std::max({worstGapUs, online.worstGapUs, offline.worstGapUs});
    }
    std::printf("largest event-loop gap over all runs: %.2f ms (goal < 20 ms)\n", worstGapUs / 1000.0);
    std::fflush(stdout);
    // The window goes without a close request, so nothing more is published; the servers stop
    // as their fixtures go.
    return 0;
}
