#include "stats/StatsContent.h"

#include "lang/Translate.h"

StatsContent StatsContent::make(const QList<FocusStats::Day>& week, qint64 todayMinutes,
                                qint64 todaySessions, const QDateTime& now, const QLocale& locale) {
    StatsContent c;
    c.todayTitle = L(QStringLiteral("Hôm nay"));
    c.todayValue = formatMinutes(todayMinutes);
    c.todayCaption = LN(QStringLiteral("%d phiên"), todaySessions);
    c.weekTitle = L(QStringLiteral("7 ngày qua"));
    c.weekValue = formatMinutes(total(week));
    c.weekCaption = L(QStringLiteral("Trung bình %@/ngày"), formatMinutes(average(week)));

    const QDate today = now.toLocalTime().date();
    c.bars.reserve(week.size());
    for (const FocusStats::Day& day : week)
        c.bars.append(
            {day.date, dayLabel(day.date, locale), day.minutes, day.date.date() == today});

    c.axisTitle = L(QStringLiteral("phút"));
    c.dayAxisName = L(QStringLiteral("Ngày"));
    c.minutesAxisName = L(QStringLiteral("Phút"));

    const std::optional<FocusStats::Day> best = bestDay(week);
    if (best && best->minutes > 0)
        c.footer = L(QStringLiteral("Ngày tập trung nhiều nhất: %@ với %@."),
                     dayLabel(best->date, locale), formatMinutes(best->minutes));
    else
        c.footer = L(QStringLiteral(
            "Chưa có phiên tập trung nào. Bấm biểu tượng ⏱ trên thanh menu để bắt đầu."));
    return c;
}

qint64 StatsContent::total(const QList<FocusStats::Day>& week) {
    qint64 sum = 0;
    for (const FocusStats::Day& day : week)
        sum += day.minutes;
    return sum;
}

qint64 StatsContent::average(const QList<FocusStats::Day>& week) {
    return total(week) / 7;
}

std::optional<FocusStats::Day> StatsContent::bestDay(const QList<FocusStats::Day>& week) {
    std::optional<FocusStats::Day> best;
    for (const FocusStats::Day& day : week) {
        if (!best || day.minutes > best->minutes)
            best = day;
    }
    return best;
}

QString StatsContent::dayLabel(const QDateTime& date, const QLocale& locale) {
    const QDate d = date.date();
    return locale.dayName(d.dayOfWeek(), QLocale::NarrowFormat) + u' ' +
           d.toString(QStringLiteral("dd/MM"));
}
