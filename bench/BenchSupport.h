#pragma once
// Small helpers shared by the benchmarks: event-loop gap measurement and memory readings.

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <sys/resource.h>

namespace Bench {

// Samples the event loop with a precise 1 ms timer and keeps the largest gap between two
// samples, in microseconds: a loop that is held up shows as a gap well beyond 1 ms. (A
// zero-interval timer would spin a whole core and disturb what it measures.)
class LoopWatch : public QObject
{
public:
    LoopWatch()
    {
        Timer.setInterval(1);
        Timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&Timer, &QTimer::timeout, this, [this]() { turn(); });
    }
    void start()
    {
        Turns = 0;
        LargestGapUs = 0;
        Clock.start();
        Last = 0;
        Timer.start();
    }
    void stop() { Timer.stop(); }
    int64_t largestGapUs() const { return LargestGapUs; }
    int64_t turns() const { return Turns; }

private:
    void turn()
    {
        const int64_t now = Clock.nsecsElapsed() / 1000;
        if (Turns > 0 && now - Last > 5000 && qEnvironmentVariableIsSet("BENCH_GAPS"))
            std::fprintf(stderr, "gap %lld us at %lld us\n", (long long)(now - Last), (long long)now);
        LargestGapUs = std::max(LargestGapUs, now - Last);
        Last = now;
        ++Turns;
    }
    QTimer Timer;
    QElapsedTimer Clock;
    int64_t Last = 0;
    int64_t LargestGapUs = 0;
    int64_t Turns = 0;
};

// A field of /proc/self/status in kB ("VmHWM" is the peak resident set), 0 where unknown.
inline int64_t procStatusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// The processor time this process has had so far (every thread, user and system), in
// microseconds: a figure that a busy machine disturbs less than the time on the clock.
inline int64_t processorUs()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    const auto us = [](const timeval &t) { return int64_t(t.tv_sec) * 1000000 + t.tv_usec; };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

// What a start-up child prints once its window has been shown and the event loop has turned:
// "shown <peak resident kB> <processor us>".
inline void printShown()
{
    std::printf("shown %lld %lld\n", static_cast<long long>(procStatusKb("VmHWM")),
                static_cast<long long>(processorUs()));
    std::fflush(stdout);
}

// Copies /proc/self/smaps to the file named by BENCH_SMAPS, when set, for a closer look at
// where resident memory goes.
inline void dumpMappingsWhenAsked()
{
    if (!qEnvironmentVariableIsSet("BENCH_SMAPS"))
        return;
    QFile in(QStringLiteral("/proc/self/smaps")), out(qEnvironmentVariable("BENCH_SMAPS"));
    if (in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly))
        out.write(in.readAll());
}

} // namespace Bench
