#pragma once

#include <QDateTime>

#include <functional>

// The wall clock that the timer engine and the statistics read; tests move it by hand.
class Clock final {
public:
    static QDateTime now();
    // An empty source restores the system clock.
    static void setSource(std::function<QDateTime()> source);
};
