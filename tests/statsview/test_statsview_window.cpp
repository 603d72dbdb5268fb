#include "StatsViewFixture.h"

#include "app/FocusApp.h"
#include "stats/StatsView.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

class StatsWindow : public StatsViewFixture {
protected:
    StatsView* content() const {
        const QList<StatsView*> views = app.statsWindow()->findChildren<StatsView*>();
        return views.size() == 1 ? views.front() : nullptr;
    }

    FocusApp app;
};

TEST_F(StatsWindow, FirstOpeningMakesAFixedTitledWindow) {
    ASSERT_EQ(app.statsWindow(), nullptr);
    app.showStats();
    QWidget* window = app.statsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Thống kê Pomari"));
    EXPECT_EQ(window->size(), QSize(460, 360));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    ASSERT_NE(content(), nullptr);
    EXPECT_EQ(content()->geometry(), QRect(0, 0, 460, 360));
}

TEST_F(StatsWindow, OpeningAgainKeepsTheWindowWhereItIsWithFreshFigures) {
    storeWeek({10, 0, 0, 0, 0, 0, 5});
    app.showStats();
    QWidget* window = app.statsWindow();
    const QPointer<StatsView> first = content();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(text(*first, "todayValue"), QStringLiteral("5 phút"));

    window->move(37, 41);
    const QPoint placed = window->pos();
    FocusStats::record(25, clock.now());
    app.showStats();

    EXPECT_EQ(app.statsWindow(), window);
    EXPECT_EQ(window->pos(), placed);
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(content(), nullptr);
    EXPECT_EQ(text(*content(), "todayValue"), QStringLiteral("30 phút"));
    EXPECT_EQ(text(*content(), "weekValue"), QStringLiteral("40 phút"));
}

TEST_F(StatsWindow, ClosingOnlyHidesIt) {
    app.showStats();
    QWidget* window = app.statsWindow();
    const QPointer<StatsView> first = content();
    window->move(52, 64);
    const QPoint placed = window->pos();

    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(app.statsWindow(), window);

    FocusStats::record(25, clock.now());
    app.showStats();
    EXPECT_EQ(app.statsWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->pos(), placed);
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(content(), nullptr);
    EXPECT_EQ(text(*content(), "todayValue"), QStringLiteral("25 phút"));
}

TEST_F(StatsWindow, LanguageChangeRetitlesTheOpenWindowAndItsContent) {
    app.applicationDidFinishLaunching();
    Lang::shared().setChoice(AppLanguage::en);
    QCoreApplication::processEvents();
    EXPECT_EQ(app.statsWindow(), nullptr) << "a change while closed makes no window";

    app.showStats();
    QWidget* window = app.statsWindow();
    ASSERT_EQ(window->windowTitle(), QStringLiteral("Pomari Statistics"));
    ASSERT_EQ(text(*content(), "todayTitle"), QStringLiteral("Today"));

    Lang::shared().setChoice(AppLanguage::vi);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Thống kê Pomari"));
    EXPECT_EQ(text(*content(), "todayTitle"), QStringLiteral("Hôm nay"));
    EXPECT_EQ(text(*content(), "todayValue"), QStringLiteral("0 phút"));

    Lang::shared().setChoice(AppLanguage::en);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Pomari Statistics"));
    EXPECT_EQ(text(*content(), "footer"),
              QStringLiteral("No focus sessions yet. Click the ⏱ icon in the menu bar to start."));
}

} // namespace
