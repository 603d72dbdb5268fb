// The settings window: what each control shows and writes, how it follows changes made
// elsewhere, and how it is used from the keyboard and with a screen reader.
#include "app/FocusApp.h"
#include "app/FocusSettings.h"
#include "lang/Lang.h"
#include "platform/Defaults.h"
#include "settings/SettingsView.h"
#include "support/FakeIdleSource.h"
#include "support/TestEnvironment.h"
#include "support/Themes.h"
#include "system/LoginItem.h"
#include "system/Notify.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

// Googletest finds this by argument-dependent lookup, so it stands in QString's global namespace
// and not in the unnamed one below. Without it a failed comparison would print the text as a list
// of characters.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Starts an application in Vietnamese for each test, with notifications caught and a fake source
// of idleness. The window isn't opened here, so a test can still store settings for it to find on
// opening.
class SettingsWindow : public ::testing::Test {
protected:
    // The order counts: the language and the delivery of notifications are set before the
    // application launches, so that launching already runs with both.
    void SetUp() override {
        env.installEnglishTable();
        useLanguage(QStringLiteral("vi"));
        Notify::setDeliveryForTesting([](const QString&, const QString&, bool) {});
        app.applicationDidFinishLaunching();
        // Whether the desktop tells of idleness must not depend on the machine the tests run on.
        app.setIdleMonitor(monitorWithFakeSource());
    }
    // Both the delivery and the shared Lang outlive the fixture, and left alone would carry over
    // into the next test.
    void TearDown() override {
        Notify::setDeliveryForTesting({});
        Lang::resetSharedForTesting();
    }
    // Storing the code isn't enough once a shared Lang exists; dropping it makes the next use
    // start from the stored choice.
    void useLanguage(const QString& code) {
        env.defaults().setObject(QStringLiteral("PomLanguage"), code);
        Lang::resetSharedForTesting();
    }
    // Opens the window on the first call and returns the view of the same window afterwards. What
    // the window should find on opening must be stored before that first call.
    SettingsView* view() {
        if (!app.settingsWindow())
            app.showSettings();
        return app.settingsWindow()->findChild<SettingsView*>();
    }

    // Members are destroyed in reverse order, so the application goes first, while the
    // environment, clock and dialogs declared above it still exist.
    TestEnvironment env;
    ManualClock clock;
    RecordingDialogs dialogs;
    FocusApp app;
};

// The value a control shows, whatever its kind.
QVariant shownValue(QWidget* control) {
    // None of these four classes derives from another, so the order of the casts is free. Another
    // kind of widget gives an invalid QVariant, which reads as empty text.
    if (auto* spin = qobject_cast<QSpinBox*>(control))
        return spin->value();
    if (auto* check = qobject_cast<QCheckBox*>(control))
        return check->isChecked();
    // The entry's data and not its text, which changes with the language.
    if (auto* combo = qobject_cast<QComboBox*>(control))
        return combo->currentData();
    if (auto* slider = qobject_cast<QSlider*>(control))
        return slider->value();
    return {};
}

// What a person's choice in the control does: a number typed and confirmed, a box ticked, an
// entry picked, the slider moved by the keyboard.
void choose(QWidget* control, const QVariant& value) {
    // Setting a value that is already shown emits no change signal, so the value chosen must
    // differ from the current one for anything to be written.
    if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        spin->setValue(value.toInt());
    } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
        check->setChecked(value.toBool());
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        // MatchFixedString compares the data as text, so the number 2 finds an entry whether its
        // data is 2 or "2". Without a match the index is -1, which clears the choice and fails the
        // check that follows.
        combo->setCurrentIndex(
            combo->findData(value.toString(), Qt::UserRole, Qt::MatchFixedString));
    } else if (auto* slider = qobject_cast<QSlider*>(control)) {
        slider->setValue(value.toInt());
    }
}

// One setting and the two values it is taken through: stored is written by store before the window
// opens, chosen goes in through the control and comes back through read. The table below is filled
// during static initialisation, before any fixture exists, so its values can't depend on SetUp.
struct SettingCase {
    const char* name;
    Setting setting;
    std::function<void(const QVariant&)> store;
    std::function<QVariant()> read;
    QVariant stored;
    QVariant chosen;
};

// Each stored value differs from the default, and each chosen one from the stored one.
const SettingCase settingCases[] = {
    {"focusMinutes", Setting::focusMinutes,
     [](const QVariant& v) { FocusSettings::setFocusMinutes(v.toInt()); },
     [] { return QVariant(FocusSettings::focusMinutes()); }, 35, 240},
    {"shortMinutes", Setting::shortMinutes,
     [](const QVariant& v) { FocusSettings::setShortMinutes(v.toInt()); },
     [] { return QVariant(FocusSettings::shortMinutes()); }, 7, 1},
    {"longMinutes", Setting::longMinutes,
     [](const QVariant& v) { FocusSettings::setLongMinutes(v.toInt()); },
     [] { return QVariant(FocusSettings::longMinutes()); }, 25, 90},
    {"longBreakInterval", Setting::longBreakInterval,
     [](const QVariant& v) { FocusSettings::setLongBreakInterval(v.toInt()); },
     [] { return QVariant(FocusSettings::longBreakInterval()); }, 2, 8},
    {"autoBreak", Setting::autoBreak,
     [](const QVariant& v) { FocusSettings::setAutoBreak(v.toBool()); },
     [] { return QVariant(FocusSettings::autoBreak()); }, false, true},
    {"autoFocus", Setting::autoFocus,
     [](const QVariant& v) { FocusSettings::setAutoFocus(v.toBool()); },
     [] { return QVariant(FocusSettings::autoFocus()); }, true, false},
    {"sound", Setting::sound, [](const QVariant& v) { FocusSettings::setSound(v.toBool()); },
     [] { return QVariant(FocusSettings::sound()); }, false, true},
    {"endSound", Setting::endSound,
     [](const QVariant& v) { FocusSettings::setEndSound(v.toString()); },
     [] { return QVariant(FocusSettings::endSound()); }, FocusSettings::endSoundEvents().last(),
     FocusSettings::endSoundEvents().first()},
    {"soundVolume", Setting::soundVolume,
     [](const QVariant& v) { FocusSettings::setSoundVolume(v.toInt()); },
     [] { return QVariant(FocusSettings::soundVolume()); }, 40, 0},
    {"ticking", Setting::ticking,
     [](const QVariant& v) { FocusSettings::setTicking(v.toString()); },
     [] { return QVariant(FocusSettings::ticking()); }, QStringLiteral("slow"),
     QStringLiteral("second")},
    {"tickVolume", Setting::tickVolume,
     [](const QVariant& v) { FocusSettings::setTickVolume(v.toInt()); },
     [] { return QVariant(FocusSettings::tickVolume()); }, 80, 55},
    // 7 is no choice of the menu's: set over D-Bus, it is shown all the same.
    {"pauseWhenIdle", Setting::pauseWhenIdle,
     [](const QVariant& v) { FocusSettings::setPauseWhenIdleMinutes(v.toInt()); },
     [] { return QVariant(FocusSettings::pauseWhenIdleMinutes()); }, 7, 2},
    {"doNotDisturb", Setting::doNotDisturb,
     [](const QVariant& v) { FocusSettings::setDoNotDisturb(v.toBool()); },
     [] { return QVariant(FocusSettings::doNotDisturb()); }, true, false},
    {"breakScreen", Setting::breakScreen,
     [](const QVariant& v) { FocusSettings::setBreakScreen(v.toBool()); },
     [] { return QVariant(FocusSettings::breakScreen()); }, true, false},
    {"breakScreenStrict", Setting::breakScreenStrict,
     [](const QVariant& v) {
         // The strict control is enabled only while the break screen is on, so this case turns
         // that on first.
         FocusSettings::setBreakScreen(true);
         FocusSettings::setBreakScreenStrict(v.toBool());
     },
     [] { return QVariant(FocusSettings::breakScreenStrict()); }, false, true},
    {"secondsInPanel", Setting::secondsInPanel,
     [](const QVariant& v) { FocusSettings::setSecondsInPanel(v.toBool()); },
     [] { return QVariant(FocusSettings::secondsInPanel()); }, false, true},
    {"language", Setting::language,
     [](const QVariant& v) { Lang::shared().setChoice(*appLanguageFromRawValue(v.toString())); },
     [] { return QVariant(rawValue(Lang::shared().choice())); }, QStringLiteral("en"),
     QStringLiteral("system")},
};

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class EachSetting : public SettingsWindow, public ::testing::WithParamInterface<SettingCase> {};

// Runs each setting both ways: from the store to the control, then from the control back to the
// store.
TEST_P(EachSetting, ShowsTheStoredValueAndWritesTheChosenOne) {
    const SettingCase& c = GetParam();
    c.store(c.stored);
    QCoreApplication::processEvents();
    QWidget* control = view()->control(c.setting);
    ASSERT_NE(control, nullptr);
    // Compared as text, since the types may differ: 35 from a spin box and false from a check box
    // match the stored value whatever the QVariant holds.
    EXPECT_EQ(shownValue(control).toString(), c.stored.toString());

    int changes = 0;
    // Connected only after the window is open, so that storing the first value and opening the
    // window don't count.
    QObject::connect(&app, &FocusApp::stateChanged, [&changes] { ++changes; });
    choose(control, c.chosen);
    // Read before the event loop runs again: the choice must be written at once.
    EXPECT_EQ(c.read().toString(), c.chosen.toString());
    // Through the application: the menu and the D-Bus interface hear of it. (A language is
    // told through its own signal.)
    if (c.setting != Setting::language) {
        // One choice may be announced more than once; what matters is that it is announced.
        EXPECT_GE(changes, 1);
    }
    // Lets a refresh caused by the change run, which must not put the old value back.
    QCoreApplication::processEvents();
    EXPECT_EQ(shownValue(control).toString(), c.chosen.toString());
    // A volume is shown as a figure too.
    if (qobject_cast<QSlider*>(control)) {
        // A tick volume of 55 must appear as "55%" in a label under the slider's own parent.
        const QString figure = c.chosen.toString() + u'%';
        const QList<QLabel*> labels = control->parentWidget()->findChildren<QLabel*>();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&figure](const QLabel* l) {
            return l->text() == figure;
        })) << figure.toStdString();
    }
}

// The name becomes the last part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Settings, EachSetting, ::testing::ValuesIn(settingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsWindow, FollowsTheMenuAndAnotherProgram) {
    SettingsView* settings = view();
    auto* autoBreak = qobject_cast<QCheckBox*>(settings->control(Setting::autoBreak));
    ASSERT_NE(autoBreak, nullptr);
    const bool before = autoBreak->isChecked();
    // Changed through the application and not the control, as the menu does it.
    app.toggleAutoBreak();
    QCoreApplication::processEvents();
    EXPECT_NE(autoBreak->isChecked(), before);

    // Another program writes the same file; the window reads it at its next look.
    Defaults other(env.defaultsFile());
    other.setInteger(QStringLiteral("focus"), 42);
    other.setBool(QStringLiteral("breakScreen"), true);
    other.setObject(QStringLiteral("PomLanguage"), QStringLiteral("en"));
    QCoreApplication::processEvents();
    // The look itself is called directly, so the test doesn't wait for a timer or for the window
    // to be activated.
    settings->follow();
    QCoreApplication::processEvents();
    EXPECT_EQ(qobject_cast<QSpinBox*>(settings->control(Setting::focusMinutes))->value(), 42);
    EXPECT_TRUE(qobject_cast<QCheckBox*>(settings->control(Setting::breakScreen))->isChecked());
    // The same check box as before the change, so the window must put new text on its controls and
    // not replace them.
    EXPECT_EQ(autoBreak->text(), QStringLiteral("Start Breaks Automatically"));
    EXPECT_EQ(qobject_cast<QComboBox*>(settings->control(Setting::language))->currentData(),
              QStringLiteral("en"));
}

// A refresh in the middle of typing must neither overwrite the digits nor store them.
TEST_F(SettingsWindow, NumberBeingTypedIsKeptWhileItIsTyped) {
    SettingsView* settings = view();
    // Without an active window the spin box can't hold the keyboard focus, and the refresh would
    // find nobody typing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.settingsWindow()));
    auto* spin = qobject_cast<QSpinBox*>(settings->control(Setting::focusMinutes));
    spin->setFocus();
    // The digit then replaces the number shown instead of being added to it.
    spin->selectAll();
    QTest::keyClicks(spin, QStringLiteral("4"));
    settings->refresh();
    EXPECT_EQ(spin->text(), QStringLiteral("4"));
    // Not written digit by digit.
    EXPECT_EQ(FocusSettings::focusMinutes(), 25);
    // The editor now holds 45, and Return confirms it; the stored value goes from 25 straight to
    // 45.
    QTest::keyClicks(spin, QStringLiteral("5"));
    QTest::keyClick(spin, Qt::Key_Return);
    EXPECT_EQ(FocusSettings::focusMinutes(), 45);
}

TEST_F(SettingsWindow, StrictIsChosenOnlyWithTheBreakScreen) {
    // Stored before the window opens, so the first check is of the state on opening and the second
    // of a change while open.
    FocusSettings::setBreakScreen(false);
    SettingsView* settings = view();
    QWidget* strict = settings->control(Setting::breakScreenStrict);
    EXPECT_FALSE(strict->isEnabled());
    qobject_cast<QCheckBox*>(settings->control(Setting::breakScreen))->setChecked(true);
    // Strict is looked at only after the event loop has run, so enabling it may happen in a posted
    // update.
    QCoreApplication::processEvents();
    EXPECT_TRUE(strict->isEnabled());
}

TEST_F(SettingsWindow, SettingTheDesktopDoesNotOfferSaysWhy) {
    std::vector<std::unique_ptr<IdleSource>> sources;
    sources.push_back(std::make_unique<FakeIdleSource>(IdleSource::answersQueries,
                                                       QStringLiteral("no idle time here")));
    // Replaces the monitor from SetUp with one whose single source fails, before the window is
    // opened.
    app.setIdleMonitor(std::make_unique<IdleMonitor>(std::move(sources)));
    SettingsView* settings = view();
    // The monitor tries its source and gives up in a few turns of the event loop; the window
    // learns of it at its next look.
    for (int turn = 0; turn < 10; ++turn)
        QCoreApplication::processEvents();
    settings->follow();
    QWidget* idle = settings->control(Setting::pauseWhenIdle);
    EXPECT_FALSE(idle->isEnabled());
    // The label's usual text followed by the reason, in the fixture's Vietnamese. The control's
    // accessible name must be the same, so that a screen reader gives the reason too.
    const QString text =
        QStringLiteral("Tạm dừng khi vắng mặt: màn hình nền này không báo khi bạn vắng mặt");
    EXPECT_EQ(settings->label(Setting::pauseWhenIdle)->text(), text);
    EXPECT_EQ(idle->accessibleName(), text);
}

// A disabled setting informs: its text stays readable in whichever theme the desktop changes
// to while the window is open.
TEST_F(SettingsWindow, DisabledSettingIsReadableInALightAndADarkTheme) {
    FocusSettings::setBreakScreen(false);
    // The palette belongs to the whole process, so it is kept here and put back at the end.
    const QPalette before = QApplication::palette();
    SettingsView* settings = view();
    auto* strict = qobject_cast<QCheckBox*>(settings->control(Setting::breakScreenStrict));
    // With an enabled box the contrast below would be measured on the wrong colours, so the test
    // stops here.
    ASSERT_FALSE(strict->isEnabled());
    for (const auto& [theme, palette] : themes()) {
        SCOPED_TRACE(theme);
        QApplication::setPalette(palette);
        // The palette change reaches the widgets through events, which must run before the picture
        // is taken.
        QCoreApplication::processEvents();
        const QImage image = strict->grab().toImage();
        // The text alone, right of the box.
        const int text = strict->style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                         strict->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
        // The box is cut off so that its ink can't pass for the text's. With a box 16 pixels wide
        // and a spacing of 6, the crop begins 24 pixels from the left.
        EXPECT_GE(inkContrast(image, image.rect().adjusted(text + 2, 0, 0, 0)), Contrast::text);
    }
    // No fatal check stands between the first palette change and this line, so a failed contrast
    // doesn't skip it.
    QApplication::setPalette(before);
}

TEST_F(SettingsWindow, SoundFileFromTheDesktopsDialog) {
    const QString path = env.path() + QStringLiteral("/bell.wav");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Four bytes are no playable sound; the choice is taken by its path.
    file.write("RIFF");
    file.close();
    // Queued before the click, because the dialog is asked and answered within it.
    dialogs.openPaths.push_back(path);
    SettingsView* settings = view();
    settings->soundFileButton()->click();
    ASSERT_EQ(dialogs.opens.size(), 1u);
    EXPECT_EQ(FocusSettings::endSound(), path);
    QCoreApplication::processEvents();
    auto* combo = qobject_cast<QComboBox*>(settings->control(Setting::endSound));
    EXPECT_EQ(combo->currentData().toString(), path);
    // The chosen file is one entry more than the built-in sounds, and replaces none of them.
    EXPECT_EQ(combo->count(), FocusSettings::endSoundEvents().size() + 1);
}

TEST_F(SettingsWindow, LoginThroughTheMenusCommand) {
    SettingsView* settings = view();
    auto* login = qobject_cast<QCheckBox*>(settings->control(Setting::openAtLogin));
    ASSERT_NE(login, nullptr);
    login->setChecked(true);
    QCoreApplication::processEvents();
    // Asked of LoginItem itself; the box is checked after it, to see that a refresh has not
    // unticked it.
    EXPECT_TRUE(LoginItem::isEnabled());
    EXPECT_TRUE(login->isChecked());
}

TEST_F(SettingsWindow, TabReachesEveryControlInReadingOrderAndEscapeCloses) {
    // Strict is disabled, and passed over, without the break screen.
    FocusSettings::setBreakScreen(true);
    SettingsView* settings = view();
    QWidget* window = app.settingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const QList<QWidget*>& order = settings->controls();
    // Every setting, and the sound file's button.
    EXPECT_EQ(order.size(), static_cast<qsizetype>(Setting::language) + 2);
    order.first()->setFocus();
    QList<QWidget*> reached{QApplication::focusWidget()};
    for (qsizetype i = 1; i < order.size(); ++i) {
        // Sent to whichever widget holds the focus now, so the window's real tab chain is followed
        // and not the list it is compared with.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.append(QApplication::focusWidget());
    }
    // A control that is passed over shifts the rest of the list, so the comparison fails from that
    // place on.
    EXPECT_EQ(reached, order);
    // Reading order: each control below or right of the one before it.
    for (qsizetype i = 1; i < order.size(); ++i) {
        // Positions are taken in the window's coordinates, since controls with different parents
        // can't be compared by their own.
        const QPoint before = order[i - 1]->mapTo(window, QPoint());
        const QPoint at = order[i]->mapTo(window, QPoint());
        // A control at (20, 80) may follow one at (200, 40), being lower; on the same height it
        // must lie further right.
        EXPECT_TRUE(at.y() > before.y() || (at.y() == before.y() && at.x() > before.x()))
            << "control " << i;
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
}

// A screen reader names a control by its accessible name, or, for a combo box on Linux, whose
// name is the entry chosen, by the label the control is labelled by.
TEST_F(SettingsWindow, EachControlIsNamedByItsLabel) {
    SettingsView* settings = view();
    for (QWidget* control : settings->controls()) {
        SCOPED_TRACE(control->metaObject()->className());
        const QLabel* label = nullptr;
        // The view is asked for a control by its setting, so the setting of a given control is
        // found by trying each value up to language.
        for (int s = 0; s <= static_cast<int>(Setting::language); ++s) {
            if (settings->control(static_cast<Setting>(s)) == control)
                label = settings->label(static_cast<Setting>(s));
        }
        const auto* button = qobject_cast<QAbstractButton*>(control);
        // The sound file's button belongs to no setting and has no label, so its own text is its
        // name.
        const QString text = label ? label->text() : button ? button->text() : QString();
        ASSERT_FALSE(text.isEmpty());
        EXPECT_EQ(control->accessibleName(), text);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(accessible, nullptr);
        QStringList names{accessible->text(QAccessible::Name)};
        // Adds the names of whatever labels this control, which is where a combo box's label is
        // found when its own name is the chosen entry.
        for (const auto& [other, relation] : accessible->relations(QAccessible::Label))
            names << other->text(QAccessible::Name);
        EXPECT_TRUE(names.contains(text)) << names.join(u'|').toStdString();
    }
}

TEST_F(SettingsWindow, TextsFollowTheLanguage) {
    SettingsView* settings = view();
    auto* autoBreak = qobject_cast<QCheckBox*>(settings->control(Setting::autoBreak));
    EXPECT_EQ(autoBreak->text(), QStringLiteral("Tự bắt đầu giờ nghỉ"));
    EXPECT_EQ(app.settingsWindow()->windowTitle(), QStringLiteral("Cài đặt Pomari"));
    // Changed in Lang and not through the language control, so the window has to hear of it by
    // itself.
    Lang::shared().setChoice(AppLanguage::en);
    QCoreApplication::processEvents();
    EXPECT_EQ(autoBreak->text(), QStringLiteral("Start Breaks Automatically"));
    // The accessible name is set apart from the text and must change with it.
    EXPECT_EQ(autoBreak->accessibleName(), autoBreak->text());
    EXPECT_EQ(settings->label(Setting::focusMinutes)->text(),
              QStringLiteral("Focus Time (minutes)"));
    EXPECT_EQ(settings->soundFileButton()->text(), QStringLiteral("Choose Sound File…"));
    // Group titles, button texts and the entries of a combo box are separate texts, so one of each
    // is checked.
    EXPECT_EQ(settings->findChildren<QGroupBox*>().first()->title(), QStringLiteral("Timer"));
    const auto* idle = qobject_cast<QComboBox*>(settings->control(Setting::pauseWhenIdle));
    EXPECT_EQ(idle->itemText(0), QStringLiteral("Off"));
    EXPECT_EQ(app.settingsWindow()->windowTitle(), QStringLiteral("Pomari Settings"));
}

} // namespace
