#include "app/FocusApp.h"

#include "app/FocusSettings.h"
#include "app/Sounds.h"
#include "app/TimerWindow.h"
#include "app/TrayNotice.h"
#include "app/WindowSettings.h"
#include "breakscreen/BreakScreen.h"
#include "lang/Lang.h"
#include "lang/Translate.h"
#include "platform/Accessibility.h"
#include "platform/Activation.h"
#include "platform/BootTimer.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Symbols.h"
#include "settings/SettingsView.h"
#include "stats/FocusStats.h"
#include "stats/StatsView.h"
#include "system/DoNotDisturb.h"
#include "system/EventSound.h"
#include "system/Hooks.h"
#include "system/IdleMonitor.h"
#include "system/Notify.h"
#include "tray/StatusItem.h"
#include "tray/TimeIcon.h"
#include "updater/Updater.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>
#include <utility>

namespace {
constexpr double secondsPerMinute = 60.0;

double secondsBetween(qint64 from, qint64 to) {
    return static_cast<double>(to - from) / 1000.0;
}

double secondsUntil(qint64 tick) {
    return secondsBetween(Clock::elapsed(), tick);
}

QString symbolFor(Phase phase, bool paused) {
    switch (phase) {
    case Phase::idle:
        return QStringLiteral("timer");
    case Phase::focus:
        return paused ? QStringLiteral("pause.circle") : QStringLiteral("brain.head.profile");
    case Phase::shortBreak:
    case Phase::longBreak:
        return QStringLiteral("cup.and.saucer");
    }
    return QStringLiteral("timer");
}

// Closed like other desktop windows from the keyboard; closing only hides it.
void closeOnKeys(QWidget& window) {
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, &window);
        QObject::connect(shortcut, &QShortcut::activated, &window, &QWidget::close);
    }
}
// A window opened for the first time: at the size its content asks for, amid the screen.
void sizeAndCenter(QWidget& window) {
    window.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
}
} // namespace

// Built by hand: it runs every second, and a printf-style format would be parsed anew each time.
QString FocusApp::countdownText(qint64 seconds) {
    const qint64 minutes = seconds / 60;
    const auto rest = static_cast<char16_t>(seconds % 60);
    QString text;
    text.reserve(8);
    text += u' ';
    if (minutes < 10)
        text += u'0';
    text += QString::number(minutes);
    text += u':';
    text += QChar(static_cast<char16_t>(u'0' + rest / 10));
    text += QChar(static_cast<char16_t>(u'0' + rest % 10));
    return text;
}

namespace {
qint64 minutesOf(Phase phase) {
    switch (phase) {
    case Phase::focus:
        return FocusSettings::focusMinutes();
    case Phase::shortBreak:
        return FocusSettings::shortMinutes();
    case Phase::longBreak:
        return FocusSettings::longMinutes();
    case Phase::idle:
        break;
    }
    return 0;
}
} // namespace

FocusApp::FocusApp() : m_hooks(std::make_unique<Hooks>()) {
    Accessibility::install();
    connect(this, &FocusApp::stateChanged, this, &FocusApp::followBreakScreen);
    followHooks();
}

FocusApp::~FocusApp() {
    QObject::disconnect(m_langObserver);
}

void FocusApp::setIdleMonitor(std::unique_ptr<IdleMonitor> monitor) {
    m_idleMonitor = std::move(monitor);
    if (!m_idleMonitor)
        return;
    connect(m_idleMonitor.get(), &IdleMonitor::becameIdle, this, &FocusApp::userBecameIdle);
    connect(m_idleMonitor.get(), &IdleMonitor::becameActive, this, &FocusApp::userBecameActive);
    m_idleWatchMinutes = 0;
    followFocusState();
}

void FocusApp::setDoNotDisturb(std::unique_ptr<DoNotDisturb> doNotDisturb) {
    m_doNotDisturb = std::move(doNotDisturb);
    m_quietHeld = false;
    followFocusState();
}

void FocusApp::applicationDidFinishLaunching() {
    m_statusItem = std::make_unique<StatusItem>();
    m_secondsInPanel = FocusSettings::secondsInPanel();
    followTicking();
    m_trayNotice = std::make_unique<TrayNotice>(*m_statusItem);
    connect(m_trayNotice.get(), &TrayNotice::windowWanted, this, &FocusApp::showWindow);
    connect(m_statusItem.get(), &StatusItem::titleShownChanged, this, &FocusApp::shownChanged);
    auto menu = std::make_unique<QMenu>();
    QMenu* raw = menu.get();
    connect(raw, &QMenu::aboutToShow, this, [this, raw] { menuNeedsUpdate(raw); });
    m_statusItem->setMenu(std::move(menu));
    connect(this, &FocusApp::stateChanged, m_statusItem.get(), &StatusItem::menuChanged);
    // A setting chosen in the menu the program draws itself changes no state of the timer.
    connect(raw, &QMenu::triggered, m_statusItem.get(), &StatusItem::menuChanged);
    connect(&UpdateChecker::shared(), &UpdateChecker::availableChanged, m_statusItem.get(),
            &StatusItem::menuChanged);
    updateButton();
    // Queued: the handler must see the new translations, which are loaded after the signal.
    m_langObserver = connect(&Lang::shared(), &Lang::choiceChanged, this,
                             &FocusApp::onLanguageChanged, Qt::QueuedConnection);
    // The item reaches the panel before the rest of the launch is done.
    connect(m_statusItem.get(), &StatusItem::offered, this, &FocusApp::launchTheRest,
            Qt::SingleShotConnection);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &FocusApp::releaseQuietBeforeQuit);
    // After the desktop's do-not-disturb is given back, which may change the store too: what
    // another writer's lock kept from the file goes in now rather than being lost.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [] { Defaults::standard().save(); });
    // The store says on stderr itself; the user hears it once per run.
    Defaults::setFailureHandler([](const QString& path, const QString& reason) {
        Notify::send(L(QStringLiteral("Không lưu được cài đặt và thống kê")),
                     L(QStringLiteral("Không ghi được %@: %@"), path, reason), false);
    });
    Defaults::setUnreadableHandler([](const QString& path, const QString& copy) {
        const QString body =
            copy.isEmpty()
                ? L(QStringLiteral("Phần không đọc được trong %@ bị bỏ qua."), path)
                : L(QStringLiteral("Phần không đọc được trong %@ bị bỏ qua; bản sao ở %@."), path,
                    copy);
        Notify::send(L(QStringLiteral("Không đọc được cài đặt và thống kê")), body, false);
    });
}

void FocusApp::launchTheRest() {
    QApplication::setWindowIcon(Symbols::applicationIcon());
    UpdateChecker::shared().start();
    Notify::requestPermission();
    // A do-not-disturb left on by a run that crashed goes back to what the person had.
    if (Defaults::standard().object(QLatin1String(DoNotDisturb::storeKey)).isObject())
        doNotDisturb().restoreLeftover();
}

void FocusApp::onLanguageChanged() {
    m_toolTipMinutes = -1;
    updateButton();
    // The menu's rows and the texts published with the state are in the new language.
    Q_EMIT stateChanged();
    if (m_statsWindow)
        m_statsWindow->setWindowTitle(L(QStringLiteral("Thống kê Pomari")));
    if (m_settingsWindow)
        m_settingsWindow->setWindowTitle(L(QStringLiteral("Cài đặt Pomari")));
}

IdleMonitor& FocusApp::idleMonitor() {
    if (!m_idleMonitor) {
        setIdleMonitor(std::make_unique<IdleMonitor>());
        // A panel that keeps the menu learns whether the setting can be chosen here.
        connect(m_idleMonitor.get(), &IdleMonitor::ready, this, [this] {
            if (m_statusItem)
                m_statusItem->menuChanged();
        });
    }
    return *m_idleMonitor;
}

DoNotDisturb& FocusApp::doNotDisturb() {
    if (!m_doNotDisturb) {
        m_doNotDisturb = std::make_unique<DoNotDisturb>();
        connect(m_doNotDisturb.get(), &DoNotDisturb::availableChanged, this, [this] {
            if (m_statusItem)
                m_statusItem->menuChanged();
        });
    }
    return *m_doNotDisturb;
}

std::optional<QString> FocusApp::doNotDisturbUnavailableReason() {
    const DoNotDisturb& quiet = doNotDisturb();
    if (quiet.available() || quiet.serverName().isEmpty())
        return std::nullopt;
    return L(QStringLiteral("%@ không có chế độ này"), quiet.serverName());
}

std::optional<QString> FocusApp::idleUnavailableReason() {
    const IdleMonitor& monitor = idleMonitor();
    // While the desktop is still being asked the setting can be chosen: it applies once known.
    if (!monitor.isReady() || monitor.available())
        return std::nullopt;
    return L(QStringLiteral("màn hình nền này không báo khi bạn vắng mặt"));
}

void FocusApp::applySetting(const std::function<void()>& write) {
    write();
    if (const bool seconds = FocusSettings::secondsInPanel(); seconds != m_secondsInPanel) {
        m_secondsInPanel = seconds;
        shownChanged();
    }
    if (followTicking())
        shownChanged();
    followFocusState();
    Q_EMIT stateChanged();
}

void FocusApp::followFocusState() {
    const bool focusing = m_phase == Phase::focus;
    const qint64 idleMinutes = FocusSettings::pauseWhenIdleMinutes();
    // While paused for being away, it goes on watching for the person's return.
    const qint64 watchMinutes = focusing && (!isPaused() || m_pausedWhileAway) ? idleMinutes : 0;
    if (watchMinutes != m_idleWatchMinutes) {
        m_idleWatchMinutes = watchMinutes;
        if (watchMinutes > 0)
            idleMonitor().watch(std::chrono::minutes(watchMinutes));
        else if (m_idleMonitor)
            m_idleMonitor->stop();
    }
    // Only while the period runs: paused (by hand, or because the person left) nobody is
    // focusing, and the notice that asks whether to go on must be seen.
    const bool quiet = focusing && !isPaused() && FocusSettings::doNotDisturb();
    if (quiet && !m_quietHeld) {
        m_quietHeld = true;
        doNotDisturb().engage(L(QStringLiteral("Đang tập trung")));
    } else if (!quiet) {
        releaseQuiet({});
    }
}

void FocusApp::releaseQuiet(std::function<void()> then) {
    if (!m_quietHeld) {
        if (then)
            then();
        return;
    }
    m_quietHeld = false;
    doNotDisturb().release(std::move(then));
}

void FocusApp::releaseQuietBeforeQuit() {
    if (!m_quietHeld)
        return;
    // The event loop is ending: wait here, a short while at most, for the desktop to have it back.
    QEventLoop loop;
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    releaseQuiet([&loop] { loop.quit(); });
    loop.exec();
}

// ---- engine ----

void FocusApp::enterPhase(Phase phase) {
    m_phase = phase;
    m_phaseLength = static_cast<double>(minutesOf(phase)) * secondsPerMinute;
    m_remainingWhenPaused.reset();
    m_pausedWhileAway = false;
}

qint64 FocusApp::minutesRun() const {
    double left = 0;
    if (m_remainingWhenPaused)
        left = *m_remainingWhenPaused;
    else if (m_endTick)
        left = std::max(secondsUntil(*m_endTick), 0.0);
    return static_cast<qint64>(std::trunc((m_phaseLength - left) / secondsPerMinute));
}

void FocusApp::start(Phase phase) {
    if (m_phase != Phase::idle)
        Q_EMIT phaseEnded(m_phase, PhaseEnd::skipped, minutesRun());
    enterPhase(phase);
    m_endTick = Clock::elapsed() + qRound64(m_phaseLength * 1000.0);
    startTicker();
    followFocusState();
    updateButton();
    Q_EMIT stateChanged();
    Q_EMIT phaseStarted(phase);
}

void FocusApp::togglePause() {
    if (m_phase == Phase::idle)
        return;
    if (!m_remainingWhenPaused) {
        const double left = m_endTick ? secondsUntil(*m_endTick) : 0.0;
        m_remainingWhenPaused = std::max(left, 0.0);
        stopTicker();
    } else {
        m_endTick = Clock::elapsed() + qRound64(*m_remainingWhenPaused * 1000.0);
        m_remainingWhenPaused.reset();
        m_pausedWhileAway = false;
        startTicker();
    }
    followFocusState();
    updateButton();
    Q_EMIT stateChanged();
    if (isPaused())
        Q_EMIT phasePaused(m_phase);
    else
        Q_EMIT phaseResumed(m_phase);
}

void FocusApp::stop() {
    const Phase stopped = m_phase;
    const qint64 minutes = minutesRun();
    stopTicker();
    enterPhase(Phase::idle);
    m_endTick.reset();
    followFocusState();
    updateButton();
    Q_EMIT stateChanged();
    if (stopped != Phase::idle)
        Q_EMIT phaseEnded(stopped, PhaseEnd::cancelled, minutes);
}

bool FocusApp::extend(qint64 minutes) {
    if (m_phase == Phase::idle || minutes < 1 || minutes > maxExtendMinutes)
        return false;
    const double seconds = static_cast<double>(minutes) * secondsPerMinute;
    m_phaseLength += seconds;
    if (m_remainingWhenPaused)
        *m_remainingWhenPaused += seconds;
    else if (m_endTick)
        *m_endTick += minutes * 60'000;
    updateButton();
    if (tickerRunning())
        startTicker();
    Q_EMIT stateChanged();
    return true;
}

void FocusApp::userBecameIdle(std::chrono::milliseconds idleFor) {
    if (m_phase != Phase::focus || isPaused() || !m_endTick)
        return;
    // The away time comes back to the period, never more than it has run.
    const double left = std::max(secondsUntil(*m_endTick), 0.0);
    const double away = static_cast<double>(idleFor.count()) / 1000.0;
    m_remainingWhenPaused = std::min(left + away, m_phaseLength);
    m_pausedWhileAway = true;
    stopTicker();
    followFocusState();
    updateButton();
    Q_EMIT stateChanged();
    Q_EMIT phasePaused(m_phase);
}

void FocusApp::userBecameActive() {
    if (!m_pausedWhileAway || !isPaused())
        return;
    Notify::sendWithAction(L(QStringLiteral("%@ (tạm dừng)"), title(m_phase)),
                           L(QStringLiteral("Đã tạm dừng khi bạn vắng mặt — tiếp tục?")),
                           L(QStringLiteral("Tiếp tục")), [this, guard = QPointer<FocusApp>(this)] {
                               // Only the pause it was posted for: the person may have carried on
                               // or stopped since.
                               if (guard && m_pausedWhileAway && isPaused())
                                   togglePause();
                           });
}

void FocusApp::finishEarly() {
    if (m_phase == Phase::idle)
        return;
    double elapsed = m_phaseLength;
    if (m_remainingWhenPaused) {
        elapsed = m_phaseLength - *m_remainingWhenPaused;
    } else if (m_endTick) {
        const double left = secondsUntil(*m_endTick);
        if (left >= 0)
            elapsed = m_phaseLength - left;
    }
    m_phaseLength = std::max(elapsed, secondsPerMinute);
    m_remainingWhenPaused.reset();
    m_pausedWhileAway = false;
    m_endTick = Clock::elapsed();
    m_endingEarly = true;
    finishPhase();
}

void FocusApp::startTicker() {
    scheduleTick(Clock::elapsed());
}

qint64 FocusApp::msUntilShownChange(qint64 msLeft, bool secondsShown) {
    if (msLeft <= 0)
        return 0;
    if (secondsShown)
        return (msLeft - 1) % 1000 + 1;
    // The minutes shown are those of the whole seconds left, rounded up (TimeIcon::minutesShown):
    // they drop when the time left reaches the previous whole minute.
    const qint64 wholeSeconds = (msLeft + 999) / 1000;
    const qint64 minutes = (wholeSeconds + 59) / 60;
    return msLeft - (minutes - 1) * 60'000;
}

bool FocusApp::showsSeconds() const {
    return m_secondsInPanel && m_statusItem && m_statusItem->drawsTitle();
}

void FocusApp::scheduleTick(qint64 now) {
    if (!m_endTick || m_remainingWhenPaused) {
        stopTicker();
        return;
    }
    if (!m_ticker) {
        // To the nanosecond, where a coarse timer could fire a little early or late: the same
        // second would show twice and the phase end late. It counts suspend, as the phase does.
        m_ticker = std::make_unique<BootTimer>();
        connect(m_ticker.get(), &BootTimer::timeout, this, &FocusApp::tick);
    }
    const qint64 msLeft = *m_endTick - now;
    qint64 wait = msUntilShownChange(msLeft, showsSeconds());
    m_tickSoundDue.reset();
    // A tick when the time left reaches a whole number of ticks; the end has its own sound.
    if (m_tickSeconds > 0 && m_phase == Phase::focus) {
        const qint64 untilTick = msUntilTick(msLeft, m_tickSeconds * 1000);
        if (untilTick < msLeft) {
            m_tickSoundDue = now + untilTick;
            wait = std::min(wait, untilTick);
        }
    }
    m_ticker->start(wait);
}

qint64 FocusApp::msUntilTick(qint64 msLeft, qint64 periodMs) {
    return msLeft <= 0 ? 0 : (msLeft - 1) % periodMs + 1;
}

bool FocusApp::followTicking() {
    const qint64 seconds = Sounds::tickSeconds(FocusSettings::ticking());
    // Read here rather than at every tick: the store is not read each second.
    EventSound::Sound sound = Sounds::tickSound();
    const bool changed = seconds != m_tickSeconds || sound != m_tickSound;
    m_tickSeconds = seconds;
    m_tickSound = std::move(sound);
    return changed;
}

void FocusApp::shownChanged() {
    const qint64 now = Clock::elapsed();
    showTimeLeft(now);
    if (tickerRunning())
        scheduleTick(now);
}

void FocusApp::stopTicker() {
    if (m_ticker)
        m_ticker->stop();
}

bool FocusApp::tickerRunning() const {
    return m_ticker && m_ticker->isActive();
}

std::optional<qint64> FocusApp::tickDelay() const {
    if (!tickerRunning())
        return std::nullopt;
    return m_ticker->interval();
}

void FocusApp::tick() {
    // One reading of the clock for the display and the end test: both then agree, and the
    // clock and the local-time arithmetic are paid once a second, not twice.
    const qint64 now = Clock::elapsed();
    showTimeLeft(now);
    if (!m_remainingWhenPaused && (!m_endTick || *m_endTick <= now)) {
        finishPhase();
        return;
    }
    // Late, after a suspend or a busy moment: one tick, not those missed.
    if (m_tickSoundDue && *m_tickSoundDue <= now)
        EventSound::play(m_tickSound);
    scheduleTick(now);
}

void FocusApp::finishPhase() {
    stopTicker();
    const bool sound = FocusSettings::sound();
    const Phase ended = m_phase;
    const double length = m_phaseLength;
    const PhaseEnd how = std::exchange(m_endingEarly, false) ? PhaseEnd::early : PhaseEnd::finished;
    enterPhase(Phase::idle);
    m_endTick.reset();
    QString noticeTitle;
    QString noticeBody;
    bool longBreakDue = false;
    const qint64 minutes = static_cast<qint64>(std::trunc(length / secondsPerMinute));
    const bool focusFollows = ended != Phase::focus && FocusSettings::autoFocus();
    if (ended == Phase::focus) {
        const QDateTime now = Clock::now();
        FocusStats::record(minutes, now);
        ++m_focusCount;
        longBreakDue = m_focusCount % FocusSettings::longBreakInterval() == 0;
        noticeTitle = L(QStringLiteral("Hết giờ tập trung 🎉"));
        noticeBody = L(QStringLiteral("Bạn đã tập trung %@. Hôm nay: %@. Nghỉ ngơi một chút nhé."),
                       formatMinutes(minutes), formatMinutes(FocusStats::minutes(now)));
    } else {
        noticeTitle = L(QStringLiteral("Hết giờ nghỉ"));
        noticeBody = focusFollows ? L(QStringLiteral("Phiên tập trung tiếp theo đã bắt đầu."))
                                  : L(QStringLiteral("Sẵn sàng cho phiên tập trung tiếp theo?"));
    }
    // The end of the phase is always shown: posted once the desktop's do-not-disturb is off.
    if (m_quietHeld) {
        if (sound)
            // Heard at the end itself, not once the desktop has answered.
            EventSound::play(Sounds::endSound());
        releaseQuiet([noticeTitle, noticeBody] { Notify::send(noticeTitle, noticeBody, false); });
    } else {
        Notify::send(noticeTitle, noticeBody, sound,
                     sound ? Sounds::endSound() : EventSound::Sound{});
    }
    Q_EMIT phaseEnded(ended, how, minutes);
    if (ended == Phase::focus && FocusSettings::autoBreak()) {
        start(longBreakDue ? Phase::longBreak : Phase::shortBreak);
        return;
    }
    if (focusFollows) {
        start(Phase::focus);
        return;
    }
    followFocusState();
    updateButton();
    Q_EMIT stateChanged();
}

Phase FocusApp::nextPhase() const {
    switch (m_phase) {
    case Phase::focus:
        if (!FocusSettings::autoBreak())
            return Phase::idle;
        return (m_focusCount + 1) % FocusSettings::longBreakInterval() == 0 ? Phase::longBreak
                                                                            : Phase::shortBreak;
    case Phase::shortBreak:
    case Phase::longBreak:
        return FocusSettings::autoFocus() ? Phase::focus : Phase::idle;
    case Phase::idle:
        break;
    }
    return Phase::idle;
}

// ---- hooks ----

namespace {
QString reasonName(FocusApp::PhaseEnd how) {
    switch (how) {
    case FocusApp::PhaseEnd::finished:
        return QStringLiteral("finished");
    case FocusApp::PhaseEnd::early:
        return QStringLiteral("early");
    case FocusApp::PhaseEnd::cancelled:
        return QStringLiteral("cancelled");
    case FocusApp::PhaseEnd::skipped:
        return QStringLiteral("skipped");
    }
    return {};
}

QString failureText(Hooks::Failure failure, const QString& program, int detail) {
    switch (failure) {
    case Hooks::Failure::notStarted:
        return L(QStringLiteral("Không chạy được %@."), program);
    case Hooks::Failure::exitStatus:
        return L(QStringLiteral("%@ kết thúc với mã %d."), program, detail);
    case Hooks::Failure::crashed:
        return L(QStringLiteral("%@ bị dừng bởi tín hiệu %d."), program, detail);
    case Hooks::Failure::timedOut:
        return L(QStringLiteral("%@ bị dừng sau %d giây."), program, detail);
    }
    return {};
}
} // namespace

void FocusApp::followHooks() {
    const auto lengthMinutes = [this] {
        return static_cast<qint64>(std::trunc(m_phaseLength / secondsPerMinute));
    };
    connect(this, &FocusApp::phaseStarted, this, [this, lengthMinutes](Phase phase) {
        runHook(phase == Phase::focus ? PhaseEvent::focusStart : PhaseEvent::breakStart, phase,
                lengthMinutes());
    });
    // Pausing and resuming are events of focus periods only.
    const auto ofFocus = [this, lengthMinutes](PhaseEvent event) {
        return [this, lengthMinutes, event](Phase phase) {
            if (phase == Phase::focus)
                runHook(event, phase, lengthMinutes());
        };
    };
    connect(this, &FocusApp::phasePaused, this, ofFocus(PhaseEvent::focusPause));
    connect(this, &FocusApp::phaseResumed, this, ofFocus(PhaseEvent::focusResume));
    connect(this, &FocusApp::phaseEnded, this, [this](Phase phase, PhaseEnd how, qint64 minutes) {
        runHook(phase == Phase::focus ? PhaseEvent::focusEnd : PhaseEvent::breakEnd, phase, minutes,
                reasonName(how));
    });
    connect(
        m_hooks.get(), &Hooks::failed, this,
        [](const QString& event, const QStringList& command, Hooks::Failure failure, int detail) {
            const std::optional<PhaseEvent> which = phaseEventFromName(event);
            Notify::send(L(QStringLiteral("Lệnh cho sự kiện %@ bị lỗi"),
                           which ? commandWord(*which) : event),
                         failureText(failure, command.first(), detail), false);
        });
}

void FocusApp::runHook(PhaseEvent event, Phase phase, qint64 minutes, const QString& reason) {
    const QStringList command = FocusSettings::hook(rawValue(event));
    if (command.isEmpty())
        return;
    const QDateTime now = Clock::now();
    Hooks::Variables variables{
        {QStringLiteral("POMARI_EVENT"), rawValue(event)},
        {QStringLiteral("POMARI_PHASE"), rawValue(phase)},
        {QStringLiteral("POMARI_MINUTES"), QString::number(minutes)},
        {QStringLiteral("POMARI_TODAY_MINUTES"), QString::number(FocusStats::minutes(now))},
        {QStringLiteral("POMARI_TODAY_PERIODS"), QString::number(FocusStats::sessions(now))},
    };
    if (!reason.isEmpty()) {
        variables.append({QStringLiteral("POMARI_REASON"), reason});
    } else {
        variables.append({QStringLiteral("POMARI_SECONDS_LEFT"), QString::number(secondsLeft())});
        variables.append({QStringLiteral("POMARI_NEXT"), rawValue(nextPhase())});
    }
    m_hooks->run(rawValue(event), command, variables);
}

std::optional<QDateTime> FocusApp::endDate() const {
    if (!m_endTick)
        return std::nullopt;
    return Clock::now().addMSecs(*m_endTick - Clock::elapsed());
}

// ---- display ----

QString FocusApp::symbol() const {
    return symbolFor(m_phase, isPaused());
}

qint64 FocusApp::secondsLeft() const {
    if (m_phase == Phase::idle)
        return 0;
    double left = 0;
    if (m_remainingWhenPaused)
        left = *m_remainingWhenPaused;
    else if (m_endTick)
        left = secondsUntil(*m_endTick);
    return std::max<qint64>(static_cast<qint64>(std::ceil(left)), 0);
}

void FocusApp::updateButton() {
    showTimeLeft(Clock::elapsed());
}

void FocusApp::showTimeLeft(qint64 now) {
    if (!m_statusItem)
        return;
    m_statusItem->setImage(symbolFor(m_phase, isPaused()));
    m_statusItem->setPaused(isPaused());
    if (m_phase == Phase::idle) {
        m_statusItem->setTitle(QString());
        m_statusItem->setMinutesLeft(-1);
        m_statusItem->setAccessibilityLabel(QStringLiteral("Pomari"));
        m_statusItem->setToolTipText(QStringLiteral("Pomari"));
        m_toolTipMinutes = -1;
        return;
    }
    double seconds = 0;
    if (m_remainingWhenPaused)
        seconds = *m_remainingWhenPaused;
    else if (m_endTick)
        seconds = std::max(secondsBetween(now, *m_endTick), 0.0);
    const auto n = static_cast<qint64>(std::ceil(seconds));
    const QString countdown = countdownText(n);
    const int minutes = TimeIcon::minutesShown(n);
    m_statusItem->setTitle(m_secondsInPanel ? countdown
                                            : u' ' + L(QStringLiteral("%d phút"), minutes));
    m_statusItem->setMinutesLeft(minutes);
    m_statusItem->setProgress(m_phaseLength > 0 ? 1.0 - seconds / m_phaseLength : 0.0);
    // Paused is said as the menu's header says it: the time left holds still.
    const bool paused = isPaused();
    const auto stateText = [this, paused](const QString& left) {
        return paused ? L(QStringLiteral("%@, tạm dừng, còn %@"), title(m_phase), left)
                      : L(QStringLiteral("%@, còn %@"), title(m_phase), left);
    };
    m_statusItem->setAccessibilityLabel(stateText(countdown.trimmed()));
    if (minutes != m_toolTipMinutes || m_phase != m_toolTipPhase || paused != m_toolTipPaused) {
        m_toolTipMinutes = minutes;
        m_toolTipPhase = m_phase;
        m_toolTipPaused = paused;
        m_statusItem->setToolTipText(stateText(L(QStringLiteral("%d phút"), minutes)));
    }
}

// ---- windows ----

void FocusApp::followBreakScreen() {
    const bool inBreak = m_phase == Phase::shortBreak || m_phase == Phase::longBreak;
    const bool began = inBreak && !m_inBreak;
    m_inBreak = inBreak;
    if (!inBreak || !FocusSettings::breakScreen()) {
        if (m_breakScreen)
            m_breakScreen->hide();
        return;
    }
    if (began && m_endTick) {
        if (!m_breakScreen) {
            m_breakScreen = std::make_unique<BreakScreen>();
            connect(m_breakScreen.get(), &BreakScreen::skipRequested, this, &FocusApp::startFocus);
            connect(m_breakScreen.get(), &BreakScreen::extendRequested, this,
                    &FocusApp::extendAction);
        }
        m_breakScreen->show(m_phase, *m_endTick, FocusSettings::breakScreenStrict());
    } else if (m_breakScreen && m_breakScreen->isShown()) {
        m_breakScreen->setStrict(FocusSettings::breakScreenStrict());
        m_breakScreen->setTime(m_endTick, m_remainingWhenPaused);
    }
}

void FocusApp::showWindow() {
    if (!m_statusItem)
        return;
    if (!m_timerWindow) {
        m_timerWindow = std::make_unique<TimerWindow>(*this, m_statusItem->menu());
        closeOnKeys(*m_timerWindow);
    }
    Activation::bringToFront(*m_timerWindow);
}

void FocusApp::showStats() {
    const bool created = !m_statsWindow;
    if (created) {
        m_statsWindow =
            std::make_unique<QWidget>(nullptr, Qt::Window | Qt::CustomizeWindowHint |
                                                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        m_statsWindow->setWindowTitle(L(QStringLiteral("Thống kê Pomari")));
        auto* layout = new QVBoxLayout(m_statsWindow.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Not resizable by the user: the size is what the content asks for, 460×360 at the
        // default font and larger with larger fonts.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        closeOnKeys(*m_statsWindow);
    }
    // Fresh content at every opening, so the figures are read anew. The new view takes the old
    // one's place before that goes: emptied for a moment, the window would have no size, and
    // the platform would take it off the screen and map it anew (on Wayland a new window,
    // which the compositor need not bring to the front).
    QLayout* layout = m_statsWindow->layout();
    auto* fresh = new StatsView(m_statsWindow.get());
    if (QLayoutItem* shown = layout->itemAt(0)) {
        const std::unique_ptr<QLayoutItem> old(layout->replaceWidget(shown->widget(), fresh));
        delete old->widget();
    } else {
        layout->addWidget(fresh);
    }
    // A child the layout has not shown yet counts for nothing in the window's size.
    fresh->show();
    layout->activate();
    if (created) {
        sizeAndCenter(*m_statsWindow);
    }
    Activation::bringToFront(*m_statsWindow);
}

void FocusApp::showSettings() {
    if (!m_settingsWindow) {
        m_windowSettings = std::make_unique<WindowSettings>(*this);
        m_settingsWindow =
            std::make_unique<QWidget>(nullptr, Qt::Window | Qt::CustomizeWindowHint |
                                                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        m_settingsWindow->setWindowTitle(L(QStringLiteral("Cài đặt Pomari")));
        auto* layout = new QVBoxLayout(m_settingsWindow.get());
        auto* view = new SettingsView(*m_windowSettings, m_settingsWindow.get());
        layout->addWidget(view);
        // The menu, the D-Bus interface or the timer changed something: the window shows it.
        // Queued, so that a control's own write has returned before it is set again.
        connect(this, &FocusApp::stateChanged, view, &SettingsView::refresh, Qt::QueuedConnection);
        closeOnKeys(*m_settingsWindow);
        sizeAndCenter(*m_settingsWindow);
    }
    Activation::bringToFront(*m_settingsWindow);
}
