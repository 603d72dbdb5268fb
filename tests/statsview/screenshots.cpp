// The pictures of the statistics window in docs/: not a test, run by scripts/screenshots.sh,
// with the store and clock of the tests so that they show the same week whenever they are made.
#include "StatsViewFixture.h"

#include "stats/BarChart.h"
#include "stats/StatsView.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>

namespace {

class Screenshots : public StatsViewFixture {
protected:
    static QImage shot(StatsView& view) { return picture(view); }
};

TEST_F(Screenshots, OfTheStatisticsWindow) {
    const QString dir = qEnvironmentVariable("POMARI_SCREENSHOT_DIR");
    ASSERT_FALSE(dir.isEmpty()) << "POMARI_SCREENSHOT_DIR names no directory";
    QDir().mkpath(dir);

    storeWeek({45, 90, 25, 120, 0, 75, 50});
    storeTodaySessions(2);
    {
        StatsView view;
        EXPECT_TRUE(shot(view).save(dir + QStringLiteral("/stats-vi.png")));
    }
    FocusStats::setMinutesByDay({});
    FocusStats::setSessionsByDay({});
    useLanguage("en");
    {
        StatsView view;
        EXPECT_TRUE(shot(view).save(dir + QStringLiteral("/stats-en.png")));
    }

    // The month so far, with a day off here and there.
    const qint64 month[] = {50, 75, 0, 120, 95, 30, 0, 60, 110, 45};
    QMap<QString, qint64> days;
    for (int i = 0; i < 10; ++i)
        days.insert(QDate(2026, 3, i + 1).toString(Qt::ISODate), month[i]);
    FocusStats::setMinutesByDay(days);
    storeTodaySessions(2);
    for (const char* language : {"vi", "en"}) {
        useLanguage(language);
        StatsView view;
        view.showScale(StatsPeriod::Scale::month);
        EXPECT_TRUE(shot(view).save(
            dir + QStringLiteral("/stats-month-%1.png").arg(QString::fromLatin1(language))));
    }

    // A dark theme, the keyboard on the chart: the ring and the column's minutes.
    storeWeek({45, 90, 25, 120, 0, 75, 50});
    useLanguage("en");
    StatsView view;
    view.setPalette(themes().back().second);
    shot(view);
    view.chart()->setFocus(Qt::TabFocusReason);
    view.chart()->setCurrent(3);
    EXPECT_TRUE(view.grab().save(dir + QStringLiteral("/stats-dark-keyboard-en.png")));
}

} // namespace
