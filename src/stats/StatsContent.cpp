/*
 * Turns a period, its day records and today's figures into the finished texts and bar values of
 * the statistics window. make() does this in one go: it sums the records, walks them once
 * alongside the period's spans to fill the bars, then chooses the footer and the names of the
 * controls. The static helpers keep no state and depend only on their arguments. The records must
 * be in date order, because the walk only moves forward.
 */
#include "stats/StatsContent.h"

#include "lang/Translate.h"

namespace {

using Scale = StatsPeriod::Scale;

// The pattern is fixed, day before month, whatever locale the caller works with: 5 March reads
// 05/03.
QString dayMonth(const QDate& date) {
    return date.toString(QStringLiteral("dd/MM"));
}

QString dayMonthYear(const QDate& date) {
    return date.toString(QStringLiteral("dd/MM/yyyy"));
}

// Month bars carry the bare day number, year bars the first day of their span as dd/MM, and week
// bars the weekday as well.
QString barLabel(Scale scale, const StatsPeriod::Span& span, const QLocale& locale) {
    switch (scale) {
    case Scale::month:
        return QString::number(span.first.day());
    case Scale::year:
        return dayMonth(span.first);
    case Scale::week:
        break;
    }
    return StatsContent::dayLabel(span.first, locale);
}

// The column's days as a person says them: the weekday and date, or the week by its first day.
QString spokenSpan(Scale scale, const StatsPeriod::Span& span, const QLocale& locale, bool today) {
    const QString day = locale.toString(span.first, QStringLiteral("d MMMM"));
    // Returns before today is looked at, so the year's column holding today is named by its first
    // day like the others.
    if (scale == Scale::year)
        return L(QStringLiteral("Tuần từ %@"), day);
    const QString named = locale.dayName(span.first.dayOfWeek()) + u' ' + day;
    return today ? L(QStringLiteral("Hôm nay, %@"), named) : named;
}

} // namespace

StatsContent StatsContent::make(const StatsPeriod& period, const QList<FocusStats::DayRecord>& days,
                                qint64 todayMinutes, qint64 todaySessions, const QDateTime& now,
                                const QLocale& locale) {
    // The local date, to match the local calendar dates the records are stored under.
    const QDate today = now.toLocalTime().date();
    StatsContent c;
    c.todayTitle = L(QStringLiteral("Hôm nay"));
    c.todayValue = formatMinutes(todayMinutes);
    c.todayCaption = LN(QStringLiteral("%d phiên"), todaySessions);
    // Sums every record passed in, whether or not a span covers it, so the records should be those
    // of this period for the total to agree with the bars.
    const qint64 sum = total(days);
    c.periodTitle = title(period, today, locale);
    c.periodValue = formatMinutes(sum);
    c.periodCaption =
        L(QStringLiteral("Trung bình %@/ngày"), formatMinutes(average(period, sum, today)));

    // The days come in date order, so each bar takes the next run of them.
    const QList<StatsPeriod::Span> spans = period.spans();
    c.bars.reserve(spans.size());
    // Kept across the spans, so each record is passed once. With spans 1-7 and 8-14, the first
    // stops at the record of the 8th and the second starts there.
    qsizetype next = 0;
    for (const StatsPeriod::Span& span : spans) {
        // Records before the span, or in a gap between two spans, are skipped rather than added to
        // the wrong bar.
        while (next < days.size() && days[next].date < span.first)
            ++next;
        // A span without records still gets its bar, with 0 minutes, so the bars match the spans
        // one to one.
        qint64 minutes = 0;
        for (; next < days.size() && days[next].date <= span.last; ++next)
            minutes += days[next].minutes;
        const bool holdsToday = span.first <= today && today <= span.last;
        c.bars.append(
            {span, barLabel(period.scale, span, locale), minutes, holdsToday,
             L(QStringLiteral("%@: %@"), spokenSpan(period.scale, span, locale, holdsToday),
               LN(QStringLiteral("%d phút tập trung"), minutes))});
    }
    c.todaySpoken =
        L(QStringLiteral("%@: %@, %@"), c.todayTitle, spokenMinutes(todayMinutes), c.todayCaption);
    c.periodSpoken =
        L(QStringLiteral("%@: %@, %@"), c.periodTitle, spokenMinutes(sum),
          L(QStringLiteral("trung bình %@ mỗi ngày"), spokenMinutes(average(period, sum, today))));

    c.axisTitle = L(QStringLiteral("phút"));
    c.chartName = period.scale == Scale::year ? L(QStringLiteral("Phút tập trung theo tuần"))
                                              : L(QStringLiteral("Phút tập trung theo ngày"));

    const std::optional<FocusStats::DayRecord> best = bestDay(days);
    // Days without entries arrive as records of 0 minutes, so a best day can exist although
    // nothing was recorded; only more than 0 earns the line.
    if (best && best->minutes > 0) {
        c.footer = L(QStringLiteral("Ngày tập trung nhiều nhất: %@ với %@."),
                     dayLabel(best->date, locale), formatMinutes(best->minutes));
        // The week scale with a one-day span gives weekday and date even in the year view, where
        // the year scale would name a week.
        c.footerSpoken = L(QStringLiteral("Ngày tập trung nhiều nhất: %@ với %@."),
                           spokenSpan(Scale::week, {best->date, best->date}, locale, false),
                           spokenMinutes(best->minutes));
    } else if (period.isCurrent(today))
        c.footer = L(QStringLiteral(
            "Chưa có phiên tập trung nào. Bấm biểu tượng ⏱ trên thanh menu để bắt đầu."));
    else
        c.footer = L(QStringLiteral("Không có phiên tập trung nào trong khoảng này."));
    // Only the best-day branch sets its own spoken text; the other footers are said as they are
    // written.
    if (c.footerSpoken.isEmpty())
        c.footerSpoken = c.footer;

    c.weekName = L(QStringLiteral("Tuần"));
    c.monthName = L(QStringLiteral("Tháng"));
    c.yearName = L(QStringLiteral("Năm"));
    switch (period.scale) {
    case Scale::week:
        c.previousName = L(QStringLiteral("Tuần trước"));
        c.nextName = L(QStringLiteral("Tuần sau"));
        break;
    case Scale::month:
        c.previousName = L(QStringLiteral("Tháng trước"));
        c.nextName = L(QStringLiteral("Tháng sau"));
        break;
    case Scale::year:
        c.previousName = L(QStringLiteral("Năm trước"));
        c.nextName = L(QStringLiteral("Năm sau"));
        break;
    }
    c.presentName = L(QStringLiteral("Hôm nay"));
    c.presentTip = L(QStringLiteral("Về khoảng thời gian có hôm nay"));
    c.exportName = L(QStringLiteral("Xuất…"));
    c.exportTip = L(QStringLiteral("Lưu toàn bộ lịch sử tập trung thành tệp CSV"));
    return c;
}

// An empty list gives 0. Records read from the store hold at most 1440 minutes, so even 366 full
// days come to just 527,040.
qint64 StatsContent::total(const QList<FocusStats::DayRecord>& days) {
    qint64 sum = 0;
    for (const FocusStats::DayRecord& day : days)
        sum += day.minutes;
    return sum;
}

qint64 StatsContent::average(const StatsPeriod& period, qint64 total, const QDate& today) {
    // The current month or year counts only the days so far, today included, so that it is
    // not diluted by days still to come; the seven days ending today have all begun.
    const qint64 passed = period.daysPassed(today);
    // Whole minutes, the remainder dropped: 100 minutes over 7 days give 14. A period with no day
    // begun gives 0 instead of a division by zero.
    return passed > 0 ? total / passed : 0;
}

std::optional<FocusStats::DayRecord>
StatsContent::bestDay(const QList<FocusStats::DayRecord>& days) {
    std::optional<FocusStats::DayRecord> best;
    for (const FocusStats::DayRecord& day : days) {
        // The first record is taken whatever its minutes, so only an empty list gives no result.
        // Of 30, 50 and 50 the second wins.
        if (!best || day.minutes > best->minutes)
            best = day;
    }
    return best;
}

QString StatsContent::title(const StatsPeriod& period, const QDate& today, const QLocale& locale) {
    switch (period.scale) {
    case Scale::month:
        return L(QStringLiteral("%@ năm %d"), locale.standaloneMonthName(period.first.month()),
                 period.first.year());
    case Scale::year:
        return L(QStringLiteral("Năm %d"), period.first.year());
    case Scale::week:
        break;
    }
    // Only the last day is compared, since a week period spans seven days; an earlier week falls
    // through to its dates.
    if (period.last == today)
        return L(QStringLiteral("7 ngày qua"));
    // The year once when both ends share it.
    const QString from = period.first.year() == period.last.year() ? dayMonth(period.first)
                                                                   : dayMonthYear(period.first);
    // The end always carries its year: 03/03 – 09/03/2025 within one year, 29/12/2024 – 04/01/2025
    // across two.
    return L(QStringLiteral("%@ – %@"), from, dayMonthYear(period.last));
}

// Splits at the hour: 85 gives 1 and 25, 120 gives 2 and 0, and each number goes through its own
// LN call.
QString StatsContent::spokenMinutes(qint64 minutes) {
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes % 60;
    // Tested before the remainder, so that 0 minutes are said as minutes and not as zero hours.
    if (hours == 0)
        return LN(QStringLiteral("%d phút tập trung"), rest);
    if (rest == 0)
        return LN(QStringLiteral("%d giờ tập trung"), hours);
    // The words for focusing come once, at the end, so the hours here use the shorter text without
    // them.
    return LN(QStringLiteral("%d giờ"), hours) + u' ' +
           LN(QStringLiteral("%d phút tập trung"), rest);
}

QString StatsContent::dayLabel(const QDate& date, const QLocale& locale) {
    return locale.dayName(date.dayOfWeek(), QLocale::NarrowFormat) + u' ' + dayMonth(date);
}
