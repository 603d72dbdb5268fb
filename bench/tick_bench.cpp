// Time of one firing of the one-second timer while a focus phase runs.

#include "BenchWorld.h"
#include "app/FocusSettings.h"
#include "tray/StatusItem.h"

#include <QApplication>

#include <benchmark/benchmark.h>

namespace {
constexpr qint64 focusMinutes = 240;

// The phase must not end inside the timed loop: it is started again, untimed, a minute
// before its end.
template <typename Step>
void runWhileFocusRuns(benchmark::State& state, const char* language, Step step) {
    BenchWorld world(QString::fromLatin1(language));
    FocusSettings::setFocusMinutes(focusMinutes);
    world.app().start(Phase::focus);
    qint64 left = focusMinutes * 60;
    for (auto _ : state) {
        world.clock().advance(1);
        step(world.app());
        if (--left < 60) {
            state.PauseTiming();
            world.app().start(Phase::focus);
            left = focusMinutes * 60;
            state.ResumeTiming();
        }
    }
    if (world.app().phase() != Phase::focus || world.app().statusItem()->title().isEmpty())
        state.SkipWithError("the focus phase did not keep running");
}

void BM_Tick(benchmark::State& state, const char* language) {
    runWhileFocusRuns(state, language, [](FocusApp& app) { app.tick(); });
}

void BM_UpdateButton(benchmark::State& state, const char* language) {
    runWhileFocusRuns(state, language, [](FocusApp& app) { app.updateButton(); });
}

// Only the hand-moved clock, which the loops above pay for too.
void BM_ClockStep(benchmark::State& state) {
    BenchWorld world;
    for (auto _ : state) {
        world.clock().advance(1);
        benchmark::DoNotOptimize(world.clock().now());
    }
}
} // namespace

BENCHMARK_CAPTURE(BM_Tick, vi, "vi");
BENCHMARK_CAPTURE(BM_Tick, en, "en");
BENCHMARK_CAPTURE(BM_UpdateButton, en, "en");
BENCHMARK(BM_ClockStep);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    QApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
