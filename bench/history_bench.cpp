// What one opening of the menu and of the statistics window reads from the store, with a week
// of history beside ten years of it: the cost must follow the days shown, not the days kept.

#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "stats/FocusStats.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <utime.h>

namespace {

const QDate today(2026, 12, 17);

// A store holding `days` days of history up to today, its file last changed an hour ago
// (settled) or, with fresh, a moment ago as after a period was recorded (read again once per
// turn of the event loop, each reading here in a turn of its own).
class History {
public:
    History(int days, bool fresh) {
        QJsonObject minutes;
        QJsonObject sessions;
        for (int i = 0; i < days; ++i) {
            const QString key = today.addDays(-i).toString(u"yyyy-MM-dd");
            minutes.insert(key, 25 + i % 200);
            sessions.insert(key, 1 + i % 8);
        }
        m_env.defaults().setObjects({{QStringLiteral("minutesByDay"), minutes},
                                     {QStringLiteral("sessionsByDay"), sessions}});
        const QByteArray path = QFile::encodeName(m_env.defaultsFile());
        const time_t when = time(nullptr) + (fresh ? 3600 : -3600);
        const utimbuf times{when, when};
        utime(path.constData(), &times);
        Clock::setSource([] { return QDateTime(today, QTime(15, 0)); });
    }
    ~History() { Clock::setSource(nullptr); }

private:
    TestEnvironment m_env;
};

// The menu's "today" row.
void BM_TodayRow(benchmark::State& state, bool fresh) {
    History history(static_cast<int>(state.range(0)), fresh);
    for (auto _ : state) {
        if (fresh)
            QCoreApplication::processEvents();
        const QDateTime now = Clock::now();
        benchmark::DoNotOptimize(FocusStats::minutes(now) + FocusStats::sessions(now));
    }
}

// The window as it opens: the seven days and today's tiles.
void BM_WindowWeek(benchmark::State& state, bool fresh) {
    History history(static_cast<int>(state.range(0)), fresh);
    for (auto _ : state) {
        if (fresh)
            QCoreApplication::processEvents();
        const QDateTime now = Clock::now();
        benchmark::DoNotOptimize(FocusStats::lastWeek());
        benchmark::DoNotOptimize(FocusStats::minutes(now) + FocusStats::sessions(now));
    }
}

// The year view: every day of the year, one lookup each.
void BM_WindowYear(benchmark::State& state) {
    History history(static_cast<int>(state.range(0)), false);
    for (auto _ : state)
        benchmark::DoNotOptimize(FocusStats::days(QDate(2026, 1, 1), QDate(2026, 12, 31)));
}

// The export reads everything, by its nature.
void BM_ExportAll(benchmark::State& state) {
    History history(static_cast<int>(state.range(0)), false);
    for (auto _ : state)
        benchmark::DoNotOptimize(FocusStats::history());
}

constexpr int week = 7;
constexpr int tenYears = 3653;

} // namespace

BENCHMARK_CAPTURE(BM_TodayRow, settled, false)->Arg(week)->Arg(tenYears);
BENCHMARK_CAPTURE(BM_TodayRow, fresh, true)->Arg(week)->Arg(tenYears);
BENCHMARK_CAPTURE(BM_WindowWeek, settled, false)->Arg(week)->Arg(tenYears);
BENCHMARK_CAPTURE(BM_WindowWeek, fresh, true)->Arg(week)->Arg(tenYears);
BENCHMARK(BM_WindowYear)->Arg(week)->Arg(tenYears);
BENCHMARK(BM_ExportAll)->Arg(week)->Arg(tenYears);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
