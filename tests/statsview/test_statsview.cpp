/*
 * Checks the statistics from the bottom up: first totals, averages, best day and day labels worked
 * out from hand-built days, then the content made from such days, then the labels and chart of a
 * whole StatsView that reads the store. The calculations get their dates passed in and need no
 * fixture, while the later groups take the store, clock and language from StatsViewFixture. The
 * expected dates rest on one fixed Tuesday, 10 March 2026, which is also the day of the fixture's
 * clock. Tests of the view fill the store and choose the language before building it, except where
 * a later change is the subject.
 */
#include "StatsViewFixture.h"

#include "stats/BarChart.h"
#include "stats/StatsContent.h"
#include "stats/StatsView.h"

#include <QCoreApplication>

#include <optional>
#include <vector>

namespace {

using Days = QList<FocusStats::DayRecord>;
using Scale = StatsPeriod::Scale;

// Must stay the day of the fixture's clock: the content and view tests combine periods and labels
// based on this date with clock.now().
const QDate tuesday(2026, 3, 10);
// Runs from 4 to 10 March, both included. It is built from tuesday during static initialisation,
// so it has to stay below it in this file.
const StatsPeriod sevenDays = StatsPeriod::current(Scale::week, tuesday);

// The days from Wednesday 4 March 2026 on, with the given minutes.
Days weekOf(const std::vector<qint64>& minutes) {
    // A short list is not padded: two minutes values give two records, 4 and 5 March, and an empty
    // list gives none. The cases on missing entries depend on that.
    Days days;
    const QDate first(2026, 3, 4);
    for (qsizetype i = 0; i < static_cast<qsizetype>(minutes.size()); ++i)
        days.append({first.addDays(i), minutes[static_cast<size_t>(i)], 0});
    return days;
}

// ---- figures ----

struct TotalCase {
    const char* name;
    std::vector<qint64> minutes;
    qint64 total;
    qint64 average;
};

// The week and the period are separate inputs here, so the list of days may be shorter than the
// period it is averaged over.
class Totals : public ::testing::TestWithParam<TotalCase> {};

TEST_P(Totals, SumAndAverageOverSevenDays) {
    const Days week = weekOf(GetParam().minutes);
    // The total goes on into average(), which never sees the list itself. That is why the number
    // of entries cannot change the divisor.
    const qint64 total = StatsContent::total(week);
    EXPECT_EQ(total, GetParam().total);
    EXPECT_EQ(StatsContent::average(sevenDays, total, tuesday), GetParam().average);
}

// Averages drop the fraction: 100 over 7 days is 14.28 and gives 14, and 6 over 7 gives 0. Two
// entries adding up to 70 give 10, not 35, because the period still has seven days. The lambda
// turns each name into part of the test's name, so names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    StatsContent, Totals,
    ::testing::Values(TotalCase{"hundred", {10, 20, 30, 0, 15, 25, 0}, 100, 14},
                      TotalCase{"six", {1, 1, 1, 1, 1, 1, 0}, 6, 0}, TotalCase{"empty", {}, 0, 0},
                      TotalCase{"fewerEntriesStillDivideBySeven", {50, 20}, 70, 10},
                      TotalCase{
                          "fullDays", {1440, 1440, 1440, 1440, 1440, 1440, 1440}, 10080, 1440}),
    [](const auto& info) { return std::string(info.param.name); });

struct AverageCase {
    const char* name;
    StatsPeriod period;
    qint64 total;
    qint64 average;
};

class Averages : public ::testing::TestWithParam<AverageCase> {};

// Today is Tuesday 10 March 2026, the 69th day of its year.
TEST_P(Averages, OverTheDaysBegunByToday) {
    // The divisor is the number of the period's days up to and including today, so a past period
    // counts in full and the current one only as far as it has come.
    EXPECT_EQ(StatsContent::average(GetParam().period, GetParam().total, tuesday),
              GetParam().average);
}

// Each total is a multiple of the expected day count, so a divisor off by one shows. March so far
// is 100 / 10, February 2026 is 812 / 28 = 29, and 25 months back lies February 2024 with 812 / 29
// = 28. The year so far is 690 / 69 = 10, and the leap year 2024 is 133590 / 366 = 365.
INSTANTIATE_TEST_SUITE_P(
    StatsContent, Averages,
    ::testing::Values(
        AverageCase{"currentMonthSoFar", StatsPeriod::current(Scale::month, tuesday), 100, 10},
        AverageCase{"pastFebruary", StatsPeriod::back(Scale::month, tuesday, 1), 812, 29},
        AverageCase{"leapFebruary", StatsPeriod::back(Scale::month, tuesday, 25), 812, 28},
        AverageCase{"pastJanuary", StatsPeriod::back(Scale::month, tuesday, 2), 930, 30},
        AverageCase{"currentYearSoFar", StatsPeriod::current(Scale::year, tuesday), 690, 10},
        AverageCase{"pastYear", StatsPeriod::back(Scale::year, tuesday, 1), 730, 2},
        AverageCase{"leapYear", StatsPeriod::back(Scale::year, tuesday, 2), 133590, 365},
        AverageCase{"pastWeek", StatsPeriod::back(Scale::week, tuesday, 1), 70, 10}),
    [](const auto& info) { return std::string(info.param.name); });

struct BestCase {
    const char* name;
    std::vector<qint64> minutes;
    // Position in minutes of the day expected to win; nullopt when there is no day to choose from.
    std::optional<int> index;
};

class Best : public ::testing::TestWithParam<BestCase> {};

TEST_P(Best, FirstDayWithTheMostMinutes) {
    const Days week = weekOf(GetParam().minutes);
    const std::optional<FocusStats::DayRecord> best = StatsContent::bestDay(week);
    // Has to be fatal: the lines below dereference the expected index on the strength of best
    // having a value.
    ASSERT_EQ(best.has_value(), GetParam().index.has_value());
    if (best) {
        // The date is what settles a tie. In {5, 30, 10, 30} both candidates have 30 minutes, and
        // only 5 March against 7 March tells which was taken.
        EXPECT_EQ(best->date, week[*GetParam().index].date);
        EXPECT_EQ(best->minutes, week[*GetParam().index].minutes);
    }
}

// A week of zeros still has a best day, the first one. Leaving out a best day without minutes is
// therefore up to the footer, which is tested further down.
INSTANTIATE_TEST_SUITE_P(
    StatsContent, Best,
    ::testing::Values(BestCase{"tieGoesToTheEarlierDay", {5, 30, 10, 30, 0, 0, 0}, 1},
                      BestCase{"todayWins", {1, 2, 3, 4, 5, 6, 7}, 6},
                      BestCase{"allZeroIsTheFirstDay", {0, 0, 0, 0, 0, 0, 0}, 0},
                      BestCase{"emptyWeekHasNone", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct LabelCase {
    const char* locale;
    QDate date;
    const char* label;
};

class DayLabels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(DayLabels, NarrowWeekdayThenDayAndMonth) {
    const auto& c = GetParam();
    EXPECT_EQ(StatsContent::dayLabel(c.date, QLocale(QString::fromLatin1(c.locale))),
              QString::fromUtf8(c.label));
}

// Only the weekday follows the locale. Day and month stay in that order with two digits each, even
// for en_US, where 5 January is "05/01".
INSTANTIATE_TEST_SUITE_P(StatsContent, DayLabels,
                         ::testing::Values(LabelCase{"vi_VN", QDate(2026, 3, 10), "T3 10/03"},
                                           LabelCase{"vi_VN", QDate(2026, 3, 8), "CN 08/03"},
                                           LabelCase{"vi_VN", QDate(2026, 12, 31), "T5 31/12"},
                                           LabelCase{"en_US", QDate(2026, 1, 5), "M 05/01"},
                                           LabelCase{"en_US", QDate(2026, 3, 8), "S 08/03"},
                                           LabelCase{"en_US", QDate(2026, 3, 10), "T 10/03"}));

// ---- content ----

class Content : public StatsViewFixture {};

TEST_F(Content, TodayIsTheBarOnTheRenderingDay) {
    // Minutes 1 to 7 fall on 4 to 10 March, so bar i stands for day 4 + i: 7 March is bar 3.
    const Days week = weekOf({1, 2, 3, 4, 5, 6, 7});
    const QLocale vi(QStringLiteral("vi_VN"));
    struct Case {
        QDateTime now;
        int today; // -1: none
    } cases[] = {
        {QDateTime(QDate(2026, 3, 10), QTime(0, 0)), 6},
        {QDateTime(QDate(2026, 3, 10), QTime(23, 59, 59)), 6},
        {QDateTime(QDate(2026, 3, 7), QTime(12, 0)), 3},
        // The view was made yesterday and is rendered again after midnight.
        {QDateTime(QDate(2026, 3, 11), QTime(0, 0, 1)), -1},
    };
    // The period stays the same while now varies, so the mark has to come from comparing dates.
    // The first and last second of 10 March both give bar 6. One second into 11 March no bar
    // matches, and -1 equals no index.
    for (const Case& c : cases) {
        const StatsContent content = StatsContent::make(sevenDays, week, 0, 0, c.now, vi);
        for (int i = 0; i < content.bars.size(); ++i)
            EXPECT_EQ(content.bars[i].isToday, i == c.today)
                << c.now.toString().toStdString() << " bar " << i;
    }
}

// bestDay() returns a day even for a week of zeros, so the footer must look at its minutes as
// well. The first case also carries the tie rule through to the text: 5 and 7 March both have 45
// minutes and the 5th is named. 125 minutes are written as 2 hours 5 minutes.
TEST_F(Content, FooterNamesTheBestDayOnlyWhenItHasMinutes) {
    const QLocale vi(QStringLiteral("vi_VN"));
    const QDateTime now = clock.now();
    struct Case {
        std::vector<qint64> minutes;
        const char* footer;
    } cases[] = {
        {{0, 45, 10, 45, 0, 0, 20}, "Ngày tập trung nhiều nhất: T5 05/03 với 45 phút."},
        {{0, 0, 0, 0, 0, 0, 125}, "Ngày tập trung nhiều nhất: T3 10/03 với 2 giờ 5 phút."},
        {{0, 0, 0, 0, 0, 0, 0},
         "Chưa có phiên tập trung nào. Bấm biểu tượng ⏱ trên thanh menu để bắt đầu."},
        {{}, "Chưa có phiên tập trung nào. Bấm biểu tượng ⏱ trên thanh menu để bắt đầu."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatsContent::make(sevenDays, weekOf(c.minutes), 0, 0, now, vi).footer,
                  QString::fromUtf8(c.footer));
}

// ---- the view ----

class View : public StatsViewFixture {};

TEST_F(View, NoDataAtAll) {
    const StatsView view;
    EXPECT_EQ(text(view, "todayTitle"), QStringLiteral("Hôm nay"));
    EXPECT_EQ(text(view, "todayValue"), QStringLiteral("0 phút"));
    EXPECT_EQ(text(view, "todayCaption"), QStringLiteral("0 phiên"));
    EXPECT_EQ(text(view, "periodTitle"), QStringLiteral("7 ngày qua"));
    EXPECT_EQ(text(view, "periodValue"), QStringLiteral("0 phút"));
    EXPECT_EQ(text(view, "periodCaption"), QStringLiteral("Trung bình 0 phút/ngày"));
    EXPECT_EQ(text(view, "footer"),
              QStringLiteral(
                  "Chưa có phiên tập trung nào. Bấm biểu tượng ⏱ trên thanh menu để bắt đầu."));

    const QList<BarChart::Bar>& bars = view.chart()->bars();
    // Stops the test before the loop below would index past the end of a shorter list.
    ASSERT_EQ(bars.size(), 7);
    const char* labels[] = {"T4 04/03", "T5 05/03", "T6 06/03", "T7 07/03",
                            "CN 08/03", "T2 09/03", "T3 10/03"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(bars[i].label, QString::fromUtf8(labels[i]));
        EXPECT_EQ(bars[i].value, 0);
        EXPECT_EQ(bars[i].highlighted, i == 6);
    }
}

TEST_F(View, ZeroMinutesWithOnePeriodIsStillNoBestDay) {
    // Stores a period without minutes: the count of today's periods rises to 1 while the minutes
    // stay 0. The footer goes by minutes, so it still asks the user to start.
    FocusStats::record(0, clock.now());
    const StatsView view;
    EXPECT_EQ(text(view, "todayValue"), QStringLiteral("0 phút"));
    EXPECT_EQ(text(view, "todayCaption"), QStringLiteral("1 phiên"));
    EXPECT_EQ(text(view, "footer"),
              QStringLiteral(
                  "Chưa có phiên tập trung nào. Bấm biểu tượng ⏱ trên thanh menu để bắt đầu."));
}

TEST_F(View, AWeekOfFocusInBothLanguages) {
    struct Case {
        const char* language;
        const char* texts[7];
        const char* axisTitle;
        const char* axisNames;
        const char* firstLabel;
    } cases[] = {
        {"vi",
         {"Hôm nay", "25 phút", "2 phiên", "7 ngày qua", "2 giờ 5 phút", "Trung bình 17 phút/ngày",
          "Ngày tập trung nhiều nhất: T5 05/03 với 45 phút."},
         "phút",
         "Phút tập trung theo ngày",
         "T4 04/03"},
        {"en",
         {"Today", "25 min", "2 focus periods", "Past 7 Days", "2 h 5 min", "Average 17 min/day",
          "Best focus day: T 05/03 with 45 min."},
         "minutes",
         "Focus minutes by day",
         "W 04/03"},
    };
    // Sums to 125 minutes, shown as 2 hours 5 minutes; 125 / 7 is 17.86 and is shown as 17. The
    // store is filled once, since changing the language leaves the days alone.
    storeWeek({10, 45, 0, 45, 0, 0, 25});
    storeTodaySessions(2);
    const char* names[] = {"todayTitle",  "todayValue",    "todayCaption", "periodTitle",
                           "periodValue", "periodCaption", "footer"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        useLanguage(c.language);
        // A new view for each language, built after useLanguage(), so this covers the first
        // rendering. Rendering an existing view again is covered by the language change test.
        const StatsView view;
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(text(view, names[i]), QString::fromUtf8(c.texts[i])) << names[i];
        const BarChart& chart = *view.chart();
        EXPECT_EQ(chart.axisTitle(), QString::fromUtf8(c.axisTitle));
        EXPECT_EQ(chart.accessibleName(), QString::fromUtf8(c.axisNames));
        ASSERT_EQ(chart.bars().size(), 7);
        EXPECT_EQ(chart.bars().front().label, QString::fromUtf8(c.firstLabel));
        QList<qint64> values;
        for (const BarChart::Bar& bar : chart.bars())
            values.append(bar.value);
        EXPECT_EQ(values, (QList<qint64>{10, 45, 0, 45, 0, 0, 25}));
    }
}

TEST_F(View, OnePeriodInEnglishIsSingular) {
    useLanguage("en");
    storeTodaySessions(1);
    const StatsView view;
    EXPECT_EQ(text(view, "todayCaption"), QStringLiteral("1 focus period"));
}

// Two sources meet in one rendering: today's tile reads the store again, while the period's total,
// the chart and days() keep what was loaded before. After 20 more minutes the tile shows 25 + 20 =
// 45, but the last bar stays at 25 and the total at 125 minutes.
TEST_F(View, LanguageChangeRendersAgainWithTodayReadAfresh) {
    storeWeek({10, 45, 0, 45, 0, 0, 25});
    StatsView view;
    ASSERT_EQ(text(view, "todayValue"), QStringLiteral("25 phút"));

    // A focus period ends while the window is open; only today's tile will show it.
    FocusStats::record(20, clock.now());
    // Changes the choice on the shared Lang the open view already works with. useLanguage() would
    // reset that shared object instead.
    Lang::shared().setChoice(AppLanguage::en);
    QCoreApplication::processEvents();

    EXPECT_EQ(text(view, "todayTitle"), QStringLiteral("Today"));
    EXPECT_EQ(text(view, "todayValue"), QStringLiteral("45 min"));
    // storeWeek() stored minutes only, so the one period counted here is the one recorded above.
    EXPECT_EQ(text(view, "todayCaption"), QStringLiteral("1 focus period"));
    EXPECT_EQ(text(view, "periodValue"), QStringLiteral("2 h 5 min"));
    EXPECT_EQ(text(view, "footer"), QStringLiteral("Best focus day: T 05/03 with 45 min."));
    EXPECT_EQ(view.chart()->bars().back().label, QStringLiteral("T 10/03"));
    EXPECT_EQ(view.chart()->bars().back().value, 25);
    EXPECT_EQ(view.days().back().minutes, 25);

    Lang::shared().setChoice(AppLanguage::vi);
    QCoreApplication::processEvents();
    EXPECT_EQ(text(view, "todayTitle"), QStringLiteral("Hôm nay"));
    EXPECT_EQ(view.chart()->bars().back().label, QStringLiteral("T3 10/03"));
}

} // namespace
