// The statistics window for a person on the keyboard alone, with a screen reader, or with weak
// sight: where the focus goes, what each key does there, what assistive technology reads and the
// contrast of what is drawn.
#include "StatsViewFixture.h"

#include "platform/Contrast.h"
#include "stats/BarChart.h"
#include "stats/StatsControls.h"
#include "stats/StatsView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QTest>

#include <functional>
#include <vector>

namespace {

using Scale = StatsPeriod::Scale;

// The day of the fixture's clock. Expected periods are counted back from it, so the two have to
// agree.
const QDate today(2026, 3, 10);

// Finds a button by its object name. The result is nullptr when no button has that name, and
// callers that use it directly rely on the name being right.
QAbstractButton* button(const StatsView& view, const char* name) {
    return view.findChild<QAbstractButton*>(QString::fromLatin1(name));
}

// Returns a marker instead of failing when nothing has the focus, so a comparison of tab orders
// shows the gap in its message.
QString focusName() {
    const QWidget* focus = QApplication::focusWidget();
    return focus ? focus->objectName() : QStringLiteral("<none>");
}

class Keyboard : public StatsViewFixture {
protected:
    // The base class comes first because it sets up the language. The view is a member and already
    // exists by now, so whatever it read while being built predates storeWeek(). The tests on this
    // fixture check focus, periods and columns, not minutes.
    void SetUp() override {
        StatsViewFixture::SetUp();
        storeWeek({30, 70, 50, 90, 40, 80, 60});
        view.show();
        // QApplication::focusWidget() is null while no window of the application is active, and
        // press() needs a widget to send to. A fatal failure here keeps the test body from
        // running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    }
    // A key as the window gets it: at whatever has the focus.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The focus is looked up anew at each press, so a run of keys follows wherever the
        // previous key moved it. Some widget must have the focus. keyClick sends both press and
        // release, which matters for Space, since a button acts on its release.
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }

    // Being a member of the derived class, it is built after the store and clock of the base and
    // destroyed before them.
    StatsView view;
};

TEST_F(Keyboard, TabReachesEveryControlInReadingOrderAndBack) {
    // At the present, the way on and back to today are unavailable and left out.
    std::vector<QString> forward;
    // Notes the place before pressing Tab, so the first entry is where the window opened. There
    // are four stops at the present, and six entries show the order closing into a ring.
    for (int i = 0; i < 6; ++i) {
        forward.push_back(focusName());
        press(Qt::Key_Tab);
    }
    // The window opens on ‹, where the arrows move between periods.
    EXPECT_EQ(forward,
              (std::vector<QString>{QStringLiteral("previous"), QStringLiteral("export"),
                                    QStringLiteral("chart"), QStringLiteral("weekScale"),
                                    QStringLiteral("previous"), QStringLiteral("export")}));

    // A week back every control is available; the scales are one stop, at the chosen one.
    view.showPrevious();
    button(view, "monthScale")->click();
    button(view, "monthScale")->setFocus(Qt::TabFocusReason);
    // Steps back once more after the change of scale, so that the period shown is a past one
    // whatever period the new scale started on. Only then can "present" and "next" take the focus.
    view.showPrevious();
    std::vector<QString> round;
    // Six stops and one more entry to show the return to the start. The two other scale buttons do
    // not appear, because the group counts as one stop.
    for (int i = 0; i < 7; ++i) {
        round.push_back(focusName());
        press(Qt::Key_Tab);
    }
    EXPECT_EQ(round, (std::vector<QString>{QStringLiteral("monthScale"), QStringLiteral("previous"),
                                           QStringLiteral("present"), QStringLiteral("next"),
                                           QStringLiteral("export"), QStringLiteral("chart"),
                                           QStringLiteral("monthScale")}));
    std::vector<QString> back;
    for (int i = 0; i < 3; ++i) {
        // The loop above pressed Tab after its last entry, so the focus is now on "previous" and
        // the first step back lands on "monthScale" again. Shift+Tab reaches Qt widgets as
        // Key_Backtab with Shift, hence both.
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        back.push_back(focusName());
    }
    EXPECT_EQ(back, (std::vector<QString>{QStringLiteral("monthScale"), QStringLiteral("chart"),
                                          QStringLiteral("export")}));
}

// Each key at each place: the scales keep the arrows to move the choice, the chart to move
// between its columns; elsewhere they move between periods.
TEST_F(Keyboard, ArrowsActWhereTheFocusIs) {
    // The steps form one continuous walk: each starts from the period and scale the one before
    // left, and only the focus is set anew. Adding, removing or moving a step changes what the
    // later ones should show. The last argument of back() is the number of periods before the
    // current one, 0 being the present.
    struct Step {
        const char* what;
        const char* focus; // where the key is pressed
        Qt::Key key;
        StatsPeriod shown;
        const char* focusAfter;
        qsizetype current = -1; // the chart's column afterwards, where it matters
    } steps[] = {
        {"Right in the scales", "weekScale", Qt::Key_Right,
         StatsPeriod::back(Scale::month, today, 0), "monthScale"},
        {"Down in the scales", "monthScale", Qt::Key_Down, StatsPeriod::back(Scale::year, today, 0),
         "yearScale"},
        {"Left in the scales", "yearScale", Qt::Key_Left, StatsPeriod::back(Scale::month, today, 0),
         "monthScale"},
        {"Up in the scales, round to the last", "monthScale", Qt::Key_Up,
         StatsPeriod::back(Scale::week, today, 0), "weekScale"},
        {"Up again", "weekScale", Qt::Key_Up, StatsPeriod::back(Scale::year, today, 0),
         "yearScale"},
        {"Right, round to the first", "yearScale", Qt::Key_Right,
         StatsPeriod::back(Scale::week, today, 0), "weekScale"},
        {"Right to the month", "weekScale", Qt::Key_Right,
         StatsPeriod::back(Scale::month, today, 0), "monthScale"},
        {"Left on ‹", "previous", Qt::Key_Left, StatsPeriod::back(Scale::month, today, 1),
         "previous"},
        // At the present › is unavailable: the focus moves on.
        {"Right on ›", "next", Qt::Key_Right, StatsPeriod::back(Scale::month, today, 0), "export"},
        {"Left on Export", "export", Qt::Key_Left, StatsPeriod::back(Scale::month, today, 1),
         "export"},
        // A month back, February has no today: the chart starts on its last column.
        {"Left in the chart", "chart", Qt::Key_Left, StatsPeriod::back(Scale::month, today, 1),
         "chart", 26},
        {"Home in the chart", "chart", Qt::Key_Home, StatsPeriod::back(Scale::month, today, 1),
         "chart", 0},
        {"End in the chart", "chart", Qt::Key_End, StatsPeriod::back(Scale::month, today, 1),
         "chart", 27},
        {"Home on ‹", "previous", Qt::Key_Home, StatsPeriod::back(Scale::month, today, 0),
         "previous"},
    };
    // The same key is tried in different places. Left on ‹ goes from March to February, while Left
    // in the chart keeps February and moves from column 27 to 26. Home in the chart goes to column
    // 0, but on ‹ it returns to the present.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        QWidget* target = view.findChild<QWidget*>(QString::fromLatin1(step.focus));
        ASSERT_NE(target, nullptr);
        // A disabled widget cannot take the focus, and the key would go to whatever had it before.
        // "next" is enabled in its step only because the step before went back a month.
        ASSERT_TRUE(target->isEnabled());
        target->setFocus(Qt::TabFocusReason);
        press(step.key);
        EXPECT_EQ(view.period(), step.shown);
        EXPECT_EQ(focusName(), QString::fromLatin1(step.focusAfter));
        // Checks all three buttons, so a scale that stays checked beside the new one is noticed,
        // as is a button that lags behind the period shown.
        for (const auto& [name, scale] :
             {std::pair("weekScale", Scale::week), std::pair("monthScale", Scale::month),
              std::pair("yearScale", Scale::year)})
            EXPECT_EQ(button(view, name)->isChecked(), scale == step.shown.scale) << name;
        if (step.current >= 0) {
            EXPECT_EQ(view.chart()->current(), step.current);
        }
    }
}

TEST_F(Keyboard, EnterAndSpacePressTheFocusedControl) {
    // Has to exist before Export is pressed, as the requests for a file dialog are counted on it.
    RecordingDialogs dialogs;
    // These steps build on each other too: two presses on ‹ go back two weeks, › returns to one,
    // and "present" to none. The count in saves adds up over the whole run, so the two presses on
    // Export make 1 and then 2.
    struct Step {
        const char* focus;
        Qt::Key key;
        StatsPeriod shown;
        size_t saves; // file dialogs asked for so far
    } steps[] = {
        {"previous", Qt::Key_Return, StatsPeriod::back(Scale::week, today, 1), 0},
        {"previous", Qt::Key_Enter, StatsPeriod::back(Scale::week, today, 2), 0},
        {"next", Qt::Key_Space, StatsPeriod::back(Scale::week, today, 1), 0},
        {"present", Qt::Key_Return, StatsPeriod::back(Scale::week, today, 0), 0},
        {"yearScale", Qt::Key_Return, StatsPeriod::back(Scale::year, today, 0), 0},
        {"export", Qt::Key_Return, StatsPeriod::back(Scale::year, today, 0), 1},
        {"export", Qt::Key_Space, StatsPeriod::back(Scale::year, today, 0), 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.focus) + " " +
                     QKeySequence(step.key).toString().toStdString());
        QAbstractButton* b = button(view, step.focus);
        ASSERT_TRUE(b->isEnabled());
        b->setFocus(Qt::TabFocusReason);
        press(step.key);
        EXPECT_EQ(view.period(), step.shown);
        EXPECT_EQ(dialogs.saves.size(), step.saves);
    }
}

// The keyboard's place is drawn: a ring on a control reached by Tab, none after a click.
TEST_F(Keyboard, TheFocusShowsWhereTheKeyboardPutIt) {
    // Leaves the present, because "present" is disabled there and could not take the focus.
    view.showPrevious();
    // Counts the rows in which the pixel at x = 3 stands out from the button's fill. The fill is
    // sampled at x = 6, halfway down, so this relies on the ring running left of that point and
    // the text starting right of it. Six rows at the top and bottom are left out, away from the
    // corners.
    const auto ink = [&](QAbstractButton* b) {
        const QImage image = b->grab().toImage();
        const QColor fill = image.pixel(6, image.height() / 2);
        int count = 0;
        // Down the left side, where the ring runs and no text ever reaches.
        for (int y = 6; y < image.height() - 6; ++y)
            count += Contrast::ratio(image.pixel(3, y), fill) >= Contrast::graphics ? 1 : 0;
        return count;
    };
    for (const char* name : {"weekScale", "previous", "present", "export"}) {
        SCOPED_TRACE(name);
        QAbstractButton* b = button(view, name);
        b->setFocus(Qt::TabFocusReason);
        const int tabbed = ink(b);
        // Besides giving the measurement without focus, this makes the next setFocus() count: a
        // widget that already has the focus gets no new focus event, and the mouse reason would
        // never reach it.
        b->clearFocus();
        const int none = ink(b);
        b->setFocus(Qt::MouseFocusReason);
        const int clicked = ink(b);
        // height - 12 is the number of rows ink() looks at, and more than three quarters must show
        // the ring. A button 32 pixels high has 20 such rows, so at least 16 are needed.
        EXPECT_GT(tabbed, (b->height() - 12) * 3 / 4);
        EXPECT_EQ(none, 0);
        EXPECT_EQ(clicked, 0);
    }
}

// ---- what assistive technology reads ----

class Reading : public StatsViewFixture {
protected:
    // The interface belongs to Qt's accessibility cache, so callers must not delete it. It is
    // nullptr when Qt has none for the object.
    static QAccessibleInterface* of(QObject* object) {
        return QAccessible::queryAccessibleInterface(object);
    }
    // The names of the interface's children with their roles, as a reader walks them.
    static std::vector<std::pair<QString, QAccessible::Role>>
    children(QAccessibleInterface* iface) {
        std::vector<std::pair<QString, QAccessible::Role>> result;
        for (int i = 0; i < iface->childCount(); ++i) {
            QAccessibleInterface* child = iface->child(i);
            // A missing child becomes an entry of its own instead of a crash, so the comparison
            // shows at which position it was.
            result.emplace_back(child ? child->text(QAccessible::Name) : QStringLiteral("<null>"),
                                child ? child->role() : QAccessible::NoRole);
        }
        return result;
    }
};

TEST_F(Reading, EachTileIsOneTextInReadingOrder) {
    struct Case {
        const char* language;
        const char* today;
        const char* period;
    } cases[] = {
        {"vi", "Hôm nay: 1 giờ 15 phút tập trung, 3 phiên",
         "7 ngày qua: 7 giờ tập trung, trung bình 1 giờ tập trung mỗi ngày"},
        {"en", "Today: 1 hour 15 minutes of focus, 3 focus periods",
         "Past 7 Days: 7 hours of focus, on average 1 hour of focus a day"},
    };
    // Adds up to 420 minutes, 7 hours, and so to an average of exactly 60 minutes. Today's 75
    // minutes are spoken as 1 hour 15 minutes.
    storeWeek({60, 60, 60, 45, 60, 60, 75});
    storeTodaySessions(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        useLanguage(c.language);
        StatsView view;
        std::vector<QString> tiles;
        QAccessibleInterface* root = of(&view);
        for (int i = 0; i < root->childCount(); ++i) {
            QAccessibleInterface* child = root->child(i);
            // The view has other accessible children besides the tiles. Picking the tiles out
            // while walking in order checks their sequence without fixing what stands between
            // them.
            if (qobject_cast<StatTile*>(child->object())) {
                EXPECT_EQ(child->role(), QAccessible::StaticText);
                tiles.push_back(child->text(QAccessible::Name));
            }
        }
        EXPECT_EQ(tiles,
                  (std::vector<QString>{QString::fromUtf8(c.today), QString::fromUtf8(c.period)}));
        for (const char* tile : {"today", "period"}) {
            QAccessibleInterface* iface = of(view.findChild<StatTile*>(QString::fromLatin1(tile)));
            ASSERT_NE(iface, nullptr);
            // A tile's own name already contains its title, value and caption. If the labels
            // inside were exposed as well, a screen reader would read them a second time.
            EXPECT_EQ(iface->childCount(), 0) << "its lines are not read apart";
        }
    }
}

TEST_F(Reading, TheScalesAreRadioButtonsAndTheChartAListOfSpokenColumns) {
    storeWeek({30, 0, 50, 90, 1, 80, 60});
    useLanguage("en");
    StatsView view;
    view.show();
    // Lets the shown window be laid out, as the positions of the columns are compared further
    // down.
    QCoreApplication::processEvents();
    for (const auto& [name, checked] :
         {std::pair("weekScale", true), std::pair("monthScale", false),
          std::pair("yearScale", false)}) {
        QAccessibleInterface* iface = of(button(view, name));
        EXPECT_EQ(iface->role(), QAccessible::RadioButton) << name;
        EXPECT_EQ(iface->state().checked, checked) << name;
    }
    EXPECT_EQ(of(button(view, "previous"))->role(), QAccessible::Button);
    EXPECT_EQ(of(button(view, "previous"))->text(QAccessible::Name),
              QStringLiteral("Previous Week"));

    // Kept through the changes of scale below. It belongs to the chart widget, which stays the
    // same, so its name and children must follow what the chart currently shows.
    QAccessibleInterface* chart = of(view.chart());
    EXPECT_EQ(chart->role(), QAccessible::List);
    EXPECT_EQ(chart->text(QAccessible::Name), QStringLiteral("Focus minutes by day"));
    using Item = std::pair<QString, QAccessible::Role>;
    const auto item = [](const char* name) {
        return Item(QString::fromUtf8(name), QAccessible::ListItem);
    };
    // The values cover the wording's special cases: 0 takes the plural, 1 the singular, 90 stays
    // in minutes instead of becoming hours, and only the last column is introduced as today.
    EXPECT_EQ(children(chart), (std::vector<Item>{
                                   item("Wednesday 4 March: 30 minutes of focus"),
                                   item("Thursday 5 March: 0 minutes of focus"),
                                   item("Friday 6 March: 50 minutes of focus"),
                                   item("Saturday 7 March: 90 minutes of focus"),
                                   item("Sunday 8 March: 1 minute of focus"),
                                   item("Monday 9 March: 80 minutes of focus"),
                                   item("Today, Tuesday 10 March: 60 minutes of focus"),
                               }));
    // Each column where it is drawn, the current one selected.
    for (int i = 0; i < chart->childCount(); ++i) {
        const QRect r = chart->child(i)->rect();
        EXPECT_TRUE(chart->rect().contains(r)) << i;
        // Looks the column up again from the middle of its own rectangle. Interfaces are compared
        // by address, so child(i) has to return the same object at each call for as long as the
        // column exists.
        EXPECT_EQ(chart->childAt(r.center().x(), r.center().y()), chart->child(i)) << i;
        EXPECT_EQ(chart->indexOfChild(chart->child(i)), i);
        // Column 6 is today, where the chart places its current column to begin with.
        EXPECT_EQ(chart->child(i)->state().selected, i == 6) << i;
    }

    // The best day's line in words too, not in its short written form.
    EXPECT_EQ(of(view.findChild<QLabel*>(QStringLiteral("footer")))->text(QAccessible::Name),
              QStringLiteral("Best focus day: Saturday 7 March with 1 hour 30 minutes of focus."));

    view.showScale(Scale::year);
    // 2026 begins and ends on a Thursday. Weeks starting on Monday make that 4 days in January, 51
    // full weeks and 4 days at the end of December: 53 columns.
    ASSERT_EQ(chart->childCount(), 53);
    EXPECT_EQ(chart->text(QAccessible::Name), QStringLiteral("Focus minutes by week"));
    // Column 0 is the week holding 1 January and column 1 starts on 5 January, so column 9 starts
    // 56 days after that, on 2 March. Its minutes are those of 4 to 8 March: 30 + 0 + 50 + 90 + 1
    // = 171. The next column has 80 + 60 = 140.
    EXPECT_EQ(chart->child(9)->text(QAccessible::Name),
              QStringLiteral("Week of 2 March: 171 minutes of focus"));
    EXPECT_EQ(chart->child(10)->text(QAccessible::Name),
              QStringLiteral("Week of 9 March: 140 minutes of focus"));

    view.showScale(Scale::week);
    EXPECT_EQ(chart->childCount(), 7);
    // Index 7 was valid a moment ago with 53 columns. After the change it must give nullptr and
    // not an item kept from the year.
    EXPECT_FALSE(chart->child(7)) << "items past the end are gone";
}

// The announcement repeats the period's name with its total and average, as the focus stays on the
// button and a screen reader would otherwise not mention the new figures.
TEST_F(Reading, AChangeOfPeriodIsSaidWithItsNameAndTotals) {
    storeWeek({0, 0, 0, 20, 0, 0, 30});
    useLanguage("en");
    StatsView view;
    // Run in this order on one view. The 50 minutes average 7 over seven days but 5 over the ten
    // days of March so far, and the week before has none.
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* said;
    } steps[] = {
        {"back a week", [&] { view.showPrevious(); },
         "25/02 – 03/03/2026: 0 minutes of focus, on average 0 minutes of focus a day"},
        {"back to today", [&] { view.showPresent(); },
         "Past 7 Days: 50 minutes of focus, on average 7 minutes of focus a day"},
        {"the month", [&] { view.showScale(Scale::month); },
         "March 2026: 50 minutes of focus, on average 5 minutes of focus a day"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(view.announced(), QString::fromUtf8(step.said));
    }
}

// ---- contrast, measured on the pictures ----

class Contrasts : public StatsViewFixture {
protected:
    static QImage shot(StatsView& view) { return picture(view); }
};

TEST_F(Contrasts, TextsAndControlsAreReadableInALightAndADarkTheme) {
    storeWeek({30, 70, 50, 90, 40, 80, 60});
    storeTodaySessions(3);
    for (const auto& [theme, palette] : themes()) {
        SCOPED_TRACE(theme);
        StatsView view;
        view.setPalette(palette);
        view.showPrevious(); // every button available
        const QImage image = shot(view);
        for (const QLabel* label : view.findChildren<QLabel*>()) {
            // Labels may lie inside a tile, so their position is mapped to the view, whose picture
            // is being measured. Using widget coordinates as pixels assumes one pixel per unit.
            const QRect box(label->mapTo(&view, QPoint()), label->size());
            EXPECT_GE(inkContrast(image, box), Contrast::text) << label->objectName().toStdString();
        }
        const QColor window = view.palette().color(QPalette::Window);
        for (const QAbstractButton* b : view.findChildren<QAbstractButton*>()) {
            SCOPED_TRACE(b->objectName().toStdString());
            // geometry() is relative to the button's parent, which matches the picture only for
            // buttons placed directly in the view.
            const QRect box = b->geometry();
            // The text on the control's own fill, and the control's edge on the window.
            EXPECT_GE(inkContrast(image, box.adjusted(4, 4, -4, -4)), Contrast::text);
            // The middle of the top row, clear of the corners, stands for the whole edge. It is
            // held to the limit for graphics, while the inside, 4 pixels in from the edge, is held
            // to the stricter use as text.
            const QColor edge = image.pixel(box.center().x(), box.top());
            EXPECT_GE(Contrast::ratio(edge, window), Contrast::graphics)
                << edge.name().toStdString();
        }
        // The chart's axis: its title and the tick figures right of the plot.
        const QRect chart = view.chart()->geometry();
        // The last column's slot marks the right end of the plot. It is given in the chart's own
        // coordinates, so chart.left() is added below.
        const QRectF plot = view.chart()->slotRects().back();
        // Starts 2 pixels past the plot, so that no column counts as ink. With the chart from x =
        // 10 to 409 and the plot ending at 350, the strip begins at 362 and is 399 - 350 - 2 = 47
        // wide, ending at 408 inside the chart.
        const QRect ticks(chart.left() + qRound(plot.right()) + 2, chart.top(),
                          chart.right() - chart.left() - qRound(plot.right()) - 2, chart.height());
        EXPECT_GE(inkContrast(image, ticks), Contrast::text);
        // The days' labels under the columns.
        for (const QRectF& label : view.chart()->labelRects())
            EXPECT_GE(inkContrast(image, label.toAlignedRect().translated(chart.topLeft())),
                      Contrast::text);
    }
}

// The chosen scale is told by more than colour: in grey it still stands apart, by its weight.
TEST_F(Contrasts, TheChosenScaleShowsWithoutColour) {
    for (const auto& [theme, palette] : themes()) {
        SCOPED_TRACE(theme);
        StatsView view;
        view.setPalette(palette);
        // Taken for its effects, not its picture: it gives the view its size, shows it and removes
        // the focus, so no ring is counted among the strokes.
        shot(view);
        auto* week = button(view, "weekScale");
        // Counts the pixels that differ from the button's fill by more than 60 of 255 grey levels,
        // which is roughly the area of its text. The outer 5 pixels are cut off to keep the border
        // out, and the fill is read at the left end of the middle row, where no text may reach.
        const auto strokes = [](QAbstractButton* b) {
            const QImage grey = b->grab().toImage().convertToFormat(QImage::Format_Grayscale8);
            const QRect inner = grey.rect().adjusted(5, 5, -5, -5);
            const int fill = qGray(grey.pixel(inner.left(), inner.center().y()));
            int count = 0;
            for (int y = inner.top(); y <= inner.bottom(); ++y)
                for (int x = inner.left(); x <= inner.right(); ++x)
                    count += std::abs(qGray(grey.pixel(x, y)) - fill) > 60 ? 1 : 0;
            return count;
        };
        const int chosen = strokes(week);
        // Choosing the month unchecks the week, so the same button with the same text is measured
        // twice and only its state differs. Comparing two different buttons would measure their
        // wording as well.
        button(view, "monthScale")->click();
        const int other = strokes(week);
        // Chosen text must cover over a fifth more pixels: against 100 for the unchosen state, 120
        // is not enough and 121 is.
        EXPECT_GT(chosen, other * 12 / 10) << chosen << " against " << other;
    }
}

} // namespace
