#pragma once

#include "app/Phase.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

class BreakWindow;
class QScreen;

// The break screen: while a break lasts, a window over every monitor with the time left,
// counted from the break's end on Clock::elapsed(), and the time of day. The person closes it
// with Esc or one of its buttons; a strict break only with the emergency keys it names.
// Closing it leaves the break running.
class BreakScreen final : public QObject {
    Q_OBJECT
public:
    BreakScreen();
    ~BreakScreen() override;

    // Covers every monitor for a break of this kind ending at endTick (Clock::elapsed()).
    void show(Phase phase, qint64 endTick, bool strict);
    // The break's end moved, or it was paused with pausedSecondsLeft to go.
    void setTime(std::optional<qint64> endTick, std::optional<double> pausedSecondsLeft);
    void setStrict(bool strict);
    // Takes every window away.
    void hide();

    bool isShown() const { return !m_windows.empty(); }
    bool strict() const { return m_strict; }
    // One per monitor covered, in no particular order.
    QList<BreakWindow*> windows() const;
    // The whole seconds left as the screen shows them (rounded up).
    qint64 secondsLeft() const;
    // The texts anew, as the clock reads now; the timer calls it as the seconds change.
    void refresh();

Q_SIGNALS:
    // The buttons: replace the break with a focus period, or give it five more minutes.
    void skipRequested();
    void extendRequested();
    // The person closed the screen; the break goes on.
    void dismissed();

private:
    void cover(QScreen* screen);
    void uncover(QScreen* screen);
    void dismiss();
    void schedule();

    Phase m_phase = Phase::shortBreak;
    std::optional<qint64> m_endTick;
    std::optional<double> m_pausedSecondsLeft;
    bool m_strict = false;
    std::vector<std::unique_ptr<BreakWindow>> m_windows;
    QTimer m_timer;
    QMetaObject::Connection m_screenAdded;
    QMetaObject::Connection m_screenRemoved;
    QMetaObject::Connection m_languageChanged;
};
