#pragma once

#include <QDate>
#include <QList>

// A stretch of calendar days the statistics window shows: seven days, a calendar month or a
// calendar year. Moves are calendar arithmetic on dates, so month ends, year ends and clock
// changes need no care.
struct StatsPeriod {
    enum class Scale { week, month, year };

    // A run of days the chart draws as one bar.
    struct Span {
        QDate first;
        QDate last;
        friend bool operator==(const Span&, const Span&) = default;
    };

    Scale scale = Scale::week;
    QDate first;
    QDate last;

    // The period of the scale that holds today: the seven days ending today, or today's
    // calendar month or year.
    static StatsPeriod current(Scale scale, const QDate& today);
    // The period `steps` moves back from the current one.
    static StatsPeriod back(Scale scale, const QDate& today, qint64 steps);

    StatsPeriod previous() const;
    // The following period, never past the current one.
    StatsPeriod next(const QDate& today) const;
    // The period of another scale holding this one's last day, or today when that is later.
    StatsPeriod rescaled(Scale scale, const QDate& today) const;
    // Whether nothing lies after it up to today: moving on is not possible.
    bool isCurrent(const QDate& today) const { return last >= today; }
    bool holds(const QDate& day) const { return first <= day && day <= last; }

    qint64 dayCount() const { return first.daysTo(last) + 1; }
    // The days of it that have begun by today, today included.
    qint64 daysPassed(const QDate& today) const;
    // A day per bar, but a week per bar in a year: weeks from Monday to Sunday, the first and
    // the last cut at the year's ends.
    QList<Span> spans() const;

    friend bool operator==(const StatsPeriod&, const StatsPeriod&) = default;
};
