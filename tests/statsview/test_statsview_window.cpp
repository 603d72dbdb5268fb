/*
 * Drives the statistics window through FocusApp as a user would: open, reopen, close, change
 * language, press keys. The tests pin down one division: the window is made on the first
 * showStats() and then kept, with its position, while each later showStats() puts a new StatsView
 * with current figures inside it. Since views come and go, the tests fetch the current one through
 * content() and watch an old one through a QPointer.
 */
#include "StatsViewFixture.h"

#include "app/FocusApp.h"
#include "stats/StatsView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QTest>

namespace {

class StatsWindow : public StatsViewFixture {
protected:
    // Gives null both when there is no view and when there are several, so a non-null result also
    // proves that no old view was left beside the new one. The window must exist before this is
    // called.
    StatsView* content() const {
        const QList<StatsView*> views = app.statsWindow()->findChildren<StatsView*>();
        return views.size() == 1 ? views.front() : nullptr;
    }

    // Built after the base fixture and destroyed before it, so the fixture's own members outlive
    // the app.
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
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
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
    // Read back instead of assuming (37, 41), so the later comparison is with the position the
    // window really took.
    const QPoint placed = window->pos();
    FocusStats::record(25, clock.now());
    app.showStats();

    EXPECT_EQ(app.statsWindow(), window);
    EXPECT_EQ(window->pos(), placed);
    // A QPointer turns null when its object is destroyed. No events are processed in between here,
    // so the old view has to be gone by the time showStats() returns.
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(content(), nullptr);
    // Today had 5 minutes and gains 25, which makes 30; the 10 minutes from earlier in the week
    // bring the period to 40.
    EXPECT_EQ(text(*content(), "todayValue"), QStringLiteral("30 phút"));
    EXPECT_EQ(text(*content(), "periodValue"), QStringLiteral("40 phút"));
}

TEST_F(StatsWindow, ClosingOnlyHidesIt) {
    app.showStats();
    QWidget* window = app.statsWindow();
    const QPointer<StatsView> first = content();
    window->move(52, 64);
    const QPoint placed = window->pos();

    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    // The same pointer after closing shows that the app still holds its window; reopening below
    // must reuse it at the old position.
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
    // Lets a change that is delivered through the event loop arrive before the window is looked
    // at; the same goes for each switch below.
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

    // A second switch while the window is open shows that it keeps following the language, not
    // just once.
    Lang::shared().setChoice(AppLanguage::en);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Pomari Statistics"));
    EXPECT_EQ(
        text(*content(), "footer"),
        QStringLiteral(
            "No focus periods yet. Open Pomari's menu from the ⏱ icon in the panel to start."));
}

// At a larger desktop font the window grows to what its content needs, and no text runs into
// another.
TEST_F(StatsWindow, GrowsToFitLargerFonts) {
    storeWeek({30, 70, 50, 90, 40, 1440, 60});
    storeTodaySessions(3);
    // Restores the application font in its destructor, so later tests get the old one even when an
    // ASSERT leaves this test early. The member is initialised before the constructor's body runs
    // and so holds the font from before the change.
    struct AppFont {
        QFont previous = QApplication::font();
        explicit AppFont(double points) {
            QFont f = previous;
            f.setPointSizeF(points);
            QApplication::setFont(f);
        }
        ~AppFont() { QApplication::setFont(previous); }
    } large(16);
    app.showStats();
    QWidget* window = app.statsWindow();
    QCoreApplication::processEvents();
    EXPECT_GE(window->width(), 460);
    // Strictly greater, unlike the width: at 16 points the content must need more than the usual
    // 360 pixels of height.
    EXPECT_GT(window->height(), 360);
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    ASSERT_NE(content(), nullptr);
    EXPECT_EQ(content()->geometry(), window->rect());

    std::vector<std::pair<QString, QRect>> parts;
    for (const QWidget* part : content()->findChildren<QWidget*>()) {
        // A tile holds its lines: they are the parts.
        if (!part->findChildren<QWidget*>().isEmpty())
            continue;
        // Parts sit at different depths, so all are mapped to the window to be comparable.
        parts.emplace_back(part->objectName(), QRect(part->mapTo(window, QPoint()), part->size()));
    }
    // Without a lower bound the loops below would pass on an empty or nearly empty list.
    ASSERT_GE(parts.size(), 8u);
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_TRUE(window->rect().contains(parts[i].second)) << parts[i].first.toStdString();
        for (size_t j = i + 1; j < parts.size(); ++j)
            EXPECT_FALSE(parts[i].second.intersects(parts[j].second))
                << parts[i].first.toStdString() << " overlaps " << parts[j].first.toStdString();
    }
    for (const QLabel* label : content()->findChildren<QLabel*>())
        EXPECT_GE(label->height(), label->heightForWidth(label->width()))
            << label->objectName().toStdString();
}

TEST_F(StatsWindow, EscapeAndControlWCloseIt) {
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        SCOPED_TRACE(keys.toString().toStdString());
        // On the second pass this shows again the window that the first key sequence hid, so both
        // are tried on the same one.
        app.showStats();
        QWidget* window = app.statsWindow();
        // Key input is meant for the active window, so the keys are sent only once it has become
        // active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keySequence(window, keys);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(app.statsWindow(), window);
    }
}

} // namespace
