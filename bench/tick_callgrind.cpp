// Exactly one firing of the one-second timer while a focus phase runs, between callgrind's
// start and stop marks. Run it as
//   valgrind --tool=callgrind --instr-atstart=no tick_callgrind [language] [clock] [warm-up]
// and read the instruction count of the dump. Outside valgrind the marks do nothing.
//
// clock "manual" (default) moves a hand-held clock by one second before the measured tick;
// "system" reads the real wall clock and waits for the next second instead, so the countdown
// text changes as it does in the running program.
//
// what "second" (default) measures a tick of a countdown second; "minute", with the hand-held
// clock, the tick where the minutes shown change on a panel that draws no labels, with the
// panel's two readings of the icon that follow (after NewIcon and after NewToolTip), where a
// status item is on the bus; the phase has gone through that change once before.

#include "BenchWorld.h"
#include "app/FocusSettings.h"
#include "platform/Clock.h"
#include "tray/StatusItem.h"
#include "tray/StatusNotifierItem.h"
#include "tray/TimeIcon.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <valgrind/callgrind.h>

#include <cstdio>

namespace {
// Lets the run loop work for a while: where a tray exists, its host registers the item and
// reads what it shows.
void spin(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    do
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    while (timer.elapsed() < milliseconds);
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    const QStringList args = QApplication::arguments();
    const QString language = args.value(1, QStringLiteral("en"));
    const bool systemClock = args.value(2) == u"system";
    const int warmUp = args.value(3, QStringLiteral("100")).toInt();
    const bool minute = args.value(4) == u"minute" && !systemClock;

    BenchWorld world(language);
    if (systemClock) {
        Clock::setSource({});
        Clock::setElapsedSource({});
    }
    FocusSettings::setFocusMinutes(240);
    FocusApp& app = world.app();
    app.start(Phase::focus);
    const QString platform = QGuiApplication::platformName();
    const bool tray = platform != u"offscreen" && platform != u"minimal";
    spin(tray ? 3000 : 0);
    StatusNotifierItem* item = app.statusItem()->notifierItem();
    const auto warm = [&] {
        for (int i = 0; i < warmUp; ++i) {
            if (systemClock)
                app.tick();
            else
                world.pass();
        }
        // A few ticks that change the countdown text, as every tick of the running program does.
        for (int i = 0; i < 3; ++i) {
            if (systemClock) {
                QThread::msleep(1100);
                app.tick();
            } else {
                world.pass();
            }
            // Also binds the symbols the measured region calls, so that it holds no first-call
            // cost.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            spin(tray ? 300 : 0);
        }
        // Up to the last second of a minute shown.
        while (minute && app.secondsLeft() % 60 != 1)
            world.pass();
    };
    warm();
    if (minute) {
        // The change once before, as in every phase after the first of the day: the figures it
        // shows were drawn then.
        world.pass();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        if (item)
            item->iconPixmap();
        app.start(Phase::focus);
        warm();
    }
    const quint64 drawn = item ? item->imagesDrawn() : 0;
    const quint64 strokes = TimeIcon::strokesMade();

    if (systemClock)
        QThread::msleep(1100);
    else
        world.clock().advance(1);
    const QString before = minute ? app.statusItem()->toolTip() : app.statusItem()->title();
    CALLGRIND_START_INSTRUMENTATION;
    app.tick();
    // Where a tray exists, the status item tells the panel in the next turn of the run loop (the
    // label, where the panel draws one): that is part of the tick too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    if (minute && item) {
        item->iconPixmap();
        item->iconPixmap();
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    const QString after = minute ? app.statusItem()->toolTip() : app.statusItem()->title();

    const bool running = app.phase() == Phase::focus && app.tickerRunning() && before != after;
    std::printf("language=%s clock=%s warm-up=%d what=%s running=%d shown=\"%s\" images=%llu "
                "strokes=%llu\n",
                qPrintable(language), systemClock ? "system" : "manual", warmUp,
                minute ? "minute" : "second", running ? 1 : 0, qPrintable(after),
                static_cast<unsigned long long>(item ? item->imagesDrawn() - drawn : 0),
                static_cast<unsigned long long>(TimeIcon::strokesMade() - strokes));
    return running ? 0 : 1;
}
