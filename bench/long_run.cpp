// Many simulated hours of the engine, as fast as it goes: focus periods one after another,
// breaks started automatically, statistics recorded, notifications dropped. Prints the
// resident memory at intervals, so growth over a long day shows.
//
// usage: long_run [hours (72)] [sample every N hours (6)]

#include "BenchWorld.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    const QStringList args = QApplication::arguments();
    const qint64 hours = std::max<qint64>(1, args.value(1, QStringLiteral("72")).toLongLong());
    const qint64 every = std::max<qint64>(1, args.value(2, QStringLiteral("6")).toLongLong());

    BenchWorld world;
    FocusApp& app = world.app();
    const qint64 atStart = residentKiB();
    std::printf("hour rss_kib\n%4d %lld\n", 0, static_cast<long long>(atStart));
    qint64 afterFirstHour = atStart;
    qint64 peak = atStart;
    qint64 ticks = 0;
    for (qint64 second = 1; second <= hours * 3600; ++second) {
        // Whoever uses the timer starts the next focus period as soon as a break is over.
        if (app.phase() == Phase::idle)
            app.start(Phase::focus);
        world.pass();
        ++ticks;
        // The run loop gets a turn once a simulated minute, for deferred deletions and the like.
        if (second % 60 == 0)
            QApplication::processEvents();
        if (second % 3600 == 0) {
            const qint64 rss = residentKiB();
            peak = std::max(peak, rss);
            const qint64 hour = second / 3600;
            if (hour == 1)
                afterFirstHour = rss;
            if (hour % every == 0 || hour == 1)
                std::printf("%4lld %lld\n", static_cast<long long>(hour),
                            static_cast<long long>(rss));
        }
    }
    const qint64 atEnd = residentKiB();
    peak = std::max(peak, atEnd);
    std::printf("summary hours=%lld ticks=%lld focus_periods=%lld notifications=%lld "
                "rss_start_kib=%lld rss_1h_kib=%lld rss_end_kib=%lld rss_peak_kib=%lld\n",
                static_cast<long long>(hours), static_cast<long long>(ticks),
                static_cast<long long>(app.focusCount()),
                static_cast<long long>(world.notifications()), static_cast<long long>(atStart),
                static_cast<long long>(afterFirstHour), static_cast<long long>(atEnd),
                static_cast<long long>(peak));
    return 0;
}
