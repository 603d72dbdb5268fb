/*
 * Checks how the statistics view looks by reading painted pixels and widget rectangles instead of
 * its internal state. The Rendering tests paint a StatsView into an image, find its columns by
 * their red colour through columnsIn() and look for label ink in the rectangles the chart reports.
 * The Fitting suite repeats one layout check over languages, font sizes and scales. In each test
 * the data has to be stored before the view is built, and shot() has to run before any geometry is
 * read.
 */
#include "StatsViewFixture.h"

#include "platform/Contrast.h"
#include "stats/BarChart.h"
#include "stats/StatsView.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <cmath>
#include <vector>

namespace {

// Red has to lead both other channels by more than 40, so greys never match, whatever their
// lightness: (200, 150, 150) passes with a lead of 50, (200, 160, 150) does not.
bool reddish(QRgb c) {
    return qRed(c) > qGreen(c) + 40 && qRed(c) > qBlue(c) + 40;
}

// Each channel is compared on its own and the limit is inclusive, so one channel that is too far
// off is enough to fail.
bool near(QColor actual, QColor expected, int tolerance) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// The centre is an x in image coordinates; the height counts pixel rows, with the top and foot
// rows both included.
struct Column {
    int centre;
    int height;
    QColor colour; // half way up
};

using Runs = std::vector<std::pair<int, int>>;

// Both ends of a run are inclusive, and a gap of a single pixel starts a new one: red at x 3, 4, 5
// and 9 gives {3, 5} and {9, 9}.
Runs reddishRuns(const QImage& image, const QRect& chart, int y) {
    Runs runs;
    for (int x = chart.left(); x <= chart.right(); ++x) {
        if (!reddish(image.pixel(x, y)))
            continue;
        if (!runs.empty() && runs.back().second == x - 1)
            runs.back().second = x;
        else
            runs.emplace_back(x, x);
    }
    return runs;
}

// The red columns standing on the chart's baseline, left to right, as found in the pixels. The
// foot is the lowest row crossing every column in full (rows below may be partly covered).
std::vector<Column> columnsIn(const QImage& image, const QRect& chart) {
    int foot = -1;
    Runs feet;
    for (int y = chart.bottom(); y > chart.top(); --y) {
        Runs runs = reddishRuns(image, chart, y);
        // Only a strictly larger count replaces the row found so far. As the scan climbs from the
        // bottom, rows with 6, 7 and 7 runs make the second one the foot, and higher rows with
        // equally many do not move it.
        if (runs.size() > feet.size()) {
            foot = y;
            feet = std::move(runs);
        }
    }
    std::vector<Column> columns;
    for (const auto& [from, to] : feet) {
        const int centre = (from + to) / 2;
        int top = foot;
        // Climbs the middle of the column until the pixel above is no longer red, and stops at the
        // chart's top edge so that nothing above the chart is read. A foot at row 100 and a top at
        // row 91 give a height of 10.
        while (top > chart.top() && reddish(image.pixel(centre, top - 1)))
            --top;
        columns.push_back({centre, foot - top + 1, image.pixel(centre, (top + foot) / 2)});
    }
    return columns;
}

class Rendering : public StatsViewFixture {
protected:
    static QImage shot(StatsView& view) { return picture(view); }
};

// Every column reads as a graphic on the window's background in a light theme and in a dark
// one; today's stands out from the rest by lightness and by its bold, underlined label.
TEST_F(Rendering, BarsFollowTheDaysAndTodaysStandsOutInEitherTheme) {
    // Repeats the list passed to storeWeek() below, because the expected heights are worked out
    // from it; change both together.
    const std::vector<qint64> minutes{30, 70, 50, 90, 40, 80, 60};
    storeWeek({30, 70, 50, 90, 40, 80, 60});
    for (const auto& [theme, palette] : themes()) {
        SCOPED_TRACE(theme);
        StatsView view;
        view.setPalette(palette);
        const QImage image = shot(view);
        const QRect chart = view.chart()->geometry();
        const std::vector<Column> columns = columnsIn(image, chart);
        // Has to stop the test on failure, since columns[3] and columns[6] are read without a
        // further check.
        ASSERT_EQ(columns.size(), 7u);
        const QColor background = image.pixel(chart.left() + 2, chart.top() + 2);
        // Index 3 holds the week's largest value, 90 minutes. If it stands 120 pixels high, the
        // 30-minute column should be 40 high, give or take 2.
        const int tallest = columns[3].height;
        for (size_t i = 0; i < columns.size(); ++i) {
            SCOPED_TRACE(i);
            if (i > 0) {
                EXPECT_GT(columns[i].centre, columns[i - 1].centre);
            }
            // Heights in proportion to the minutes, within a pixel or two of rounding.
            EXPECT_NEAR(columns[i].height, tallest * static_cast<double>(minutes[i]) / 90.0, 2.0);
            EXPECT_GE(Contrast::ratio(columns[i].colour, background), Contrast::graphics)
                << columns[i].colour.name().toStdString();
            if (i != 6) {
                EXPECT_GT(Contrast::ratio(columns[6].colour, background),
                          Contrast::ratio(columns[i].colour, background) + 1.0);
            }
        }

        // Beneath each label's box only today's has a line of ink (the underline).
        const QList<QRectF> labels = view.chart()->labelRects();
        ASSERT_EQ(labels.size(), 7);
        const QColor ink = view.palette().color(QPalette::WindowText);
        for (qsizetype i = 0; i < labels.size(); ++i) {
            // The chart reports its labels relative to itself, while the image covers the whole
            // view, so each box is moved by the chart's position.
            const QRect box = labels[i].toAlignedRect().translated(chart.topLeft());
            int longest = 0;
            // Starts just under the middle of the box and goes up to two rows past it, but never
            // below the chart, where pixels belong to other parts.
            for (int y = box.center().y() + 2; y <= std::min(box.bottom() + 2, chart.bottom());
                 ++y) {
                int run = 0;
                for (int x = box.left(); x <= box.right(); ++x) {
                    // A run restarts at any pixel that isn't ink and at every new row, so the
                    // strokes of letters stay short while an underline adds up.
                    run = near(image.pixel(x, y), ink, 60) ? run + 1 : 0;
                    longest = std::max(longest, run);
                }
            }
            // The two limits leave a gap between them: in a box 30 pixels wide today's line must
            // reach 20, and any other label must stay below 15.
            if (i == 6) {
                EXPECT_GE(longest, box.width() * 2 / 3) << "today's label is underlined";
            } else {
                EXPECT_LT(longest, box.width() / 2) << "label " << i;
            }
        }
    }
}

TEST_F(Rendering, AnEmptyWeekShowsSevenLabelsAndNoColumns) {
    StatsView view;
    const QImage image = shot(view);
    const QRect chart = view.chart()->geometry();
    EXPECT_TRUE(columnsIn(image, chart).empty());

    const QColor background = view.palette().color(QPalette::Window);
    const QList<QRectF> labels = view.chart()->labelRects();
    ASSERT_EQ(labels.size(), 7);
    for (const QRectF& label : labels) {
        const QRect area = label.toAlignedRect().translated(chart.topLeft());
        // Counts pixels that differ from the window colour by more than 40 in some channel, so
        // faint smoothing at the edges of letters isn't taken for text.
        int inked = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                inked += near(image.pixel(x, y), background, 40) ? 0 : 1;
        EXPECT_GT(inked, 10) << "label at x " << area.x();
    }
}

// The defaults describe a week, so {"vi", 9} means seven bars with today last. The index of today
// counts from zero: the 10th of a month is 9 and the 11th week is 10.
struct FitCase {
    const char* language;
    double pointSize;
    StatsPeriod::Scale scale = StatsPeriod::Scale::week;
    // The number of bars, and which is today's.
    qsizetype bars = 7;
    qsizetype today = 6;
};

class Fitting : public Rendering, public ::testing::WithParamInterface<FitCase> {};

TEST_P(Fitting, EverythingFitsWithoutOverlap) {
    const FitCase& c = GetParam();
    useLanguage(c.language);
    // 1440 minutes is a full day, the largest value a day can hold, so the layout is tried with a
    // long duration too.
    storeWeek({30, 70, 50, 90, 40, 1440, 60});
    storeTodaySessions(3);
    StatsView view;
    view.showScale(c.scale);
    QFont font = view.font();
    font.setPointSizeF(c.pointSize);
    view.setFont(font);
    shot(view);
    EXPECT_GE(view.width(), 460);
    EXPECT_GE(view.height(), 360);

    // Everything keeps a margin of 20 pixels on each side; a view 460 wide leaves 420, which the
    // chart must fill exactly.
    const QRect inside = view.rect().adjusted(20, 20, -20, -20);
    const BarChart& chart = *view.chart();
    std::vector<std::pair<QString, QRect>> parts{{QStringLiteral("chart"), chart.geometry()}};
    for (const QLabel* label : view.findChildren<QLabel*>()) {
        SCOPED_TRACE(label->objectName().toStdString());
        // A label may sit inside another widget, so its position is mapped to the view before it
        // is compared with the other parts.
        const QRect placed(label->mapTo(&view, QPoint()), label->size());
        EXPECT_TRUE(inside.contains(placed)) << placed.x() << "," << placed.bottom();
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        EXPECT_GE(label->width(), label->minimumSizeHint().width());
        parts.emplace_back(label->objectName(), placed);
    }
    for (const QAbstractButton* button : view.findChildren<QAbstractButton*>()) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_TRUE(inside.contains(button->geometry()));
        EXPECT_GE(button->width(), button->sizeHint().width());
        parts.emplace_back(button->objectName(), button->geometry());
    }
    // Takes each pair once. Rectangles that merely touch do not intersect, so parts may be
    // adjacent.
    for (size_t i = 0; i < parts.size(); ++i)
        for (size_t j = i + 1; j < parts.size(); ++j)
            EXPECT_FALSE(parts[i].second.intersects(parts[j].second))
                << parts[i].first.toStdString() << " overlaps " << parts[j].first.toStdString();
    EXPECT_EQ(chart.height(), 180);
    EXPECT_EQ(chart.width(), inside.width());

    ASSERT_EQ(chart.bars().size(), c.bars);
    const QList<QRectF> labels = chart.labelRects();
    const QList<qsizetype> labelled = chart.labelledBars();
    ASSERT_EQ(labels.size(), labelled.size());
    // The step below is taken from the first two labels, so there must be at least two.
    ASSERT_GE(labels.size(), 2);
    if (c.bars == 7) {
        EXPECT_EQ(labels.size(), 7) << "a week names every day";
    }
    EXPECT_TRUE(labelled.contains(c.today)) << "today keeps its label";
    // Every k-th bar, none left out at either end.
    const qsizetype step = labelled[1] - labelled[0];
    // With 31 bars and a step of 5, labels on 4, 9 and so on to 29 pass: 4 is below 5, and 29 + 5
    // reaches past the last bar. Starting at 5 would have left out bar 0.
    EXPECT_LT(labelled.front(), step);
    EXPECT_GE(labelled.back() + step, c.bars);
    for (qsizetype i = 0; i < labels.size(); ++i) {
        EXPECT_GE(labels[i].left(), 0);
        EXPECT_LE(labels[i].right(), chart.width());
        EXPECT_LE(labels[i].bottom(), chart.height());
        if (i > 0) {
            EXPECT_EQ(labelled[i] - labelled[i - 1], step);
            EXPECT_LT(labels[i - 1].right(), labels[i].left()) << "labels " << i - 1 << ", " << i;
        }
    }
}

using Scale = StatsPeriod::Scale;

// Tuesday 10 March 2026 is the 10th of a 31-day month and in the 11th of 2026's 53 weeks.
INSTANTIATE_TEST_SUITE_P(
    StatsView, Fitting,
    ::testing::Values(FitCase{"vi", 9}, FitCase{"en", 9}, FitCase{"vi", 11}, FitCase{"en", 11},
                      FitCase{"vi", 13}, FitCase{"vi", 16}, FitCase{"en", 16}, FitCase{"vi", 20},
                      FitCase{"vi", 9, Scale::month, 31, 9}, FitCase{"en", 9, Scale::month, 31, 9},
                      FitCase{"vi", 16, Scale::month, 31, 9},
                      FitCase{"en", 20, Scale::month, 31, 9}, FitCase{"vi", 9, Scale::year, 53, 10},
                      FitCase{"en", 9, Scale::year, 53, 10}, FitCase{"vi", 16, Scale::year, 53, 10},
                      FitCase{"en", 20, Scale::year, 53, 10}),
    [](const auto& info) {
        // Test names have to be unique and free of punctuation, hence the whole number for the
        // size. Two sizes that differ only in their fraction would collide within one language and
        // scale.
        return std::string(info.param.language) + "_" +
               std::to_string(static_cast<int>(info.param.pointSize)) + "_" +
               scaleName(info.param.scale);
    });

} // namespace
