/*
 * Computes which calendar days a period covers, how to step from one to another, and how to cut
 * one into chart bars. Each function returns a new value and takes today as an argument, so the
 * results depend on nothing else. Months and years are rebuilt from their start, which gives them
 * their true length after every step.
 */
#include "stats/StatsPeriod.h"

#include <algorithm>

namespace {

QDate monthStart(const QDate& day) {
    return QDate(day.year(), day.month(), 1);
}

// Expects the first of a month: for 1 February 2024 it adds 28 days and ends on the 29th.
StatsPeriod monthOf(const QDate& start) {
    return {StatsPeriod::Scale::month, start, start.addDays(start.daysInMonth() - 1)};
}

StatsPeriod yearOf(int year) {
    return {StatsPeriod::Scale::year, QDate(year, 1, 1), QDate(year, 12, 31)};
}

} // namespace

StatsPeriod StatsPeriod::current(Scale scale, const QDate& today) {
    switch (scale) {
    case Scale::month:
        return monthOf(monthStart(today));
    case Scale::year:
        return yearOf(today.year());
    case Scale::week:
        break;
    }
    return {Scale::week, today.addDays(-6), today};
}

StatsPeriod StatsPeriod::back(Scale scale, const QDate& today, qint64 steps) {
    StatsPeriod period = current(scale, today);
    switch (scale) {
    case Scale::week:
        return {scale, period.first.addDays(-7 * steps), period.last.addDays(-7 * steps)};
    case Scale::month:
        // Stepping from the 1st matters: addMonths shortens a day the target month lacks, so 31
        // March would land on 28 February.
        return monthOf(period.first.addMonths(-static_cast<int>(steps)));
    case Scale::year:
        return yearOf(today.year() - static_cast<int>(steps));
    }
    return period;
}

StatsPeriod StatsPeriod::previous() const {
    switch (scale) {
    case Scale::week:
        return {scale, first.addDays(-7), last.addDays(-7)};
    case Scale::month:
        return monthOf(first.addMonths(-1));
    case Scale::year:
        return yearOf(first.year() - 1);
    }
    return *this;
}

StatsPeriod StatsPeriod::next(const QDate& today) const {
    // A week ending 9 March, with today the 11th, would move to one ending the 16th; the current
    // week, ending the 11th, is returned instead.
    StatsPeriod following = *this;
    switch (scale) {
    case Scale::week:
        following = {scale, first.addDays(7), last.addDays(7)};
        break;
    case Scale::month:
        following = monthOf(first.addMonths(1));
        break;
    case Scale::year:
        following = yearOf(first.year() + 1);
        break;
    }
    // A week shown since before midnight would step into days still to come.
    return following.isCurrent(today) ? current(scale, today) : following;
}

StatsPeriod StatsPeriod::rescaled(Scale to, const QDate& today) const {
    const QDate day = std::min(last, today);
    switch (to) {
    case Scale::week:
        // Whole weeks back from today: for 31 March seen on 20 April, 20 / 7 = 2 steps give 31
        // March to 6 April. The remainder is at most 6, so the day stays inside.
        return back(to, today, day.daysTo(today) / 7);
    case Scale::month:
        return monthOf(monthStart(day));
    case Scale::year:
        return yearOf(day.year());
    }
    return *this;
}

qint64 StatsPeriod::daysPassed(const QDate& today) const {
    if (today < first)
        return 0;
    return first.daysTo(std::min(last, today)) + 1;
}

QList<StatsPeriod::Span> StatsPeriod::spans() const {
    QList<Span> result;
    if (!first.isValid() || !last.isValid())
        return result;
    // 2025 starts on a Wednesday, so its first bar is 1 to 5 January (7 - 3 = 4 days added) and
    // its last is cut to 29 to 31 December.
    for (QDate day = first; day <= last;) {
        // Monday-to-Sunday weeks whatever the language, so a year has the same bars in each.
        const QDate end =
            scale == Scale::year ? std::min(last, day.addDays(7 - day.dayOfWeek())) : day;
        result.append({day, end});
        day = end.addDays(1);
    }
    return result;
}
