/*
 * Checks Pomari's D-Bus interface from the side of a client: what its methods do or refuse, what
 * its properties say, which changes are signalled, and how settings, history and hooks are read
 * and written. Calls go out over the fixture's client connection and the app is then compared with
 * the reply, with its properties read back or with the stored settings. Some calls are built by
 * hand because they carry arguments or deliberately wrong types. Test time moves through pass() or
 * the clock, and the expected numbers rest on phases of 25, 5 and 15 minutes.
 */
#include "ControlFixture.h"

#include "app/TimerWindow.h"
#include "lang/Lang.h"
#include "platform/Clock.h"
#include "stats/FocusStats.h"
#include "support/Spin.h"
#include "tray/StatusItem.h"

#include <QDBusObjectPath>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QWidget>
#include <QXmlStreamReader>

#include <tuple>

namespace {
// The situation the test brings the app into before it makes the call.
enum class Start { idle, focus, focusPaused, shortBreak };

// One row of the table: a start state, the method called in it, and the phase and pause state that
// must follow.
struct MethodCase {
    const char* name;
    Start from;
    const char* method;
    // Empty when the method must be refused.
    const char* phase;
    // Not looked at in rows with an empty phase, since the test returns after checking the
    // refusal.
    bool paused;
};

// GoogleTest uses this to print the parameter of a failing test; without it the struct would show
// up as raw bytes.
std::ostream& operator<<(std::ostream& os, const MethodCase& c) {
    return os << c.name;
}

// Each method in each state: what it leads to, or a refusal. The outcomes are those of the
// menu rows the methods stand for.
const MethodCase methodCases[] = {
    {"StartFocusWhenIdle", Start::idle, "StartFocus", "focus", false},
    {"StartShortWhenIdle", Start::idle, "StartShortBreak", "shortBreak", false},
    {"StartLongWhenIdle", Start::idle, "StartLongBreak", "longBreak", false},
    {"ToggleWhenIdleStartsFocus", Start::idle, "Toggle", "focus", false},
    {"PauseWhenIdle", Start::idle, "Pause", "", false},
    {"ResumeWhenIdle", Start::idle, "Resume", "", false},
    {"TogglePauseWhenIdle", Start::idle, "TogglePause", "", false},
    {"CancelWhenIdle", Start::idle, "Cancel", "", false},
    {"FinishEarlyWhenIdle", Start::idle, "FinishEarly", "", false},
    {"SkipBreakWhenIdle", Start::idle, "SkipBreak", "", false},
    {"StartFocusDuringFocus", Start::focus, "StartFocus", "", false},
    {"StartLongDuringFocus", Start::focus, "StartLongBreak", "", false},
    {"PauseDuringFocus", Start::focus, "Pause", "focus", true},
    {"ResumeDuringFocus", Start::focus, "Resume", "", false},
    {"TogglePauseDuringFocus", Start::focus, "TogglePause", "focus", true},
    {"ToggleDuringFocus", Start::focus, "Toggle", "focus", true},
    {"CancelDuringFocus", Start::focus, "Cancel", "idle", false},
    {"FinishEarlyDuringFocus", Start::focus, "FinishEarly", "shortBreak", false},
    {"SkipBreakDuringFocus", Start::focus, "SkipBreak", "", false},
    {"PauseWhilePaused", Start::focusPaused, "Pause", "", false},
    {"ResumeWhilePaused", Start::focusPaused, "Resume", "focus", false},
    {"ToggleWhilePaused", Start::focusPaused, "Toggle", "focus", false},
    {"CancelWhilePaused", Start::focusPaused, "Cancel", "idle", false},
    {"FinishEarlyWhilePaused", Start::focusPaused, "FinishEarly", "shortBreak", false},
    {"SkipBreakDuringBreak", Start::shortBreak, "SkipBreak", "focus", false},
    {"FinishEarlyDuringBreak", Start::shortBreak, "FinishEarly", "", false},
    {"StartShortDuringBreak", Start::shortBreak, "StartShortBreak", "", false},
};

class Methods : public ControlFixture, public ::testing::WithParamInterface<MethodCase> {};

// What a refused call must leave untouched. The defaulted comparison takes in every field, so a
// field added here is checked without further work.
struct EngineState {
    Phase phase;
    std::optional<QDateTime> end;
    std::optional<double> remaining;
    double length;
    qint64 periods;
    bool operator==(const EngineState&) const = default;
};
} // namespace

TEST_P(Methods, DoWhatTheMenuDoesOrRefuseAndChangeNothing) {
    const MethodCase& c = GetParam();
    switch (c.from) {
    case Start::idle:
        break;
    case Start::focus:
        app.startFocus();
        break;
    case Start::focusPaused:
        app.startFocus();
        // A minute of focus has to be on record before the pause: the row that finishes early from
        // here expects one minute in the statistics.
        pass(60);
        app.pauseAction();
        break;
    case Start::shortBreak:
        app.startShort();
        break;
    }
    // Time passes in each start state so that a call which wrongly restarted a phase would show. A
    // running focus reaches 90 s, counted as 1 minute when finished early; a paused one stays at
    // 60 s, also 1 minute; a break of 300 s is not over yet.
    pass(90);
    // Clears what the setup may have announced, so that what is found later comes from the call.
    posted.clear();
    const auto state = [this] {
        return EngineState{app.phase(), app.endDate(), app.remainingWhenPaused(), app.phaseLength(),
                           FocusStats::sessions(clock.now())};
    };
    // Must be taken after the last pass(): time moved between the two snapshots could look like an
    // effect of the call.
    const EngineState before = state();

    const QDBusMessage reply = callFromClient(QString::fromLatin1(c.method));

    // An empty phase marks a refusal: a named error with a text to show, the same state as before
    // and no announcement.
    if (*c.phase == '\0') {
        ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), ControlService::notApplicableError);
        EXPECT_FALSE(reply.errorMessage().isEmpty());
        EXPECT_TRUE(state() == before) << "a refused call changed the engine";
        EXPECT_TRUE(posted.empty());
        return;
    }
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(rawValue(app.phase()), QString::fromLatin1(c.phase));
    EXPECT_EQ(app.isPaused(), c.paused);
    // Made a QByteArray so that the characters are compared; comparing the two pointers would say
    // nothing about the text.
    if (QByteArray(c.method) == "FinishEarly") {
        // As the menu row: the period is recorded and announced, then the break starts.
        EXPECT_EQ(FocusStats::sessions(clock.now()), 1);
        // The time actually spent is counted, 60 or 90 s giving 1 minute, and not the planned 25.
        EXPECT_EQ(FocusStats::minutes(clock.now()), 1);
        EXPECT_EQ(posted, std::vector<QString>{QStringLiteral("Hết giờ tập trung 🎉")});
    } else {
        // Skipping a break announces nothing; no other method ends a phase.
        EXPECT_TRUE(posted.empty());
        EXPECT_EQ(FocusStats::sessions(clock.now()), 0);
    }
}

// The row's name becomes part of the test's name, so it has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(EachState, Methods, ::testing::ValuesIn(methodCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlFixture, WindowAndQuitMethods) {
    EXPECT_EQ(callFromClient(QStringLiteral("ShowStatistics")).type(), QDBusMessage::ReplyMessage);
    // Asserted because the next line uses the pointer; a missing window then fails this test and
    // does not crash the whole run.
    ASSERT_NE(app.statsWindow(), nullptr);
    EXPECT_TRUE(app.statsWindow()->isVisible());
    EXPECT_EQ(callFromClient(QStringLiteral("ShowSettings")).type(), QDBusMessage::ReplyMessage);
    ASSERT_NE(app.settingsWindow(), nullptr);
    EXPECT_TRUE(app.settingsWindow()->isVisible());
    // What a second launch asks for.
    EXPECT_EQ(callFromClient(QStringLiteral("Present")).type(), QDBusMessage::ReplyMessage);
    ASSERT_NE(app.timerWindow(), nullptr);
    EXPECT_TRUE(app.timerWindow()->isVisible());
    // No phase is running, so there is no time to show.
    EXPECT_EQ(app.timerWindow()->timeText(), QStringLiteral("--:--"));
    app.startFocus();
    // 1500 - 61 leaves 1439 s, which is 23:59.
    clock.advance(61);
    EXPECT_EQ(app.timerWindow()->timeText(), QStringLiteral("23:59"));
    // Compares pointers: the window's button opens the very menu of the status item, not a copy
    // with the same rows.
    EXPECT_EQ(app.timerWindow()->menuButton()->menu(), app.statusItem()->menu());
    EXPECT_EQ(callFromClient(QStringLiteral("Quit")).type(), QDBusMessage::ReplyMessage);
    // The fixture counts the request, so quitting leaves the test process running.
    EXPECT_EQ(quits, 1);
}

TEST_F(ControlFixture, PropertiesDescribeTheTimer) {
    QVariantMap p = properties();
    EXPECT_EQ(p.value(QStringLiteral("Phase")).toString(), QStringLiteral("idle"));
    // Zero stands for "no end" here, and again below while a phase is paused.
    EXPECT_EQ(p.value(QStringLiteral("EndTime")).toLongLong(), 0);
    EXPECT_EQ(p.value(QStringLiteral("SecondsLeft")).toLongLong(), 0);
    EXPECT_EQ(p.value(QStringLiteral("PhaseLength")).toLongLong(), 0);
    EXPECT_EQ(p.value(QStringLiteral("StatusText")).toString(), QStringLiteral("Sẵn sàng"));
    // What a top-bar indicator draws, and where it finds the menu.
    EXPECT_EQ(p.value(QStringLiteral("Symbol")).toString(), QStringLiteral("timer"));
    EXPECT_EQ(p.value(QStringLiteral("MinutesPattern")).toString(), QStringLiteral("%d phút"));
    EXPECT_EQ(p.value(QStringLiteral("MenuBus")).toString(), app.statusItem()->busName());
    // A leading colon marks the unique name of a bus connection, as opposed to a name that was
    // asked for.
    EXPECT_TRUE(app.statusItem()->busName().startsWith(u':'));
    // An object path is a D-Bus type of its own, so it is taken out with qdbus_cast and not read
    // as a string.
    EXPECT_EQ(qdbus_cast<QDBusObjectPath>(p.value(QStringLiteral("MenuPath"))).path(),
              QStringLiteral("/MenuBar"));

    // Read before the phase starts, so that the end can be checked as a fixed moment, 25 minutes
    // later, however much time has passed since.
    const qint64 startSecs = clock.now().toSecsSinceEpoch();
    app.startFocus();
    pass(60.4);
    p = properties();
    EXPECT_EQ(p.value(QStringLiteral("Phase")).toString(), QStringLiteral("focus"));
    EXPECT_EQ(p.value(QStringLiteral("Paused")).toBool(), false);
    EXPECT_EQ(p.value(QStringLiteral("EndTime")).toLongLong(), startSecs + 25 * 60);
    // 1439.6 seconds left show as 1440, as on the status item.
    EXPECT_EQ(p.value(QStringLiteral("SecondsLeft")).toLongLong(), 24 * 60);
    EXPECT_EQ(p.value(QStringLiteral("PhaseLength")).toLongLong(), 25 * 60);
    EXPECT_EQ(p.value(QStringLiteral("Symbol")).toString(), QStringLiteral("brain.head.profile"));
    // The line `pomari status` prints, counted to the moment it is read, not to the last tick.
    EXPECT_EQ(p.value(QStringLiteral("StatusText")).toString(),
              QStringLiteral("Đang tập trung 24:00 · Tiếp theo: nghỉ ngắn"));
    // 1438.6 s are left now, shown as 23:59, although only the clock moved and no tick was run.
    clock.advance(1);
    EXPECT_EQ(properties().value(QStringLiteral("StatusText")).toString(),
              QStringLiteral("Đang tập trung 23:59 · Tiếp theo: nghỉ ngắn"));
    // Takes the extra second back, so the pause below freezes the same 1439.6 s and shows 24:00.
    clock.advance(-1);

    app.pauseAction();
    // Ten minutes of pause must not eat into the time left.
    clock.advance(600);
    p = properties();
    EXPECT_EQ(p.value(QStringLiteral("StatusText")).toString(),
              QStringLiteral("Đang tập trung 24:00 (tạm dừng) · Tiếp theo: nghỉ ngắn"));
    EXPECT_TRUE(p.value(QStringLiteral("Paused")).toBool());
    EXPECT_EQ(p.value(QStringLiteral("EndTime")).toLongLong(), 0);
    EXPECT_EQ(p.value(QStringLiteral("SecondsLeft")).toLongLong(), 24 * 60);
    EXPECT_EQ(p.value(QStringLiteral("Symbol")).toString(), QStringLiteral("pause.circle"));

    // Resumes first, then finishes. The 60.4 s of focus count as 1 minute; the ten minutes of
    // pause count for nothing.
    app.pauseAction();
    app.finishEarlyAction();
    p = properties();
    EXPECT_EQ(p.value(QStringLiteral("Phase")).toString(), QStringLiteral("shortBreak"));
    EXPECT_EQ(p.value(QStringLiteral("TodayPeriods")).toLongLong(), 1);
    EXPECT_EQ(p.value(QStringLiteral("TodayMinutes")).toLongLong(), 1);
    EXPECT_EQ(p.value(QStringLiteral("PhaseLength")).toLongLong(), 5 * 60);
    EXPECT_EQ(p.value(QStringLiteral("Symbol")).toString(), QStringLiteral("cup.and.saucer"));
}

TEST_F(ControlFixture, PropertiesChangedFollowsChangesButNeverTheCountdown) {
    PropertiesRecorder recorder;
    ASSERT_TRUE(record(recorder));
    // A reply travels behind every signal sent before it: after a call, all are in.
    const auto settle = [this] { properties(); };

    app.startFocus();
    settle();
    // Several properties changed at once, yet they must come in a single signal.
    ASSERT_EQ(recorder.changes.size(), 1);
    // Taken out of the list, so that the next check sees only what was sent later.
    const QVariantMap started = recorder.changes.takeFirst();
    EXPECT_EQ(started.value(QStringLiteral("Phase")).toString(), QStringLiteral("focus"));
    EXPECT_EQ(started.value(QStringLiteral("PhaseLength")).toLongLong(), 25 * 60);
    // The time left is sent along when something else changes, although its own counting down
    // sends nothing.
    EXPECT_EQ(started.value(QStringLiteral("SecondsLeft")).toLongLong(), 25 * 60);
    EXPECT_FALSE(started.contains(QStringLiteral("TodayPeriods"))) << "it did not change";

    // Thirty steps of a second, and not one of thirty, so that a signal sent on each tick would be
    // caught.
    for (int i = 0; i < 30; ++i)
        pass(1);
    settle();
    EXPECT_TRUE(recorder.changes.isEmpty()) << "the countdown was sent";

    callFromClient(QStringLiteral("Pause"));
    settle();
    ASSERT_EQ(recorder.changes.size(), 1);
    EXPECT_TRUE(recorder.changes.first().value(QStringLiteral("Paused")).toBool());
    EXPECT_EQ(recorder.changes.first().value(QStringLiteral("Symbol")).toString(),
              QStringLiteral("pause.circle"));
    // A paused phase has no end, and followers have to be told so, or they would go on counting to
    // the old one.
    EXPECT_EQ(recorder.changes.first().value(QStringLiteral("EndTime")).toLongLong(), 0);
    EXPECT_EQ(recorder.changes.takeFirst().value(QStringLiteral("SecondsLeft")).toLongLong(),
              25 * 60 - 30);

    callFromClient(QStringLiteral("Resume"));
    // 1470 s are left after the pause, so 1500 s go past the end of the focus and 30 s into the
    // break, which lasts 300 s.
    pass(25 * 60);
    settle();
    // The resume, then the end: the period recorded and the break started, in one change.
    ASSERT_EQ(recorder.changes.size(), 2);
    const QVariantMap ended = recorder.changes.last();
    EXPECT_EQ(ended.value(QStringLiteral("Phase")).toString(), QStringLiteral("shortBreak"));
    EXPECT_EQ(ended.value(QStringLiteral("TodayPeriods")).toLongLong(), 1);
    // The whole period counts, the 30 s before the pause included: 30 + 1470 s make 25 minutes.
    EXPECT_EQ(ended.value(QStringLiteral("TodayMinutes")).toLongLong(), 25);

    recorder.changes.clear();
    callFromClient(QStringLiteral("Pause"));
    callFromClient(QStringLiteral("FinishEarly")); // refused during a break
    settle();
    EXPECT_EQ(recorder.changes.size(), 1) << "a refused call sent a change";

    // Another language: what is published in words follows.
    recorder.changes.clear();
    // The English table has to be in place before the language is chosen, or there would be no
    // English words to publish.
    env.installEnglishTable();
    Lang::shared().setChoice(AppLanguage::en);
    // Waits for the signal itself, so the test does not depend on its being sent before a reply.
    ASSERT_TRUE(spinUntil([&] { return !recorder.changes.isEmpty(); }));
    EXPECT_EQ(recorder.changes.first().value(QStringLiteral("MinutesPattern")).toString(),
              QStringLiteral("%d min"));
}

TEST_F(ControlFixture, ExtendAddsMinutesOrSaysWhyNot) {
    // Takes a QVariant so that a value of the wrong type can be sent as well.
    const auto extend = [this](const QVariant& minutes) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(ControlService::serviceName, ControlService::objectPath,
                                           ControlService::interfaceName, QStringLiteral("Extend"));
        call << minutes;
        return await(client->asyncCall(call));
    };
    EXPECT_EQ(extend(5).errorName(), ControlService::notApplicableError) << "idle";
    app.startFocus();
    // 0 and 241 lie just outside the range on either side; -5 covers a negative number.
    for (const int bad : {0, -5, 241}) {
        const QDBusMessage refused = extend(bad);
        EXPECT_EQ(refused.errorName(), ControlService::notApplicableError) << bad;
        EXPECT_EQ(refused.errorMessage(), QStringLiteral("Số phút thêm phải từ 1 đến 240."));
    }
    // The text "5" has another D-Bus type than the integer the method declares, and it is not
    // converted.
    EXPECT_EQ(extend(QStringLiteral("5")).type(), QDBusMessage::ErrorMessage) << "wrong type";
    // None of the refused calls may have changed the length.
    EXPECT_EQ(properties().value(QStringLiteral("PhaseLength")).toLongLong(), 25 * 60);
    EXPECT_EQ(extend(10).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(properties().value(QStringLiteral("PhaseLength")).toLongLong(), 35 * 60);
    // No test time has passed since the start, so the time left equals the new length of 35
    // minutes.
    EXPECT_EQ(properties().value(QStringLiteral("SecondsLeft")).toLongLong(), 35 * 60);
}

// A command carries the moment its caller stops waiting: up to it, it does what the method
// does (refusals included); past it, or naming what is no command, it changes nothing.
TEST_F(ControlFixture, CallBeforeTakesEffectOnlyBeforeItsDeadline) {
    // The rows rely on this reading standing still while the calls run: a deadline equal to it
    // must still take effect, and one that is smaller by 1 must not.
    const qint64 now = Clock::elapsed();
    // The rows run in order, each from the state the last one left: 25 minutes of focus, 35 after
    // the extension, still 35 through six refusals, idle after the cancel that is in time. The
    // phase and length of a refused row are therefore those of the row before. CallBefore itself
    // is among the names it does not accept, so calls cannot be nested.
    const struct {
        const char* method;
        QVariantList arguments;
        qint64 deadline;
        const char* error; // empty when it takes effect
        const char* phase;
        qlonglong length;
    } cases[] = {
        {"StartFocus", {}, now + 5000, "", "focus", 25 * 60},
        {"Extend", {QVariant(10)}, now, "", "focus", 35 * 60},
        {"Extend", {QVariant(500)}, now, "org.pomari.Pomari.Error.NotApplicable", "focus", 35 * 60},
        {"Cancel", {}, now - 1, "org.pomari.Pomari.Error.DeadlinePassed", "focus", 35 * 60},
        {"Extend",
         {QVariant(QStringLiteral("5"))},
         now,
         "org.freedesktop.DBus.Error.InvalidArgs",
         "focus",
         35 * 60},
        {"Cancel", {QVariant(1)}, now, "org.freedesktop.DBus.Error.InvalidArgs", "focus", 35 * 60},
        {"History", {}, now, "org.freedesktop.DBus.Error.InvalidArgs", "focus", 35 * 60},
        {"CallBefore", {}, now, "org.freedesktop.DBus.Error.InvalidArgs", "focus", 35 * 60},
        {"Cancel", {}, now, "", "idle", 0},
        {"Toggle", {}, now - 1, "org.pomari.Pomari.Error.DeadlinePassed", "idle", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.deadline - now));
        QDBusMessage call = QDBusMessage::createMethodCall(
            ControlService::serviceName, ControlService::objectPath, ControlService::interfaceName,
            QStringLiteral("CallBefore"));
        // The argument list is wrapped in a QVariant so that it travels as one argument holding a
        // list, even when it is empty.
        call << c.deadline << QString::fromLatin1(c.method) << QVariant(c.arguments);
        const QDBusMessage reply = await(client->asyncCall(call));
        // A normal reply has an empty error name, so this one comparison covers success and
        // failure.
        EXPECT_EQ(reply.errorName(), QString::fromLatin1(c.error))
            << reply.errorMessage().toStdString();
        // Read back over the bus, which shows that a refusal left the phase as it was.
        const QVariantMap state = properties();
        EXPECT_EQ(state.value(QStringLiteral("Phase")).toString(), QString::fromLatin1(c.phase));
        EXPECT_EQ(state.value(QStringLiteral("PhaseLength")).toLongLong(), c.length);
    }
}

TEST_F(ControlFixture, SettingsAreWritablePropertiesKeptInRange) {
    PropertiesRecorder recorder;
    ASSERT_TRUE(record(recorder));
    const auto set = [this](const QString& name, const QVariant& value) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            ControlService::serviceName, ControlService::objectPath,
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        // Set takes its value as a D-Bus variant. Without the QDBusVariant the bare value would be
        // sent and the call would not match the method's signature.
        call << ControlService::interfaceName << name << QVariant::fromValue(QDBusVariant(value));
        return await(client->asyncCall(call));
    };
    // Numbers outside the range are moved to the nearest end, not refused: 500 becomes 120, -1
    // becomes 0, 1 becomes 2 and 20 becomes 8. Each row waits for a signal, so it has to write
    // something other than what the setting holds at that point; this is why some switches start
    // with true and others with false.
    const struct {
        const char* name;
        QVariant written;
        QVariant read;
    } cases[] = {
        {"PauseWhenIdleMinutes", 5, 5},   {"PauseWhenIdleMinutes", 500, 120},
        {"PauseWhenIdleMinutes", -1, 0},  {"LongBreakInterval", 3, 3},
        {"LongBreakInterval", 1, 2},      {"LongBreakInterval", 20, 8},
        {"DoNotDisturb", true, true},     {"DoNotDisturb", false, false},
        {"SecondsInPanel", false, false}, {"SecondsInPanel", true, true},
        {"AutoFocus", true, true},        {"AutoFocus", false, false},
        {"AutoBreak", false, false},      {"AutoBreak", true, true},
        {"BreakScreen", true, true},      {"BreakScreenStrict", true, true},
        {"BreakScreen", false, false},    {"BreakScreenStrict", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("%1 %2").arg(QLatin1String(c.name), c.written.toString()).toStdString());
        const QString name = QString::fromLatin1(c.name);
        // Otherwise a signal from the row before could pass for this one.
        recorder.changes.clear();
        EXPECT_EQ(set(name, c.written).type(), QDBusMessage::ReplyMessage);
        // This read also brings in the signal, which was sent ahead of its reply, so the recorder
        // can be checked right after it.
        EXPECT_EQ(properties().value(name), c.read);
        // Those who follow the properties learn of it too.
        ASSERT_FALSE(recorder.changes.isEmpty());
        EXPECT_EQ(recorder.changes.last().value(name), c.read);
    }
    // What is stored is the value brought into range, from the last write to each: 20 was kept as
    // 8 and -1 as 0.
    EXPECT_EQ(env.defaults().object(QStringLiteral("longBreakInterval")).toInteger(), 8);
    EXPECT_EQ(env.defaults().object(QStringLiteral("pauseWhenIdle")).toInteger(), 0);
}

// A write of any other type than the property's is refused and changes nothing: the bus does
// not turn a 64-bit 2⁴⁰, an unsigned 2³²−1, a NaN or the string "6" into an interval, nor "no"
// or 1 into a switch. The service object's own path takes no writes at all.
TEST_F(ControlFixture, AWriteOfAnotherTypeIsRefusedAndChangesNothing) {
    // The path is a parameter because the last check writes to a different object.
    const auto set = [this](const QString& path, const QString& name, const QVariant& value) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            ControlService::serviceName, path, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Set"));
        call << ControlService::interfaceName << name << QVariant::fromValue(QDBusVariant(value));
        return await(client->asyncCall(call));
    };
    const QString path = ControlService::objectPath;
    // Both settings get known values first, picked so that a write that slipped through would
    // show: 5 is none of the values tried below.
    ASSERT_EQ(set(path, QStringLiteral("LongBreakInterval"), 5).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(set(path, QStringLiteral("DoNotDisturb"), false).type(), QDBusMessage::ReplyMessage);
    // The value is not what matters: a 64-bit 10 is well within the range and is still refused.
    // Cut down to 32 bits, 2⁴⁰ would become 0 and 2³²−1 would become -1, and both would then pass
    // as the lowest interval.
    const struct {
        const char* name;
        QVariant written;
    } cases[] = {
        {"LongBreakInterval", QVariant::fromValue(qlonglong{1} << 40)},
        {"LongBreakInterval", QVariant::fromValue(4294967295U)},
        {"LongBreakInterval", std::numeric_limits<double>::quiet_NaN()},
        {"LongBreakInterval", QStringLiteral("6")},
        {"LongBreakInterval", true},
        {"PauseWhenIdleMinutes", QVariant::fromValue(qlonglong{10})},
        {"DoNotDisturb", QStringLiteral("no")},
        {"DoNotDisturb", 1},
        {"SecondsInPanel", QStringLiteral("false")},
        {"BreakScreen", 1},
        {"AutoFocus", QStringLiteral("true")},
        {"AutoBreak", 0},
        {"NextPhase", QStringLiteral("focus")},
    };
    // No phase is running, so nothing counts down and the whole map can be compared after each
    // attempt.
    const QVariantMap before = properties();
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3")
                         .arg(QLatin1String(c.name), QLatin1String(c.written.typeName()),
                              c.written.toString())
                         .toStdString());
        const QDBusMessage reply = set(path, QString::fromLatin1(c.name), c.written);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        // NextPhase gets a value of its own type, a string, and is refused for being read-only, so
        // its error differs. The string_view makes this a comparison of characters and not of
        // pointers.
        EXPECT_EQ(reply.errorName(),
                  c.name == std::string_view("NextPhase")
                      ? QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly")
                      : QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        EXPECT_EQ(properties(), before);
    }
    // The stored setting must be untouched too, not only the value the property reports.
    EXPECT_EQ(env.defaults().object(QStringLiteral("longBreakInterval")).toInteger(), 5);

    // Nor behind the front: the service object's properties are read-only.
    const QDBusMessage behind =
        set(ControlService::servicePath, QStringLiteral("LongBreakInterval"), QStringLiteral("6"));
    EXPECT_EQ(behind.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(properties(), before);
}

namespace {
// "method:Name(in types)->(out types)" and "property:Name:type:access" of the interface in an
// introspection text.
QSet<QString> members(const QString& xml) {
    QSet<QString> out;
    QXmlStreamReader reader(xml);
    // True between the start and end of Pomari's own interface. An object's introspection also
    // lists standard interfaces, such as the one for properties, and those are not to be counted.
    bool inside = false;
    QString method;
    QStringList in;
    QStringList outArgs;
    while (!reader.atEnd()) {
        reader.readNext();
        // Reads from the element the reader stands on, so it must be called before the next
        // readNext().
        const auto attribute = [&reader](const char* name) {
            return reader.attributes().value(QLatin1String(name)).toString();
        };
        if (reader.isStartElement() && reader.name() == u"interface") {
            inside = attribute("name") == ControlService::interfaceName;
        } else if (reader.isEndElement() && reader.name() == u"interface") {
            inside = false;
        } else if (inside && reader.isStartElement() && reader.name() == u"method") {
            method = attribute("name");
            // The lists are shared by all methods; without clearing them a method would inherit
            // the arguments of the one before.
            in.clear();
            outArgs.clear();
        } else if (inside && reader.isEndElement() && reader.name() == u"method") {
            // Inserted at the end tag, because the arguments are child elements and are only
            // complete by then.
            out.insert(QStringLiteral("method:%1(%2)->(%3)")
                           .arg(method, in.join(u','), outArgs.join(u',')));
        } else if (inside && reader.isStartElement() && reader.name() == u"property") {
            // A property carries all it needs in its attributes, so its start tag is enough.
            out.insert(QStringLiteral("property:%1:%2:%3")
                           .arg(attribute("name"), attribute("type"), attribute("access")));
        } else if (inside && reader.isStartElement() && reader.name() == u"arg") {
            // Qt lists a method's result first; the order within each direction is what counts.
            (attribute("direction") == u"out" ? outArgs : in).append(attribute("type"));
        }
    }
    return out;
}
} // namespace

// Compares the interface file in the source tree with what the running object says of itself, so a
// member changed in one of them and not in the other fails here.
TEST_F(ControlFixture, ShippedIntrospectionMatchesTheObject) {
    QFile file(QStringLiteral(POMARI_SOURCE_DIR "/resources/dbus/org.pomari.Pomari.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QSet<QString> shipped = members(QString::fromUtf8(file.readAll()));
    const QDBusMessage reply = await(client->asyncCall(QDBusMessage::createMethodCall(
        ControlService::serviceName, ControlService::objectPath,
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"))));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    const QSet<QString> live = members(reply.arguments().value(0).toString());
    // Two empty sets would be equal, so the count and the samples below make sure that members()
    // found something. Adding or removing a member of the interface means changing this number.
    EXPECT_EQ(shipped.size(), 46);
    EXPECT_TRUE(shipped.contains(QStringLiteral("property:EndSound:s:readwrite")));
    EXPECT_TRUE(shipped.contains(QStringLiteral("property:AutoFocus:b:readwrite")));
    EXPECT_TRUE(shipped.contains(QStringLiteral("property:BreakScreenStrict:b:readwrite")));
    EXPECT_TRUE(shipped.contains(QStringLiteral("property:NextPhase:s:read")));
    EXPECT_TRUE(shipped.contains(QStringLiteral("method:Hooks()->(a{sas})")));
    EXPECT_TRUE(shipped.contains(QStringLiteral("method:SetHook(s,as)->()")));
    EXPECT_TRUE(shipped.contains(QStringLiteral("method:Present()->()")));
    EXPECT_TRUE(shipped.contains(QStringLiteral("property:MenuPath:o:read")));
    EXPECT_TRUE(shipped.contains(QStringLiteral("method:ProvideXdgActivationToken(s)->()")));
    EXPECT_TRUE(shipped.contains(QStringLiteral("property:SecondsInPanel:b:readwrite")));
    EXPECT_TRUE(shipped.contains(QStringLiteral("method:History(s,s)->(a(sii))")));
    EXPECT_TRUE(shipped.contains(QStringLiteral("method:Extend(i)->()")));
    EXPECT_EQ(live, shipped);
}

namespace {
using HistoryRow = std::tuple<QString, int, int>;

// The reply as any client reads it: the signature, then element by element.
QList<HistoryRow> historyRows(const QDBusMessage& reply) {
    EXPECT_EQ(reply.signature(), QStringLiteral("a(sii)"));
    QList<HistoryRow> rows;
    // Such a reply has no array to open; the empty list then fails the caller's comparison if days
    // were expected.
    if (reply.arguments().size() != 1)
        return rows;
    const QDBusArgument days = reply.arguments().first().value<QDBusArgument>();
    days.beginArray();
    while (!days.atEnd()) {
        QString date;
        // Starts at -1, which no expected row contains, so a field that was not read cannot pass
        // for a real 0.
        int minutes = -1;
        int periods = -1;
        days.beginStructure();
        days >> date >> minutes >> periods;
        days.endStructure();
        rows.append({date, minutes, periods});
    }
    days.endArray();
    return rows;
}
} // namespace

TEST_F(ControlFixture, HistoryListsTheRecordedDaysAndRefusesWhatIsNoDate) {
    // The two maps overlap only in part: a day found in just one of them is still listed, with 0
    // for the other number. The key "junk" is no date and must be left out, and 2000 minutes are
    // more than a day holds, so they are reported as 24 * 60 = 1440.
    FocusStats::setMinutesByDay({{QStringLiteral("2026-01-01"), 25},
                                 {QStringLiteral("2026-01-02"), 50},
                                 {QStringLiteral("2026-01-09"), 2000},
                                 {QStringLiteral("junk"), 5}});
    FocusStats::setSessionsByDay(
        {{QStringLiteral("2026-01-01"), 1}, {QStringLiteral("2026-01-03"), 2}});
    const HistoryRow first{QStringLiteral("2026-01-01"), 25, 1};
    const HistoryRow second{QStringLiteral("2026-01-02"), 50, 0};
    const HistoryRow third{QStringLiteral("2026-01-03"), 0, 2};
    const HistoryRow capped{QStringLiteral("2026-01-09"), 1440, 0};
    // Both bounds are included, an empty one means no bound, and a range without records is an
    // empty list and not an error. 2026-02-30 has the right form but is no day of the calendar,
    // and a single space is not the same as empty.
    const struct {
        QString since;
        QString until;
        QList<HistoryRow> days;
        // Empty where the call must succeed.
        QString error;
    } cases[] = {
        {"", "", {first, second, third, capped}, ""},
        {"2026-01-02", "", {second, third, capped}, ""},
        {"", "2026-01-02", {first, second}, ""},
        {"2026-01-02", "2026-01-03", {second, third}, ""},
        {"2026-01-03", "2026-01-03", {third}, ""},
        {"2026-01-04", "2026-01-08", {}, ""},
        {"2026-02-30", "", {}, "since '2026-02-30' is not a date yyyy-MM-dd"},
        {"", "26-1-1", {}, "until '26-1-1' is not a date yyyy-MM-dd"},
        {" ", "", {}, "since ' ' is not a date yyyy-MM-dd"},
        {"2026-01-01", "2026-01-01T00:00", {}, "until '2026-01-01T00:00' is not a date yyyy-MM-dd"},
        {"2026-01-03", "2026-01-02", {}, "since 2026-01-03 is after until 2026-01-02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.since + u'|' + c.until).toStdString());
        QDBusMessage call = QDBusMessage::createMethodCall(
            ControlService::serviceName, ControlService::objectPath, ControlService::interfaceName,
            QStringLiteral("History"));
        call << c.since << c.until;
        const QDBusMessage reply = await(client->asyncCall(call));
        if (c.error.isEmpty()) {
            ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage)
                << reply.errorMessage().toStdString();
            // Lists are compared in order, so the days must also come sorted by date.
            EXPECT_EQ(historyRows(reply), c.days);
        } else {
            ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
            EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
            EXPECT_EQ(reply.errorMessage(), c.error);
        }
    }
}

// What a shell script sees, from a client that shares no code with Pomari.
TEST_F(ControlFixture, HistoryAnswersBusctl) {
    FocusStats::setMinutesByDay({{QStringLiteral("2026-01-02"), 50}});
    FocusStats::setSessionsByDay({{QStringLiteral("2026-01-03"), 2}});
    // Runs the tool as a process of its own and returns its exit code with all it printed; -1
    // means that it could not be started.
    const auto busctl = [](const QStringList& dates) {
        QProcess p;
        p.start(QStringLiteral("busctl"),
                QStringList{QStringLiteral("--address=") + PrivateSessionBus::address(),
                            QStringLiteral("call"), ControlService::serviceName,
                            ControlService::objectPath, ControlService::interfaceName,
                            QStringLiteral("History"), QStringLiteral("ss")} +
                    dates);
        if (!p.waitForStarted(10000))
            return std::pair(-1, QString());
        // The interface is served by this thread's event loop.
        const QDeadlineTimer deadline(20000);
        // Waits in slices of 20 ms with the event loop turning in between. Waiting in one go would
        // block the thread that has to answer the tool, and both would stand still until the time
        // ran out.
        while (!p.waitForFinished(20) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Normal output and error text are joined, so one string serves the successful call and
        // the refused one.
        return std::pair(
            p.exitCode(),
            QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed());
    };
    const auto [code, out] = busctl({QString(), QString()});
    // A machine without the tool skips the test, as this says nothing about Pomari.
    if (code == -1)
        GTEST_SKIP() << "busctl cannot be run here";
    EXPECT_EQ(code, 0) << out.toStdString();
    // The tool prints the signature, then the number of rows, here 2, then the fields one after
    // another.
    EXPECT_EQ(out, QStringLiteral(R"(a(sii) 2 "2026-01-02" 50 0 "2026-01-03" 0 2)"));
    const auto [refused, message] =
        busctl({QStringLiteral("2026-01-04"), QStringLiteral("2026-01-03")});
    // Any failure code will do; the text shows that the refusal came from the service and why.
    EXPECT_NE(refused, 0);
    EXPECT_TRUE(message.contains(QStringLiteral("since 2026-01-04 is after until 2026-01-03")))
        << message.toStdString();
}

// What comes next follows the phase, the count and both options, and those who follow the
// properties learn of each change.
TEST_F(ControlFixture, NextPhaseSaysWhatStartsByItself) {
    PropertiesRecorder recorder;
    ASSERT_TRUE(record(recorder));
    const auto set = [this](const QString& name, bool on) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            ControlService::serviceName, ControlService::objectPath,
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        call << ControlService::interfaceName << name << QVariant::fromValue(QDBusVariant(on));
        // Hands back just the type of the reply, which is all the checks below need.
        return await(client->asyncCall(call)).type();
    };
    // Asks over the bus each time, so the signals sent before the reply have arrived when it
    // returns, and the recorder can be read straight afterwards.
    const auto next = [this] { return properties().value(QStringLiteral("NextPhase")).toString(); };
    EXPECT_EQ(next(), QStringLiteral("idle"));
    app.startFocus();
    EXPECT_EQ(next(), QStringLiteral("shortBreak"));
    // With automatic breaks off nothing starts by itself after the focus, so what comes next is
    // idle although the phase runs on.
    ASSERT_EQ(set(QStringLiteral("AutoBreak"), false), QDBusMessage::ReplyMessage);
    EXPECT_EQ(next(), QStringLiteral("idle"));
    EXPECT_EQ(recorder.changes.last().value(QStringLiteral("NextPhase")), QStringLiteral("idle"));
    ASSERT_EQ(set(QStringLiteral("AutoBreak"), true), QDBusMessage::ReplyMessage);
    // Three rounds finish three periods and leave a fourth one running. Each startFocus() replaces
    // the break that finishing early began, which is why automatic breaks had to be switched on
    // again first.
    for (int i = 0; i < 3; ++i) {
        app.finishEarlyAction();
        app.startFocus();
    }
    // The fourth period is followed by the long break.
    EXPECT_EQ(next(), QStringLiteral("longBreak"));
    app.finishEarlyAction();
    EXPECT_EQ(properties().value(QStringLiteral("Phase")).toString(), QStringLiteral("longBreak"));
    // The break is running, but automatic focus is still off, so nothing follows it by itself.
    EXPECT_EQ(next(), QStringLiteral("idle"));
    // Cleared so that the signal looked at below can only come from the switch being turned on.
    recorder.changes.clear();
    ASSERT_EQ(set(QStringLiteral("AutoFocus"), true), QDBusMessage::ReplyMessage);
    EXPECT_EQ(next(), QStringLiteral("focus"));
    ASSERT_FALSE(recorder.changes.isEmpty());
    EXPECT_EQ(recorder.changes.last().value(QStringLiteral("NextPhase")), QStringLiteral("focus"));
    // The long break has just begun, so its full 15 minutes are shown, now with what follows it.
    EXPECT_EQ(properties().value(QStringLiteral("StatusText")).toString(),
              QStringLiteral("Nghỉ dài 15:00 · Tiếp theo: phiên tập trung"));
    // Written through the property, the option must also end up in the stored settings.
    EXPECT_EQ(env.defaults().object(QStringLiteral("autoFocus")), QJsonValue(true));
}

TEST_F(ControlFixture, HooksAreSetReadAndClearedOverTheBus) {
    const auto setHook = [this](const QString& event, const QStringList& command) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            ControlService::serviceName, ControlService::objectPath, ControlService::interfaceName,
            QStringLiteral("SetHook"));
        call << event << command;
        return await(client->asyncCall(call));
    };
    const auto hooks = [this] {
        const QDBusMessage reply = callFromClient(QStringLiteral("Hooks"));
        // Asks for a map from a name to a list of strings; a joined command line would have
        // another signature.
        EXPECT_EQ(reply.signature(), QStringLiteral("a{sas}"));
        QMap<QString, QStringList> all;
        // An error reply may carry no map, so the argument is looked at only if there is one; the
        // map then stays empty.
        if (!reply.arguments().isEmpty())
            reply.arguments().first().value<QDBusArgument>() >> all;
        return all;
    };
    EXPECT_TRUE(hooks().isEmpty());
    // The words hold spaces, quotes and a $(date) that a shell would act upon; they have to come
    // back exactly as they were sent.
    const QStringList chat{QStringLiteral("chat-status"), QStringLiteral("set"),
                           QStringLiteral("busy until $(date)"), QStringLiteral("'x'")};
    ASSERT_EQ(setHook(QStringLiteral("focusStart"), chat).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(setHook(QStringLiteral("focusEnd"), {QStringLiteral("true")}).type(),
              QDBusMessage::ReplyMessage);
    // Setting the second hook must leave the first one in place.
    EXPECT_EQ(hooks(),
              (QMap<QString, QStringList>{{QStringLiteral("focusStart"), chat},
                                          {QStringLiteral("focusEnd"), {QStringLiteral("true")}}}));
    // Stored as a list of words under one key, never as a line for a shell.
    EXPECT_EQ(env.defaults().object(QStringLiteral("hooks"))[QStringLiteral("focusStart")],
              QJsonValue(QJsonArray::fromStringList(chat)));

    // Three reasons for a refusal: an event that does not exist, one spelled in the wrong case,
    // and a command whose first word, the program, is empty. In the last the event is valid, so
    // the command alone is at fault.
    for (const auto& [event, command] :
         {std::pair{QStringLiteral("lunch"), QStringList{QStringLiteral("true")}},
          std::pair{QStringLiteral("focusstart"), QStringList{QStringLiteral("true")}},
          std::pair{QStringLiteral("breakEnd"), QStringList{QString(), QStringLiteral("x")}}}) {
        SCOPED_TRACE(event.toStdString());
        const QDBusMessage refused = setHook(event, command);
        EXPECT_EQ(refused.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    }
    // Through CallBefore, as the command line sends it; an empty command clears.
    QDBusMessage call =
        QDBusMessage::createMethodCall(ControlService::serviceName, ControlService::objectPath,
                                       ControlService::interfaceName, QStringLiteral("CallBefore"));
    // The deadline is sent as a 64-bit integer and lies 5000 ahead of the current reading, so the
    // call is in time. SetHook's own two arguments travel inside the list.
    call << qlonglong{Clock::elapsed() + 5000} << QStringLiteral("SetHook")
         << QVariantList{QStringLiteral("focusStart"), QStringList{}};
    ASSERT_EQ(await(client->asyncCall(call)).type(), QDBusMessage::ReplyMessage);
    // Only the named event is cleared; the other hook stays, and the cleared one is gone from the
    // map instead of being listed with an empty command.
    EXPECT_EQ(hooks(),
              (QMap<QString, QStringList>{{QStringLiteral("focusEnd"), {QStringLiteral("true")}}}));
}
