#include "breakscreen/BreakScreen.h"

#include "breakscreen/BreakText.h"
#include "breakscreen/BreakWindow.h"
#include "lang/Lang.h"
#include "lang/Translate.h"
#include "platform/Clock.h"
#include "platform/Overlay.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {
// What the button adds, as the menu's row of the same words adds it.
constexpr qint64 extendMinutes = 5;

// Closed now, deleted once back in the event loop: the window may be the sender of the click
// or key that closes it.
void retire(std::unique_ptr<BreakWindow> window) {
    if (!window)
        return;
    window->closeForGood();
    window.release()->deleteLater();
}
} // namespace

BreakScreen::BreakScreen() {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &BreakScreen::refresh);
}

BreakScreen::~BreakScreen() {
    m_timer.stop();
    // Deleted here rather than later: the program may be ending, with no loop left to do it.
    for (const std::unique_ptr<BreakWindow>& window : m_windows)
        window->closeForGood();
}

void BreakScreen::show(Phase phase, qint64 endTick, bool strict) {
    m_phase = phase;
    m_endTick = endTick;
    m_pausedSecondsLeft.reset();
    m_strict = strict;
    if (!isShown()) {
        m_screenAdded = connect(qApp, &QGuiApplication::screenAdded, this, &BreakScreen::cover);
        m_screenRemoved =
            connect(qApp, &QGuiApplication::screenRemoved, this, &BreakScreen::uncover);
        // Queued: the new language's table is loaded after the signal.
        m_languageChanged = connect(&Lang::shared(), &Lang::choiceChanged, this,
                                    &BreakScreen::refresh, Qt::QueuedConnection);
        for (QScreen* screen : QGuiApplication::screens())
            cover(screen);
    }
    refresh();
}

void BreakScreen::setTime(std::optional<qint64> endTick, std::optional<double> pausedSecondsLeft) {
    m_endTick = endTick;
    m_pausedSecondsLeft = pausedSecondsLeft;
    if (isShown())
        refresh();
}

void BreakScreen::setStrict(bool strict) {
    if (strict == m_strict)
        return;
    m_strict = strict;
    if (isShown())
        refresh();
}

void BreakScreen::hide() {
    m_timer.stop();
    QObject::disconnect(m_screenAdded);
    QObject::disconnect(m_screenRemoved);
    QObject::disconnect(m_languageChanged);
    for (std::unique_ptr<BreakWindow>& window : m_windows)
        retire(std::move(window));
    m_windows.clear();
}

QList<BreakWindow*> BreakScreen::windows() const {
    QList<BreakWindow*> all;
    for (const std::unique_ptr<BreakWindow>& window : m_windows)
        all.append(window.get());
    return all;
}

qint64 BreakScreen::secondsLeft() const {
    double left = 0;
    if (m_pausedSecondsLeft)
        left = *m_pausedSecondsLeft;
    else if (m_endTick)
        left = static_cast<double>(*m_endTick - Clock::elapsed()) / 1000.0;
    return std::max<qint64>(static_cast<qint64>(std::ceil(left)), 0);
}

void BreakScreen::cover(QScreen* screen) {
    if (!screen)
        return;
    const bool first = m_windows.empty();
    auto window = std::make_unique<BreakWindow>(*screen);
    connect(window.get(), &BreakWindow::dismissRequested, this, &BreakScreen::dismiss);
    connect(window.get(), &BreakWindow::skipClicked, this, [this] {
        dismiss();
        Q_EMIT skipRequested();
    });
    connect(window.get(), &BreakWindow::extendClicked, this, [this] {
        dismiss();
        Q_EMIT extendRequested();
    });
    // The keyboard goes to the main monitor's window, or to the first one made.
    const bool keyboard = screen == QGuiApplication::primaryScreen() || first;
    BreakWindow* shown = window.get();
    m_windows.push_back(std::move(window));
    if (isShown())
        refresh();
    Overlay::cover(*shown, *screen, keyboard);
    if (keyboard) {
        if (shown->offersButtons())
            shown->skipButton()->setFocus();
        else
            shown->setFocus();
    }
}

void BreakScreen::uncover(QScreen* screen) {
    const auto gone = std::remove_if(m_windows.begin(), m_windows.end(),
                                     [screen](const std::unique_ptr<BreakWindow>& window) {
                                         return window->coveredScreen() == screen;
                                     });
    for (auto it = gone; it != m_windows.end(); ++it)
        retire(std::move(*it));
    m_windows.erase(gone, m_windows.end());
}

void BreakScreen::dismiss() {
    if (!isShown())
        return;
    hide();
    Q_EMIT dismissed();
}

void BreakScreen::refresh() {
    if (!isShown())
        return;
    const qint64 left = secondsLeft();
    const QString now = BreakText::timeOfDay(Clock::now().toLocalTime().time());
    BreakWindow::Content content;
    // Paused is said as the menu's header says it: the time left holds still.
    content.title =
        m_pausedSecondsLeft ? L(QStringLiteral("%@ (tạm dừng)"), title(m_phase)) : title(m_phase);
    content.countdown = BreakText::countdown(left);
    content.spokenCountdown = BreakText::spokenCountdown(left);
    content.timeOfDay = now;
    content.spokenTimeOfDay = L(QStringLiteral("Bây giờ là %@"), now);
    content.skipText = L(QStringLiteral("Bỏ qua giờ nghỉ, tập trung luôn"));
    content.extendText = L(QStringLiteral("Thêm %d phút"), extendMinutes);
    content.strictNote = BreakText::strictNote();
    content.strict = m_strict;
    for (const std::unique_ptr<BreakWindow>& window : m_windows)
        window->setContent(content);
    schedule();
}

void BreakScreen::schedule() {
    if (m_pausedSecondsLeft || !m_endTick) {
        // Paused, the time left holds still; the time of day still moves on.
        m_timer.start(1000);
        return;
    }
    // At the next whole second of the time left, when the figure shown changes.
    const qint64 msLeft = *m_endTick - Clock::elapsed();
    m_timer.start(msLeft > 0 ? static_cast<int>((msLeft - 1) % 1000 + 1) : 1000);
}
