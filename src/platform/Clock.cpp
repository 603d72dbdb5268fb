/*
 * Gives wall-clock time and elapsed time, each from a replaceable function kept in a static, with
 * the system clock used while that function is empty.
 */
#include "platform/Clock.h"

#include <time.h>

namespace {
std::function<QDateTime()>& source() {
    static std::function<QDateTime()> s;
    return s;
}

std::function<qint64()>& elapsedSource() {
    static std::function<qint64()> s;
    return s;
}
} // namespace

QDateTime Clock::now() {
    const auto& s = source();
    // A source may answer in any time zone; the conversion keeps the instant.
    return s ? s().toUTC() : QDateTime::currentDateTimeUtc();
}

void Clock::setSource(std::function<QDateTime()> s) {
    source() = std::move(s);
}

qint64 Clock::elapsed() {
    if (const auto& s = elapsedSource())
        return s();
    timespec now{};
#ifdef CLOCK_BOOTTIME
    // Unlike CLOCK_MONOTONIC, it counts the time the machine was suspended.
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0)
#endif
        clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 12 s and 345,678,901 ns give 12345; the rest is cut off.
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void Clock::setElapsedSource(std::function<qint64()> s) {
    elapsedSource() = std::move(s);
}
