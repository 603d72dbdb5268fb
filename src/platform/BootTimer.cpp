/*
 * Runs a single-shot wait on a Linux timerfd watched by a socket notifier, or on a precise QTimer
 * where the descriptor cannot be had. The constructor picks one of the two for the object's
 * lifetime, and start() and stop() branch on that choice. Both paths end in fire(), which clears
 * the active flag and emits the signal.
 */
#include "platform/BootTimer.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <ctime>

#ifdef Q_OS_LINUX
#include <sys/timerfd.h>
#include <unistd.h>
#endif

BootTimer::BootTimer(QObject* parent) : QObject(parent) {
#if defined(Q_OS_LINUX) && defined(CLOCK_BOOTTIME)
    // Non-blocking matters: stop() and fire() read the descriptor even when no expiry is pending,
    // and a blocking read would hang the event loop.
    m_fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
#endif
    if (m_fd >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &BootTimer::fire);
        return;
    }
    m_fallback = std::make_unique<QTimer>();
    m_fallback->setSingleShot(true);
    m_fallback->setTimerType(Qt::PreciseTimer);
    connect(m_fallback.get(), &QTimer::timeout, this, &BootTimer::fire);
}

BootTimer::~BootTimer() {
    // The notifier goes first, so it is not left watching a descriptor that is closed.
    m_notifier.reset();
#ifdef Q_OS_LINUX
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

void BootTimer::start(qint64 milliseconds) {
    // A negative wait counts as zero, and interval() reports the clamped value.
    m_interval = std::max<qint64>(milliseconds, 0);
    m_active = true;
    if (m_fallback) {
        m_fallback->start(std::chrono::milliseconds(m_interval));
        return;
    }
#ifdef Q_OS_LINUX
    itimerspec when{};
    // Seconds and remainder are set apart: 1500 ms becomes 1 s and 500,000,000 ns.
    when.it_value.tv_sec = static_cast<time_t>(m_interval / 1000);
    // A zero value would disarm the timer rather than fire it now.
    when.it_value.tv_nsec = m_interval == 0 ? 1 : static_cast<long>(m_interval % 1000) * 1'000'000;
    ::timerfd_settime(m_fd, 0, &when, nullptr);
#endif
}

void BootTimer::stop() {
    m_active = false;
    if (m_fallback) {
        m_fallback->stop();
        return;
    }
#ifdef Q_OS_LINUX
    const itimerspec disarmed{};
    ::timerfd_settime(m_fd, 0, &disarmed, nullptr);
    // An expiry not yet read would otherwise still be reported.
    std::uint64_t expiries = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_fd, &expiries, sizeof expiries);
#endif
}

void BootTimer::fire() {
#ifdef Q_OS_LINUX
    if (m_fd >= 0) {
        std::uint64_t expiries = 0;
        // Nothing to read: the timer was set again or stopped since it became readable.
        if (::read(m_fd, &expiries, sizeof expiries) != sizeof expiries)
            return;
    }
#endif
    // Cleared before the signal, so a slot may call start() again and the new wait stays marked
    // active.
    m_active = false;
    Q_EMIT timeout();
}
