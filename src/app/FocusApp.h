#pragma once

#include "app/Phase.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class QAction;
class QMenu;
class QTimer;
class QWidget;
class StatusItem;

// The application object: owns the status item and its menu, runs the focus timer, builds the
// menu at each opening and carries out its commands.
class FocusApp final : public QObject {
    Q_OBJECT
public:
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
    void setFocus(const QAction* sender);
    void setShort(const QAction* sender);
    void setLong(const QAction* sender);
    void toggleAutoBreak();
    void toggleSound();
    void toggleLogin();
    void about();
    void statsAction();

    // The timer engine.
    void start(Phase phase);
    void togglePause();
    void stop();
    void finishEarly();
    void finishPhase();
    // One firing of the one-second timer.
    void tick();

    void updateButton();
    void showStats();

    StatusItem* statusItem() const { return m_statusItem.get(); }
    Phase phase() const { return m_phase; }
    // The end of the running phase as an instant in UTC, as the wall clock now reads.
    std::optional<QDateTime> endDate() const;
    const std::optional<double>& remainingWhenPaused() const { return m_remainingWhenPaused; }
    bool isPaused() const { return m_remainingWhenPaused.has_value(); }
    double phaseLength() const { return m_phaseLength; }
    bool tickerRunning() const;
    qint64 focusCount() const { return m_focusCount; }
    QWidget* statsWindow() const { return m_statsWindow.get(); }

Q_SIGNALS:
    // The phase, the paused state, the end moment or the length changed, or a period was
    // recorded. Not emitted by the countdown itself.
    void stateChanged();

private:
    void startTicker();
    void stopTicker();
    // updateButton() at a given reading of Clock::elapsed().
    void showTimeLeft(qint64 now);
    void onLanguageChanged();
    QMenu* choiceMenu(QMenu* parent, const QString& label, std::initializer_list<int> values,
                      qint64 current, void (FocusApp::*action)(const QAction*), const char* role);

    std::unique_ptr<StatusItem> m_statusItem;
    Phase m_phase = Phase::idle;
    // On Clock::elapsed(): a phase lasts the time that passed, whatever the wall clock, its
    // time zone or a daylight-saving shift say, and time asleep counts.
    std::optional<qint64> m_endTick;
    std::optional<double> m_remainingWhenPaused;
    double m_phaseLength = 0;
    std::unique_ptr<QTimer> m_ticker;
    qint64 m_focusCount = 0;
    std::unique_ptr<QWidget> m_statsWindow;
    QMetaObject::Connection m_langObserver;
    // What the tooltip was last made for: it names whole minutes, so it is formatted once a
    // minute rather than at every tick. -1: to be made anew.
    int m_toolTipMinutes = -1;
    Phase m_toolTipPhase = Phase::idle;
};
