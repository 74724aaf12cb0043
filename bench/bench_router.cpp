// The Rozezizud port on a real router: how long from "Go Online" until the router has confirmed
// the forwarding, and how long the close (answered Yes) spends removing it, against miniupnpd in a
// router lab (network namespaces made here; root, `ip`, `nft` and `miniupnpd` needed), by NAT-PMP
// and by UPnP-IGD (miniupnpd's NAT-PMP off). Each run is a fresh main window on the lab's LAN host,
// publishing to the loopback FTP fixture, its address learnt from the outside host's echo page.
#include "RouterLab.h"
#include "TestSupport.h"
#include "WindowSupport.h"

#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace TestSupport;

namespace {

constexpr int Runs = 10;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double slowest(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

struct Figures {
    std::vector<double> online;   // "Go Online" to the forwarding confirmed
    std::vector<double> removal;  // the close's start to the forwarding removed
    std::vector<double> close;    // the whole close (offline record and removal), for scale
    int failures = 0;
};

void oneRun(RouterLab &lab, int webPort, Figures &figures)
{
    Workspace ws;
    FtpFixture ftp;
    QDir(ftp.home()).mkpath(QStringLiteral("rozezizud"));
    MestrelConfig config = ws.config();
    config.openRouterPort.reset();
    config.wanFallbacks = QStringLiteral("http://%1:%2/ip").arg(lab.options().outsideAddress).arg(webPort);
    TFormMestrel w(config);
    w.EditHost->setText(QStringLiteral("127.0.0.1"));
    w.EditUser->setText(QStringLiteral("friend"));
    w.JvEditPassword->setText(QStringLiteral("s3cret"));
    w.JvDBSpinEditPort->setValue(ftp.port());
    w.CheckBoxPassiveMode->setChecked(true);
    w.EditPath->setText(QStringLiteral("rozezizud/"));

    QElapsedTimer clock;
    QEventLoop loop;
    QObject::connect(&w.PortMap, &PortMapping::changed, &loop, [&]() {
        if (w.PortMap.confirmed())
            loop.quit();
    });
    clock.start();
    w.ButtonOnlineOffline->click();
    if (!w.PortMap.confirmed())
        loop.exec();
    figures.online.push_back(clock.nsecsElapsed() / 1e6);
    if (!QTest::qWaitFor([&]() { return !w.publishRunning(); }, 30000) || lab.forwards().size() != 2) {
        ++figures.failures;
        return;
    }

    qint64 removedAtNs = -1;
    QObject::connect(&w.PortMap, &PortMapping::changed, &w, [&]() {
        if (removedAtNs < 0 && !w.PortMap.mapping())
            removedAtNs = clock.nsecsElapsed();
    });
    Dialogs::setNextAnswer(Dialogs::Answer::Yes);
    clock.restart();
    const bool closed = closeWindow(w);
    figures.close.push_back(clock.nsecsElapsed() / 1e6);
    if (!closed || removedAtNs < 0 || !lab.forwards().isEmpty()) {
        ++figures.failures;
        return;
    }
    figures.removal.push_back(removedAtNs / 1e6);
}

void report(const char *method, const Figures &f)
{
    std::printf("%-8s Go Online to forwarding confirmed: median %6.1f ms, slowest %6.1f ms (%zu runs)\n", method,
                median(f.online), slowest(f.online), f.online.size());
    std::printf("%-8s close removing it:                 median %6.1f ms, slowest %6.1f ms (the close waits at most %d ms)\n",
                method, median(f.removal), slowest(f.removal), TFormMestrel::ClosePortWaitMs);
    std::printf("%-8s whole close (offline record too):  median %6.1f ms, slowest %6.1f ms\n", method, median(f.close),
                slowest(f.close));
    if (f.failures)
        std::printf("%-8s FAILED runs: %d\n", method, f.failures);
}

} // namespace

int main(int argc, char *argv[])
{
    HttpClient::globalInit();
    QApplication application(argc, argv);
    Dialogs::setAutomatic(true);
    if (const QString why = RouterLab::skipReason(); !why.isEmpty()) {
        std::printf("bench_router: skipped: %s\n", qPrintable(why));
        return 0;
    }
    int failures = 0;
    for (const bool natpmp : {true, false}) {
        RouterLab lab;
        if (!lab.ok() || !lab.enterLan() || !lab.startMiniupnpd(natpmp, true)) {
            std::printf("bench_router: the lab failed: %s\n", qPrintable(lab.why()));
            return 1;
        }
        const int web = lab.startOutsideWeb(lab.path(QStringLiteral(".")));
        Figures figures;
        for (int i = 0; i < Runs; ++i)
            oneRun(lab, web, figures);
        report(natpmp ? "NAT-PMP" : "UPnP", figures);
        failures += figures.failures;
    }
    return failures ? 1 : 0;
}
