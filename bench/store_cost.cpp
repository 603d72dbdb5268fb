// What a launch, a finished focus period and the statistics window cost with a month, ten years
// and a century of days kept: each should cost what the days shown cost, not the days stored.
//
// usage: store_cost [Google Benchmark options]
//        store_cost --window-memory DAYS   (prints the private dirty KiB of this process with
//                                           the statistics window open on that history)

#include "app/FocusApp.h"
#include "lang/Lang.h"
#include "platform/Bundle.h"
#include "platform/Defaults.h"
#include "stats/FocusStats.h"
#include "support/TestEnvironment.h"
#include "system/Notify.h"
#include "tray/StatusItem.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

const QDate today(2026, 12, 17);

// Written as text: a dictionary of a century built key by key would take minutes.
QByteArray historyFile(int days, bool languageHint = true) {
    QByteArray minutes;
    QByteArray sessions;
    for (int i = 0; i < days; ++i) {
        const QByteArray key =
            '"' + today.addDays(-i - 1).toString(u"yyyy-MM-dd").toLatin1() + "\": ";
        minutes += (i ? ",\n    " : "") + key + QByteArray::number(25 + i % 200);
        sessions += (i ? ",\n    " : "") + key + QByteArray::number(1 + i % 8);
    }
    return QByteArray("{\n  \"PomLanguage\": \"en\",\n") +
           (languageHint ? "  \"AppleLanguages\": [\"en\"],\n" : "") +
           "  \"minutesByDay\": {\n    " + minutes + "\n  },\n  \"sessionsByDay\": {\n    " +
           sessions + "\n  }\n}\n";
}

// The shared store's file reads and parses so far, where the store counts them (0 where not).
template <typename Store = Defaults> std::pair<quint64, quint64> readings() {
    if constexpr (requires { Store::standard().counts(); }) {
        const auto& counts = Store::standard().counts();
        return {counts.reads, counts.parses};
    } else {
        return {0, 0};
    }
}

void setCounters(benchmark::State& state, quint64 reads, quint64 parses, double rounds) {
    if (rounds <= 0)
        return;
    state.counters["reads"] = static_cast<double>(reads) / rounds;
    state.counters["parses"] = static_cast<double>(parses) / rounds;
}

// A history of `days` days before today, in a file last changed an hour ago, as a previous run
// left it; Pomari's world around it as in BenchWorld.
class History {
public:
    explicit History(int days) : m_days(days) {
        Bundle::setMainForTesting(QStringLiteral(POMARI_BUNDLE_DIR));
        write(true);
        Notify::setDeliveryForTesting([](const QString&, const QString&, bool) {});
    }
    ~History() {
        m_app.reset();
        Notify::setDeliveryForTesting({});
        Lang::resetSharedForTesting();
    }
    // The store as the last run left it; without the platform's language hint, as before a
    // first start, which writes it.
    void write(bool languageHint) {
        const QString file = m_env.defaultsFile();
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        if (f.open(QIODevice::WriteOnly))
            f.write(historyFile(m_days, languageHint));
        f.close();
        settle();
    }
    void settle() {
        const time_t when = std::time(nullptr) - 3600;
        const utimbuf times{when, when};
        utime(QFile::encodeName(m_env.defaultsFile()).constData(), &times);
    }
    // A launch: a store that has read nothing yet, the language, the engine and its item, and
    // the first turn of the event loop.
    FocusApp& launch() {
        m_app.reset();
        Defaults::setStandardPathForTesting(m_env.defaultsFile());
        Lang::resetSharedForTesting();
        m_app = std::make_unique<FocusApp>();
        m_app->applicationDidFinishLaunching();
        // What follows once the item is offered, a few turns of the loop.
        for (int turn = 0; turn < 3; ++turn)
            QApplication::processEvents();
        return *m_app;
    }
    FocusApp& app() { return *m_app; }
    ManualClock& clock() { return m_clock; }

private:
    int m_days;
    TestEnvironment m_env;
    ManualClock m_clock{QDateTime(today, QTime(15, 0))};
    std::unique_ptr<FocusApp> m_app;
};

void BM_Start(benchmark::State& state, bool first) {
    History history(static_cast<int>(state.range(0)));
    double rounds = 0;
    quint64 reads = 0;
    quint64 parses = 0;
    for (auto _ : state) {
        if (first) {
            state.PauseTiming();
            history.write(false);
            state.ResumeTiming();
        }
        history.launch();
        const auto [r, p] = readings();
        reads += r;
        parses += p;
        ++rounds;
    }
    setCounters(state, reads, parses, rounds);
}

// A focus period that ends: the record, its notification, the break that follows and the
// menu the panel reads again, each in a turn of its own, and the next turn after.
void BM_Record(benchmark::State& state) {
    History history(static_cast<int>(state.range(0)));
    FocusApp& app = history.launch();
    QMenu* menu = app.statusItem()->menu();
    double rounds = 0;
    quint64 reads = 0;
    quint64 parses = 0;
    for (auto _ : state) {
        state.PauseTiming();
        app.start(Phase::focus);
        QApplication::processEvents();
        history.clock().advance(25 * 60);
        const auto [readsBefore, parsesBefore] = readings();
        state.ResumeTiming();
        app.tick();
        QApplication::processEvents();
        app.menuNeedsUpdate(menu);
        QApplication::processEvents();
        state.PauseTiming();
        const auto [readsAfter, parsesAfter] = readings();
        reads += readsAfter - readsBefore;
        parses += parsesAfter - parsesBefore;
        app.stop();
        history.clock().advance(-25 * 60);
        QApplication::processEvents();
        state.ResumeTiming();
        ++rounds;
    }
    setCounters(state, reads, parses, rounds);
}

// The statistics window as it opens in the running Pomari, and on a file another program
// changed since it was last read (which is read and parsed whole).
void BM_StatsWindow(benchmark::State& state, bool changed) {
    History history(static_cast<int>(state.range(0)));
    FocusApp& app = history.launch();
    double rounds = 0;
    quint64 reads = 0;
    quint64 parses = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Another program's change since the window was last open (by rename, as it writes).
        if (changed) {
            Defaults other(Defaults::standard().filePath());
            other.setInteger(QStringLiteral("focus"), 25 + static_cast<qint64>(rounds) % 2);
            history.settle();
        }
        const auto [readsBefore, parsesBefore] = readings();
        state.ResumeTiming();
        app.showStats();
        QApplication::processEvents();
        state.PauseTiming();
        const auto [readsAfter, parsesAfter] = readings();
        reads += readsAfter - readsBefore;
        parses += parsesAfter - parsesBefore;
        state.ResumeTiming();
        ++rounds;
    }
    setCounters(state, reads, parses, rounds);
}

constexpr int month = 30;
constexpr int tenYears = 3653;
constexpr int century = 36525;

qint64 privateDirtyKiB() {
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (!rollup.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : rollup.readAll().split('\n')) {
        if (line.startsWith("Private_Dirty:"))
            return line.mid(14).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

} // namespace

BENCHMARK_CAPTURE(BM_Start, again, false)
    ->Arg(month)
    ->Arg(tenYears)
    ->Arg(century)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Start, first, true)
    ->Arg(month)
    ->Arg(tenYears)
    ->Arg(century)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Record)->Arg(month)->Arg(tenYears)->Arg(century)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StatsWindow, unchanged, false)
    ->Arg(month)
    ->Arg(tenYears)
    ->Arg(century)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StatsWindow, changed, true)
    ->Arg(month)
    ->Arg(tenYears)
    ->Arg(century)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && std::strcmp(argv[1], "--window-memory") == 0) {
        int qargc = 1;
        QApplication app(qargc, argv);
        History history(std::atoi(argv[2]));
        history.launch().showStats();
        QApplication::processEvents();
        std::printf("%lld\n", static_cast<long long>(privateDirtyKiB()));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    QApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
