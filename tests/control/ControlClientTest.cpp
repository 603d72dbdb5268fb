/*
 * Runs command lines through ControlClient and checks the exit code, the printed text and the
 * state of the app that answers them. The fixture's run() parses a line, runs it to its end and
 * hands back an Outcome, while a Follower keeps a `--follow` command alive so that a test can
 * change the app, move the clock and read the lines as they come. Client and service share one
 * thread, so whatever waits for the other side has to keep the event loop turning. The tests drive
 * the app directly or over the bus, and use dropName() and takeName() to make Pomari leave the bus
 * and come back.
 */
#include "ControlFixture.h"

#include "app/FocusSettings.h"
#include "control/ControlClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTimer>

// The command line's client, in this process, against the interface on the private bus: both
// sides run under the test's clock and the sanitizers, and no real second needs to pass.
namespace {
// The code stays -1 when the line does not parse or the client never finishes, so a test that
// expects 0 or 1 fails in both cases.
struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

// `pomari status --follow` on the test's bus, its output kept.
struct Follower {
    // Members are built in the order they are declared, not in the order written here. The client
    // must stay last: it is given both streams, and the streams write into the two strings above
    // them.
    explicit Follower(QDBusConnection& bus) : client(bus, out, err) {}
    // Returns while the command is still running, since following has no end of its own; the
    // caller reads the output from text. The return type is void because ASSERT_TRUE leaves the
    // function with a plain return.
    void follow() {
        QString error;
        const auto line =
            CommandLine::parse({QStringLiteral("status"), QStringLiteral("--follow")}, &error);
        ASSERT_TRUE(line) << error.toStdString();
        client.run(*line);
    }
    QString text;
    QString errors;
    QTextStream out{&text};
    QTextStream err{&errors};
    ControlClient client;
};

class Client : public ControlFixture {
protected:
    // Runs one command line to its end.
    Outcome run(const QStringList& arguments, ControlClient::Launcher launcher = {}) {
        QString error;
        const std::optional<CommandLine> line = CommandLine::parse(arguments, &error);
        EXPECT_TRUE(line) << error.toStdString();
        Outcome outcome;
        // EXPECT_TRUE does not stop the function, and reading an empty optional below would be
        // undefined.
        if (!line)
            return outcome;
        QTextStream out(&outcome.out);
        QTextStream err(&outcome.err);
        // The local client hides the fixture's member of the same name, which is the bus
        // connection; this-> reaches the connection.
        ControlClient client(*this->client, out, err);
        // Unless a test brings its own launcher, an attempt to start Pomari fails that test. This
        // is how the tests also check that a command launches nothing.
        client.setLauncher(launcher ? launcher : [] {
            ADD_FAILURE() << "Pomari was started";
            return false;
        });
        // Kept short for the case where a launched Pomari never turns up, yet it must outlast the
        // 50 ms after which the delayed launcher takes the name.
        client.setLaunchTimeout(300);
        // The spy has to exist before run(), because the client may finish inside that call.
        QSignalSpy finished(&client, &ControlClient::finished);
        client.run(*line);
        // wait() only reports a signal that arrives after it is called, so it must be skipped when
        // the client has finished already.
        if (finished.isEmpty()) {
            EXPECT_TRUE(finished.wait(10000));
        }
        // After a timeout the spy is empty and first() would have nothing to return.
        if (!finished.isEmpty())
            outcome.code = finished.first().first().toInt();
        return outcome;
    }
    // Skipping empty parts keeps the newline after the last line from counting as one more line:
    // "a\nb\n" gives two.
    QStringList lines(const QString& text) { return text.split(u'\n', Qt::SkipEmptyParts); }
    // The lines of text once there are count of them (or after ten seconds, as they stand).
    QStringList linesOnce(const QString& text, qsizetype count) {
        // The event loop is turned by hand because the service that answers lives in this thread
        // too; sleeping here would hold up the very lines being waited for.
        const QDeadlineTimer deadline(10000);
        while (lines(text).size() < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return lines(text);
    }
};
} // namespace

// The commands build on each other: toggle pauses because start left a focus phase running, and
// skip works at the end because `start long` began a break.
TEST_F(Client, CommandsReachTheRunningPomariAndPrintNothing) {
    Outcome o = run({QStringLiteral("start")});
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(o.out.isEmpty() && o.err.isEmpty()) << o.err.toStdString();
    EXPECT_EQ(app.phase(), Phase::focus);
    EXPECT_EQ(run({QStringLiteral("toggle")}).code, 0);
    EXPECT_TRUE(app.isPaused());
    EXPECT_EQ(run({QStringLiteral("resume")}).code, 0);
    EXPECT_FALSE(app.isPaused());
    EXPECT_EQ(run({QStringLiteral("stop")}).code, 0);
    EXPECT_EQ(app.phase(), Phase::idle);
    EXPECT_EQ(run({QStringLiteral("start"), QStringLiteral("long")}).code, 0);
    EXPECT_EQ(app.phase(), Phase::longBreak);
    EXPECT_EQ(run({QStringLiteral("skip")}).code, 0);
    EXPECT_EQ(app.phase(), Phase::focus);
}

// Settings and hooks from the command line reach the running Pomari as typed, word for word.
TEST_F(Client, SetAndHookCommandsChangeTheRunningPomari) {
    EXPECT_EQ(run({QStringLiteral("hooks")}).out, QStringLiteral("{}\n"));
    // The rows run in order and each hooks text is the whole set after that row, so moving or
    // removing a row changes what the later ones expect. Only the first "--" separates the
    // command; the second one, after logger, is kept as a word. The keys come out sorted, hence
    // breakStart before focusEnd although it was set later.
    const struct {
        QStringList arguments;
        int code;
        const char* hooks; // `pomari hooks` afterwards
    } steps[] = {
        {{"set", "auto-focus", "on"}, 0, "{}"},
        {{"hook", "focus-end", "--", "notify-send", "Done: $POMARI_MINUTES", "a;b"},
         0,
         R"({"focusEnd":["notify-send","Done: $POMARI_MINUTES","a;b"]})"},
        {{"hook", "break-start", "--", "logger", "--", "x"},
         0,
         R"({"breakStart":["logger","--","x"],"focusEnd":["notify-send","Done: $POMARI_MINUTES","a;b"]})"},
        {{"hook", "focus-end", "--clear"}, 0, R"({"breakStart":["logger","--","x"]})"},
        {{"set", "long-break-interval", "3"}, 0, R"({"breakStart":["logger","--","x"]})"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.arguments.join(u' ').toStdString());
        const Outcome o = run(step.arguments);
        EXPECT_EQ(o.code, step.code) << o.err.toStdString();
        EXPECT_TRUE(o.out.isEmpty());
        // Read back through a second command, so the check covers what the running app holds and
        // not just the exit code.
        EXPECT_EQ(run({QStringLiteral("hooks")}).out, QString::fromUtf8(step.hooks) + u'\n');
    }
    // The settings are read straight from where the app keeps them, without the bus.
    EXPECT_TRUE(FocusSettings::autoFocus());
    EXPECT_EQ(FocusSettings::longBreakInterval(), 3);
}

// Nothing runs, so there is no focus phase to finish. The reason goes to the error stream and the
// output stays empty, so a script reading the output gets no stray text.
TEST_F(Client, ACommandThatDoesNotApplySaysWhyAndFails) {
    const Outcome o = run({QStringLiteral("finish")});
    EXPECT_EQ(o.code, 1);
    EXPECT_TRUE(o.out.isEmpty());
    EXPECT_EQ(o.err, QStringLiteral("pomari: Chỉ phiên tập trung mới kết thúc sớm được.\n"));
    EXPECT_EQ(app.phase(), Phase::idle);
}

TEST_F(Client, WithoutPomariOnlyPhaseStartsLaunchIt) {
    // Only the name leaves the bus; the app object lives on, which is why takeName() can later
    // stand for a launched Pomari.
    dropName();
    // run() is called without a launcher here, so a command that tried to start Pomari would fail
    // the test as well.
    for (const char* command : {"pause", "resume", "stop", "finish", "skip", "stats"}) {
        const Outcome o = run({QString::fromLatin1(command)});
        EXPECT_EQ(o.code, 1) << command;
        EXPECT_TRUE(o.out.isEmpty()) << command;
        EXPECT_EQ(o.err, QStringLiteral("pomari: Pomari không chạy.\n")) << command;
    }
    // The launched Pomari appears on the bus a little later, as a real one does.
    int launches = 0;
    const Outcome started = run({QStringLiteral("toggle")}, [&launches] {
        ++launches;
        // The timer fires only once the event loop turns, so the launcher returns before the name
        // is there and the client really has to wait for it.
        QTimer::singleShot(50, [] { takeName(); });
        return true;
    });
    EXPECT_EQ(started.code, 0) << started.err.toStdString();
    // Waiting for the name must not launch a second time.
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(app.phase(), Phase::focus);

    dropName();
    // This launcher claims success but nobody takes the name, so the command ends when the launch
    // timeout runs out, with a message other than the one for a Pomari that is not running.
    const Outcome never =
        run({QStringLiteral("start"), QStringLiteral("short")}, [] { return true; });
    EXPECT_EQ(never.code, 1);
    EXPECT_EQ(never.err, QStringLiteral("pomari: Pomari không khởi động được.\n"));
}

TEST_F(Client, StatusLineInTheInterfaceLanguage) {
    EXPECT_EQ(run({QStringLiteral("status")}).out, QStringLiteral("Sẵn sàng\n"));
    app.startFocus();
    // 1499.5 s are left and still show as 25:00.
    clock.advance(0.5);
    EXPECT_EQ(run({QStringLiteral("status")}).out,
              QStringLiteral("Đang tập trung 25:00 · Tiếp theo: nghỉ ngắn\n"));
    // 777 s on top of the half second leave 722.5 s of 1500, shown as 723 s, which is 12:03.
    pass(12 * 60 + 57);
    app.pauseAction();
    const Outcome paused = run({QStringLiteral("status")});
    EXPECT_EQ(paused.code, 0);
    EXPECT_EQ(paused.out,
              QStringLiteral("Đang tập trung 12:03 (tạm dừng) · Tiếp theo: nghỉ ngắn\n"));

    env.installEnglishTable();
    // The choice must be stored before the shared language object is reset. The phase is still
    // paused at 12:03, so the two outputs differ in words alone.
    env.defaults().setObject(QStringLiteral("PomLanguage"), QStringLiteral("en"));
    Lang::resetSharedForTesting();
    EXPECT_EQ(run({QStringLiteral("status")}).out,
              QStringLiteral("Focusing 12:03 (paused) · Next: short break\n"));
}

// The interface gives the end in whole seconds, rounded: a phase started past the middle of a
// second seems to end up to half a second late, yet never shows more than its length.
TEST_F(Client, TheTimeLeftNeverExceedsThePhaseLength) {
    clock.advance(0.6);
    app.startFocus();
    // The steps add up: the readings are taken 0, 0.1 and 0.49 s into the phase. Counted to an end
    // rounded 0.4 s late, the first would be 1500.4 s and show as 25:01 if it were not held to the
    // length.
    for (const double passed : {0.0, 0.1, 0.39}) {
        SCOPED_TRACE(passed);
        clock.advance(passed);
        EXPECT_EQ(run({QStringLiteral("status")}).out,
                  QStringLiteral("Đang tập trung 25:00 · Tiếp theo: nghỉ ngắn\n"));
        const Outcome json = run({QStringLiteral("status"), QStringLiteral("--json")});
        EXPECT_EQ(QJsonDocument::fromJson(json.out.toUtf8())
                      .object()
                      .value(QStringLiteral("secondsLeft"))
                      .toInteger(),
                  1500);
    }
}

// The same after a resume, where the end moment is anywhere in its second: the count goes on
// from what was frozen, never above it.
TEST_F(Client, TheTimeLeftAfterAResumeNeverExceedsTheFrozenTime) {
    app.startFocus();
    // 1500 - 160.1 leaves 1339.9 s, shown as 1340 s, which is 22:20.
    clock.advance(160.1);
    app.pauseAction();
    EXPECT_EQ(run({QStringLiteral("status")}).out,
              QStringLiteral("Đang tập trung 22:20 (tạm dừng) · Tiếp theo: nghỉ ngắn\n"));
    // 1339.9 s left from a moment 0.6 into its second: the end, in whole seconds, is 0.4 late.
    clock.advance(30.6);
    // The same action that paused the phase now resumes it.
    app.pauseAction();
    // These add up too, to 0, 0.1 and 0.3 s after the resume. Measured to the late end the first
    // reading would be 1340.3 s, or 22:21, one second more than was shown while paused.
    for (const double passed : {0.0, 0.1, 0.2}) {
        SCOPED_TRACE(passed);
        clock.advance(passed);
        EXPECT_EQ(run({QStringLiteral("status")}).out,
                  QStringLiteral("Đang tập trung 22:20 · Tiếp theo: nghỉ ngắn\n"));
    }
}

TEST_F(Client, JsonCarriesTheSameFacts) {
    // Taken before the phase starts and in whole seconds, the unit in which endTime is given.
    const qint64 start = clock.now().toSecsSinceEpoch();
    app.startFocus();
    pass(61);
    const Outcome o = run({QStringLiteral("status"), QStringLiteral("--json")});
    ASSERT_EQ(o.code, 0);
    ASSERT_EQ(lines(o.out).size(), 1);
    const QJsonObject json = QJsonDocument::fromJson(o.out.toUtf8()).object();
    // The whole object is compared, so a key added to or dropped from the output fails the test.
    // 1500 - 61 gives the 1439 s, and the same number appears as 23:59 in the text.
    const QJsonObject expected{
        {QStringLiteral("phase"), QStringLiteral("focus")},
        {QStringLiteral("title"), QStringLiteral("Đang tập trung")},
        {QStringLiteral("paused"), false},
        {QStringLiteral("endTime"), start + 1500},
        {QStringLiteral("secondsLeft"), 1439},
        {QStringLiteral("phaseLength"), 1500},
        {QStringLiteral("todayPeriods"), 0},
        {QStringLiteral("todayMinutes"), 0},
        {QStringLiteral("next"), QStringLiteral("shortBreak")},
        {QStringLiteral("text"), QStringLiteral("Đang tập trung 23:59 · Tiếp theo: nghỉ ngắn")}};
    EXPECT_EQ(json, expected) << o.out.toStdString();
}

TEST_F(Client, WaybarFields) {
    app.startLong();
    // Half of the 15 minutes: 450 s of 900 s, hence 07:30 and 50 percent.
    pass(7.5 * 60);
    app.pauseAction();
    const Outcome o =
        run({QStringLiteral("status"), QStringLiteral("--format"), QStringLiteral("waybar")});
    ASSERT_EQ(o.code, 0);
    const QJsonObject json = QJsonDocument::fromJson(o.out.toUtf8()).object();
    // QJsonObject returns its keys sorted, so the expected list has to be in alphabetical order.
    EXPECT_EQ(json.keys(), (QStringList{QStringLiteral("class"), QStringLiteral("percentage"),
                                        QStringLiteral("text"), QStringLiteral("tooltip")}));
    EXPECT_EQ(json.value(QStringLiteral("text")).toString(),
              QStringLiteral("Nghỉ dài 07:30 (tạm dừng)"));
    EXPECT_EQ(json.value(QStringLiteral("tooltip")).toString(),
              QStringLiteral("Nghỉ dài 07:30 (tạm dừng)\nHôm nay: 0 phiên · 0 phút"));
    // The phase comes first and "paused" is added after it, so a style can match either.
    EXPECT_EQ(json.value(QStringLiteral("class")).toArray(),
              (QJsonArray{QStringLiteral("longBreak"), QStringLiteral("paused")}));
    EXPECT_EQ(json.value(QStringLiteral("percentage")).toInt(), 50);
}

TEST_F(Client, FollowPrintsEachSecondAndEachChangeAndOutlivesPomari) {
    Follower f(*client);
    ControlClient& follower = f.client;
    const QString& text = f.text;
    const QString& errors = f.errors;
    QSignalSpy finished(&follower, &ControlClient::finished);
    f.follow();
    // The count is of all lines since the start, not of new ones, so each later check asks for one
    // more and picks its line by index.
    const auto printed = [&text, this](qsizetype count) { return linesOnce(text, count); };
    EXPECT_EQ(printed(1), QStringList{QStringLiteral("Sẵn sàng")});

    // No tick() here: the change itself must bring the new line.
    app.startFocus();
    EXPECT_EQ(printed(2).value(1), QStringLiteral("Đang tập trung 25:00 · Tiếp theo: nghỉ ngắn"));
    // Moving the test's clock prints nothing by itself; tick() makes the follower count again.
    clock.advance(1);
    follower.tick();
    clock.advance(1);
    follower.tick();
    EXPECT_EQ(printed(4).mid(2),
              (QStringList{QStringLiteral("Đang tập trung 24:59 · Tiếp theo: nghỉ ngắn"),
                           QStringLiteral("Đang tập trung 24:58 · Tiếp theo: nghỉ ngắn")}));
    callFromClient(QStringLiteral("Pause"));
    EXPECT_EQ(printed(5).value(4),
              QStringLiteral("Đang tập trung 24:58 (tạm dừng) · Tiếp theo: nghỉ ngắn"));

    // Pomari quits: the line a status bar shows says so, and following goes on.
    dropName();
    // This goes to the output, where the status bar reads, and not to the error stream, which must
    // still be empty at the end.
    EXPECT_EQ(printed(6).value(5), QStringLiteral("Pomari không chạy"));
    EXPECT_TRUE(finished.isEmpty());

    // A new Pomari starts: its state, then its changes and seconds.
    ASSERT_TRUE(takeName());
    // The app kept its paused phase while its name was gone, so the same 24:58 comes back.
    EXPECT_EQ(printed(7).value(6),
              QStringLiteral("Đang tập trung 24:58 (tạm dừng) · Tiếp theo: nghỉ ngắn"));
    callFromClient(QStringLiteral("Resume"));
    EXPECT_EQ(printed(8).value(7), QStringLiteral("Đang tập trung 24:58 · Tiếp theo: nghỉ ngắn"));
    clock.advance(1);
    follower.tick();
    EXPECT_EQ(printed(9).value(8), QStringLiteral("Đang tập trung 24:57 · Tiếp theo: nghỉ ngắn"));
    callFromClient(QStringLiteral("Cancel"));
    EXPECT_EQ(printed(10).value(9), QStringLiteral("Sẵn sàng"));
    // Exactly ten: a change that was printed twice would pass the checks above but not this one.
    EXPECT_EQ(lines(text).size(), 10) << text.toStdString();
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
}

// Someone sets the system's clock three hours on, then six back, while a status bar follows:
// the count goes on as Pomari's own does, neither jumping to 00:00 nor standing still.
TEST_F(Client, FollowCountsOnWhateverTheWallClockIsSetTo) {
    Follower f(*client);
    ControlClient& follower = f.client;
    const QString& text = f.text;
    const QString& errors = f.errors;
    f.follow();
    const auto printed = [&text, this](qsizetype count) { return linesOnce(text, count); };
    ASSERT_EQ(printed(1), QStringList{QStringLiteral("Sẵn sàng")});
    app.startFocus();
    ASSERT_EQ(printed(2).value(1), QStringLiteral("Đang tập trung 25:00 · Tiếp theo: nghỉ ngắn"));
    struct Step {
        const char* what;
        double wallClockBy; // hours the system's clock is set by, no time passing
        const char* shown;  // after one more second
    } steps[] = {
        {"a second", 0, "Đang tập trung 24:59 · Tiếp theo: nghỉ ngắn"},
        {"the clock set three hours on", 3, "Đang tập trung 24:58 · Tiếp theo: nghỉ ngắn"},
        {"the clock set six hours back", -6, "Đang tập trung 24:57 · Tiếp theo: nghỉ ngắn"},
        {"another second", 0, "Đang tập trung 24:56 · Tiếp theo: nghỉ ngắn"},
    };
    // The ready line and the 25:00 line are there already.
    qsizetype count = 2;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Each shift starts from the clock as it stands, so they add up: three hours ahead after
        // the second step, three hours behind after the third. The one second that really passes
        // is added separately below.
        clock.setWallClock(clock.now().addSecs(qRound64(step.wallClockBy * 3600)));
        clock.advance(1);
        follower.tick();
        ++count;
        EXPECT_EQ(printed(count).value(count - 1), QString::fromUtf8(step.shown));
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
}

// Started before Pomari, as a status bar may be, and in each format: the not-running line that
// `pomari status` prints, then the new Pomari's lines.
TEST_F(Client, FollowStartedBeforePomariWaitsForIt) {
    dropName();
    struct Case {
        QStringList arguments;
        QString notRunning;
        QString running;
    };
    // Both JSON forms keep the same keys whether Pomari runs or not, so a reader needs no special
    // case for its absence.
    const Case cases[] = {
        {{"status", "--follow"}, "Pomari không chạy", "Sẵn sàng"},
        {{"status", "--follow", "--json"},
         R"({"endTime":0,"next":"idle","paused":false,"phase":"notRunning","phaseLength":0,)"
         R"("secondsLeft":0,"text":"Pomari không chạy","title":"Pomari không chạy",)"
         R"("todayMinutes":0,"todayPeriods":0})",
         R"({"endTime":0,"next":"idle","paused":false,"phase":"idle","phaseLength":0,"secondsLeft":0,)"
         R"("text":"Sẵn sàng","title":"Sẵn sàng","todayMinutes":0,"todayPeriods":0})"},
        {{"status", "--follow", "--format", "waybar"},
         R"({"class":["notRunning"],"percentage":0,"text":"Pomari không chạy",)"
         R"("tooltip":"Pomari không chạy"})",
         R"({"class":["idle"],"percentage":0,"text":"Sẵn sàng",)"
         R"("tooltip":"Sẵn sàng\nHôm nay: 0 phiên · 0 phút"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        // What `pomari status` prints meanwhile, failing.
        QStringList once = c.arguments;
        // Only the following is dropped; `--json` or `--format waybar` stays, so both runs print
        // in the same format.
        once.removeOne(QStringLiteral("--follow"));
        const Outcome alone = run(once);
        EXPECT_EQ(alone.code, 1);
        EXPECT_EQ(alone.out, c.notRunning + u'\n');
        EXPECT_TRUE(alone.err.isEmpty()) << alone.err.toStdString();

        QString error;
        const auto line = CommandLine::parse(c.arguments, &error);
        ASSERT_TRUE(line);
        QString text;
        QTextStream out(&text);
        // Errors are written into the string the parser used, so the one check at the end covers
        // both.
        QTextStream err(&error);
        ControlClient follower(*client, out, err);
        follower.run(*line);
        const auto printed = [&text, this](qsizetype count) { return linesOnce(text, count); };
        EXPECT_EQ(printed(1), QStringList{c.notRunning});
        ASSERT_TRUE(takeName());
        EXPECT_EQ(printed(2), (QStringList{c.notRunning, c.running}));
        // This also gives the next case its start without Pomari on the bus.
        dropName();
        EXPECT_EQ(printed(3).value(2), c.notRunning);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    }
}
