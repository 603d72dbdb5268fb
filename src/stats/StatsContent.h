#pragma once

#include "stats/FocusStats.h"
#include "stats/StatsPeriod.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

// Everything the statistics window shows, as texts and figures, so that it can be checked
// without drawing anything. Built anew at every rendering.
struct StatsContent {
    struct Bar {
        StatsPeriod::Span days;
        QString label;
        qint64 minutes = 0;
        bool isToday = false;
        // The day or week in full and its minutes in words, as a screen reader says them.
        QString spoken;
    };

    QString todayTitle;
    QString todayValue;
    QString todayCaption;
    QString periodTitle;
    QString periodValue;
    QString periodCaption;
    // Each tile as one sentence, figures in words; the period's is also said when it changes.
    QString todaySpoken;
    QString periodSpoken;
    QList<Bar> bars;
    // The chart's y-axis title, and what assistive technology calls the chart.
    QString axisTitle;
    QString chartName;
    // The best-day line, or what to do when there is nothing to show; and as it is said.
    QString footer;
    QString footerSpoken;

    // The controls: the three scales, moving back and on, back to today, and export.
    QString weekName;
    QString monthName;
    QString yearName;
    QString previousName;
    QString nextName;
    QString presentName;
    QString presentTip;
    QString exportName;
    QString exportTip;

    // Translated texts for the period's days (oldest first, as FocusStats::days gives them) and
    // today's figures, with names of days and months in locale; a bar is today's when it holds
    // the local calendar date of now.
    static StatsContent make(const StatsPeriod& period, const QList<FocusStats::DayRecord>& days,
                             qint64 todayMinutes, qint64 todaySessions, const QDateTime& now,
                             const QLocale& locale);

    static qint64 total(const QList<FocusStats::DayRecord>& days);
    // The total over the days of the period that have begun by today, truncated.
    static qint64 average(const StatsPeriod& period, qint64 total, const QDate& today);
    // The first entry with the most minutes: a later day must have strictly more to win.
    static std::optional<FocusStats::DayRecord> bestDay(const QList<FocusStats::DayRecord>& days);
    // "7 ngày qua" for the seven days ending today, otherwise the period's dates or name.
    static QString title(const StatsPeriod& period, const QDate& today, const QLocale& locale);
    // The narrow weekday name, a space, then dd/MM.
    static QString dayLabel(const QDate& date, const QLocale& locale);
    // Minutes as words: "85 phút tập trung", "1 giờ 25 phút tập trung", "2 giờ tập trung".
    static QString spokenMinutes(qint64 minutes);
};
