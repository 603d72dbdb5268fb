#pragma once

#include <QDateTime>

#include <functional>

// The wall clock that the timer engine and the statistics read; tests move it by hand.
class Clock final {
public:
    // The current instant in UTC: arithmetic on it is unaffected by changes of the system's
    // time zone or by daylight-saving shifts. Convert to local time only to name a day.
    static QDateTime now();
    // An empty source restores the system clock. Whatever the source returns is taken as the
    // instant it denotes.
    static void setSource(std::function<QDateTime()> source);
};
