#include "system/IdleMonitor.h"

#include "platform/Clock.h"
#include "system/IdleSources.h"

#include <QTimer>

#include <algorithm>

using std::chrono::milliseconds;

namespace {
// After a failed question while input goes on: soon enough not to miss much of an absence,
// rarely enough to cost nothing when the source is gone for good.
constexpr milliseconds retryWhileActive{30'000};
} // namespace

IdleMonitor::IdleMonitor(QObject* parent) : IdleMonitor(IdleSources::forSession(), parent) {}

IdleMonitor::IdleMonitor(std::vector<std::unique_ptr<IdleSource>> candidates, QObject* parent)
    : QObject(parent), m_candidates(std::move(candidates)), m_timer(std::make_unique<QTimer>()) {
    m_timer->setSingleShot(true);
    connect(m_timer.get(), &QTimer::timeout, this, &IdleMonitor::checkIfDue);
    // A source may answer inside open(): the caller connects to ready() first.
    QMetaObject::invokeMethod(this, &IdleMonitor::tryNext, Qt::QueuedConnection);
}

IdleMonitor::~IdleMonitor() = default;

QString IdleMonitor::sourceName() const {
    return m_source ? m_source->name() : QString();
}

void IdleMonitor::tryNext() {
    if (m_candidates.empty()) {
        if (m_unavailableReason.isEmpty())
            m_unavailableReason =
                QStringLiteral("Nothing here tells how long input has been idle.");
        m_ready = true;
        Q_EMIT ready();
        return;
    }
    m_trying = std::move(m_candidates.front());
    m_candidates.erase(m_candidates.begin());
    // Queued: the handlers replace m_trying, which must not happen while it is emitting.
    connect(m_trying.get(), &IdleSource::opened, this, &IdleMonitor::onOpened,
            Qt::QueuedConnection);
    connect(m_trying.get(), &IdleSource::unusable, this, &IdleMonitor::onUnusable,
            Qt::QueuedConnection);
    m_trying->open();
}

void IdleMonitor::onOpened() {
    if (!m_trying || sender() != m_trying.get())
        return;
    m_source = std::move(m_trying);
    m_candidates.clear();
    m_unavailableReason.clear();
    IdleSource* source = m_source.get();
    connect(source, &IdleSource::idleTime, this, &IdleMonitor::onIdleTime);
    connect(source, &IdleSource::queryFailed, this, &IdleMonitor::onQueryFailed);
    connect(source, &IdleSource::idleReached, this, &IdleMonitor::onIdleReached);
    connect(source, &IdleSource::inputResumed, this, &IdleMonitor::onInputResumed);
    m_ready = true;
    if (m_state != State::stopped)
        begin();
    Q_EMIT ready();
}

void IdleMonitor::onUnusable(const QString& reason) {
    if (!m_trying || sender() != m_trying.get())
        return;
    m_unavailableReason = reason;
    m_trying.reset();
    tryNext();
}

void IdleMonitor::watch(milliseconds threshold) {
    m_threshold = std::max(threshold, milliseconds(1));
    m_state = State::active;
    if (m_source)
        begin();
}

void IdleMonitor::stop() {
    if (m_state == State::stopped)
        return;
    m_state = State::stopped;
    ++m_run;
    cancelCheck();
    if (m_source && (m_source->features() & IdleSource::notifies))
        m_source->stopWatch();
}

void IdleMonitor::begin() {
    ++m_run;
    m_state = State::active;
    m_lastIdle = milliseconds(0);
    cancelCheck();
    if (polled())
        query();
    else
        m_source->startWatch(m_threshold);
}

bool IdleMonitor::polled() const {
    return !(m_source->features() & IdleSource::notifies);
}

void IdleMonitor::query() {
    // The answer on its way schedules what follows.
    if (m_pendingQueries > 0)
        return;
    ++m_pendingQueries;
    m_source->queryIdleTime();
}

void IdleMonitor::checkIfDue() {
    if (!m_due || m_state == State::stopped)
        return;
    const qint64 left = *m_due - Clock::elapsed();
    if (left > 0) {
        m_timer->start(milliseconds(left));
        return;
    }
    m_due.reset();
    query();
}

void IdleMonitor::onIdleTime(milliseconds idle) {
    m_pendingQueries = std::max(m_pendingQueries - 1, 0);
    if (m_state == State::idle) {
        if (idle >= m_lastIdle) {
            m_lastIdle = idle;
            if (polled())
                scheduleIn(m_returnInterval);
            return;
        }
        // The count started again: there was input since the last answer.
        m_state = State::active;
        m_lastIdle = milliseconds(0);
        const int run = m_run;
        Q_EMIT becameActive();
        if (run != m_run || m_state != State::active)
            return;
    }
    if (m_state != State::active)
        return;
    if (idle >= m_threshold)
        enterIdle(idle);
    else if (polled())
        scheduleIn(m_threshold - idle);
    // A source that notifies says by itself when the threshold is reached.
}

void IdleMonitor::onQueryFailed(const QString&) {
    m_pendingQueries = std::max(m_pendingQueries - 1, 0);
    if (m_state == State::stopped)
        return;
    if (!polled()) {
        // Asked only after the source said the threshold was reached: that stands.
        if (m_state == State::active)
            enterIdle(m_threshold);
        return;
    }
    scheduleIn(m_state == State::idle ? m_returnInterval : std::min(m_threshold, retryWhileActive));
}

void IdleMonitor::onIdleReached() {
    if (m_state != State::active)
        return;
    // How long exactly, where the source can say: the watch may have been set up well into an
    // absence. Asked even with an answer on its way, which may be from before the absence.
    if (m_source->features() & IdleSource::answersQueries) {
        ++m_pendingQueries;
        m_source->queryIdleTime();
    } else {
        enterIdle(m_threshold);
    }
}

void IdleMonitor::onInputResumed() {
    if (m_state != State::idle)
        return;
    m_state = State::active;
    m_lastIdle = milliseconds(0);
    Q_EMIT becameActive();
}

void IdleMonitor::enterIdle(milliseconds idleFor) {
    m_state = State::idle;
    m_lastIdle = idleFor;
    cancelCheck();
    // Armed before the signal, so that a receiver that stops or restarts undoes it.
    if (polled())
        scheduleIn(m_returnInterval);
    else
        m_source->watchForInput();
    Q_EMIT becameIdle(idleFor);
}

void IdleMonitor::scheduleIn(milliseconds delay) {
    m_due = Clock::elapsed() + delay.count();
    m_timer->start(delay);
}

void IdleMonitor::cancelCheck() {
    m_due.reset();
    m_timer->stop();
}
