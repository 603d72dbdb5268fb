#pragma once

#include <QDateTime>

#include <functional>

// The clocks that the timer engine and the statistics read; tests move them by hand.
class Clock final {
public:
    // The current instant in UTC: arithmetic on it is unaffected by changes of the system's
    // time zone or by daylight-saving shifts. Convert to local time only to name a day.
    static QDateTime now();
    // An empty source restores the system clock. Whatever the source returns is taken as the
    // instant it denotes.
    static void setSource(std::function<QDateTime()> source);

    // Milliseconds on a clock that setting the wall clock does not move and that runs on while
    // the machine sleeps: how long a phase has run. Only differences mean anything.
    static qint64 elapsed();
    // An empty source restores the system's clock.
    static void setElapsedSource(std::function<qint64()> source);
};
