// Start-up: time from process start to the main window first shown, and peak resident memory,
// beside the same figures for an empty Qt Widgets window.
//
// Without arguments this program is the driver: it starts itself with "--child" (the real main
// window of one installation in a temporary folder) and the empty-window reference alternately,
// and prints the medians. Every outside service points at a closed loopback port.
#include "BenchSupport.h"

#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

int childMain(int argc, char *argv[], const QString &dir, int closedPort)
{
    HttpClient::globalInitAtStartIfNeeded(); // as the entry does
    QApplication application(argc, argv);
    Dialogs::setAutomatic(true); // the first run's "File not found" report must not wait
    MestrelConfig config;
    config.workDir = dir;
    config.settingsPath = QDir(dir).filePath(QStringLiteral("settings.ini"));
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(closedPort);
    config.wanService1 = config.wanService2 = config.versionHost = closed;
    config.wanFallbacks = QStringLiteral("http://%1/").arg(closed);
    config.openRouterPort = false; // the router is never asked from a benchmark
    TFormMestrel window(config);
    window.show();
    QTimer::singleShot(0, &window, []() {
        Bench::printShown();
        Bench::dumpMappingsWhenAsked();
        std::_Exit(0); // the figures are taken; skip the close confirmation
    });
    return QApplication::exec();
}

// A loopback port on which nothing listens (the child must not link the test library, so that it
// loads what the program loads and nothing more).
int closedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 9;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

struct Run {
    double ms = 0;
    long long peakKb = 0;
    double processorMs = 0;
};

bool measure(const QString &program, const QStringList &arguments, Run &run)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return false;
    QByteArray line;
    while (!line.contains('\n') && process.waitForReadyRead(30000))
        line += process.readAll();
    run.ms = clock.nsecsElapsed() / 1e6;
    process.waitForFinished(10000);
    const QList<QByteArray> parts = line.trimmed().split(' ');
    if (parts.size() != 3 || parts[0] != "shown")
        return false;
    run.peakKb = parts[1].toLongLong();
    run.processorMs = parts[2].toLongLong() / 1000.0;
    return true;
}

template <typename T, typename F>
double median(std::vector<T> runs, F field)
{
    std::vector<double> values;
    for (const auto &r : runs)
        values.push_back(static_cast<double>(field(r)));
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 4 && QByteArray(argv[1]) == "--child")
        return childMain(argc, argv, QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());

    QCoreApplication application(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    const QString empty = QDir(QCoreApplication::applicationDirPath())
                              .filePath(QStringLiteral("startup_empty_window"));
    const int closedPort = closedLoopbackPort();
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 15;
    std::vector<Run> program, reference, labelled;
    for (int i = 0; i < rounds; ++i) {
        QTemporaryDir dir;
        Run a, b, c;
        if (!measure(self, {QStringLiteral("--child"), dir.path(), QString::number(closedPort)}, a)
            || !measure(empty, {}, b) || !measure(empty, {QStringLiteral("--label")}, c)) {
            std::fprintf(stderr, "a start-up run failed\n");
            return 1;
        }
        program.push_back(a);
        reference.push_back(b);
        labelled.push_back(c);
    }
    const auto ms = [](const Run &r) { return r.ms; };
    const auto kb = [](const Run &r) { return r.peakKb; };
    const auto cpu = [](const Run &r) { return r.processorMs; };
    const double pMs = median(program, ms), rMs = median(reference, ms);
    const double pKb = median(program, kb), rKb = median(reference, kb);
    const double pCpu = median(program, cpu), rCpu = median(reference, cpu);
    std::printf("start-up to first show (median of %d, platform %s)\n", rounds,
                qgetenv("QT_QPA_PLATFORM").constData());
    std::printf("  empty Qt window : %8.1f ms   peak RSS %8.1f MB   processor %6.1f ms\n", rMs, rKb / 1024.0, rCpu);
    std::printf("  same, one label : %8.1f ms   peak RSS %8.1f MB   processor %6.1f ms\n", median(labelled, ms),
                median(labelled, kb) / 1024.0, median(labelled, cpu));
    std::printf("  dorvane         : %8.1f ms   peak RSS %8.1f MB   processor %6.1f ms\n", pMs, pKb / 1024.0, pCpu);
    std::printf("  ratio %.2f (goal <= 1.3)   extra memory %.1f MB (goal <= 16)   processor ratio %.2f\n",
                pMs / rMs, (pKb - rKb) / 1024.0, pCpu / rCpu);
    return 0;
}
