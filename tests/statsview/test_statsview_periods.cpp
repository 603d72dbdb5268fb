/*
 * Checks how calendar time is divided into week, month and year periods, and how a view shows,
 * moves between and exports the focus minutes that fall in them. The first tests work on period
 * values alone, with today passed in as an argument. The later ones build a view and read it back
 * through its chart bars, its named labels and buttons, or the file it writes. Focus figures are
 * shared state set through static calls, so tests that need them store them before the view is
 * built. Expected dates and texts are mostly written out by hand, which keeps them independent of
 * the date arithmetic under test.
 */
#include "StatsViewFixture.h"

#include "stats/BarChart.h"
#include "stats/HistoryExport.h"
#include "stats/StatsPeriod.h"
#include "stats/StatsView.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <vector>

// Found by argument-dependent lookup, so it lives beside the type.
static void PrintTo(const StatsPeriod& period, std::ostream* os) {
    *os << static_cast<int>(period.scale) << ' ' << period.first.toString(Qt::ISODate).toStdString()
        << ".." << period.last.toString(Qt::ISODate).toStdString();
}

namespace {

using Scale = StatsPeriod::Scale;
using Span = StatsPeriod::Span;

// ---- moving between periods ----

struct StepCase {
    // Used as the test's suffix by the name generator below. GoogleTest needs these suffixes to be
    // unique within the suite and free of spaces and punctuation.
    const char* name;
    Scale scale;
    QDate today;
    // How many periods to go back from the one that holds today; 0 is the current one. The walking
    // loops count up to it, so a negative number would not walk at all.
    qint64 steps;
    // Both ends are inclusive, so a week's last day is its first plus six.
    QDate first;
    QDate last;
};

class Steps : public ::testing::TestWithParam<StepCase> {};

// Compares the direct jump with dates written by hand, then the step-by-step walk with the jump.
// An error that builds up over many steps would show in the case with 52 of them.
TEST_P(Steps, MoveByCalendarDates) {
    const StepCase& c = GetParam();
    const StatsPeriod period = StatsPeriod::back(c.scale, c.today, c.steps);
    EXPECT_EQ(period.first, c.first);
    EXPECT_EQ(period.last, c.last);
    // A period is current just when no steps were taken, so even the week directly before today's
    // must answer no.
    EXPECT_EQ(period.isCurrent(c.today), c.steps == 0);

    // One step at a time gets to the same period, and back again.
    StatsPeriod walked = StatsPeriod::current(c.scale, c.today);
    for (qint64 i = 0; i < c.steps; ++i)
        walked = walked.previous();
    EXPECT_EQ(walked, period);
    // Going forward takes today as an argument because it has to stop at the current period; going
    // back has no such limit.
    for (qint64 i = 0; i < c.steps; ++i)
        walked = walked.next(c.today);
    EXPECT_EQ(walked, StatsPeriod::current(c.scale, c.today));
    EXPECT_EQ(walked.next(c.today), walked) << "nothing lies past the current period";
}

// A week is the seven days that end today, not a calendar week: for Tuesday 10 March 2026 it runs
// from the 4th to the 10th, and one step back gives 25 February to 3 March. Months and years are
// whole calendar units and include days still to come, so the current month ends on the 31st.
// Going back from 31 March must land on all of February, with 28 or 29 days, although February has
// no 31st.
INSTANTIATE_TEST_SUITE_P(
    StatsPeriod, Steps,
    ::testing::Values(StepCase{"weekNow", Scale::week, QDate(2026, 3, 10), 0, QDate(2026, 3, 4),
                               QDate(2026, 3, 10)},
                      StepCase{"weekOverFebruaryEnd", Scale::week, QDate(2026, 3, 10), 1,
                               QDate(2026, 2, 25), QDate(2026, 3, 3)},
                      StepCase{"weekOverLeapDay", Scale::week, QDate(2024, 3, 3), 0,
                               QDate(2024, 2, 26), QDate(2024, 3, 3)},
                      StepCase{"weekAcrossTheYearEnd", Scale::week, QDate(2027, 1, 2), 0,
                               QDate(2026, 12, 27), QDate(2027, 1, 2)},
                      StepCase{"weekBackIntoTheOldYear", Scale::week, QDate(2027, 1, 2), 1,
                               QDate(2026, 12, 20), QDate(2026, 12, 26)},
                      StepCase{"weekAYearBack", Scale::week, QDate(2026, 3, 10), 52,
                               QDate(2025, 3, 5), QDate(2025, 3, 11)},
                      StepCase{"monthNow", Scale::month, QDate(2026, 3, 10), 0, QDate(2026, 3, 1),
                               QDate(2026, 3, 31)},
                      StepCase{"monthFromTheLastDay", Scale::month, QDate(2026, 3, 31), 1,
                               QDate(2026, 2, 1), QDate(2026, 2, 28)},
                      StepCase{"leapFebruary", Scale::month, QDate(2024, 3, 31), 1,
                               QDate(2024, 2, 1), QDate(2024, 2, 29)},
                      StepCase{"monthIntoTheOldYear", Scale::month, QDate(2027, 1, 2), 1,
                               QDate(2026, 12, 1), QDate(2026, 12, 31)},
                      StepCase{"monthsOverAYear", Scale::month, QDate(2026, 3, 10), 14,
                               QDate(2025, 1, 1), QDate(2025, 1, 31)},
                      StepCase{"yearNow", Scale::year, QDate(2026, 3, 10), 0, QDate(2026, 1, 1),
                               QDate(2026, 12, 31)},
                      StepCase{"yearBack", Scale::year, QDate(2027, 1, 2), 3, QDate(2024, 1, 1),
                               QDate(2024, 12, 31)}),
    [](const auto& info) { return std::string(info.param.name); });

// The week that was current yesterday is 3 to 9 March. Seven days further on would be 10 to 16
// March, which runs past today, so the step is shortened to 4 to 10 March. The two weeks then
// overlap by six days, and this is the one move here that does not shift by a full week.
TEST(StatsPeriod, AWeekShownSinceYesterdayMovesOnOnlyToTheCurrentOne) {
    const QDate today(2026, 3, 10);
    const StatsPeriod yesterdays = StatsPeriod::current(Scale::week, today.addDays(-1));
    EXPECT_FALSE(yesterdays.isCurrent(today));
    EXPECT_EQ(yesterdays.next(today), StatsPeriod::current(Scale::week, today));
}

// A period at one scale, the scale to change to, and the inclusive days expected afterwards.
struct RescaleCase {
    const char* name;
    StatsPeriod from;
    Scale to;
    QDate first;
    QDate last;
};

class Rescaling : public ::testing::TestWithParam<RescaleCase> {};

// Today is Tuesday 10 March 2026.
TEST_P(Rescaling, KeepsTheShownLastDayInView) {
    // The starting period's last day picks the new period. If that day lies after today, as at the
    // end of the current month, the result is the current period of the new scale.
    const StatsPeriod period = GetParam().from.rescaled(GetParam().to, QDate(2026, 3, 10));
    EXPECT_EQ(period.scale, GetParam().to);
    EXPECT_EQ(period.first, GetParam().first);
    EXPECT_EQ(period.last, GetParam().last);
}

// Weeks keep to the seven-day grid counted back from today, even when reached from another scale.
// For the year 2025 the day to keep is 31 December; nine weeks before 10 March 2026 is 6 January,
// so the week is 31 December to 6 January and holds that day as its first. Ten weeks back ends on
// 30 December 2025, which is why that week leads to the year 2025.
INSTANTIATE_TEST_SUITE_P(
    StatsPeriod, Rescaling,
    ::testing::Values(
        RescaleCase{"pastWeekToItsMonth", StatsPeriod::back(Scale::week, QDate(2026, 3, 10), 2),
                    Scale::month, QDate(2026, 2, 1), QDate(2026, 2, 28)},
        RescaleCase{"pastYearToItsLastMonth", StatsPeriod::back(Scale::year, QDate(2026, 3, 10), 1),
                    Scale::month, QDate(2025, 12, 1), QDate(2025, 12, 31)},
        RescaleCase{"pastYearToTheWeekHoldingItsLastDay",
                    StatsPeriod::back(Scale::year, QDate(2026, 3, 10), 1), Scale::week,
                    QDate(2025, 12, 31), QDate(2026, 1, 6)},
        RescaleCase{"currentMonthToTheSevenDaysEndingToday",
                    StatsPeriod::current(Scale::month, QDate(2026, 3, 10)), Scale::week,
                    QDate(2026, 3, 4), QDate(2026, 3, 10)},
        RescaleCase{"weekToItsYear", StatsPeriod::back(Scale::week, QDate(2026, 3, 10), 10),
                    Scale::year, QDate(2025, 1, 1), QDate(2025, 12, 31)}),
    [](const auto& info) { return std::string(info.param.name); });

struct YearCase {
    int year;
    // Number of Monday to Sunday pieces, counting the shortened ones at either end of the year.
    qsizetype weeks;
};

class YearWeeks : public ::testing::TestWithParam<YearCase> {};

// Together the checks prove that the spans cover the year with no gap or overlap: the outer ends
// match the year, each span starts the day after the one before, and none is longer than seven
// days.
TEST_P(YearWeeks, MondayToSundayCutAtTheYearsEnds) {
    // Counts back from a fixed day in 2030, so the parameter years are past ones whatever the real
    // date is.
    const StatsPeriod year =
        StatsPeriod::back(Scale::year, QDate(2030, 6, 1), 2030 - GetParam().year);
    const QList<Span> spans = year.spans();
    ASSERT_EQ(spans.size(), GetParam().weeks);
    EXPECT_EQ(spans.front().first, QDate(GetParam().year, 1, 1));
    EXPECT_EQ(spans.back().last, QDate(GetParam().year, 12, 31));
    for (qsizetype i = 0; i < spans.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(spans[i].first, spans[i].last);
        EXPECT_LE(spans[i].first.daysTo(spans[i].last), 6);
        // The first span is left out because it starts on 1 January, whatever weekday that is.
        if (i > 0) {
            EXPECT_EQ(spans[i].first, spans[i - 1].last.addDays(1));
            EXPECT_EQ(spans[i].first.dayOfWeek(), Qt::Monday);
        }
        // The last span is left out because it ends on 31 December, which need not be a Sunday.
        if (i + 1 < spans.size()) {
            EXPECT_EQ(spans[i].last.dayOfWeek(), Qt::Sunday);
        }
    }
}

// A year has 53 pieces in most layouts. 2012 needs 54: it is a leap year that starts on a Sunday,
// so 1 January stands alone, 52 full weeks follow, and Monday 31 December stands alone too.
INSTANTIATE_TEST_SUITE_P(StatsPeriod, YearWeeks,
                         ::testing::Values(YearCase{2026, 53}, YearCase{2024, 53},
                                           YearCase{2023, 53}, YearCase{2027, 53},
                                           YearCase{2012, 54}),
                         [](const auto& info) { return std::to_string(info.param.year); });

// ---- the seven days around a clock change ----

struct ZoneCase {
    const char* name;
    // IANA time zone name, put in force for the length of one test.
    const char* zone;
    QDate today;
    qint64 steps;
    QDate first;
    // From the first day's start to the start of the day after the last.
    qint64 hours;
};

// Takes the parameter interface beside the view fixture, since TestWithParam would bring in a
// second test base class.
class ClockChange : public StatsViewFixture, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(ClockChange, SevenConsecutiveDatesEachFromItsOwnMidnight) {
    const ZoneCase& c = GetParam();
    // Set before the clock and the view, so that local times are worked out in this zone from the
    // start.
    ScopedTimeZone zone(c.zone);
    // Each day's figures just after its midnight, where a step of 24 hours would miss them.
    QMap<QString, qint64> minutes;
    // A different number for each day, 10 to 16, so a skipped, repeated or swapped day shows up as
    // a wrong value and not just as a wrong total.
    for (qint64 i = 0; i < 7; ++i)
        minutes.insert(c.first.addDays(i).toString(Qt::ISODate), 10 + i);
    FocusStats::setMinutesByDay(minutes);
    // Half past midnight is less than an hour into the day, so arithmetic off by the changed hour
    // could land on the day before.
    clock.set(QDateTime(c.today, QTime(0, 30)));

    StatsView view;
    for (qint64 i = 0; i < c.steps; ++i)
        view.showPrevious();
    const QList<StatsContent::Bar>& bars = view.content().bars;
    ASSERT_EQ(bars.size(), 7);
    // Each bar must cover a single date, carry that date's own minutes and begin at local
    // midnight.
    for (qsizetype i = 0; i < bars.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bars[i].days.first, c.first.addDays(i));
        EXPECT_EQ(bars[i].days.last, bars[i].days.first);
        EXPECT_EQ(bars[i].minutes, 10 + i);
        const QDateTime start = bars[i].days.first.startOfDay();
        EXPECT_EQ(start.time(), QTime(0, 0));
        EXPECT_EQ(start.date(), bars[i].days.first);
    }
    const QDateTime from = bars.front().days.first.startOfDay();
    // Measured to the start of the day after the last, so that a change on the last day counts as
    // well. In the Berlin case a week back, that is 29 March.
    const QDateTime to = bars.back().days.last.addDays(1).startOfDay();
    // Seven days of 24 hours make 168. The spring change leaves 167 and the autumn one 169, so
    // this also proves that the case really spans a clock change and that the zone's rules were in
    // force.
    EXPECT_EQ(from.secsTo(to), c.hours * 3600) << "the zone's clock change lies in the week";
    // The sum of 10 to 16 is 91 minutes.
    EXPECT_EQ(text(view, "periodValue"), QStringLiteral("1 giờ 31 phút"));
}

INSTANTIATE_TEST_SUITE_P(
    StatsView, ClockChange,
    ::testing::Values(
        ZoneCase{"berlinSpring", "Europe/Berlin", QDate(2026, 4, 2), 0, QDate(2026, 3, 27), 167},
        ZoneCase{"berlinSpringAWeekBack", "Europe/Berlin", QDate(2026, 4, 5), 1, QDate(2026, 3, 23),
                 167},
        ZoneCase{"berlinAutumn", "Europe/Berlin", QDate(2026, 10, 30), 0, QDate(2026, 10, 24), 169},
        ZoneCase{"newYorkSpring", "America/New_York", QDate(2026, 3, 12), 0, QDate(2026, 3, 6),
                 167},
        ZoneCase{"newYorkAutumnAWeekBack", "America/New_York", QDate(2026, 11, 9), 1,
                 QDate(2026, 10, 27), 169}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- months and years ----

class Periods : public StatsViewFixture {
protected:
    static QStringList labels(const StatsView& view) {
        QStringList result;
        for (const BarChart::Bar& bar : view.chart()->bars())
            result.append(bar.label);
        return result;
    }
    static QList<qint64> values(const StatsView& view) {
        QList<qint64> result;
        for (const BarChart::Bar& bar : view.chart()->bars())
            result.append(bar.value);
        return result;
    }
    // Index of the first highlighted bar, or -1 when there is none, as in a period that does not
    // hold today.
    static qsizetype highlighted(const StatsView& view) {
        const QList<BarChart::Bar>& bars = view.chart()->bars();
        for (qsizetype i = 0; i < bars.size(); ++i)
            if (bars[i].highlighted)
                return i;
        return -1;
    }
    // Lets tests write real dates; the store's keys are ISO date strings.
    static void store(const QMap<QDate, qint64>& minutes) {
        QMap<QString, qint64> days;
        for (auto it = minutes.begin(); it != minutes.end(); ++it)
            days.insert(it.key().toString(Qt::ISODate), it.value());
        FocusStats::setMinutesByDay(days);
    }
};

// One view is moved from one case to the next, so figures left over from the month shown before
// would be noticed.
TEST_F(Periods, AMonthHasABarPerDayNamedByItsNumber) {
    // 31 January and 1 March 2024 lie just outside the leap February and carry large values, so a
    // month one day too wide would change the total.
    store({{QDate(2024, 1, 31), 300},
           {QDate(2024, 2, 1), 20},
           {QDate(2024, 2, 29), 50},
           {QDate(2024, 3, 1), 400},
           {QDate(2026, 3, 1), 30},
           {QDate(2026, 3, 10), 45}});
    struct Case {
        StatsPeriod period;
        qsizetype bars;
        // Bar index and minutes for the days that have any; the index is zero-based, so 28 is the
        // 29th. The remaining bars are expected to be 0.
        QList<std::pair<qsizetype, qint64>> filled;
        // Index of the bar expected to be highlighted, or -1 if today is not in the month.
        qsizetype today;
        // Title, value, caption and footer, in the order of the label names used in the loop.
        // February 2024 has 70 minutes over 29 days, which gives 2. March 2026 has 75 minutes over
        // the 10 days begun, and 7.5 is shown as 7, so averages are rounded down.
        const char* texts[4];
    } cases[] = {
        {StatsPeriod::back(Scale::month, QDate(2026, 3, 10), 25),
         29,
         {{0, 20}, {28, 50}},
         -1,
         {"Tháng 2 năm 2024", "1 giờ 10 phút", "Trung bình 2 phút/ngày",
          "Ngày tập trung nhiều nhất: T5 29/02 với 50 phút."}},
        // Days to come are in the chart but not in the average.
        {StatsPeriod::current(Scale::month, QDate(2026, 3, 10)),
         31,
         {{0, 30}, {9, 45}},
         9,
         {"Tháng 3 năm 2026", "1 giờ 15 phút", "Trung bình 7 phút/ngày",
          "Ngày tập trung nhiều nhất: T3 10/03 với 45 phút."}},
    };
    StatsView view;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texts[0]);
        view.showPeriod(c.period);
        QStringList numbers;
        QList<qint64> expected(c.bars, 0);
        for (qsizetype i = 0; i < c.bars; ++i)
            numbers.append(QString::number(i + 1));
        for (const auto& [day, minutes] : c.filled)
            expected[day] = minutes;
        EXPECT_EQ(labels(view), numbers);
        EXPECT_EQ(values(view), expected);
        EXPECT_EQ(highlighted(view), c.today);
        const char* names[] = {"periodTitle", "periodValue", "periodCaption", "footer"};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(text(view, names[i]), QString::fromUtf8(c.texts[i])) << names[i];
    }
}

TEST_F(Periods, AYearHasABarPerWeek) {
    // Thursday 1 January 2026 begins a four-day first week; 31 December is in the 53rd.
    store({{QDate(2025, 12, 31), 500},
           {QDate(2026, 1, 1), 10},
           {QDate(2026, 1, 4), 20},
           {QDate(2026, 1, 5), 40},
           {QDate(2026, 3, 9), 30},
           {QDate(2026, 3, 10), 60},
           {QDate(2026, 12, 31), 7}});
    StatsView view;
    view.showScale(Scale::year);
    ASSERT_EQ(view.chart()->bars().size(), 53);
    // 1 and 4 January fall in the short first week, 10 + 20 = 30. Monday 5 January starts bar 1,
    // and 9 March is nine weeks later, so bar 10 holds 30 + 60 = 90. 31 December 2026 is in bar
    // 52, and the 500 minutes of the year before appear nowhere.
    QList<qint64> expected(53, 0);
    expected[0] = 30;
    expected[1] = 40;
    expected[10] = 90;
    expected[52] = 7;
    EXPECT_EQ(values(view), expected);
    EXPECT_EQ(highlighted(view), 10);
    // A week is named by its first day within the year, so the first label is 01/01 and not the
    // Monday before it.
    EXPECT_EQ(labels(view).mid(0, 3), (QStringList{"01/01", "05/01", "12/01"}));
    EXPECT_EQ(labels(view).back(), QStringLiteral("28/12"));
    EXPECT_EQ(text(view, "periodTitle"), QStringLiteral("Năm 2026"));
    // The total takes in the whole year, including the 7 minutes stored for 31 December: 30 + 40 +
    // 90 + 7 = 167.
    EXPECT_EQ(text(view, "periodValue"), QStringLiteral("2 giờ 47 phút"));
    // 167 minutes over the 69 days begun by 10 March.
    EXPECT_EQ(text(view, "periodCaption"), QStringLiteral("Trung bình 2 phút/ngày"));
    // The footer still names a single day although the bars are weeks, and a full hour is written
    // with its 0 minutes.
    EXPECT_EQ(text(view, "footer"),
              QStringLiteral("Ngày tập trung nhiều nhất: T3 10/03 với 1 giờ 0 phút."));
    EXPECT_EQ(view.chart()->accessibleName(), QStringLiteral("Phút tập trung theo tuần"));

    // 2025 is over, so its 500 minutes are divided by all 365 days, giving 1, and no bar is
    // highlighted.
    view.showPrevious();
    EXPECT_EQ(text(view, "periodValue"), QStringLiteral("8 giờ 20 phút"));
    EXPECT_EQ(text(view, "periodCaption"), QStringLiteral("Trung bình 1 phút/ngày"));
    EXPECT_EQ(highlighted(view), -1);
}

struct TextCase {
    const char* language;
    StatsPeriod period;
    const char* texts[4]; // title, value, caption, footer
    const char* names[5]; // week, month, year, previous, next
};

class Texts : public StatsViewFixture, public ::testing::WithParamInterface<TextCase> {};

// The language is chosen before the view is built, so this covers the first texts; a change while
// a view exists is tested further down.
TEST_P(Texts, NameThePeriodAndTheMoves) {
    const TextCase& c = GetParam();
    useLanguage(c.language);
    QMap<QString, qint64> minutes{{QStringLiteral("2026-02-14"), 70},
                                  {QStringLiteral("2026-03-10"), 25}};
    FocusStats::setMinutesByDay(minutes);
    StatsView view;
    view.showPeriod(c.period);
    const char* labels[] = {"periodTitle", "periodValue", "periodCaption", "footer"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(text(view, labels[i]), QString::fromUtf8(c.texts[i])) << labels[i];
    const char* buttons[] = {"weekScale", "monthScale", "yearScale", "previous", "next"};
    for (int i = 0; i < 5; ++i) {
        const auto* b = view.findChild<QAbstractButton*>(QString::fromLatin1(buttons[i]));
        ASSERT_NE(b, nullptr) << buttons[i];
        // The scale buttons are known by their visible text, the two move buttons by their
        // accessible name, which changes with the scale. The tooltip has to say the same.
        const QString shown = i < 3 ? b->text() : b->accessibleName();
        EXPECT_EQ(shown, QString::fromUtf8(c.names[i])) << buttons[i];
        if (i >= 3) {
            EXPECT_EQ(b->toolTip(), shown);
        }
    }
}

const char* const viScales[] = {"Tuần", "Tháng", "Năm"};
const char* const enScales[] = {"Week", "Month", "Year"};

// The two stored days, 70 and 25 minutes, fall outside both weeks, which gives the texts for an
// empty period. February has 70 minutes over 28 days, shown as 2; the year has 95 over 69 days,
// shown as 1. The title of a week that crosses the new year writes the year at both ends.
INSTANTIATE_TEST_SUITE_P(
    StatsView, Texts,
    ::testing::Values(
        TextCase{"vi",
                 StatsPeriod::back(Scale::week, QDate(2026, 3, 10), 1),
                 {"25/02 – 03/03/2026", "0 phút", "Trung bình 0 phút/ngày",
                  "Không có phiên tập trung nào trong khoảng này."},
                 {viScales[0], viScales[1], viScales[2], "Tuần trước", "Tuần sau"}},
        TextCase{
            "en",
            StatsPeriod::back(Scale::week, QDate(2026, 3, 10), 1),
            {"25/02 – 03/03/2026", "0 min", "Average 0 min/day", "No focus periods on these days."},
            {enScales[0], enScales[1], enScales[2], "Previous Week", "Next Week"}},
        TextCase{"vi",
                 StatsPeriod::back(Scale::week, QDate(2026, 1, 2), 0),
                 {"27/12/2025 – 02/01/2026", "0 phút", "Trung bình 0 phút/ngày",
                  "Không có phiên tập trung nào trong khoảng này."},
                 {viScales[0], viScales[1], viScales[2], "Tuần trước", "Tuần sau"}},
        TextCase{"vi",
                 StatsPeriod::back(Scale::month, QDate(2026, 3, 10), 1),
                 {"Tháng 2 năm 2026", "1 giờ 10 phút", "Trung bình 2 phút/ngày",
                  "Ngày tập trung nhiều nhất: T7 14/02 với 1 giờ 10 phút."},
                 {viScales[0], viScales[1], viScales[2], "Tháng trước", "Tháng sau"}},
        TextCase{"en",
                 StatsPeriod::back(Scale::month, QDate(2026, 3, 10), 1),
                 {"February 2026", "1 h 10 min", "Average 2 min/day",
                  "Best focus day: S 14/02 with 1 h 10 min."},
                 {enScales[0], enScales[1], enScales[2], "Previous Month", "Next Month"}},
        TextCase{"vi",
                 StatsPeriod::current(Scale::year, QDate(2026, 3, 10)),
                 {"Năm 2026", "1 giờ 35 phút", "Trung bình 1 phút/ngày",
                  "Ngày tập trung nhiều nhất: T7 14/02 với 1 giờ 10 phút."},
                 {viScales[0], viScales[1], viScales[2], "Năm trước", "Năm sau"}},
        TextCase{
            "en",
            StatsPeriod::current(Scale::year, QDate(2026, 3, 10)),
            {"2026", "1 h 35 min", "Average 1 min/day", "Best focus day: S 14/02 with 1 h 10 min."},
            {enScales[0], enScales[1], enScales[2], "Previous Year", "Next Year"}},
        TextCase{"en",
                 StatsPeriod::back(Scale::year, QDate(2026, 3, 10), 1),
                 {"2025", "0 min", "Average 0 min/day", "No focus periods on these days."},
                 {enScales[0], enScales[1], enScales[2], "Previous Year", "Next Year"}}),
    [](const auto& info) {
        // The start date is part of the name because language and scale repeat: Vietnamese has two
        // weeks and English two years. Underscores join the parts, since a date with hyphens is
        // not allowed in a test name.
        return std::string(info.param.language) + "_" + scaleName(info.param.period.scale) + "_" +
               std::to_string(info.param.period.first.year()) + "_" +
               std::to_string(info.param.period.first.month()) + "_" +
               std::to_string(info.param.period.first.day());
    });

// ---- moving from the keyboard and the buttons ----

class Navigation : public StatsViewFixture {
protected:
    static QAbstractButton* button(const StatsView& view, const char* name) {
        return view.findChild<QAbstractButton*>(QString::fromLatin1(name));
    }
};

TEST_F(Navigation, KeysAndButtonsMoveNeverPastToday) {
    StatsView view;
    view.show();
    // Qt ties keyboard focus and shortcuts to the active window, so the keys are sent after
    // activation, and the test stops here if that does not happen.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    const QDate today(2026, 3, 10);
    // Builds an action to run later. The key is copied because the parameter is gone by then,
    // while the view is held by reference and outlives the list of steps.
    auto key = [&](Qt::Key k) { return [&view, k] { QTest::keyClick(&view, k); }; };
    auto click = [&](const char* name) {
        return [&view, name] { QTest::mouseClick(button(view, name), Qt::LeftButton); };
    };
    // The steps form one sequence on one view, each starting from where the last one ended, so
    // changing their order changes the expected periods. The month click starts from the week
    // ending 3 March and so shows March. The last click starts from the year 2026, whose end is
    // still to come, and so shows the current week.
    struct Step {
        const char* what;
        std::function<void()> act;
        StatsPeriod shown;
    } steps[] = {
        {"Right at the present", key(Qt::Key_Right), StatsPeriod::back(Scale::week, today, 0)},
        {"Left", key(Qt::Key_Left), StatsPeriod::back(Scale::week, today, 1)},
        {"Left again", key(Qt::Key_Left), StatsPeriod::back(Scale::week, today, 2)},
        {"Right", key(Qt::Key_Right), StatsPeriod::back(Scale::week, today, 1)},
        {"Home", key(Qt::Key_Home), StatsPeriod::back(Scale::week, today, 0)},
        {"‹", click("previous"), StatsPeriod::back(Scale::week, today, 1)},
        {"month", click("monthScale"), StatsPeriod::back(Scale::month, today, 0)},
        {"Left in months", key(Qt::Key_Left), StatsPeriod::back(Scale::month, today, 1)},
        {"year", click("yearScale"), StatsPeriod::back(Scale::year, today, 0)},
        {"‹ in years", click("previous"), StatsPeriod::back(Scale::year, today, 1)},
        {"›", click("next"), StatsPeriod::back(Scale::year, today, 0)},
        {"Left, then today", key(Qt::Key_Left), StatsPeriod::back(Scale::year, today, 1)},
        {"Hôm nay", click("present"), StatsPeriod::back(Scale::year, today, 0)},
        {"week", click("weekScale"), StatsPeriod::back(Scale::week, today, 0)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(view.period(), step.shown);
        const bool present = step.shown.isCurrent(today);
        // At the current period both ways forward are disabled; going back stays possible at each
        // step.
        EXPECT_EQ(button(view, "next")->isEnabled(), !present);
        EXPECT_EQ(button(view, "present")->isEnabled(), !present);
        EXPECT_TRUE(button(view, "previous")->isEnabled());
        // Exactly one scale button may be checked, also after moves made by key that never touch
        // those buttons.
        for (const auto& [name, scale] :
             {std::pair("weekScale", Scale::week), std::pair("monthScale", Scale::month),
              std::pair("yearScale", Scale::year)})
            EXPECT_EQ(button(view, name)->isChecked(), scale == step.shown.scale) << name;
        // The chart draws one bar for each span of the period, so a bar count left over from the
        // previous scale fails here.
        EXPECT_EQ(view.chart()->bars().size(), step.shown.spans().size());
    }
}

TEST_F(Navigation, ThePeriodKeepsItsDaysWhenTheLanguageChanges) {
    StatsView view;
    view.showPrevious();
    Lang::shared().setChoice(AppLanguage::en);
    // Lets queued events run before the texts are read, so that updates delivered through the
    // event loop have arrived.
    QCoreApplication::processEvents();
    // The view was moved one week back first, so a rebuild that returned to the current week would
    // be caught.
    EXPECT_EQ(view.period(), StatsPeriod::back(Scale::week, QDate(2026, 3, 10), 1));
    EXPECT_EQ(text(view, "periodTitle"), QStringLiteral("25/02 – 03/03/2026"));
    EXPECT_EQ(button(view, "previous")->accessibleName(), QStringLiteral("Previous Week"));
    EXPECT_EQ(button(view, "export")->text(), QStringLiteral("Export…"));
    EXPECT_EQ(button(view, "present")->text(), QStringLiteral("Today"));
}

// ---- export ----

class Export : public StatsViewFixture {
protected:
    void SetUp() override {
        // The base set-up runs first, so the figures stored below are not replaced by it.
        StatsViewFixture::SetUp();
        // One key is not a date, so the history is read with an entry that cannot be placed on a
        // calendar. 31 December has minutes but no session count.
        FocusStats::setMinutesByDay({{QStringLiteral("2025-12-31"), 50},
                                     {QStringLiteral("2026-03-10"), 25},
                                     {QStringLiteral("not a day"), 3}});
        FocusStats::setSessionsByDay({{QStringLiteral("2026-03-10"), 1}});
    }

    // What the file dialog was last asked.
    SaveRequest asked() const {
        // With no request made this gives an empty one, so a dialog that never opened shows as a
        // failed comparison.
        return dialogs.saves.empty() ? SaveRequest{} : dialogs.saves.back();
    }

    // Stands in for the real dialogs: it hands out the queued save paths and records the requests
    // and alerts, so no test waits for a user.
    RecordingDialogs dialogs;
    // Removed with its contents when the test ends.
    QTemporaryDir dir;
};

TEST_F(Export, WritesTheWholeHistoryAsCsv) {
    const QString target = dir.filePath(QStringLiteral("focus.csv"));
    // The target already exists, so the export has to replace it. The comparison of all bytes
    // below fails if any of the old text remains.
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older export that is longer than the new one\n");
    // Closing writes out the buffered text before the view opens the same file.
    old.close();

    StatsView view;
    dialogs.savePaths.push_back(target);
    EXPECT_TRUE(view.exportHistory());

    EXPECT_EQ(asked().caption, QStringLiteral("Xuất lịch sử tập trung"));
    // The suggested path, which differs from the one the dialog returns; the file must go to the
    // returned one.
    EXPECT_EQ(asked().path, QDir::home().filePath(QStringLiteral("pomari-history.csv")));
    EXPECT_EQ(asked().filter, QStringLiteral("Tệp CSV (*.csv)"));
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    EXPECT_EQ(bytes, HistoryExport::csv(FocusStats::history()));
    // The comparison above uses the exporter's own output, so these rows check the content
    // separately: day, minutes, sessions. The day without a session count gets 0.
    EXPECT_TRUE(bytes.contains("2025-12-31,50,0")) << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("2026-03-10,25,1")) << bytes.toStdString();
    EXPECT_TRUE(dialogs.alerts.empty());
}

TEST_F(Export, CancellingWritesNothing) {
    StatsView view;
    // No path: the dialog is cancelled.
    EXPECT_FALSE(view.exportHistory());
    // The dialog was still asked once, so the false result comes from the cancelling. A cancelled
    // export is not an error and raises no alert.
    EXPECT_EQ(dialogs.saves.size(), 1u);
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    EXPECT_TRUE(dialogs.alerts.empty());
}

TEST_F(Export, AFailureIsToldWithTheSystemsReason) {
    useLanguage("en");
    StatsView view;
    // The folder in this path is never created, so the file cannot be opened for writing.
    dialogs.savePaths.push_back(dir.filePath(QStringLiteral("missing/focus.csv")));
    EXPECT_FALSE(view.exportHistory());
    EXPECT_EQ(asked().caption, QStringLiteral("Export Focus History"));
    EXPECT_EQ(asked().filter, QStringLiteral("CSV Files (*.csv)"));
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alerts.front().messageText,
              QStringLiteral("Could not save the focus history"));
    // The reason comes from the operating system and its wording varies, so it just has to be
    // present.
    EXPECT_FALSE(dialogs.alerts.front().informativeText.isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("missing/focus.csv"))));
}

TEST_F(Export, TheButtonAsksForAFile) {
    StatsView view;
    const QString target = dir.filePath(QStringLiteral("pressed.csv"));
    dialogs.savePaths.push_back(target);
    auto* button = view.findChild<QAbstractButton*>(QStringLiteral("export"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Xuất…"));
    // The click is handled before this call returns, so the file can be looked for straight away.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(QFile::exists(target));
}

} // namespace
