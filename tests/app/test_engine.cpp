/*
 * Drives a FocusApp through focus periods and breaks on a hand-moved clock and checks what a
 * person would notice: phase, panel title, notifications and recorded minutes. A fixture joins the
 * app, the clock and a list of captured notifications, so that hours pass in an instant. Tests
 * move the clock, then call tick() themselves or leave it to the fixture's pass(); advancing the
 * clock without a tick plays a sleeping or late machine. Settings are changed through
 * FocusSettings before or during a phase, and what was recorded is read back from FocusStats. The
 * last part covers the status item's texts and how long the timer may sleep between changes of the
 * countdown shown.
 */
#include "app/FocusApp.h"
#include "app/FocusSettings.h"
#include "lang/Lang.h"
#include "platform/Defaults.h"
#include "stats/FocusStats.h"
#include "support/FakeIdleSource.h"
#include "support/TestEnvironment.h"
#include "system/IdleMonitor.h"
#include "system/Notify.h"
#include "tray/StatusItem.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {
// One notification as the engine handed it over, kept so that tests can count the posts and
// compare their wording.
struct Posted {
    QString title;
    QString body;
    bool sound;
};

// A launched app with its surroundings, built anew for each test, so settings, counts and records
// start fresh. Within one test they carry over from loop to loop, which several tests rely on and
// others undo by hand.
class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        // Stored before the shared Lang is dropped, so that the next one finds Vietnamese: the
        // expectations below are literal Vietnamese texts.
        env.defaults().setObject(QStringLiteral("PomLanguage"), QStringLiteral("vi"));
        Lang::resetSharedForTesting();
        // Installed before the launch, so that a notification posted from there on lands in the
        // list and not on the desktop.
        Notify::setDeliveryForTesting(
            [this](const QString& title, const QString& body, bool sound) {
                posted.push_back({title, body, sound});
            });
        app.applicationDidFinishLaunching();
    }
    void TearDown() override {
        // The handler captures this fixture, so it has to go before the fixture does; TearDown
        // runs while the members still exist.
        Notify::setDeliveryForTesting({});
        Lang::resetSharedForTesting();
    }

    // Moves the clock and lets the one-second timer fire once, as the run loop would.
    void pass(double seconds) {
        // One jump and at most one tick, however long the jump: pass(25 * 60) ends a focus period
        // only because the engine reads the clock and does not count ticks. While paused or idle
        // no tick follows and just the clock moves.
        clock.advance(seconds);
        if (app.tickerRunning())
            app.tick();
    }
    // A running phase's title begins with a space, which the expected texts include.
    QString title() const { return app.statusItem()->title(); }
    // Asks for the day the manual clock stands on, not the machine's real date.
    qint64 todayMinutes() const { return FocusStats::minutes(clock.now()); }
    qint64 todaySessions() const { return FocusStats::sessions(clock.now()); }
    // Reads the settings at the time of the call, so a test that changes a break's length gets the
    // new one. Any phase but the long break counts as the short one.
    static qint64 minutesOfBreak(Phase brk) {
        return brk == Phase::longBreak ? FocusSettings::longMinutes()
                                       : FocusSettings::shortMinutes();
    }

    // Declaration order matters: app is built last, when the environment and clock are in place,
    // and destroyed first, while the list its notifications go to still exists.
    TestEnvironment env;
    ManualClock clock;
    std::vector<Posted> posted;
    FocusApp app;
};

// 5 minutes run, 10 paused and 20 run take 35 minutes on the clock, of which 25 are recorded.
TEST_F(Engine, PausedTimeDoesNotCount) {
    const QDateTime started = clock.now();
    app.start(Phase::focus);
    pass(5 * 60);
    app.togglePause();
    EXPECT_FALSE(app.tickerRunning());
    clock.advance(10 * 60);
    app.togglePause();
    EXPECT_TRUE(app.tickerRunning());
    // Stops one second short, then takes that second alone, so that an end too early fails as
    // surely as one too late.
    pass(20 * 60 - 1);
    EXPECT_EQ(app.phase(), Phase::focus);
    EXPECT_EQ(title(), QStringLiteral(" 00:01"));
    pass(1);
    EXPECT_EQ(started.secsTo(clock.now()), 35 * 60);
    EXPECT_EQ(todayMinutes(), 25);
    EXPECT_EQ(todaySessions(), 1);
    EXPECT_EQ(app.phase(), Phase::shortBreak);
}

// One row of the early-finish table. Time spent is credited in whole minutes, rounded down but at
// least 1 and at most the period's length: 150 s gives 2, 30 s gives 1.
struct EarlyCase {
    const char* name;
    double runSeconds;    // before the pause, or in all when never paused
    bool pauseFirst;      // pause after runSeconds, then wait a long time
    double noTickSeconds; // then the clock moves this far without a timer firing
    qint64 expectedMinutes;
};

// Joins the launched app to a table row, so each row runs against an app and records of its own.
class FinishEarly : public Engine, public ::testing::WithParamInterface<EarlyCase> {};

TEST_P(FinishEarly, CreditsTimeSpent) {
    const auto& c = GetParam();
    app.start(Phase::focus);
    pass(c.runSeconds);
    if (c.pauseFirst) {
        app.togglePause();
        clock.advance(3600);
    }
    // No tick here, unlike pass(): finishEarly() has to work out the time spent from the clock
    // itself, not from what the last tick saw.
    clock.advance(c.noTickSeconds);
    app.finishEarly();
    EXPECT_EQ(todayMinutes(), c.expectedMinutes);
    EXPECT_EQ(todaySessions(), 1);
    // An assertion that ends the test, since the next lines read the first element.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].title, QStringLiteral("Hết giờ tập trung 🎉"));
    // Just the beginning is compared; the rest of the text goes on with the day's total.
    EXPECT_TRUE(posted[0].body.startsWith(
        QStringLiteral("Bạn đã tập trung %1 phút.").arg(c.expectedMinutes)))
        << posted[0].body.toStdString();
    EXPECT_EQ(app.focusCount(), 1);
}

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores. In the last row 35 minutes go by and 25 are credited.
INSTANTIATE_TEST_SUITE_P(Table, FinishEarly,
                         ::testing::Values(EarlyCase{"after30s", 30, false, 0, 1},
                                           EarlyCase{"after150s", 150, false, 0, 2},
                                           EarlyCase{"pausedWith10Left", 15 * 60, true, 0, 15},
                                           EarlyCase{"atTheEndBeforeTick", 0, false, 25 * 60, 25},
                                           // A suspended machine wakes long after the end:
                                           // the minutes past it were not spent focusing.
                                           EarlyCase{"wellPastTheEndBeforeTick", 0, false,
                                                     25 * 60 + 600, 25}),
                         [](const auto& info) { return std::string(info.param.name); });

// With automatic breaks off for periods 2, 6 and 10 the app goes idle after them, yet they count:
// the long breaks still come after 4, 8 and 12.
TEST_F(Engine, EveryFourthFocusIsFollowedByALongBreak) {
    for (int n = 1; n <= 12; ++n) {
        // Periods finished while breaks are not automatic still count.
        FocusSettings::setAutoBreak(n % 4 != 2);
        app.start(Phase::focus);
        pass(25 * 60);
        const Phase expected = n % 4 == 2   ? Phase::idle
                               : n % 4 == 0 ? Phase::longBreak
                                            : Phase::shortBreak;
        EXPECT_EQ(app.phase(), expected) << "after focus period " << n;
        // Cancels the break just begun but leaves the focus count alone; the next turn builds on
        // it.
        app.stop();
    }
    EXPECT_EQ(app.focusCount(), 12);
    EXPECT_EQ(todaySessions(), 12);
}

// The count is not reset between intervals, so the expectation is worked out from focusCount() and
// not from n. After 4 periods at interval 2, interval 3 begins with the fifth, and its first long
// break follows the sixth.
TEST_F(Engine, LongBreakFollowsTheChosenNumberOfFocusPeriods) {
    for (const qint64 interval : {2, 3, 8}) {
        SCOPED_TRACE(interval);
        FocusSettings::setLongBreakInterval(interval);
        for (qint64 n = 1; n <= 2 * interval; ++n) {
            app.start(Phase::focus);
            pass(25 * 60);
            const Phase expected =
                (app.focusCount() % interval == 0) ? Phase::longBreak : Phase::shortBreak;
            EXPECT_EQ(app.phase(), expected) << "after focus period " << app.focusCount();
            app.stop();
        }
    }
}

// One row of the extension table. untilEnd is what was left plus what was added: 24 of 25 minutes
// run and 5 added leave 6 minutes; in the last second, 1 more minute leaves 61 s.
struct ExtendCase {
    const char* name;
    Phase phase;
    double runSeconds; // before extending
    bool paused;       // extended while paused (for an hour)
    qint64 minutes;    // added
    double untilEnd;   // seconds from the extension to the phase's end
    qint64 recorded;   // focus minutes recorded at the end
};

class Extend : public Engine, public ::testing::WithParamInterface<ExtendCase> {};

// An extension made during a pause adds to the frozen time left, so the phase is resumed before
// the remaining time is run. The hour of the pause must appear neither in the end nor in the
// record.
TEST_P(Extend, AddsMinutesThatEndAndCountAsSpent) {
    const auto& c = GetParam();
    app.start(c.phase);
    pass(c.runSeconds);
    if (c.paused) {
        app.togglePause();
        clock.advance(3600);
    }
    ASSERT_TRUE(app.extend(c.minutes));
    if (c.paused)
        app.togglePause();
    pass(c.untilEnd - 1);
    EXPECT_EQ(app.phase(), c.phase);
    EXPECT_EQ(title(), QStringLiteral(" 00:01"));
    pass(1);
    // Compared with "not this phase" because the successor differs: a break after focus, something
    // else after a break.
    EXPECT_NE(app.phase(), c.phase);
    EXPECT_EQ(todayMinutes(), c.recorded);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Extend,
    ::testing::Values(ExtendCase{"focusRunning", Phase::focus, 20 * 60, false, 5, 10 * 60, 30},
                      ExtendCase{"focusPaused", Phase::focus, 24 * 60, true, 5, 6 * 60, 30},
                      ExtendCase{"lastSecond", Phase::focus, 25 * 60 - 1, false, 1, 61, 26},
                      ExtendCase{"shortBreak", Phase::shortBreak, 60, false, 10, 14 * 60, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Accepted amounts lie between 1 and 240 minutes. A refused call must leave the length as it was,
// which is why it is read before the last, accepted one: 25 + 240 = 265.
TEST_F(Engine, ExtendNeedsARunningPhaseAndSaneMinutes) {
    EXPECT_FALSE(app.extend(5));
    app.start(Phase::focus);
    EXPECT_FALSE(app.extend(0));
    EXPECT_FALSE(app.extend(241));
    EXPECT_EQ(app.phaseLength(), 25 * 60);
    EXPECT_TRUE(app.extend(240));
    EXPECT_EQ(app.phaseLength(), 265 * 60);
}

// The person leaves at minute 10 and stays away: after the set idle time the period pauses with
// the time away given back; the return asks whether to carry on, and the answer resumes.
TEST_F(Engine, AwayPausesFocusAndGivesTheTimeBack) {
    // Keeps each offered action instead of showing it, so that the test decides when, and how
    // often, the person answers.
    std::vector<std::function<void()>> offered;
    Notify::setActionDeliveryForTesting([&](const QString& title, const QString& body,
                                            const QString& label, std::function<void()> onAction) {
        EXPECT_EQ(title, QStringLiteral("Đang tập trung (tạm dừng)"));
        EXPECT_EQ(body, QStringLiteral("Đã tạm dừng khi bạn vắng mặt — tiếp tục?"));
        EXPECT_EQ(label, QStringLiteral("Tiếp tục"));
        offered.push_back(std::move(onAction));
    });
    app.start(Phase::focus);
    pass(15 * 60);
    // The report says the person has been gone 5 minutes already. Those are taken back from the 15
    // that ran, so 10 count and 15:00 are left.
    app.userBecameIdle(std::chrono::minutes(5));
    EXPECT_TRUE(app.isPaused());
    EXPECT_TRUE(app.pausedWhileAway());
    EXPECT_EQ(title(), QStringLiteral(" 15:00"));
    // The question waits for the return; while the person is away nothing is offered.
    EXPECT_TRUE(offered.empty());

    clock.advance(3600);
    app.userBecameActive();
    ASSERT_EQ(offered.size(), 1u);
    offered[0]();
    EXPECT_FALSE(app.isPaused());
    // The 15 minutes left reach the end, and the record holds 10 + 15 = 25 in spite of the hour
    // away.
    pass(15 * 60);
    EXPECT_EQ(app.phase(), Phase::shortBreak);
    EXPECT_EQ(todayMinutes(), 25);
    // An answer that comes after the person carried on changes nothing.
    offered[0]();
    EXPECT_EQ(app.phase(), Phase::shortBreak);
    EXPECT_FALSE(app.isPaused());
    // This handler refers to the local list above and the fixture's TearDown clears the other hook
    // only, so it must be removed before the test returns.
    Notify::setActionDeliveryForTesting({});
}

// The setting, the engine and the desktop's idle time together: watched only while a focus
// period runs, and the pause comes from what the source reports.
TEST_F(Engine, AwaySettingWatchesTheDesktopOnlyWhileFocusRuns) {
    FakeIdleSource* source = nullptr;
    auto monitor = monitorWithFakeSource(&source);
    // Taken before the monitor is moved into the app, which holds it from then on; the test goes
    // on looking at it through this pointer.
    IdleMonitor* watching = monitor.get();
    app.setIdleMonitor(std::move(monitor));
    // Waits in real time, up to 5 seconds, with the event loop running: the manual clock cannot
    // bring this readiness about.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watching->isReady(); }, 5000));
    ASSERT_TRUE(watching->available());

    app.start(Phase::focus);
    EXPECT_FALSE(watching->isWatching()) << "off by default";
    app.stop();
    FocusSettings::setPauseWhenIdleMinutes(5);
    // The setting is on by now, so the breaks show that the phase decides too.
    for (const Phase phase : {Phase::shortBreak, Phase::longBreak}) {
        app.start(phase);
        EXPECT_FALSE(watching->isWatching());
        app.stop();
    }

    app.start(Phase::focus);
    EXPECT_TRUE(watching->isWatching());
    pass(10 * 60);
    // Input at minute 10 restarts the idle time, so after 5 more minutes it equals the setting of
    // 5. The pause gives those back: 25 - 10 = 15 minutes left.
    source->touch();
    pass(5 * 60);
    watching->checkIfDue();
    EXPECT_TRUE(app.pausedWhileAway());
    EXPECT_EQ(title(), QStringLiteral(" 15:00"));

    // Back: the monitor, still watching, reports the return on its next look.
    source->touch();
    clock.advance(2);
    watching->checkIfDue();
    EXPECT_FALSE(watching->isIdle());
    // Resumes, and the next toggle is a pause by hand. That one ends the watching, while the pause
    // for absence above kept it going, since the return has to be noticed.
    app.togglePause();
    EXPECT_TRUE(watching->isWatching());
    app.togglePause();
    EXPECT_FALSE(watching->isWatching()) << "paused by hand";
    app.togglePause();
    app.finishEarly();
    EXPECT_FALSE(watching->isWatching());
}

// Breaks run on while the person is away, and a pause made by hand stays as it is.
TEST_F(Engine, AwayPausesOnlyARunningFocusPeriod) {
    const struct {
        const char* name;
        Phase phase;
        bool paused;
    } cases[] = {
        {"shortBreak", Phase::shortBreak, false},
        {"longBreak", Phase::longBreak, false},
        {"pausedByHand", Phase::focus, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.start(c.phase);
        pass(60);
        if (c.paused)
            app.togglePause();
        app.userBecameIdle(std::chrono::minutes(5));
        EXPECT_EQ(app.isPaused(), c.paused);
        // False even for the period paused by hand: the absence must not take over a pause the
        // person chose.
        EXPECT_FALSE(app.pausedWhileAway());
        app.userBecameActive();
        app.stop();
    }
    EXPECT_TRUE(posted.empty());
}

// 10 minutes away cannot give back more than the 3 that ran: the time left returns to 25:00, not
// to 32:00.
TEST_F(Engine, AwayLongerThanThePeriodRanGivesBackOnlyWhatRan) {
    app.start(Phase::focus);
    pass(3 * 60);
    app.userBecameIdle(std::chrono::minutes(10));
    EXPECT_EQ(title(), QStringLiteral(" 25:00"));
    app.finishEarly();
    // Nothing focused: the least a finished period records.
    EXPECT_EQ(todayMinutes(), 1);
}

TEST_F(Engine, EndOfFocusNotifiesWithTodaysTotalAfterRecording) {
    // The 30 minutes recorded beforehand make the order visible: the text can say 55 only if the
    // 25 just finished are recorded before it is composed.
    FocusStats::record(30, clock.now());
    FocusSettings::setSound(false);
    app.start(Phase::focus);
    pass(25 * 60);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(
        posted[0].body,
        QStringLiteral("Bạn đã tập trung 25 phút. Hôm nay: 55 phút. Nghỉ ngơi một chút nhé."));
    EXPECT_FALSE(posted[0].sound);
}

// Starting focus over a running break replaces it without treating it as ended, so neither a
// notification nor a session results.
TEST_F(Engine, SkippingABreakPostsNoBreakNotification) {
    app.start(Phase::shortBreak);
    pass(60);
    app.startFocus();
    EXPECT_EQ(app.phase(), Phase::focus);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(todaySessions(), 0);
}

// Automatic breaks are switched both ways against automatic focus, to show that they have no say
// in what follows a break.
TEST_F(Engine, BreakEndStartsAFocusPeriodOnlyWithAutomaticFocusPeriods) {
    const struct {
        Phase brk;
        bool autoBreak;
        bool autoFocus;
    } cases[] = {
        {Phase::shortBreak, true, false},
        {Phase::longBreak, false, false},
        {Phase::shortBreak, false, true},
        {Phase::longBreak, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 autoBreak %2 autoFocus %3")
                         .arg(rawValue(c.brk))
                         .arg(c.autoBreak)
                         .arg(c.autoFocus)
                         .toStdString());
        FocusSettings::setAutoBreak(c.autoBreak);
        FocusSettings::setAutoFocus(c.autoFocus);
        // The list lasts for the whole test, so it is emptied for each case; otherwise the count
        // of one below would fail from the second case on.
        posted.clear();
        app.start(c.brk);
        EXPECT_EQ(app.nextPhase(), c.autoFocus ? Phase::focus : Phase::idle);
        pass(minutesOfBreak(c.brk) * 60 - 1);
        ASSERT_EQ(app.phase(), c.brk);
        pass(1);
        // The end of the break is told either way, saying what happens now.
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].title, QStringLiteral("Hết giờ nghỉ"));
        EXPECT_EQ(posted[0].body, c.autoFocus
                                      ? QStringLiteral("Phiên tập trung tiếp theo đã bắt đầu.")
                                      : QStringLiteral("Sẵn sàng cho phiên tập trung tiếp theo?"));
        if (c.autoFocus) {
            EXPECT_EQ(app.phase(), Phase::focus);
            // The new period begins with its full length, not with what the break left over.
            EXPECT_EQ(app.secondsLeft(), 25 * 60);
            EXPECT_TRUE(app.tickerRunning());
        } else {
            EXPECT_EQ(app.phase(), Phase::idle);
            EXPECT_FALSE(app.endDate().has_value());
            EXPECT_FALSE(app.tickerRunning());
        }
        // No break ended: nothing counted, nothing recorded.
        EXPECT_EQ(todaySessions(), 0);
        app.stop();
    }
}

// With an interval of 3 the long break follows the third focus period, and the eighth phase, a
// short break, begins the next round.
TEST_F(Engine, BothOptionsRunAWholeCycleByThemselves) {
    FocusSettings::setAutoFocus(true);
    FocusSettings::setLongBreakInterval(3);
    FocusSettings::setShortMinutes(3);
    const Phase cycle[] = {Phase::focus, Phase::shortBreak, Phase::focus, Phase::shortBreak,
                           Phase::focus, Phase::longBreak,  Phase::focus, Phase::shortBreak};
    QList<Phase> started;
    QObject::connect(&app, &FocusApp::phaseStarted, &app,
                     [&started](Phase p) { started.append(p); });
    const QDateTime begun = clock.now();
    app.start(Phase::focus);
    // Runs each phase but the last to its end; the last is merely begun, and the pause below uses
    // it.
    for (std::size_t i = 0; i + 1 < std::size(cycle); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(app.phase(), cycle[i]);
        EXPECT_EQ(app.nextPhase(), cycle[i + 1]);
        pass(static_cast<double>(app.secondsLeft()));
    }
    EXPECT_EQ(app.phase(), cycle[std::size(cycle) - 1]);
    // The signal has to come once per phase, in order, the one started by hand included.
    EXPECT_EQ(started, QList<Phase>(std::begin(cycle), std::end(cycle)));
    EXPECT_EQ(todaySessions(), 4);
    EXPECT_EQ(todayMinutes(), 100);
    // Four focus periods, two breaks of 3 minutes and one of 15 make 121 minutes: the phases
    // follow each other without a gap.
    EXPECT_EQ(begun.secsTo(clock.now()), (4 * 25 + 2 * 3 + 15) * 60);
    // A pause holds the day; cancelling ends it.
    app.togglePause();
    // With the ticker stopped this moves the clock alone, far beyond the length of the break.
    pass(3600);
    EXPECT_EQ(app.phase(), Phase::shortBreak);
    app.stop();
    EXPECT_EQ(app.phase(), Phase::idle);
    EXPECT_EQ(app.nextPhase(), Phase::idle);
}

TEST_F(Engine, SleepingPastTheEndEndsThePhaseAtTheFirstTick) {
    app.start(Phase::focus);
    // Three hours without a tick, as when the machine sleeps. The phase changes in tick(), not by
    // the clock moving, so it is still focus until then.
    clock.advance(3 * 3600);
    EXPECT_EQ(app.phase(), Phase::focus);
    app.tick();
    EXPECT_EQ(todayMinutes(), 25);
    EXPECT_EQ(app.phase(), Phase::shortBreak);
    // The break starts from the late tick with its full 5 minutes; it is not counted from the
    // moment the focus period should have ended.
    EXPECT_EQ(title(), QStringLiteral(" 05:00"));
}

// The countdown follows elapsed time, which setting the wall clock does not touch. In each case 10
// + 49 + 1 seconds make up the one-minute period, whichever way the clock was set.
TEST_F(Engine, SettingTheWallClockMovesNeitherTheCountdownNorTheEnd) {
    const struct {
        const char* what;
        double wallShift; // seconds, at 10 s into the period
    } cases[] = {{"back one hour", -3600}, {"forward one hour", 3600}, {"back a day", -86400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FocusSettings::setFocusMinutes(1);
        app.start(Phase::focus);
        pass(10);
        clock.setWallClock(clock.now().addMSecs(qRound64(c.wallShift * 1000)));
        app.tick();
        EXPECT_EQ(title(), QStringLiteral(" 00:50"));
        EXPECT_EQ(app.phase(), Phase::focus);
        // The end, told in wall-clock terms, follows the clock's new setting.
        EXPECT_EQ(clock.now().secsTo(*app.endDate()), 50);
        pass(49);
        EXPECT_EQ(app.phase(), Phase::focus);
        pass(1);
        EXPECT_NE(app.phase(), Phase::focus) << "a one-minute period lasts one minute";
        app.stop();
    }
}

TEST_F(Engine, CancellingAPausedPhaseRecordsNothing) {
    app.start(Phase::focus);
    pass(600);
    app.togglePause();
    app.stop();
    EXPECT_EQ(app.phase(), Phase::idle);
    // The frozen time has to go with the phase, so that nothing of it is left once the app is
    // idle.
    EXPECT_FALSE(app.remainingWhenPaused().has_value());
    EXPECT_EQ(todaySessions(), 0);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(app.focusCount(), 0);
}

// A phase takes its length when it starts; a changed setting leaves both the end and the length of
// the running one alone.
TEST_F(Engine, RunningPhaseKeepsItsLengthWhenTheSettingChanges) {
    app.start(Phase::focus);
    const QDateTime end = *app.endDate();
    FocusSettings::setFocusMinutes(45);
    pass(60);
    EXPECT_EQ(*app.endDate(), end);
    EXPECT_EQ(app.phaseLength(), 25 * 60);
}

// The end is an instant: switching the system's zone mid-phase (either way, running and
// paused) or crossing a daylight-saving change moves neither the time left nor what is
// recorded. The day of the record is the local one at the end.
TEST_F(Engine, ZoneChangesMidPhaseMoveNeitherTheEndNorTheRecord) {
    struct Case {
        const char* from;
        const char* to;
        QDateTime start;
        const char* recordedDay;
    };
    // 20:00 UTC on 10 March 2026 is 03:00 on the 11th in Ho Chi Minh City and 16:00 on the
    // 10th in New York; 06:50 UTC on 8 March is 01:50 in New York, 70 minutes before its
    // clocks jump from 02:00 to 03:00.
    const QDateTime evening(QDate(2026, 3, 10), QTime(20, 0), QTimeZone::utc());
    const Case cases[] = {
        {"Asia/Ho_Chi_Minh", "America/New_York", evening, "2026-03-10"},
        {"America/New_York", "Asia/Ho_Chi_Minh", evening, "2026-03-11"},
        {"America/New_York", "America/New_York",
         QDateTime(QDate(2026, 3, 8), QTime(6, 50), QTimeZone::utc()), "2026-03-08"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        ScopedTimeZone zone(c.from);
        // Each case compares the whole map of records at its end, so what the case before left
        // there is removed first.
        FocusStats::setMinutesByDay({});
        clock.set(c.start);
        app.start(Phase::focus);
        const qint64 end = app.endDate()->toMSecsSinceEpoch();
        EXPECT_EQ(end, c.start.toMSecsSinceEpoch() + 25 * 60 * 1000);
        pass(3);
        ScopedTimeZone::switchTo(c.to);
        // A tick with no time passed makes the engine look at the clock again under the new zone;
        // 3 seconds have run, hence 24:57.
        pass(0);
        EXPECT_EQ(title(), QStringLiteral(" 24:57"));
        EXPECT_EQ(app.phase(), Phase::focus);
        EXPECT_EQ(app.endDate()->toMSecsSinceEpoch(), end);

        // The zone changes twice more during the pause, with 10 minutes between, and the resumed
        // countdown must still stand at 24:57.
        app.togglePause();
        ScopedTimeZone::switchTo(c.from);
        clock.advance(600);
        ScopedTimeZone::switchTo(c.to);
        app.togglePause();
        EXPECT_EQ(title(), QStringLiteral(" 24:57"));

        pass(25 * 60 - 3 - 1);
        EXPECT_EQ(title(), QStringLiteral(" 00:01"));
        EXPECT_EQ(app.phase(), Phase::focus);
        pass(1);
        EXPECT_EQ(app.phase(), Phase::shortBreak);
        // The day is that of the zone in force at the end. Starting at 20:00 UTC, 25 minutes of
        // focus and 10 of pause end at 20:35 UTC, which is 10 March in New York but already 11
        // March in Ho Chi Minh City.
        EXPECT_EQ(FocusStats::minutesByDay(), (QMap<QString, qint64>{{c.recordedDay, 25}}));
        app.stop();
    }
}

// ---- the status item ----

TEST_F(Engine, IdleLook) {
    EXPECT_EQ(app.statusItem()->image(), QStringLiteral("timer"));
    EXPECT_EQ(title(), QString());
    EXPECT_EQ(app.statusItem()->accessibilityLabel(), QStringLiteral("Pomari"));
    EXPECT_FALSE(app.tickerRunning());
}

// Part of a second counts as a whole one: 59.2 s left show as 01:00 and 0.4 s as 00:01, so 00:00
// does not appear while time is left.
TEST_F(Engine, TitleCountsDownWithSecondsRoundedUp) {
    app.start(Phase::focus);
    EXPECT_EQ(app.statusItem()->image(), QStringLiteral("brain.head.profile"));
    EXPECT_EQ(title(), QStringLiteral(" 25:00"));
    EXPECT_EQ(app.statusItem()->accessibilityLabel(), QStringLiteral("Đang tập trung, còn 25:00"));
    pass(1);
    EXPECT_EQ(title(), QStringLiteral(" 24:59"));

    const struct {
        double secondsLeft;
        const char* expected;
    } cases[] = {{59.2, " 01:00"}, {0.4, " 00:01"}, {-3, " 00:00"}};
    for (const auto& c : cases) {
        // Puts the clock at a chosen distance from the end; -3 is three seconds past it.
        // updateButton() redraws without ending the phase, so a late title can be seen, and it
        // stops at 00:00.
        clock.set(app.endDate()->addMSecs(qRound64(-c.secondsLeft * 1000)));
        app.updateButton();
        EXPECT_EQ(title(), QString::fromUtf8(c.expected)) << c.secondsLeft;
    }
}

// Minutes are not carried into hours, so the title can have three digits before the colon.
TEST_F(Engine, LongPhasesShowMinutesBeyondAnHour) {
    FocusSettings::setFocusMinutes(240);
    app.start(Phase::focus);
    EXPECT_EQ(title(), QStringLiteral(" 240:00"));
}

TEST_F(Engine, LanguageChangeRelabelsTheStatusItemAfterTheSetterReturns) {
    env.installEnglishTable();
    app.start(Phase::focus);
    Lang::shared().setChoice(AppLanguage::en);
    // Delivered through the event loop, once the new table is loaded.
    EXPECT_EQ(app.statusItem()->accessibilityLabel(), QStringLiteral("Đang tập trung, còn 25:00"));
    // Runs the queued change; until then the label is still in the old language, as checked above.
    QCoreApplication::processEvents();
    EXPECT_EQ(app.statusItem()->accessibilityLabel(), QStringLiteral("Focusing, 25:00 left"));
    // The tooltip too, though its minutes have not changed.
    EXPECT_EQ(app.statusItem()->toolTip(), QStringLiteral("Focusing, 25 min left"));
    app.togglePause();
    EXPECT_EQ(app.statusItem()->accessibilityLabel(),
              QStringLiteral("Focusing, paused, 25:00 left"));
    EXPECT_EQ(app.statusItem()->toolTip(), QStringLiteral("Focusing, paused, 25 min left"));
}

TEST_F(Engine, PausedPhaseShowsFrozenTime) {
    app.start(Phase::focus);
    pass(15 * 60);
    app.togglePause();
    EXPECT_EQ(app.statusItem()->image(), QStringLiteral("pause.circle"));
    EXPECT_EQ(title(), QStringLiteral(" 10:00"));
    clock.advance(3600);
    // Redrawn an hour later to show that the title comes from the time frozen at the pause and not
    // from the clock.
    app.updateButton();
    EXPECT_EQ(title(), QStringLiteral(" 10:00"));

    // Starting a phase over a paused one also drops the pause; the toggle that follows therefore
    // pauses the break instead of resuming it.
    app.start(Phase::shortBreak);
    app.togglePause();
    EXPECT_EQ(app.statusItem()->image(), QStringLiteral("cup.and.saucer"));
}

// ---- when the timer wakes ----

struct ShownChangeCase {
    const char* name;
    qint64 msLeft;
    bool secondsShown;
    qint64 wait;
};

// Needs no launched app, as the function under test is static and works from its arguments alone.
class ShownChange : public ::testing::TestWithParam<ShownChangeCase> {};

TEST_P(ShownChange, WakesWhenTheCountdownShownChanges) {
    EXPECT_EQ(FocusApp::msUntilShownChange(GetParam().msLeft, GetParam().secondsShown),
              GetParam().wait);
}

// The wait is what is left over after whole seconds or minutes, or a full unit when nothing is:
// 1'469'500 ms is 24 minutes and 29'500 ms, so the wait is 29'500. At or past the end it is 0.
INSTANTIATE_TEST_SUITE_P(
    FocusApp, ShownChange,
    ::testing::Values(
        // Where seconds are shown: the next whole second of the time left.
        ShownChangeCase{"secondsAtTheStart", 1'500'000, true, 1000},
        ShownChangeCase{"secondsMidSecond", 1'499'300, true, 300},
        ShownChangeCase{"secondsJustPast", 1'499'999, true, 999},
        ShownChangeCase{"secondsLast", 400, true, 400},
        // Only minutes: 25 shows from 25:00 down to 24:01, 24 from 24:00.
        ShownChangeCase{"minutesAtTheStart", 1'500'000, false, 60'000},
        ShownChangeCase{"minutesMidMinute", 1'469'500, false, 29'500},
        ShownChangeCase{"minutesOneMsBefore", 1'440'001, false, 1},
        ShownChangeCase{"minutesOnTheMinute", 1'440'000, false, 60'000},
        ShownChangeCase{"minutesLastMinuteEndsAtTheEnd", 59'000, false, 59'000},
        ShownChangeCase{"minutesLastMs", 1, false, 1}, ShownChangeCase{"ended", 0, false, 0},
        ShownChangeCase{"late", -2500, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Waking only when the timer asks: the countdown seen by a panel that shows the icon's minutes
// changes at each wake, and the phase still ends on its second.
TEST_F(Engine, IconPanelsWakeOncePerMinuteShownAndTheEndIsOnItsSecond) {
    // Without this a break would follow and tickDelay() would go on giving waits; the loop below
    // ends because an idle app gives none.
    FocusSettings::setAutoBreak(false);
    const QDateTime started = clock.now();
    app.start(Phase::focus);
    // The late wake is made up at once: the next wait is 59.75 s, which brings the countdown to
    // exactly 24:00, and 24 waits of 60 s complete the 25 minutes.
    clock.advance(0.25);
    app.tick(); // a wake a little late, as a busy desktop gives
    int wakes = 0;
    QList<int> minutesSeen;
    while (const std::optional<qint64> wait = app.tickDelay()) {
        clock.advance(static_cast<double>(*wait) / 1000.0);
        app.tick();
        ++wakes;
        // Skips the leading space and reads two digits of minutes. At the last wake the app is
        // idle and its title empty, which reads as 0.
        minutesSeen.append(app.statusItem()->title().mid(1, 2).toInt());
    }
    EXPECT_EQ(wakes, 25);
    EXPECT_EQ(started.msecsTo(clock.now()), 25 * 60 * 1000);
    EXPECT_EQ(app.phase(), Phase::idle);
    EXPECT_EQ(todayMinutes(), 25);
    EXPECT_EQ(minutesSeen.first(), 24);
}

TEST_F(Engine, WithoutSecondsInThePanelTheTitleShowsTheMinutes) {
    app.applySetting([] { FocusSettings::setSecondsInPanel(false); });
    app.start(Phase::focus);
    EXPECT_EQ(title(), QStringLiteral(" 25 phút"));
    pass(61);
    EXPECT_EQ(title(), QStringLiteral(" 24 phút"));
    // 61 seconds in, 23:59 are left, shown as 24 minutes because minutes too are rounded up. The
    // figure changes at 23:00, 59 seconds on.
    EXPECT_EQ(app.tickDelay(), 59'000);
    app.applySetting([] { FocusSettings::setSecondsInPanel(true); });
    // No tick lies between the setting and this check: applySetting() has to redraw the title
    // itself.
    EXPECT_EQ(title(), QStringLiteral(" 23:59"));
    app.togglePause();
    // A paused countdown does not change, so no wake is asked for.
    EXPECT_EQ(app.tickDelay(), std::nullopt);
}
} // namespace
