#pragma once

#include "stats/FocusStats.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

// Everything the statistics window shows, as texts and figures, so that it can be checked
// without drawing anything. Built anew at every rendering.
struct StatsContent {
    struct Bar {
        QDateTime date;
        QString label;
        qint64 minutes = 0;
        bool isToday = false;
    };

    QString todayTitle;
    QString todayValue;
    QString todayCaption;
    QString weekTitle;
    QString weekValue;
    QString weekCaption;
    QList<Bar> bars;
    // The chart's y-axis title, and the names its two axes carry for assistive technology.
    QString axisTitle;
    QString dayAxisName;
    QString minutesAxisName;
    // The best-day line, or how to start when there is nothing to show.
    QString footer;

    // Translated texts for the captured week and today's figures, with day labels in locale;
    // a bar is today's when its date falls on the local calendar date of now.
    static StatsContent make(const QList<FocusStats::Day>& week, qint64 todayMinutes,
                             qint64 todaySessions, const QDateTime& now, const QLocale& locale);

    static qint64 total(const QList<FocusStats::Day>& week);
    // The total over seven days, truncated, whatever the number of entries.
    static qint64 average(const QList<FocusStats::Day>& week);
    // The first entry with the most minutes: a later day must have strictly more to win.
    static std::optional<FocusStats::Day> bestDay(const QList<FocusStats::Day>& week);
    // The narrow weekday name, a space, then dd/MM.
    static QString dayLabel(const QDateTime& date, const QLocale& locale);
};
