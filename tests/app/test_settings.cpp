/*
 * Checks how settings are read from and written to a store that may hold any JSON value. Each test
 * makes its own TestEnvironment first, puts raw values into its defaults and reads them back
 * through FocusSettings, or writes through a setter and looks at the raw value. For the number
 * settings, one out of range is brought to the nearest limit, while a value of the wrong kind
 * gives the default. Hooks are stricter: an entry that is not a usable command reads as no
 * command.
 */
#include "app/FocusSettings.h"
#include "platform/Defaults.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <gtest/gtest.h>

namespace {
// One row of the table below: what lies in the store under "focus" and the minutes that must come
// out.
struct MinutesCase {
    const char* name;
    QJsonValue stored; // Undefined: key absent
    qint64 expected;
};

class MinutesRead : public ::testing::TestWithParam<MinutesCase> {};

TEST_P(MinutesRead, FocusLengthReadsClampedOrDefault) {
    TestEnvironment env;
    const auto& c = GetParam();
    // An undefined value is not written at all, so the "absent" row tests a missing key and not a
    // stored null.
    if (!c.stored.isUndefined())
        env.defaults().setObject(QStringLiteral("focus"), c.stored);
    EXPECT_EQ(FocusSettings::focusMinutes(), c.expected);
}

// The range is 1 to 240 and the default 25. Numbers are clamped, so -7 gives 1 and 500 gives 240;
// 1e300 is far beyond qint64, so it has to be limited before it is turned into an integer. Text is
// not parsed, and a fraction is not rounded: "30" and 30.5 both give 25, while 30.0 is whole and
// gives 30.
INSTANTIATE_TEST_SUITE_P(
    Table, MinutesRead,
    ::testing::Values(
        MinutesCase{"absent", QJsonValue(QJsonValue::Undefined), 25},
        MinutesCase{"zero", QJsonValue(0), 1}, MinutesCase{"negative", QJsonValue(-7), 1},
        MinutesCase{"tooLarge", QJsonValue(500), 240}, MinutesCase{"huge", QJsonValue(1e300), 240},
        MinutesCase{"text", QJsonValue(QStringLiteral("30")), 25},
        MinutesCase{"wholeDouble", QJsonValue(30.0), 30},
        MinutesCase{"fraction", QJsonValue(30.5), 25},
        MinutesCase{"list", QJsonValue(QJsonArray{30}), 25},
        MinutesCase{"boolean", QJsonValue(true), 25}, MinutesCase{"inRange", QJsonValue(35), 35}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FocusSettings, EmptyStoreGivesDefaults) {
    TestEnvironment env;
    EXPECT_EQ(FocusSettings::focusMinutes(), 25);
    EXPECT_EQ(FocusSettings::shortMinutes(), 5);
    EXPECT_EQ(FocusSettings::longMinutes(), 15);
    EXPECT_TRUE(FocusSettings::autoBreak());
    EXPECT_TRUE(FocusSettings::sound());
    EXPECT_FALSE(FocusSettings::autoFocus());
    EXPECT_TRUE(FocusSettings::hooks().isEmpty());
}

// A command is a program and its words, all texts: anything else stored under an event is no
// command, and the events beside it keep theirs.
TEST(FocusSettings, HooksReadOnlyListsOfTextsNamingAProgram) {
    TestEnvironment env;
    // An empty text is allowed as an argument, as the last word here, but not as the program, as
    // the focusResume row shows.
    const QJsonArray good{QStringLiteral("notify-send"), QStringLiteral("a b"), QString()};
    const struct {
        const char* event;
        QJsonValue stored;
        QStringList read;
    } cases[] = {
        {"focusStart", good, {QStringLiteral("notify-send"), QStringLiteral("a b"), QString()}},
        {"focusEnd", QStringLiteral("notify-send done"), {}},
        {"focusPause", QJsonArray{}, {}},
        {"focusResume", QJsonArray{QString(), QStringLiteral("x")}, {}},
        {"breakStart", QJsonArray{QStringLiteral("logger"), 3}, {}},
        {"breakEnd", QJsonObject{{QStringLiteral("program"), QStringLiteral("x")}}, {}},
    };
    // All rows are stored together in one object, so the good command has to survive beside five
    // bad entries.
    QJsonObject stored;
    for (const auto& c : cases)
        stored.insert(QLatin1String(c.event), c.stored);
    env.defaults().setObject(QStringLiteral("hooks"), stored);
    for (const auto& c : cases)
        EXPECT_EQ(FocusSettings::hook(QLatin1String(c.event)), c.read) << c.event;
    // hooks() leaves out the unusable entries altogether instead of listing them with empty
    // commands.
    EXPECT_EQ(FocusSettings::hooks().keys(), QStringList{QStringLiteral("focusStart")});

    // Setting one leaves the others as stored; clearing the last drops the key.
    FocusSettings::setHook(QStringLiteral("focusEnd"), {QStringLiteral("true")});
    // The raw entry is compared because hook() reads it as empty: writing focusEnd must not tidy
    // away a neighbour that cannot be used.
    EXPECT_EQ(env.defaults().object(QStringLiteral("hooks"))[QStringLiteral("breakStart")],
              QJsonValue(QJsonArray{QStringLiteral("logger"), 3}));
    // Starting from an empty object makes focusEnd the only entry, so clearing it with an empty
    // list has to remove the whole "hooks" key.
    env.defaults().setObject(QStringLiteral("hooks"), QJsonObject{});
    FocusSettings::setHook(QStringLiteral("focusEnd"), {QStringLiteral("true")});
    FocusSettings::setHook(QStringLiteral("focusEnd"), {});
    EXPECT_TRUE(env.defaults().object(QStringLiteral("hooks")).isUndefined());
    // Not an object at all: no commands.
    env.defaults().setObject(QStringLiteral("hooks"), QJsonArray{good});
    EXPECT_TRUE(FocusSettings::hooks().isEmpty());
}

// The limit applies to the value returned only: 500 reads as 240 and is still 500 in the store
// afterwards.
TEST(FocusSettings, ClampedReadLeavesStoredValueAlone) {
    TestEnvironment env;
    env.defaults().setInteger(QStringLiteral("long"), 500);
    EXPECT_EQ(FocusSettings::longMinutes(), 240);
    EXPECT_EQ(env.defaults().object(QStringLiteral("long")).toInteger(), 500);
}

// Setters limit the value before storing it, unlike the read above, so 0 is stored as 1 and 300 as
// 240.
TEST(FocusSettings, WritesAreClampedAndStoredAsIntegers) {
    TestEnvironment env;
    FocusSettings::setFocusMinutes(0);
    EXPECT_EQ(env.defaults().object(QStringLiteral("focus")), QJsonValue(1));
    FocusSettings::setShortMinutes(300);
    EXPECT_EQ(env.defaults().object(QStringLiteral("short")), QJsonValue(240));
    FocusSettings::setLongMinutes(20);
    EXPECT_EQ(FocusSettings::longMinutes(), 20);
}

// The switch used here is on by default, so 2, the text "false" and an empty list all read as on.
// The text is not interpreted: only a real false or the number 0 turns the sound off.
TEST(FocusSettings, SwitchesReadBooleansAndZeroOrOne) {
    TestEnvironment env;
    const struct {
        QJsonValue stored;
        bool expected;
    } cases[] = {
        {QJsonValue(false), false},
        {QJsonValue(true), true},
        {QJsonValue(0), false},
        {QJsonValue(1), true},
        {QJsonValue(2), true},
        {QJsonValue(QStringLiteral("false")), true},
        {QJsonValue(QJsonArray{}), true},
    };
    // Each row overwrites the same key, so no row depends on the one before.
    for (const auto& c : cases) {
        env.defaults().setObject(QStringLiteral("sound"), c.stored);
        EXPECT_EQ(FocusSettings::sound(), c.expected)
            << c.stored.toVariant().toString().toStdString();
    }
    FocusSettings::setAutoBreak(false);
    EXPECT_EQ(env.defaults().object(QStringLiteral("autoBreak")), QJsonValue(false));
    EXPECT_FALSE(FocusSettings::autoBreak());
}
} // namespace

// Minutes away range from 0 to 120 with 0 as default, and the long break interval from 2 to 8 with
// 4 as default. An interval of 1 therefore reads as 2, while 2.5 is not a whole number and gives
// 4.
TEST(FocusSettings, AwayAndLongBreakIntervalStayInTheirRanges) {
    TestEnvironment env;
    EXPECT_EQ(FocusSettings::pauseWhenIdleMinutes(), 0);
    EXPECT_EQ(FocusSettings::longBreakInterval(), 4);
    EXPECT_FALSE(FocusSettings::doNotDisturb());
    const struct {
        const char* key;
        QJsonValue stored;
        // The getter belonging to the key, so that one loop can check both settings.
        qint64 (*read)();
        qint64 expected;
    } cases[] = {
        {"pauseWhenIdle", QJsonValue(-3), &FocusSettings::pauseWhenIdleMinutes, 0},
        {"pauseWhenIdle", QJsonValue(5), &FocusSettings::pauseWhenIdleMinutes, 5},
        {"pauseWhenIdle", QJsonValue(1000), &FocusSettings::pauseWhenIdleMinutes, 120},
        {"pauseWhenIdle", QJsonValue(QStringLiteral("5")), &FocusSettings::pauseWhenIdleMinutes, 0},
        {"longBreakInterval", QJsonValue(1), &FocusSettings::longBreakInterval, 2},
        {"longBreakInterval", QJsonValue(6), &FocusSettings::longBreakInterval, 6},
        {"longBreakInterval", QJsonValue(99), &FocusSettings::longBreakInterval, 8},
        {"longBreakInterval", QJsonValue(2.5), &FocusSettings::longBreakInterval, 4},
    };
    for (const auto& c : cases) {
        env.defaults().setObject(QString::fromLatin1(c.key), c.stored);
        EXPECT_EQ(c.read(), c.expected)
            << c.key << " " << c.stored.toVariant().toString().toStdString();
    }
    // The setters keep the same limits as the reads: 0 is stored as 2, and 500 minutes as 120.
    FocusSettings::setLongBreakInterval(0);
    EXPECT_EQ(env.defaults().object(QStringLiteral("longBreakInterval")), QJsonValue(2));
    FocusSettings::setPauseWhenIdleMinutes(500);
    EXPECT_EQ(env.defaults().object(QStringLiteral("pauseWhenIdle")), QJsonValue(120));
    // This switch is off by default, so a text, even "yes", leaves it off.
    env.defaults().setObject(QStringLiteral("doNotDisturb"), QJsonValue(QStringLiteral("yes")));
    EXPECT_FALSE(FocusSettings::doNotDisturb());
}
