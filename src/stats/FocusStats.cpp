#include "stats/FocusStats.h"

#include "lang/Translate.h"
#include "platform/Defaults.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace {
const QString minutesKey = QStringLiteral("minutesByDay");
const QString sessionsKey = QStringLiteral("sessionsByDay");

using Days = QMap<QString, qint64>;

// A stored figure as an integer: integers, and numbers such as 30.0 that are whole and fit.
std::optional<qint64> wholeNumber(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const QVariant v = value.toVariant();
    if (v.typeId() == QMetaType::LongLong)
        return v.toLongLong();
    const double d = value.toDouble();
    const double limit = std::ldexp(1.0, 63);
    if (!std::isfinite(d) || std::trunc(d) != d || d < -limit || d >= limit)
        return std::nullopt;
    return static_cast<qint64>(d);
}

// Entries that are not whole numbers are left out, the others kept. *dropped tells whether a
// stored value had to be left out: the key holds something other than a dictionary, or a
// dictionary with such entries.
Days readDays(const QJsonValue& value, bool* dropped) {
    if (!value.isObject()) {
        *dropped = !value.isUndefined();
        return {};
    }
    const QJsonObject stored = value.toObject();
    Days days;
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (const std::optional<qint64> n = wholeNumber(it.value()))
            days.insert(it.key(), *n);
        else
            *dropped = true;
    }
    return days;
}

// Whether the key holds something other than a dictionary of whole numbers; absent is fine.
// *rewrite is set where the next write must rewrite the dictionary (figures to drop, or whole
// numbers stored as fractions).
bool unusable(const QJsonValue& value, bool* rewrite = nullptr) {
    if (!value.isObject())
        return !value.isUndefined();
    const QJsonObject stored = value.toObject();
    bool dropped = false;
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        const QJsonValue figure = it.value();
        if (!wholeNumber(figure))
            dropped = true;
        else if (rewrite && figure.toVariant().typeId() != QMetaType::LongLong)
            *rewrite = true;
    }
    if (rewrite && dropped)
        *rewrite = true;
    return dropped;
}

// The stored dictionary as it is, for lookups by key: shared with the store, never copied.
// Whether some of it cannot be used is looked at once for each state of the store, not at
// every read.
// The revision of the store at which each dictionary was last found usable or not.
QHash<QString, quint64>& checkedRevisions() {
    static QHash<QString, quint64> checked;
    return checked;
}

QJsonObject storedDays(const QString& key) {
    Defaults& store = Defaults::standard();
    const QJsonValue value = store.object(key);
    QHash<QString, quint64>& checked = checkedRevisions();
    const quint64 revision = store.revision();
    if (checked.value(key) != revision) {
        checked.insert(key, revision);
        if (unusable(value))
            store.reportUnusable();
    }
    return value.isObject() ? value.toObject() : QJsonObject();
}

qint64 figure(const QJsonObject& days, const QString& key) {
    const auto it = days.constFind(key);
    return it == days.constEnd() ? 0 : wholeNumber(*it).value_or(0);
}

// What is shown: every usable day. The user hears once that some could not be read, and
// where the copy of the file is, rather than meeting a history that seems wiped.
Days shownDays(const QString& key) {
    bool dropped = false;
    Days days = readDays(Defaults::standard().object(key), &dropped);
    if (dropped)
        Defaults::standard().reportUnusable();
    return days;
}

QJsonObject toObject(const Days& days) {
    QJsonObject object;
    for (auto it = days.begin(); it != days.end(); ++it)
        object.insert(it.key(), QJsonValue(it.value()));
    return object;
}

void writeDays(const QString& key, const Days& days) {
    Defaults::standard().setObject(key, toObject(days));
}

qint64 clampMinutes(qint64 m) {
    return std::clamp<qint64>(m, 0, FocusStats::maxMinutesPerDay);
}
qint64 clampSessions(qint64 n) {
    return std::clamp<qint64>(n, 0, FocusStats::maxSessionsPerDay);
}
} // namespace

QString FocusStats::key(const QDateTime& moment) {
    // Qt's own pattern formatting: Gregorian, ASCII digits, whatever the user's locale.
    return moment.toLocalTime().date().toString(u"yyyy-MM-dd");
}

QMap<QString, qint64> FocusStats::minutesByDay() {
    return shownDays(minutesKey);
}

void FocusStats::setMinutesByDay(const QMap<QString, qint64>& days) {
    writeDays(minutesKey, days);
}

QMap<QString, qint64> FocusStats::sessionsByDay() {
    return shownDays(sessionsKey);
}

void FocusStats::setSessionsByDay(const QMap<QString, qint64>& days) {
    writeDays(sessionsKey, days);
}

void FocusStats::record(qint64 minutes, const QDateTime& on) {
    const QString k = key(on);
    Defaults& store = Defaults::standard();
    // Read and written under the store's lock: another Pomari on the same file records into
    // the same day, and both periods count. One replacement of the file for both figures: a
    // crash never keeps the minutes without the period.
    // Whether the change's last run left both dictionaries usable throughout. It may run again
    // later (a write that waits for another writer's lock), so it is not a local it points to.
    const auto clean = std::make_shared<bool>(false);
    store.update([k, minutes, &store, clean](QJsonObject& values) {
        *clean = false;
        const QJsonValue storedMinutes = values.value(minutesKey);
        const QJsonValue storedSessions = values.value(sessionsKey);
        bool rewrite = false;
        const bool dropped = unusable(storedMinutes, &rewrite) | unusable(storedSessions, &rewrite);
        // What is dropped is kept in a copy of the file first; without that copy nothing is
        // written.
        if (dropped && !store.keepCopy())
            return;
        // Every entry that can be used is written back, as an integer. Mostly there is nothing
        // to clean, and only the day's two figures change.
        QJsonObject minutesDays;
        QJsonObject sessionsDays;
        if (rewrite) {
            bool ignored = false;
            minutesDays = toObject(readDays(storedMinutes, &ignored));
            sessionsDays = toObject(readDays(storedSessions, &ignored));
        } else {
            minutesDays = storedMinutes.toObject();
            sessionsDays = storedSessions.toObject();
        }
        // Taken out first, so that the dictionaries change in place rather than as copies.
        values.remove(minutesKey);
        values.remove(sessionsKey);

        const qint64 old = clampMinutes(figure(minutesDays, k));
        const qint64 add = clampMinutes(minutes);
        minutesDays.insert(k, std::min(old + add, maxMinutesPerDay));

        const qint64 periods = figure(sessionsDays, k);
        const qint64 count = periods > 0 ? std::min(periods, maxSessionsPerDay) + 1 : 1;
        sessionsDays.insert(k, std::min(count, maxSessionsPerDay));

        values.insert(minutesKey, minutesDays);
        values.insert(sessionsKey, sessionsDays);
        *clean = true;
    });
    // Looked through just now: the readers that follow need not go through a long history again.
    if (*clean) {
        checkedRevisions().insert(minutesKey, store.revision());
        checkedRevisions().insert(sessionsKey, store.revision());
    }
}

qint64 FocusStats::minutes(const QDateTime& on) {
    return clampMinutes(figure(storedDays(minutesKey), key(on)));
}

qint64 FocusStats::sessions(const QDateTime& on) {
    return clampSessions(figure(storedDays(sessionsKey), key(on)));
}

QList<FocusStats::Day> FocusStats::lastWeek() {
    const QDate today = Clock::now().toLocalTime().date();
    QList<Day> week;
    for (const DayRecord& day : days(today.addDays(-6), today)) {
        // Calendar days, not multiples of 24 hours: a day with a clock change still starts at
        // its own midnight (or its first moment, where midnight is skipped).
        const QDateTime start = day.date.startOfDay();
        if (!start.isValid())
            continue;
        week.append({start, day.minutes});
    }
    return week;
}

QDate FocusStats::dateOfKey(QStringView key) {
    if (key.size() != 10 || key[4] != u'-' || key[7] != u'-')
        return {};
    for (const int i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (key[i] < u'0' || key[i] > u'9')
            return {};
    }
    return QDate(key.left(4).toInt(), key.mid(5, 2).toInt(), key.mid(8, 2).toInt());
}

QList<FocusStats::DayRecord> FocusStats::days(const QDate& first, const QDate& last) {
    QList<DayRecord> result;
    if (!first.isValid() || !last.isValid() || first > last)
        return result;
    const QJsonObject minutesDays = storedDays(minutesKey);
    const QJsonObject sessionsDays = storedDays(sessionsKey);
    result.reserve(first.daysTo(last) + 1);
    for (QDate d = first; d <= last; d = d.addDays(1)) {
        const QString k = d.toString(u"yyyy-MM-dd");
        result.append(
            {d, clampMinutes(figure(minutesDays, k)), clampSessions(figure(sessionsDays, k))});
    }
    return result;
}

QList<FocusStats::DayRecord> FocusStats::history(const QDate& since, const QDate& until) {
    const QJsonObject minutesDays = storedDays(minutesKey);
    const QJsonObject sessionsDays = storedDays(sessionsKey);
    // A few days of a long history are looked up by their keys, rather than every key read.
    if (since.isValid() && until.isValid() && since <= until &&
        since.daysTo(until) < minutesDays.size() + sessionsDays.size()) {
        QList<DayRecord> found;
        for (QDate d = since; d <= until; d = d.addDays(1)) {
            const QString k = d.toString(u"yyyy-MM-dd");
            const auto m = minutesDays.constFind(k);
            const auto n = sessionsDays.constFind(k);
            const std::optional<qint64> mins =
                m == minutesDays.constEnd() ? std::nullopt : wholeNumber(*m);
            const std::optional<qint64> periods =
                n == sessionsDays.constEnd() ? std::nullopt : wholeNumber(*n);
            if (mins || periods)
                found.append(
                    {d, clampMinutes(mins.value_or(0)), clampSessions(periods.value_or(0))});
        }
        return found;
    }
    // Keys in either dictionary, in date order; a date counts once whatever its keys look like.
    QMap<QDate, DayRecord> found;
    using Field = qint64 DayRecord::*;
    const auto collect = [&](const QJsonObject& stored, Field field, qint64 (*clamp)(qint64)) {
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            const QDate date = dateOfKey(it.key());
            const std::optional<qint64> n = wholeNumber(it.value());
            if (!n || !date.isValid() || (since.isValid() && date < since) ||
                (until.isValid() && date > until))
                continue;
            DayRecord& day = found[date];
            day.date = date;
            day.*field = clamp(*n);
        }
    };
    collect(minutesDays, &DayRecord::minutes, clampMinutes);
    collect(sessionsDays, &DayRecord::sessions, clampSessions);
    return found.values();
}

QString formatMinutes(qint64 minutes) {
    if (minutes < 60)
        return L(QStringLiteral("%d phút"), minutes);
    // Whole hours read as such in English ("2 h"); the Vietnamese stays "2 giờ 0 phút".
    if (minutes % 60 == 0)
        return L(QStringLiteral("%d giờ 0 phút"), minutes / 60);
    return L(QStringLiteral("%d giờ %d phút"), minutes / 60, minutes % 60);
}
