#pragma once

#include "app/Phase.h"
#include "system/EventSound.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class BreakScreen;
class DoNotDisturb;
class Hooks;
class IdleMonitor;
class QAction;
class QMenu;
class BootTimer;
class QWidget;
class StatusItem;
class TimerWindow;
class TrayNotice;
class WindowSettings;

// The application object: owns the status item and its menu, runs the focus timer, builds the
// menu at each opening and carries out its commands.
class FocusApp final : public QObject {
    Q_OBJECT
public:
    // What "extend" adds when no number is given.
    static constexpr qint64 extendMinutes = 5;
    // The most one extension adds.
    static constexpr qint64 maxExtendMinutes = 240;
    // How a phase stopped being the phase: at its end, finished early, cancelled, or replaced
    // by another (a skipped break).
    enum class PhaseEnd { finished, early, cancelled, skipped };
    Q_ENUM(PhaseEnd)

    FocusApp();
    ~FocusApp() override;

    // Creates the status item and menu, shows the idle look, starts the update checks,
    // follows language changes and asks for notification permission.
    void applicationDidFinishLaunching();

    // Empties the menu and fills it from the state of this moment.
    void menuNeedsUpdate(QMenu* menu);

    // Menu commands. Those reading a sender take the chosen item.
    void setLanguage(const QAction* sender);
    void startFocus();
    void startShort();
    void startLong();
    void pauseAction();
    void stopAction();
    void finishEarlyAction();
    void extendAction();
    void setFocus(const QAction* sender);
    void setShort(const QAction* sender);
    void setLong(const QAction* sender);
    void toggleAutoBreak();
    void toggleAutoFocus();
    void toggleSound();
    void setEndSound(const QAction* sender);
    void setSoundVolume(const QAction* sender);
    void setTicking(const QAction* sender);
    // Asks for a sound file of the person's own in the desktop's file dialog.
    void chooseSoundFile();
    void setPauseWhenIdle(const QAction* sender);
    void toggleDoNotDisturb();
    void setLongBreakInterval(const QAction* sender);
    void toggleLogin();
    void toggleSecondsInPanel();
    void toggleBreakScreen();
    void toggleBreakScreenStrict();
    void about();
    void statsAction();
    void settingsAction();

    // The timer engine.
    void start(Phase phase);
    void togglePause();
    void stop();
    void finishEarly();
    void finishPhase();
    // Adds minutes to the running or paused phase; false when none runs or the minutes are
    // outside 1–maxExtendMinutes.
    bool extend(qint64 minutes);
    // No keyboard or pointer input for idleFor: a running focus period pauses and gets that
    // time back, since nobody focused during it.
    void userBecameIdle(std::chrono::milliseconds idleFor);
    // Input again: a period paused while the person was away asks whether to go on.
    void userBecameActive();
    bool pausedWhileAway() const { return m_pausedWhileAway; }
    // Watches for idleness and turns the desktop's do-not-disturb on or off, as the phase, the
    // paused state and the settings now ask. Called again whenever one of them changes.
    void followFocusState();
    // Changes settings through write, then follows them and tells observers.
    void applySetting(const std::function<void()>& write);
    // Replace the desktop's services (tests); the program owns them.
    void setIdleMonitor(std::unique_ptr<IdleMonitor> monitor);
    void setDoNotDisturb(std::unique_ptr<DoNotDisturb> doNotDisturb);
    // One firing of the timer: it fires when the countdown shown changes and at the end.
    void tick();
    // From a time left of msLeft, the milliseconds until the countdown looks different: the next
    // whole second where the panel shows seconds, else the next minute shown; the end at the
    // latest.
    static qint64 msUntilShownChange(qint64 msLeft, bool secondsShown);
    // From a time left of msLeft, the milliseconds until it is a whole number of periodMs: when
    // the ticking of a focus period ticks next.
    static qint64 msUntilTick(qint64 msLeft, qint64 periodMs);
    // Whether the countdown is shown to the second now (a panel drawing it as text, with seconds
    // in the panel on).
    bool showsSeconds() const;

    void updateButton();
    void showStats();
    // The settings window, opened or brought to the front.
    void showSettings();
    // Why the desktop cannot tell the program that nobody is at the keyboard, translated;
    // nothing when it can.
    std::optional<QString> idleUnavailableReason();
    // The same for the desktop's do-not-disturb: known once the notification server answered.
    std::optional<QString> doNotDisturbUnavailableReason();

    StatusItem* statusItem() const { return m_statusItem.get(); }
    Phase phase() const { return m_phase; }
    // The end of the running phase as an instant in UTC, as the wall clock now reads.
    std::optional<QDateTime> endDate() const;
    const std::optional<double>& remainingWhenPaused() const { return m_remainingWhenPaused; }
    bool isPaused() const { return m_remainingWhenPaused.has_value(); }
    // The symbol the status item shows for the state ("timer", "brain.head.profile", …).
    QString symbol() const;
    // The whole seconds left of the running or paused phase as the item counts them (rounded
    // up, never below 0); 0 while idle.
    qint64 secondsLeft() const;
    // " mm:ss" (each part two digits at least) for a count that is never negative.
    static QString countdownText(qint64 seconds);
    double phaseLength() const { return m_phaseLength; }
    bool tickerRunning() const;
    // The wait the timer was last set to, while it runs.
    std::optional<qint64> tickDelay() const;
    qint64 focusCount() const { return m_focusCount; }
    // What starts by itself when the current phase ends, as the settings now stand: a break
    // after a focus period with automatic breaks, a focus period after a break with automatic
    // focus periods; idle otherwise, and while idle.
    Phase nextPhase() const;
    // The commands run at the timer's events; created with the application.
    Hooks& hooks() { return *m_hooks; }
    QWidget* statsWindow() const { return m_statsWindow.get(); }
    // None until first opened; its content is the SettingsView.
    QWidget* settingsWindow() const { return m_settingsWindow.get(); }
    // The small window with the time left and the item's menu (where no panel shows the item,
    // and at a second launch); brought to the front.
    void showWindow();
    TimerWindow* timerWindow() const { return m_timerWindow.get(); }
    // The windows over the monitors during a break; none until the first is shown.
    BreakScreen* breakScreen() const { return m_breakScreen.get(); }

Q_SIGNALS:
    // The phase, the paused state, the end moment or the length changed, or a period was
    // recorded. Not emitted by the countdown itself.
    void stateChanged();
    // The phase's events, each once, in the order they happen: the end of a focus period comes
    // after its minutes are recorded, and before the break that follows starts.
    void phaseStarted(Phase phase);
    void phasePaused(Phase phase);
    void phaseResumed(Phase phase);
    // minutes: those recorded for a focus period that ended; else the whole minutes it ran.
    void phaseEnded(Phase phase, FocusApp::PhaseEnd how, qint64 minutes);

private:
    void startTicker();
    // Runs the event's command, if the person set one, with the state's figures.
    void runHook(PhaseEvent event, Phase phase, qint64 minutes, const QString& reason = {});
    // The whole minutes the current phase has run so far.
    qint64 minutesRun() const;
    void followHooks();
    // Sets the timer for the next change of the countdown shown, from the reading now.
    void scheduleTick(qint64 now);
    void stopTicker();
    // Takes the ticking settings in; true when they changed.
    bool followTicking();
    // The panel or the setting changed what is shown: shown again and timed anew.
    void shownChanged();
    // Sets the phase and its length without starting anything.
    void enterPhase(Phase phase);
    // updateButton() at a given reading of Clock::elapsed().
    void showTimeLeft(qint64 now);
    // What the status item does not need: started once the item is offered to a panel.
    void launchTheRest();
    void onLanguageChanged();
    // Shows the break screen as a break begins (with the setting on), follows its end moment
    // and the strict setting, and takes it away when the break is over or the setting off.
    void followBreakScreen();
    void addIntervalMenu(QMenu* parent);
    void addIdleMenu(QMenu* parent);
    void addSoundMenu(QMenu* parent);
    // Created when first needed.
    IdleMonitor& idleMonitor();
    DoNotDisturb& doNotDisturb();
    // Gives the desktop back its own do-not-disturb; then runs once it has it (at once when
    // Pomari held none).
    void releaseQuiet(std::function<void()> then);
    void releaseQuietBeforeQuit();
    QMenu* choiceMenu(QMenu* parent, const QString& label, std::initializer_list<int> values,
                      qint64 current, void (FocusApp::*action)(const QAction*), const char* role);

    std::unique_ptr<StatusItem> m_statusItem;
    Phase m_phase = Phase::idle;
    // On Clock::elapsed(): a phase lasts the time that passed, whatever the wall clock, its
    // time zone or a daylight-saving shift say, and time asleep counts.
    std::optional<qint64> m_endTick;
    std::optional<double> m_remainingWhenPaused;
    double m_phaseLength = 0;
    std::unique_ptr<BootTimer> m_ticker;
    // The setting, read when it is changed rather than at every firing.
    bool m_secondsInPanel = true;
    // The ticking of focus periods, as the settings were when last changed: seconds between
    // ticks (0: none), the sound, and when the next tick is due, on Clock::elapsed().
    qint64 m_tickSeconds = 0;
    EventSound::Sound m_tickSound;
    std::optional<qint64> m_tickSoundDue;
    qint64 m_focusCount = 0;
    std::unique_ptr<QWidget> m_statsWindow;
    std::unique_ptr<WindowSettings> m_windowSettings;
    std::unique_ptr<QWidget> m_settingsWindow;
    std::unique_ptr<TimerWindow> m_timerWindow;
    std::unique_ptr<TrayNotice> m_trayNotice;
    QMetaObject::Connection m_langObserver;
    // What the tooltip was last made for: it names whole minutes, so it is formatted once a
    // minute rather than at every tick. -1: to be made anew.
    int m_toolTipMinutes = -1;
    Phase m_toolTipPhase = Phase::idle;
    bool m_toolTipPaused = false;
    bool m_pausedWhileAway = false;
    std::unique_ptr<IdleMonitor> m_idleMonitor;
    // What the monitor was asked to watch for, in minutes; 0 when not watching.
    qint64 m_idleWatchMinutes = 0;
    // Pomari has asked for the desktop's do-not-disturb and not yet given it back.
    bool m_quietHeld = false;
    std::unique_ptr<DoNotDisturb> m_doNotDisturb;
    std::unique_ptr<BreakScreen> m_breakScreen;
    // The phase was a break at the last change of state: a break screen is shown only as one
    // begins, so that one the person closed stays closed.
    bool m_inBreak = false;
    std::unique_ptr<Hooks> m_hooks;
    // finishEarly() is ending the phase.
    bool m_endingEarly = false;
};
