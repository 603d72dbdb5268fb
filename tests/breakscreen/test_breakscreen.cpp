/*
 * Drives a whole FocusApp with a manual clock and checks what its break screen shows, tells a
 * screen reader and does with keys, clicks and closes. A test begins a break through the app,
 * moves the clock, then asks for the current windows and compares their text, visibility and
 * geometry with the engine's phase and seconds left. The English table and the stored language
 * have to be in place before the app launches, since the expectations are largely literal strings.
 * Two offscreen screens are needed. The last test calls the text functions alone, without an app.
 */
#include "app/FocusApp.h"
#include "app/FocusSettings.h"
#include "breakscreen/BreakScreen.h"
#include "breakscreen/BreakText.h"
#include "breakscreen/BreakWindow.h"
#include "lang/Lang.h"
#include "platform/Defaults.h"
#include "support/TestEnvironment.h"
#include "system/Notify.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSpontaneKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// TearDown runs while the members still live, so the app is there when the notification delivery
// and the shared Lang are reset. The members go after that, in reverse order of declaration.
class BreakScreenTest : public ::testing::Test {
protected:
    // The order matters: table and stored language first, then a fresh shared Lang, then the
    // launch, which so meets English from its first string on.
    void SetUp() override {
        env.installEnglishTable();
        env.defaults().setObject(QStringLiteral("PomLanguage"), QStringLiteral("en"));
        Lang::resetSharedForTesting();
        // Phases end in these tests; a delivery that does nothing keeps their notifications off
        // the desktop.
        Notify::setDeliveryForTesting([](const QString&, const QString&, bool) {});
        app.applicationDidFinishLaunching();
        // Turned on once the app has launched and no break is running. Tests that need the setting
        // off change it themselves.
        FocusSettings::setBreakScreen(true);
    }
    void TearDown() override {
        Notify::setDeliveryForTesting({});
        Lang::resetSharedForTesting();
    }

    // Moves the clock and lets the engine's timer and the screen's fire, as the run loop would.
    void pass(double seconds) {
        // The clock moves before the tick and the refresh, because both are to see the new time.
        clock.advance(seconds);
        // An engine whose ticker is stopped gets no tick here, just as its timer would give none.
        if (app.tickerRunning())
            app.tick();
        // Asked for after the tick and not before: the tick may have ended the break or begun one,
        // and the pointer may be null.
        if (BreakScreen* screen = app.breakScreen())
            screen->refresh();
    }
    // A missing screen object counts as not shown, so tests can ask before a break has ever begun.
    bool shown() const { return app.breakScreen() && app.breakScreen()->isShown(); }
    QList<BreakWindow*> windows() const {
        return app.breakScreen() ? app.breakScreen()->windows() : QList<BreakWindow*>{};
    }
    // Null when there are no windows, as value() does not assert on a bad index. Tests therefore
    // check shown() before they use the result.
    BreakWindow* first() const { return windows().value(0); }
    // The window that got the key may be deleted when this returns, so callers ask windows() or
    // first() again instead of keeping a pointer across a press.
    void press(QWidget* to, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(to, key, modifiers);
        // Windows closed by the key are deleted once the loop runs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The app is declared last, so it is built on an existing environment and clock and destroyed
    // before them.
    TestEnvironment env;
    ManualClock clock;
    FocusApp app;
};

// One tick after the full length is enough to end the period: 25 minutes move the clock 1500
// seconds. What follows depends on the auto-break setting, which the caller sets.
void runFocusToItsEnd(FocusApp& app, ManualClock& clock) {
    app.start(Phase::focus);
    clock.advance(static_cast<double>(FocusSettings::focusMinutes()) * 60);
    app.tick();
}

// The phase is the one the app must be in right after begin has run; it also gives the expected
// window title.
struct BeginCase {
    const char* name;
    std::function<void(FocusApp&, ManualClock&)> begin;
    Phase phase;
};

// Each case collects the screens its windows claim. A count of two together with both screens
// being present proves one window per screen; two windows on the same screen would pass the count
// and fail one of the contains() checks.
TEST_F(BreakScreenTest, EveryWayABreakBeginsCoversEachMonitorWithAWindowOfItsSize) {
    // An assertion, because at(1) further down would be out of range with a single screen.
    ASSERT_EQ(QGuiApplication::screens().size(), 2) << "the test runs with two offscreen screens";
    // Needed by the third case, where the break has to follow the focus period without a further
    // command.
    FocusSettings::setAutoBreak(true);
    const BeginCase cases[] = {
        {"short by hand", [](FocusApp& a, ManualClock&) { a.startShort(); }, Phase::shortBreak},
        {"long by hand", [](FocusApp& a, ManualClock&) { a.startLong(); }, Phase::longBreak},
        {"after a focus period", runFocusToItsEnd, Phase::shortBreak},
    };
    for (const BeginCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.begin(app, clock);
        ASSERT_EQ(app.phase(), c.phase);
        ASSERT_TRUE(shown());
        QList<QScreen*> covered;
        for (BreakWindow* window : windows()) {
            EXPECT_TRUE(window->isVisible());
            EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
            EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
            EXPECT_EQ(window->geometry(), window->coveredScreen()->geometry());
            EXPECT_EQ(window->windowTitle(), title(c.phase));
            covered.append(window->coveredScreen());
        }
        EXPECT_EQ(covered.size(), 2);
        EXPECT_TRUE(covered.contains(QGuiApplication::screens().at(0)));
        EXPECT_TRUE(covered.contains(QGuiApplication::screens().at(1)));
        // Back to idle, so the next case begins its break from the same state.
        app.stop();
    }
}

// The phase expected afterwards tells the cases apart: a skipped break leads to focus, while
// turning the setting off removes the windows and leaves the break running.
struct EndCase {
    const char* name;
    std::function<void(FocusApp&, ManualClock&)> end;
    Phase after;
};

TEST_F(BreakScreenTest, TheScreenGoesWhenTheBreakEndsIsSkippedOrCancelled) {
    const EndCase cases[] = {
        {"its end",
         [](FocusApp& a, ManualClock& c) {
             c.advance(static_cast<double>(FocusSettings::shortMinutes()) * 60);
             a.tick();
         },
         Phase::idle},
        {"skipped from the menu", [](FocusApp& a, ManualClock&) { a.startFocus(); }, Phase::focus},
        {"cancelled", [](FocusApp& a, ManualClock&) { a.stopAction(); }, Phase::idle},
        {"the setting turned off", [](FocusApp& a, ManualClock&) { a.toggleBreakScreen(); },
         Phase::shortBreak},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case turns the setting off and the skipping one leaves a focus period running,
        // so both are put back before each break.
        FocusSettings::setBreakScreen(true);
        app.stop();
        app.startShort();
        ASSERT_TRUE(shown());
        // Closing may delete the windows at once or later. A QPointer becomes null on deletion, so
        // the check below can take either a deleted window or a hidden one without touching freed
        // memory.
        const QList<QPointer<BreakWindow>> were = [this] {
            QList<QPointer<BreakWindow>> all;
            for (BreakWindow* w : windows())
                all.append(w);
            return all;
        }();
        c.end(app, clock);
        EXPECT_EQ(app.phase(), c.after);
        EXPECT_FALSE(shown());
        for (const QPointer<BreakWindow>& window : were)
            EXPECT_TRUE(!window || !window->isVisible());
    }
}

// Covers running focus, paused focus, idle and a break with the setting off.
TEST_F(BreakScreenTest, NeverDuringFocusOrIdleNorWithTheSettingOff) {
    app.startFocus();
    pass(60);
    EXPECT_FALSE(shown());
    app.togglePause();
    EXPECT_FALSE(shown());
    app.stop();
    EXPECT_FALSE(shown());
    // No window of the program's is open at all, so none takes a key or a click.
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(widget->isVisible() && qobject_cast<BreakWindow*>(widget));

    FocusSettings::setBreakScreen(false);
    app.startShort();
    EXPECT_FALSE(shown());
}

// The seconds left run 300, 299, then 299 - 238 = 61, stay at 61 through the pause, become 61 +
// 300 = 361 on extending, then 1 after six minutes, and the last second ends the break.
TEST_F(BreakScreenTest, TheCountdownFollowsTheEnginesEndOnTheClock) {
    app.startShort();
    ASSERT_TRUE(shown());
    // Looks the window up on each reading, so no pointer is held while the clock and the app move
    // on.
    const auto countdown = [this] { return first()->countdownLabel()->text(); };
    const auto spoken = [this] { return first()->countdownLabel()->accessibleName(); };
    EXPECT_EQ(countdown(), QStringLiteral("05:00"));
    EXPECT_EQ(spoken(), QStringLiteral("5 minutes of break left"));
    pass(1);
    EXPECT_EQ(countdown(), QStringLiteral("04:59"));
    EXPECT_EQ(spoken(), QStringLiteral("4 minutes 59 seconds of break left"));
    // The screen's own timer may fire late or not at all: a reading tells the engine's time.
    clock.advance(3 * 60 + 58);
    app.breakScreen()->refresh();
    EXPECT_EQ(countdown(), QStringLiteral("01:01"));
    EXPECT_EQ(spoken(), QStringLiteral("1 minute 1 second of break left"));
    app.togglePause();
    // Ten minutes pass on the clock while paused, more than the whole break; the reading must not
    // move.
    clock.advance(600);
    app.breakScreen()->refresh();
    EXPECT_EQ(countdown(), QStringLiteral("01:01"));
    EXPECT_EQ(first()->windowTitle(), QStringLiteral("Short Break (paused)"));
    app.togglePause();
    EXPECT_EQ(first()->windowTitle(), QStringLiteral("Short Break"));
    // No refresh follows, nor after the toggles above: extending and pausing have to update the
    // windows by themselves.
    app.extend(FocusApp::extendMinutes);
    EXPECT_EQ(countdown(), QStringLiteral("06:01"));
    pass(6 * 60);
    EXPECT_EQ(countdown(), QStringLiteral("00:01"));
    EXPECT_EQ(spoken(), QStringLiteral("1 second of break left"));
    // Every monitor shows the same.
    for (BreakWindow* window : windows())
        EXPECT_EQ(window->countdownLabel()->text(), QStringLiteral("00:01"));
    pass(1);
    EXPECT_FALSE(shown());
}

TEST_F(BreakScreenTest, TheTimeOfDayIsTheClocksInTheInterfaceLanguage) {
    app.startShort();
    // Computed from the manual clock, which stands still here, so the minute cannot turn between
    // this line and the label's reading.
    const QString now =
        Lang::shared().locale().toString(clock.now().toLocalTime().time(), QLocale::ShortFormat);
    EXPECT_EQ(first()->timeLabel()->text(), now);
    EXPECT_EQ(first()->timeLabel()->accessibleName(), QStringLiteral("It is %1").arg(now));
}

struct KeyCase {
    const char* name;
    bool strict;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool closes;
};

// The emergency keys must match exactly. Leaving out Shift or adding Meta does not close a strict
// screen.
TEST_F(BreakScreenTest, EscClosesUnlessStrictAndTheEmergencyKeysAlways) {
    const Qt::KeyboardModifiers emergency =
        Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
    const KeyCase cases[] = {
        {"Esc", false, Qt::Key_Escape, Qt::NoModifier, true},
        {"Esc, strict", true, Qt::Key_Escape, Qt::NoModifier, false},
        {"Enter on the window, strict", true, Qt::Key_Return, Qt::NoModifier, false},
        {"Space on the window, strict", true, Qt::Key_Space, Qt::NoModifier, false},
        {"Ctrl+Alt+E, strict", true, Qt::Key_E, Qt::ControlModifier | Qt::AltModifier, false},
        {"Ctrl+Alt+Shift+E, strict", true, Qt::Key_E, emergency, true},
        {"Ctrl+Alt+Shift+E", false, Qt::Key_E, emergency, true},
        {"Ctrl+Alt+Shift+Meta+E, strict", true, Qt::Key_E, emergency | Qt::MetaModifier, false},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        FocusSettings::setBreakScreenStrict(c.strict);
        // A new break for each case, since a screen closed by the previous key stays closed for
        // the rest of its break.
        app.stop();
        app.startShort();
        ASSERT_TRUE(shown());
        // On whichever monitor the key is pressed.
        press(windows().value(1), c.key, c.modifiers);
        EXPECT_EQ(shown(), !c.closes);
        // The break goes on either way.
        EXPECT_EQ(app.phase(), Phase::shortBreak);
        // The clock has not moved, so the full 300 seconds must be left: closing the screen costs
        // no break time.
        EXPECT_EQ(app.secondsLeft(), 5 * 60);
    }
}

// Pausing, resuming, extending and ticking each give the screen an occasion to appear again; none
// may use it until another break begins.
TEST_F(BreakScreenTest, AClosedScreenStaysClosedForTheRestOfThatBreakOnly) {
    app.startShort();
    press(first(), Qt::Key_Escape);
    ASSERT_FALSE(shown());
    app.togglePause();
    app.togglePause();
    app.extend(5);
    pass(60);
    EXPECT_FALSE(shown());
    app.stop();
    app.startLong();
    EXPECT_TRUE(shown());
}

// Alt+F4 would leave a strict break: the window manager's close is refused on either kind. The
// program's own close (the application quitting, which a refused close would stop) is taken.
TEST_F(BreakScreenTest, TheWindowManagersCloseIsRefusedAndTheProgramsTaken) {
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "not strict");
        FocusSettings::setBreakScreenStrict(strict);
        app.stop();
        app.startShort();
        for (BreakWindow* window : windows()) {
            // A new event per window, because the answer is kept in the event's accepted flag.
            // That flag starts out set, so finding it cleared shows that the window refused.
            QCloseEvent fromWindowManager;
            QSpontaneKeyEvent::setSpontaneous(&fromWindowManager);
            // As the platform delivers it: sendEvent() would mark it the program's own.
            QCoreApplication::instance()->notify(window, &fromWindowManager);
            EXPECT_FALSE(fromWindowManager.isAccepted());
            EXPECT_TRUE(window->isVisible());
        }
        EXPECT_TRUE(shown());
        // Not marked spontaneous, which is how Qt tells a close made by the program from one sent
        // by the window system.
        QCloseEvent fromProgram;
        QCoreApplication::sendEvent(first(), &fromProgram);
        EXPECT_TRUE(fromProgram.isAccepted());
    }
}

TEST_F(BreakScreenTest, AStrictBreakOffersNoButtonsAndNamesItsKeys) {
    FocusSettings::setBreakScreenStrict(true);
    app.startShort();
    for (BreakWindow* window : windows()) {
        EXPECT_FALSE(window->offersButtons());
        EXPECT_FALSE(window->skipButton()->isVisible());
        EXPECT_FALSE(window->extendButton()->isVisible());
        EXPECT_TRUE(window->noteLabel()->isVisible());
        EXPECT_EQ(window->noteLabel()->text(),
                  QStringLiteral("Strict break: only Ctrl+Alt+Shift+E closes this screen."));
    }
    EXPECT_TRUE(shown());
    // Strict turned off while the screen shows: the buttons come back at once.
    app.toggleBreakScreenStrict();
    // The break was not restarted, so the toggle itself has to bring the buttons back and empty
    // the note.
    EXPECT_TRUE(first()->skipButton()->isVisible());
    EXPECT_FALSE(first()->noteLabel()->isVisible());
    EXPECT_TRUE(first()->noteLabel()->text().isEmpty());
}

// Both buttons close the screen, but only skipping changes the phase.
TEST_F(BreakScreenTest, TheButtonsSkipTheBreakOrAddFiveMinutes) {
    app.startShort();
    ASSERT_TRUE(first()->offersButtons());
    EXPECT_EQ(first()->skipButton()->text(), QStringLiteral("Skip Break, Focus Now"));
    EXPECT_EQ(first()->extendButton()->text(), QStringLiteral("Add 5 Minutes"));
    pass(30);
    first()->extendButton()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(shown());
    EXPECT_EQ(app.phase(), Phase::shortBreak);
    // 300 seconds less the 30 passed plus 300 added make 570.
    EXPECT_EQ(app.secondsLeft(), 10 * 60 - 30);

    app.stop();
    app.startShort();
    // Pressed on the second monitor: one window's button acts for the whole break and takes the
    // other window away too.
    windows().value(1)->skipButton()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(shown());
    EXPECT_EQ(app.phase(), Phase::focus);
}

TEST_F(BreakScreenTest, EnterPressesTheButtonThatHasTheFocus) {
    app.startShort();
    BreakWindow* window = first();
    window->extendButton()->setFocus();
    // Offscreen no window is active: the key goes to the button as the focus would send it.
    press(window->extendButton(), Qt::Key_Return);
    EXPECT_FALSE(shown());
    // 300 + 300 seconds with the clock unmoved; a skip would have left the break instead.
    EXPECT_EQ(app.secondsLeft(), 10 * 60);
}

TEST_F(BreakScreenTest, ALanguageChangeWhileItShowsRendersItAnew) {
    app.startShort();
    Lang::shared().setChoice(AppLanguage::vi);
    // Gives queued updates their turn before the texts are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(first()->skipButton()->text(), QStringLiteral("Bỏ qua giờ nghỉ, tập trung luôn"));
    EXPECT_EQ(first()->windowTitle(), QStringLiteral("Nghỉ ngắn"));
    EXPECT_EQ(first()->countdownLabel()->accessibleName(),
              QStringLiteral("Còn 5 phút đồng hồ nghỉ"));
    Lang::shared().setChoice(AppLanguage::en);
    QCoreApplication::processEvents();
    EXPECT_EQ(first()->extendButton()->text(), QStringLiteral("Add 5 Minutes"));
}

// The window's accessible name is its title, the countdown is read as words instead of digits, and
// both buttons can be reached by Tab, skip before extend.
TEST_F(BreakScreenTest, AScreenReaderMeetsANamedFrameALabelAndTwoButtons) {
    app.startShort();
    BreakWindow* window = first();
    QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(window);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->role(), QAccessible::Window);
    EXPECT_EQ(frame->text(QAccessible::Name), QStringLiteral("Short Break"));
    QAccessibleInterface* countdown =
        QAccessible::queryAccessibleInterface(window->countdownLabel());
    ASSERT_NE(countdown, nullptr);
    EXPECT_EQ(countdown->text(QAccessible::Name), QStringLiteral("5 minutes of break left"));
    for (QPushButton* button : {window->skipButton(), window->extendButton()}) {
        QAccessibleInterface* b = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->role(), QAccessible::Button);
        EXPECT_EQ(b->text(QAccessible::Name), button->text());
        EXPECT_EQ(button->focusPolicy(), Qt::StrongFocus);
    }
    EXPECT_EQ(window->skipButton()->nextInFocusChain(), window->extendButton());
}

struct SpokenCase {
    qint64 seconds;
    const char* said;
};

// Uses no fixture, as no app is needed, and so prepares the language itself. The final reset drops
// the shared Lang before this test's environment goes.
TEST(BreakTextTest, TheTimeLeftIsSaidInWordsWithTheRightNumber) {
    TestEnvironment env;
    env.installEnglishTable();
    env.defaults().setObject(QStringLiteral("PomLanguage"), QStringLiteral("en"));
    Lang::resetSharedForTesting();
    // A part that is zero is left out (60 is "1 minute"), except when nothing else remains (0 is
    // "0 seconds"). Minutes and seconds take singular or plural separately, and a negative time
    // counts as zero.
    const SpokenCase cases[] = {
        {0, "0 seconds of break left"},          {1, "1 second of break left"},
        {59, "59 seconds of break left"},        {60, "1 minute of break left"},
        {61, "1 minute 1 second of break left"}, {299, "4 minutes 59 seconds of break left"},
        {15 * 60, "15 minutes of break left"},   {-3, "0 seconds of break left"},
    };
    for (const SpokenCase& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(BreakText::spokenCountdown(c.seconds), QString::fromUtf8(c.said));
    }
    EXPECT_EQ(BreakText::countdown(299), QStringLiteral("04:59"));
    // Minutes are not carried into hours: 14700 seconds read 245:00.
    EXPECT_EQ(BreakText::countdown(245 * 60), QStringLiteral("245:00"));
    Lang::resetSharedForTesting();
}

} // namespace
