#pragma once

#include "platform/Clock.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

// Focus minutes and focus periods per calendar day, kept in the defaults store under
// "minutesByDay" and "sessionsByDay" and read afresh at every use.
namespace FocusStats {

inline constexpr qint64 maxMinutesPerDay = 1440;
inline constexpr qint64 maxSessionsPerDay = 10000;

struct Day {
    QDateTime date;
    qint64 minutes = 0;
};

// One calendar day's figures, clamped into their ranges.
struct DayRecord {
    QDate date;
    qint64 minutes = 0;
    qint64 sessions = 0;
    friend bool operator==(const DayRecord&, const DayRecord&) = default;
};

// "yyyy-MM-dd" of the local calendar date, ASCII digits.
QString key(const QDateTime& moment);

// The stored figures unchanged; empty when absent, not a dictionary, or holding any value
// that is not a whole number.
QMap<QString, qint64> minutesByDay();
void setMinutesByDay(const QMap<QString, qint64>& days);
QMap<QString, qint64> sessionsByDay();
void setSessionsByDay(const QMap<QString, qint64>& days);

// Adds the minutes (clamped, at most 1440 a day) and one focus period to the day of `on`.
void record(qint64 minutes, const QDateTime& on = Clock::now());
qint64 minutes(const QDateTime& on);
qint64 sessions(const QDateTime& on);
// The start of each of the last seven days, oldest first, with its minutes.
QList<Day> lastWeek();

// Every day from first to last, both included, oldest first; a day without entries counts 0.
// Each lookup is by key, so the cost follows the days asked for, not the years stored.
QList<DayRecord> days(const QDate& first, const QDate& last);
// The days the store has an entry for (minutes or periods), oldest first, from since and up to
// until where they are valid dates; keys that are not a "yyyy-MM-dd" date are left out.
QList<DayRecord> history(const QDate& since = {}, const QDate& until = {});
// The date a day key names; invalid for anything but a real "yyyy-MM-dd" date.
QDate dateOfKey(QStringView key);

} // namespace FocusStats

// Minutes as display text: "%d phút" below 60, "%d giờ %d phút" from 60 on.
QString formatMinutes(qint64 minutes);
