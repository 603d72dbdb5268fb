/*
 * Runs the timer against real shell commands and checks what those commands were told. The fixture
 * writes a script that appends its environment and first argument to a log, sets it for the known
 * events, and collects notices in a list instead of showing them. A test drives the app by calls
 * and a clock moved by hand, then calls ran(), which waits for the commands to end, returns the
 * log and empties it. So a step sees only its own lines, while the phase and today's total carry
 * over from step to step.
 */
#include "app/FocusApp.h"
#include "app/FocusSettings.h"
#include "lang/Lang.h"
#include "platform/Defaults.h"
#include "stats/FocusStats.h"
#include "support/Spin.h"
#include "support/TestEnvironment.h"
#include "system/Hooks.h"
#include "system/Notify.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {
// The engine with a command set for every event: a script that writes one line per run.
class EngineHooks : public ::testing::Test {
public:
    void SetUp() override {
        // The members are built before SetUp runs, so the app already exists when the language and
        // the commands are set. The language is fixed because the tests compare notice texts.
        env.defaults().setObject(QStringLiteral("PomLanguage"), QStringLiteral("vi"));
        Lang::resetSharedForTesting();
        Notify::setDeliveryForTesting([this](const QString& title, const QString& body, bool) {
            posted.append(title + u'|' + body);
        });
        ASSERT_TRUE(dir.isValid());
        QFile file(hook());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The ${NAME-} forms give empty text for a variable that is not set, so a figure that does
        // not apply shows as a bare "left=". The last word is the script's argument, which shows
        // that arguments arrive too.
        file.write("#!/bin/sh\n"
                   "echo \"$POMARI_EVENT $POMARI_PHASE m=$POMARI_MINUTES"
                   " today=$POMARI_TODAY_MINUTES/$POMARI_TODAY_PERIODS"
                   " reason=${POMARI_REASON-} left=${POMARI_SECONDS_LEFT-}"
                   " next=${POMARI_NEXT-} $1\" >> \"$(dirname \"$0\")/log\"\n");
        // Closing writes out the buffered text before the script is first run; Linux can also
        // refuse to execute a file still open for writing.
        file.close();
        ::chmod(QFile::encodeName(hook()).constData(), 0700);
        for (const PhaseEvent event : allPhaseEvents)
            FocusSettings::setHook(rawValue(event), {hook(), rawValue(event)});
    }
    void TearDown() override {
        // The delivery function holds this fixture's address, so it must go before the fixture
        // does.
        Notify::setDeliveryForTesting({});
        Lang::resetSharedForTesting();
    }
    QString hook() const { return dir.filePath(QStringLiteral("hook")); }
    // The lines written since the last call, once every command has ended.
    QStringList ran() {
        EXPECT_TRUE(spinUntil([this] { return app.hooks().running() == 0; }));
        QFile file(dir.filePath(QStringLiteral("log")));
        QStringList lines;
        // ReadWrite creates a log that does not exist yet, so when nothing was written the result
        // is an empty list.
        if (file.open(QIODevice::ReadWrite)) {
            lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
            file.resize(0);
        }
        return lines;
    }
    void pass(double seconds) {
        // A jump of any length is followed by at most one tick, so a phase's end has to be noticed
        // from the clock, not from counted ticks.
        clock.advance(seconds);
        if (app.tickerRunning())
            app.tick();
    }

    // Order matters: the app is declared last, so it is built on top of the others and destroyed
    // before them.
    TestEnvironment env;
    ManualClock clock;
    QTemporaryDir dir;
    QStringList posted;
    FocusApp app;
};

TEST_F(EngineHooks, EachEventRunsItsCommandWithThePhasesFigures) {
    // One earlier period of 10 minutes, so that today starts at 10/1 and the 25 minutes finished
    // below make it 35/2.
    FocusStats::record(10, clock.now());
    const struct {
        const char* name;
        std::function<void(FocusApp&, EngineHooks&)> act;
        QStringList lines;
    } steps[] = {
        {"start",
         [](FocusApp& a, EngineHooks&) { a.startFocus(); },
         {"focusStart focus m=25 today=10/1 reason= left=1500 next=shortBreak focusStart"}},
        {"pause after 5 min",
         [](FocusApp& a, EngineHooks& t) {
             t.pass(300);
             a.togglePause();
         },
         {"focusPause focus m=25 today=10/1 reason= left=1200 next=shortBreak focusPause"}},
        {"resume",
         [](FocusApp& a, EngineHooks&) { a.togglePause(); },
         {"focusResume focus m=25 today=10/1 reason= left=1200 next=shortBreak focusResume"}},
        // Recorded before its command runs; then the break starts by itself.
        {"end",
         [](FocusApp&, EngineHooks& t) { t.pass(1200); },
         {"focusEnd focus m=25 today=35/2 reason=finished left= next= focusEnd",
          "breakStart shortBreak m=5 today=35/2 reason= left=300 next=idle breakStart"}},
        {"skip the break after 2 min",
         [](FocusApp& a, EngineHooks& t) {
             // 150 seconds are reported as whole minutes, m=2. Starting focus during a break ends
             // that break as skipped.
             t.pass(150);
             a.startFocus();
         },
         {"breakEnd shortBreak m=2 today=35/2 reason=skipped left= next= breakEnd",
          "focusStart focus m=25 today=35/2 reason= left=1500 next=shortBreak focusStart"}},
        {"finish early",
         [](FocusApp& a, EngineHooks& t) {
             // 90 seconds count as one minute, taking today from 35/2 to 36/3. With the automatic
             // break off, no breakStart line follows.
             t.pass(90);
             FocusSettings::setAutoBreak(false);
             a.finishEarly();
         },
         {"focusEnd focus m=1 today=36/3 reason=early left= next= focusEnd"}},
        {"a break cancelled",
         [](FocusApp& a, EngineHooks& t) {
             a.startLong();
             t.pass(61);
             a.stop();
         },
         {"breakStart longBreak m=15 today=36/3 reason= left=900 next=idle breakStart",
          "breakEnd longBreak m=1 today=36/3 reason=cancelled left= next= breakEnd"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act(app, *this);
        // One at a time: commands run side by side, and their lines would come in any order.
        QStringList lines = ran();
        QStringList expected = step.lines;
        lines.sort();
        expected.sort();
        EXPECT_EQ(lines, expected);
    }
    // A failed command's notice begins with this word, as the next test shows, so none of the runs
    // above failed.
    EXPECT_TRUE(posted.filter(QStringLiteral("Lệnh")).isEmpty());
}

TEST_F(EngineHooks, AFailingCommandIsNotifiedOnceAndTheTimerGoesOn) {
    FocusSettings::setHook(QStringLiteral("focusStart"),
                           {dir.filePath(QStringLiteral("missing")), QStringLiteral("x")});
    // The second round fails in the same way and must not add a second notice.
    for (int i = 0; i < 2; ++i) {
        app.startFocus();
        EXPECT_EQ(app.phase(), Phase::focus);
        ran();
        app.stop();
        ran();
    }
    EXPECT_EQ(posted, QStringList{QStringLiteral("Lệnh cho sự kiện focus-start bị lỗi|"
                                                 "Không chạy được %1.")
                                      .arg(dir.filePath(QStringLiteral("missing")))});
}
} // namespace
