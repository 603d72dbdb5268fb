// Knowing when the person is away: the monitor's timing against a source and clock moved by
// hand, and the real sources against real programs: an X server (Xvfb) driven with XTEST
// input, the desktops' own services on the test's private bus, and Wayland compositors drawing
// into that X server.
#include "support/FakeIdleSource.h"
#include "support/PrivateBus.h"
#include "support/PrivateSessionBus.h"
#include "support/TestEnvironment.h"

#include "platform/Clock.h"
#include "system/IdleMonitor.h"
#include "system/IdleSources.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {
// An upper bound in milliseconds. The waits end as soon as their condition holds, so a generous
// value costs time only when something fails.
constexpr int waitMs = 10000;

// What a monitor said, in order.
struct Reports {
    // The lambdas keep this object's address, with the monitor as their context, so it must stay
    // in place for as long as the monitor may signal.
    explicit Reports(IdleMonitor& monitor) {
        QObject::connect(&monitor, &IdleMonitor::becameIdle, &monitor,
                         [this](milliseconds idleFor) { idle.push_back(idleFor); });
        QObject::connect(&monitor, &IdleMonitor::becameActive, &monitor, [this] { ++active; });
    }
    std::vector<milliseconds> idle;
    int active = 0;
};

// Builds the list by moving, because an initializer list can only be copied from and a unique_ptr
// cannot be copied. Null entries are left out; the rest keep their order, which is the order in
// which the monitor tries them.
std::vector<std::unique_ptr<IdleSource>> sources(std::unique_ptr<IdleSource> a,
                                                 std::unique_ptr<IdleSource> b = {},
                                                 std::unique_ptr<IdleSource> c = {}) {
    std::vector<std::unique_ptr<IdleSource>> list;
    for (auto* s : {&a, &b, &c})
        if (*s)
            list.push_back(std::move(*s));
    return list;
}

// The monitor picks its source while the event loop turns, not in its constructor. False means
// that no choice was made in time; whether a source was found is a separate question, answered by
// available().
bool waitReady(IdleMonitor& monitor) {
    return QTest::qWaitFor([&] { return monitor.isReady(); }, waitMs);
}

// --- timing, with a source and a clock moved by hand -----------------------------------------

class IdleTiming : public ::testing::Test {
protected:
    void SetUp() override {
        // The monitor takes ownership, so the test keeps a plain pointer to steer the fake with.
        // It is valid only as long as the monitor lives.
        auto owned = std::make_unique<FakeIdleSource>();
        source = owned.get();
        monitor = std::make_unique<IdleMonitor>(sources(std::move(owned)));
        reports = std::make_unique<Reports>(*monitor);
        ASSERT_TRUE(waitReady(*monitor));
        ASSERT_TRUE(monitor->available());
    }

    // Time passes; the timer fires if its moment has come, as the event loop would.
    void pass(milliseconds time) {
        // advance() takes seconds, so 1ms becomes 0.001. No event loop turns here: without the
        // explicit check the clock would move on and nothing would be asked.
        clock.advance(double(time.count()) / 1000.0);
        monitor->checkIfDue();
    }
    // A point on the clock in milliseconds, comparable with nextCheckDue(). It counts from the
    // present moment, so the same argument means something else after pass().
    qint64 in(milliseconds time) const { return Clock::elapsed() + time.count(); }

    // Declared first so that it is destroyed last, after the monitor that is timed by it.
    ManualClock clock;
    FakeIdleSource* source = nullptr;
    std::unique_ptr<IdleMonitor> monitor;
    std::unique_ptr<Reports> reports;
};

TEST_F(IdleTiming, WhileInputGoesOnTheSourceIsAskedOnlyWhenTheThresholdCouldBeReached) {
    struct Case {
        const char* name;
        milliseconds idleAtStart;
        milliseconds threshold;
    };
    // The first check is due when the threshold could be reached at the earliest: idle for 2
    // minutes with a threshold of 5 gives 3 minutes, and 9 min 59.9 s with a threshold of 10
    // minutes gives 100 ms.
    const Case cases[] = {
        {"input just now, 5 min", 0ms, 5min},
        {"idle 2 min, 5 min", 2min, 5min},
        {"idle 9 min 59.9 s, 10 min", 9min + 59900ms, 10min},
        {"idle 1 s, 2 min", 1s, 2min},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        source->lastInput = Clock::elapsed() - c.idleAtStart.count();
        source->queries = 0;
        monitor->watch(c.threshold);
        // watch() asks at once, and the fake answers within that call, so the next check is
        // already planned when it returns.
        EXPECT_EQ(source->queries, 1);
        const milliseconds wait = c.threshold - c.idleAtStart;
        EXPECT_EQ(monitor->nextCheckDue(), in(wait));

        // One millisecond early must cause no question; the millisecond after it brings both the
        // second question and the report.
        pass(wait - 1ms);
        EXPECT_EQ(source->queries, 1);
        EXPECT_TRUE(reports->idle.empty());
        pass(1ms);
        EXPECT_EQ(source->queries, 2);
        ASSERT_EQ(reports->idle.size(), 1u);
        EXPECT_EQ(reports->idle.back(), c.threshold);
        EXPECT_TRUE(monitor->isIdle());
        // The monitor and the reports serve all cases, so both are put back before the next one.
        monitor->stop();
        reports->idle.clear();
    }
}

TEST_F(IdleTiming, InputBeforeTheThresholdMovesTheNextQuestionOn) {
    monitor->watch(5min);
    pass(3min);
    // Input at minute 3. The check planned for minute 5 finds 2 minutes of idleness, so 3 are left
    // and the next check is due at minute 8.
    source->touch();
    pass(2min); // the moment first planned: only 2 minutes without input
    EXPECT_EQ(source->queries, 2);
    EXPECT_TRUE(reports->idle.empty());
    EXPECT_EQ(monitor->nextCheckDue(), in(3min));
    pass(3min - 1ms);
    EXPECT_EQ(source->queries, 2);
    pass(1ms);
    ASSERT_EQ(reports->idle.size(), 1u);
    EXPECT_EQ(reports->idle.front(), 5min);
}

TEST_F(IdleTiming, AlreadyAwayWhenWatchingStartsIsReportedAtOnceWithTheWholeAbsence) {
    source->lastInput = Clock::elapsed() - milliseconds(12min).count();
    // The first question is answered inside watch(), so the report is there on return. It carries
    // the measured 12 minutes, not the threshold of 10.
    monitor->watch(10min);
    ASSERT_EQ(reports->idle.size(), 1u);
    EXPECT_EQ(reports->idle.front(), 12min);
}

TEST_F(IdleTiming, AwayIsReportedOnceAndReturnIsNoticedAtTheNextShortCheck) {
    monitor->setReturnCheckInterval(2s);
    monitor->watch(2min);
    pass(2min);
    ASSERT_EQ(reports->idle.size(), 1u);
    EXPECT_EQ(monitor->nextCheckDue(), in(2s));
    // A minute of short checks with no input: the person is still away, and the absence must not
    // be reported again.
    for (int i = 0; i < 30; ++i)
        pass(2s);
    EXPECT_EQ(reports->idle.size(), 1u);
    EXPECT_EQ(reports->active, 0);

    // The input falls halfway between two checks. The next check, a second later, sees an idle
    // time of 1 s, below the threshold, and takes that as the return. That second already counts
    // towards the next absence, hence 2min - 1s.
    pass(1s);
    source->touch();
    pass(1s);
    EXPECT_EQ(reports->active, 1);
    EXPECT_FALSE(monitor->isIdle());
    // Counting starts again from the input just seen.
    EXPECT_EQ(monitor->nextCheckDue(), in(2min - 1s));
    pass(2min - 1s);
    ASSERT_EQ(reports->idle.size(), 2u);
    EXPECT_EQ(reports->idle.back(), 2min);
}

TEST_F(IdleTiming, StopEndsQuestionsAndSignals) {
    monitor->watch(2min);
    pass(2min);
    ASSERT_EQ(reports->idle.size(), 1u);
    monitor->stop();
    EXPECT_FALSE(monitor->isWatching());
    EXPECT_EQ(monitor->nextCheckDue(), std::nullopt);
    const int asked = source->queries;
    // Input after an absence would normally be reported as a return, and ten minutes are far
    // beyond any planned check. Neither may have an effect once stopped.
    source->touch();
    pass(10min);
    EXPECT_EQ(source->queries, asked);
    EXPECT_EQ(reports->active, 0);
    EXPECT_EQ(reports->idle.size(), 1u);
}

TEST_F(IdleTiming, AnAnswerThatArrivesAfterStopIsIgnored) {
    // Holding the answer back lets stop() come between question and answer. The answer tells of 20
    // minutes, well over the threshold, so only the stop can keep it from being reported.
    source->deferAnswers = true;
    source->lastInput = Clock::elapsed() - milliseconds(20min).count();
    monitor->watch(5min);
    monitor->stop();
    source->answerPending();
    EXPECT_TRUE(reports->idle.empty());
    EXPECT_EQ(monitor->nextCheckDue(), std::nullopt);
}

TEST_F(IdleTiming, OneQuestionAtATime) {
    source->deferAnswers = true;
    monitor->watch(5min);
    // The threshold passes twice over while the first question is still open, and no second one
    // may be added.
    pass(10min);
    EXPECT_EQ(source->queries, 1);
    // The answer tells of the moment it was asked.
    source->answerPending();
    EXPECT_TRUE(reports->idle.empty());
    // The question was put at minute 0, when the idle time was 0, so the full 5 minutes are
    // planned from the answer's arrival at minute 10. The check at minute 15 then finds the whole
    // 15 minutes.
    EXPECT_EQ(monitor->nextCheckDue(), in(5min));
    pass(5min);
    EXPECT_EQ(source->queries, 2);
    source->answerPending();
    ASSERT_EQ(reports->idle.size(), 1u);
    EXPECT_EQ(reports->idle.front(), 15min);
}

TEST_F(IdleTiming, WatchingAgainStartsAfreshWithTheNewThreshold) {
    monitor->watch(2min);
    pass(2min);
    ASSERT_TRUE(monitor->isIdle());
    source->touch();
    // Starting again drops the old absence silently: isIdle() turns false, but no return is
    // signalled, since none was observed under the new watch.
    monitor->watch(10min);
    EXPECT_FALSE(monitor->isIdle());
    EXPECT_EQ(reports->active, 0);
    EXPECT_EQ(monitor->nextCheckDue(), in(10min));
}

TEST_F(IdleTiming, AFailedQuestionIsAskedAgainLater) {
    monitor->watch(5min);
    // The question at minute 5 fails. A failure counts neither as idle nor as active; it only
    // plans another try 30 seconds later, and that one reports everything since the last input, 5
    // min 30 s.
    source->failing = true;
    pass(5min);
    EXPECT_TRUE(reports->idle.empty());
    EXPECT_EQ(monitor->nextCheckDue(), in(30s));
    source->failing = false;
    pass(30s);
    ASSERT_EQ(reports->idle.size(), 1u);
    EXPECT_EQ(reports->idle.front(), 5min + 30s);
}

TEST_F(IdleTiming, AReceiverThatStopsOnIdlenessLeavesNothingScheduled) {
    // The slot calls stop() while the monitor is still emitting becameIdle. The monitor must
    // notice this afterwards and not plan the check for the return that would normally follow.
    QObject::connect(monitor.get(), &IdleMonitor::becameIdle, monitor.get(),
                     [this] { monitor->stop(); });
    monitor->watch(2min);
    pass(2min);
    EXPECT_EQ(reports->idle.size(), 1u);
    EXPECT_EQ(monitor->nextCheckDue(), std::nullopt);
}

// Sources that tell by themselves (GNOME's monitor, Wayland): never polled.
TEST(IdleNotifyingSource, ReportsWhatTheSourceTellsWithoutAskingOnATimer) {
    struct Case {
        const char* name;
        int features;
        milliseconds idleWhenTold; // as asked of the source when it can be asked
        milliseconds expectedIdleFor;
    };
    // A source that can be asked gives the exact length, here 7 min 300 ms, after its signal. One
    // that only tells gives no length, so the monitor reports the threshold, 5 min.
    const Case cases[] = {
        {"tells and is asked (GNOME)", IdleSource::notifies | IdleSource::answersQueries,
         7min + 300ms, 7min + 300ms},
        {"only tells (Wayland)", IdleSource::notifies, 0ms, 5min},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ManualClock clock;
        auto owned = std::make_unique<FakeIdleSource>(c.features);
        FakeIdleSource& source = *owned;
        IdleMonitor monitor(sources(std::move(owned)));
        Reports reports(monitor);
        ASSERT_TRUE(waitReady(monitor));

        monitor.watch(5min);
        // The threshold is handed to the source itself, which does the waiting. No question is put
        // and no check is planned.
        ASSERT_EQ(source.watches, std::vector<milliseconds>{5min});
        EXPECT_EQ(source.queries, 0);
        EXPECT_EQ(monitor.nextCheckDue(), std::nullopt);

        // Set before the signal, because a source that can be asked is asked while the signal is
        // being handled.
        source.lastInput = Clock::elapsed() - c.idleWhenTold.count();
        Q_EMIT source.idleReached();
        ASSERT_EQ(reports.idle.size(), 1u);
        EXPECT_EQ(reports.idle.front(), c.expectedIdleFor);
        // Once the absence is known, the source is told to look out for input; this takes the
        // place of the short checks used with a polled source.
        EXPECT_EQ(source.inputWatches, 1);
        EXPECT_EQ(monitor.nextCheckDue(), std::nullopt);
        Q_EMIT source.idleReached(); // already away
        EXPECT_EQ(reports.idle.size(), 1u);

        Q_EMIT source.inputResumed();
        EXPECT_EQ(reports.active, 1);
        // A second return without an absence in between must not be counted.
        Q_EMIT source.inputResumed();
        EXPECT_EQ(reports.active, 1);

        monitor.stop();
        EXPECT_EQ(source.stops, 1);
        // The source may still signal after it was stopped; the monitor has to ignore it.
        Q_EMIT source.idleReached();
        EXPECT_EQ(reports.idle.size(), 1u);
    }
}

TEST(IdleNotifyingSource, AnAbsenceToldWhileAnOlderAnswerIsOnItsWayIsAskedAbout) {
    ManualClock clock;
    auto owned =
        std::make_unique<FakeIdleSource>(IdleSource::notifies | IdleSource::answersQueries);
    FakeIdleSource& source = *owned;
    IdleMonitor monitor(sources(std::move(owned)));
    Reports reports(monitor);
    ASSERT_TRUE(waitReady(monitor));
    source.deferAnswers = true;
    monitor.watch(5min);
    Q_EMIT source.idleReached(); // asked at once; input follows before the answer is told
    source.touch();
    // The first question, put at minute 0, cannot know of this later absence. The second signal
    // must therefore lead to a question of its own although one is still open: nothing is polled
    // here, so dropping it would lose the absence. One report of 5 minutes comes out, not two.
    clock.advance(5 * 60);
    Q_EMIT source.idleReached();
    EXPECT_EQ(source.queries, 2);
    source.answerPending();
    ASSERT_EQ(reports.idle.size(), 1u);
    EXPECT_EQ(reports.idle.front(), 5min);
}

TEST(IdleNotifyingSource, InputBetweenTheSignalAndTheAnswerIsNoAbsence) {
    const ManualClock clock;
    auto owned =
        std::make_unique<FakeIdleSource>(IdleSource::notifies | IdleSource::answersQueries);
    FakeIdleSource& source = *owned;
    IdleMonitor monitor(sources(std::move(owned)));
    Reports reports(monitor);
    ASSERT_TRUE(waitReady(monitor));
    monitor.watch(5min);
    // The input arrives before the signal is handled, so the answer is 0, below the threshold. The
    // measured time decides, not the signal alone.
    source.touch();
    Q_EMIT source.idleReached();
    EXPECT_TRUE(reports.idle.empty());
    EXPECT_FALSE(monitor.isIdle());
}

// --- choosing a source -----------------------------------------------------------------------

TEST(IdleSourceChoice, TheFirstThatOpensIsKeptAndTheLastReasonIsGiven) {
    struct Case {
        const char* name;
        // One entry for each source to try, in order. An empty string lets that fake open; any
        // other is the reason it gives for being unusable.
        std::vector<QString> failures; // empty: opens
        QString expectedReason;        // empty: available
        int expectedIndex;
    };
    const Case cases[] = {
        {"first opens", {{}, {}}, {}, 0},
        {"second opens", {QStringLiteral("a"), {}}, {}, 1},
        {"none opens", {QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("b"), -1},
        {"nothing to try",
         {},
         QStringLiteral("Nothing here tells how long input has been idle."),
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ManualClock clock;
        // The list is handed to the monitor, so plain pointers are kept beside it. Later only the
        // chosen source is read through them, because that is the one the monitor still uses.
        std::vector<std::unique_ptr<IdleSource>> list;
        std::vector<FakeIdleSource*> fakes;
        for (const QString& failure : c.failures) {
            auto fake = std::make_unique<FakeIdleSource>(IdleSource::answersQueries, failure);
            fakes.push_back(fake.get());
            list.push_back(std::move(fake));
        }
        IdleMonitor monitor(std::move(list));
        // Set up before the event loop turns: the choice is made there, so the signal cannot be
        // missed.
        QSignalSpy ready(&monitor, &IdleMonitor::ready);
        // Watching asked for before the choice is made starts with the chosen source.
        monitor.watch(2min);
        EXPECT_FALSE(monitor.isReady());
        ASSERT_TRUE(ready.wait(waitMs));
        EXPECT_EQ(ready.count(), 1);
        EXPECT_EQ(monitor.available(), c.expectedIndex >= 0);
        EXPECT_EQ(monitor.unavailableReason(), c.expectedReason);
        if (c.expectedIndex >= 0) {
            EXPECT_EQ(monitor.sourceName(), QStringLiteral("fake"));
            // The watch asked for earlier reached the chosen source exactly once. Its idle time is
            // 0, so the whole 2 minutes remain.
            EXPECT_EQ(fakes[size_t(c.expectedIndex)]->queries, 1);
            EXPECT_EQ(monitor.nextCheckDue(), Clock::elapsed() + milliseconds(2min).count());
        } else {
            EXPECT_EQ(monitor.sourceName(), QString());
        }
    }
}

TEST(IdleSourceChoice, TheSessionsDisplayIsTriedAfterTheDesktopServices) {
    struct Case {
        const char* name;
        const char* waylandDisplay; // none: unset
        const char* expectedLast;
    };
    const Case cases[] = {
        {"Wayland session", "wayland-1", "wayland"},
        {"X11 session", nullptr, "x11"},
    };
    // An optional keeps "not set" apart from "set to an empty string", so the environment can be
    // put back exactly as it was.
    const std::optional<QByteArray> saved = qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
                                                ? std::optional(qgetenv("WAYLAND_DISPLAY"))
                                                : std::nullopt;
    const std::optional<QByteArray> savedSocket = qEnvironmentVariableIsSet("WAYLAND_SOCKET")
                                                      ? std::optional(qgetenv("WAYLAND_SOCKET"))
                                                      : std::nullopt;
    // libwayland takes an inherited connection from this variable ahead of WAYLAND_DISPLAY.
    // Without it, only the display name differs between the cases.
    qunsetenv("WAYLAND_SOCKET");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.waylandDisplay)
            qputenv("WAYLAND_DISPLAY", c.waylandDisplay);
        else
            qunsetenv("WAYLAND_DISPLAY");
        QStringList names;
        for (const auto& source : IdleSources::forSession())
            names << source->name();
        // The whole list is compared, so the order counts too: the bus services come first, and
        // the display's own protocol is last.
        EXPECT_EQ(names, (QStringList{QStringLiteral("mutter"), QStringLiteral("screensaver"),
                                      QString::fromLatin1(c.expectedLast)}));
    }
    // Later tests and the programs they start inherit this environment. The check in the loop is
    // an EXPECT, so a mismatch does not return early and leave it changed.
    if (saved)
        qputenv("WAYLAND_DISPLAY", *saved);
    else
        qunsetenv("WAYLAND_DISPLAY");
    if (savedSocket)
        qputenv("WAYLAND_SOCKET", *savedSocket);
}

// --- real programs ---------------------------------------------------------------------------

// A program the test started; ended (TERM, then KILL) when this goes.
class Peer {
public:
    Peer() = default;
    ~Peer() { end(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    QProcess process;

    // May be called again after the process has ended, when it returns at once. Tests rely on this
    // to take a server away in the middle; the destructor then finds nothing left to do.
    void end() {
        if (process.state() == QProcess::NotRunning)
            return;
        // TERM comes first because it lets an X server remove its lock file and socket.
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
};

// Without a desktop program the test needs: skipped, except under CI, where the packages are
// meant to be installed (scripts/packages-test.txt).
// Looked up in PATH, then where Debian keeps the programs that only other programs start.
QString programPath(const char* name) {
    const QString program = QString::fromLatin1(name);
    // Given a list of directories, findExecutable() searches only those and not PATH, hence the
    // two lookups. The result is empty if neither finds the program.
    const QString found = QStandardPaths::findExecutable(program);
    return found.isEmpty()
               ? QStandardPaths::findExecutable(program, {QStringLiteral("/usr/libexec")})
               : found;
}

// A macro and not a function: FAIL and GTEST_SKIP return from the function they stand in, and that
// has to be the test itself. For the same reason it fits only where a plain return is allowed.
#define REQUIRE_PROGRAM(program)                                                                   \
    do {                                                                                           \
        if (programPath(program).isEmpty()) {                                                      \
            if (qEnvironmentVariableIsSet("CI"))                                                   \
                FAIL() << "missing program " << program;                                           \
            GTEST_SKIP() << "missing program " << program;                                         \
        }                                                                                          \
    } while (false)

// Starts an X server on a display number it picks itself; returns the display name, or empty.
QByteArray startXvfb(Peer& xvfb, const QStringList& extra = {}) {
    // With -displayfd 1 the server picks a free number and writes it to its standard output once
    // it takes connections. With -noreset it keeps its state when the last client leaves, which
    // happens here after an xdotool call if nothing else is connected.
    xvfb.process.setProgram(QStringLiteral("Xvfb"));
    xvfb.process.setArguments(QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"),
                                          QStringLiteral("-screen"), QStringLiteral("0"),
                                          QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                                          QStringLiteral("tcp"), QStringLiteral("-noreset")} +
                              extra);
    xvfb.process.setStandardErrorFile(QProcess::nullDevice());
    xvfb.process.start();
    if (!xvfb.process.waitForStarted(waitMs))
        return {};
    // Waits for a complete line, which is both the sign of readiness and the number itself: "99"
    // and a newline become ":99".
    if (!QTest::qWaitFor([&] { return xvfb.process.canReadLine(); }, 30000))
        return {};
    const QByteArray number = xvfb.process.readLine().trimmed();
    return number.isEmpty() ? QByteArray() : ':' + number;
}

// Real input through XTEST, as a person's would arrive.
bool xInput(const QByteArray& display, const QStringList& args) {
    // The display is set in the child's environment only, so the test's own stays untouched. The
    // result is true only for a normal exit with status 0: a timeout, a crash or an error of
    // xdotool must not pass for input.
    QProcess xdotool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    xdotool.setProcessEnvironment(env);
    xdotool.start(QStringLiteral("xdotool"), args);
    return xdotool.waitForFinished(waitMs) && xdotool.exitStatus() == QProcess::NormalExit &&
           xdotool.exitCode() == 0;
}

// The pointer goes somewhere else each time: a move to where it is would be no input.
QStringList pointerMove() {
    // The first call gives 47, 39. The remainders by 13 and 11 repeat together only after 143
    // calls, so no two calls in a row give the same place. The largest values, 454 and 300, lie
    // inside the 640x480 screen.
    static int step = 0;
    ++step;
    return {QStringLiteral("mousemove"), QString::number(10 + 37 * (step % 13)),
            QString::number(10 + 29 * (step % 11))};
}

// Opens a source and waits for the outcome: empty when it opened, else the reason.
std::optional<QString> openSource(IdleSource& source) {
    bool opened = false;
    std::optional<QString> reason;
    // Connected before open() is called, so that an outcome signalled during the call is seen as
    // well.
    QObject::connect(&source, &IdleSource::opened, &source, [&] { opened = true; });
    QObject::connect(&source, &IdleSource::unusable, &source,
                     [&](const QString& why) { reason = why; });
    source.open();
    // Silence is returned as a reason of its own, so that a caller never takes it for a source
    // that opened.
    if (!QTest::qWaitFor([&] { return opened || reason; }, waitMs))
        return QStringLiteral("no outcome");
    return reason;
}

// One answer of a source that is asked: its idle time, or empty after a failure.
std::optional<milliseconds> askSource(IdleSource& source) {
    std::optional<milliseconds> idle;
    bool failed = false;
    // A source is asked many times in these tests, and the lambdas refer to local variables. Both
    // connections are therefore removed before returning.
    QMetaObject::Connection a = QObject::connect(&source, &IdleSource::idleTime, &source,
                                                 [&](milliseconds value) { idle = value; });
    QMetaObject::Connection b =
        QObject::connect(&source, &IdleSource::queryFailed, &source, [&] { failed = true; });
    source.queryIdleTime();
    const bool answered = QTest::qWaitFor([&] { return idle || failed; }, waitMs);
    // No answer at all fails the test, whereas a signalled failure is a valid outcome and comes
    // back as an empty value.
    EXPECT_TRUE(answered);
    QObject::disconnect(a);
    QObject::disconnect(b);
    return idle;
}

TEST(X11IdleSource, CountsFromTheLastInputOfEveryKind) {
    REQUIRE_PROGRAM("Xvfb");
    REQUIRE_PROGRAM("xdotool");
    Peer xvfb;
    const QByteArray display = startXvfb(xvfb);
    ASSERT_FALSE(display.isEmpty());
    auto source = IdleSources::x11(display);
    EXPECT_EQ(source->name(), QStringLiteral("x11"));
    ASSERT_EQ(openSource(*source), std::nullopt);

    struct Case {
        const char* name;
        QStringList input;
    };
    const Case cases[] = {
        {"pointer", pointerMove()},
        {"key", {QStringLiteral("key"), QStringLiteral("shift")}},
        {"button", {QStringLiteral("click"), QStringLiteral("1")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server's count has grown past what a fresh input could show.
        std::optional<milliseconds> before;
        // Waiting for at least 300 ms makes the drop below meaningful: a smaller value after the
        // input can then come only from the input. It also shows that asking does not itself count
        // as input.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (before = askSource(*source)) && *before >= 300ms; }, waitMs));
        ASSERT_TRUE(xInput(display, c.input));
        const std::optional<milliseconds> after = askSource(*source);
        ASSERT_TRUE(after);
        EXPECT_LT(*after, *before);
        EXPECT_LT(*after, 300ms);
        // And it grows again from there.
        std::optional<milliseconds> later;
        // Growth is polled for, since two questions close together may give the same millisecond.
        ASSERT_TRUE(QTest::qWaitFor([&] { return (later = askSource(*source)) && *later > *after; },
                                    waitMs));
    }
}

TEST(X11IdleSource, UnusableWithoutTheExtensionOrTheServer) {
    REQUIRE_PROGRAM("Xvfb");
    Peer xvfb;
    // The server runs and takes connections but lacks the extension that counts idle time, so the
    // reason must differ from that of a server that cannot be reached.
    const QByteArray display =
        startXvfb(xvfb, {QStringLiteral("-extension"), QStringLiteral("MIT-SCREEN-SAVER")});
    ASSERT_FALSE(display.isEmpty());
    EXPECT_EQ(openSource(*IdleSources::x11(display)),
              QStringLiteral("The X server does not count the time since the last input."));
    // A display whose server has gone.
    xvfb.end();
    EXPECT_EQ(openSource(*IdleSources::x11(display)),
              QStringLiteral("Cannot connect to the X server."));
}

TEST(X11IdleSource, AQuestionFailsOnceTheServerHasGone) {
    REQUIRE_PROGRAM("Xvfb");
    Peer xvfb;
    const QByteArray display = startXvfb(xvfb);
    ASSERT_FALSE(display.isEmpty());
    auto source = IdleSources::x11(display);
    ASSERT_EQ(openSource(*source), std::nullopt);
    // One good answer first, so that the failures below can be put down to the server's end.
    ASSERT_TRUE(askSource(*source));
    xvfb.end();
    EXPECT_EQ(askSource(*source), std::nullopt);
    // Asked a second time, because the source has to go on reporting failure after the first one,
    // not fall silent.
    EXPECT_EQ(askSource(*source), std::nullopt);
}

// The desktop's own services, each a real program on the private bus or a compositor, with an
// X server of its own, and the source chosen from the list a session would try.
enum class Host {
    // Decides how startService() prepares the program and its arguments; how it waits for
    // readiness depends on whether the case names a bus name.
    xServerOnly,
    busService, // ready once it owns its name
    gnomeShell, // a bus service that also needs a system bus
    sway,       // a Wayland compositor in a window of the X server, so that XTEST input reaches
    kwin,       // it; ready once its socket is there
};

// A null program means that only the X server runs. A null ownedName makes the start wait for a
// Wayland socket instead of a bus name. A null expectedSource is allowed for sway alone, where
// expectedSource() works it out.
struct DesktopCase {
    const char* name;
    Host host;
    const char* program;
    const char* ownedName;
    const char* expectedSource;
};

// The order of calls matters: display must be filled by startXvfb() before startService() passes
// it on, and startService() sets waylandSocket, by which sessionSources() chooses between X11 and
// Wayland.
class DesktopServices : public ::testing::TestWithParam<DesktopCase> {
protected:
    void TearDown() override {
        // The service goes first because it may be a client of the other two. All are ended while
        // the temporary directories they use still exist.
        service.end();
        systemBus.end();
        xvfb.end();
    }

    // Starts the case's program in a home of its own and waits until it is ready. Sets skip
    // when the program is there but may not be run here.
    ::testing::AssertionResult startService(const DesktopCase& c) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These would tie the program to the session the tests are run from, or make it choose
        // another kind of display.
        for (const char* unset : {"SESSION_MANAGER", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                                  "XDG_SESSION_TYPE", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(unset));
        const QString home = dir.path();
        runtimeDir = home + QStringLiteral("/runtime");
        if (!QDir().mkpath(runtimeDir))
            return ::testing::AssertionFailure() << "cannot make " << runtimeDir.toStdString();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), PrivateSessionBus::address());
        // This and the next variable keep GTK programs from looking for an accessibility bus,
        // which is not provided here.
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        env.insert(QStringLiteral("GTK_A11Y"), QStringLiteral("none"));
        // Software drawing: there is no GPU behind Xvfb.
        env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
        QString program = programPath(c.program);
        QStringList arguments;
        switch (c.host) {
        case Host::xServerOnly:
        case Host::busService:
            break;
        case Host::gnomeShell: {
            // The shell gives up without a system bus; an empty one answers "no such name".
            QString error;
            // The bus process is a member of the fixture, so it outlives this function and is
            // ended in TearDown().
            const QString address = startPrivateBus(systemDir.path(), systemBus.process, error);
            if (address.isEmpty())
                return ::testing::AssertionFailure() << "system bus: " << error.toStdString();
            env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
            env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
            arguments = {QStringLiteral("--x11"), QStringLiteral("--replace"),
                         QStringLiteral("--sm-disable")};
            break;
        }
        case Host::sway:
            // Program and arguments go by reference because, when run as root, both are replaced
            // by a call through setpriv.
            if (auto prepared = prepareSway(env, program, arguments); !prepared)
                return prepared;
            break;
        case Host::kwin:
            // The window is as large as the screen made by startXvfb(), so that pointer moves
            // anywhere on that screen can reach the compositor.
            arguments = {QStringLiteral("--x11-display"),
                         QString::fromLatin1(display),
                         QStringLiteral("--no-lockscreen"),
                         QStringLiteral("--width"),
                         QStringLiteral("640"),
                         QStringLiteral("--height"),
                         QStringLiteral("480")};
            break;
        }
        // Watching has to begin before the program starts, or a name taken quickly could be
        // missed. Without an ownedName the watcher gets an empty name and is not waited on.
        QDBusServiceWatcher owner(QString::fromLatin1(c.ownedName ? c.ownedName : ""),
                                  QDBusConnection::sessionBus(),
                                  QDBusServiceWatcher::WatchForRegistration);
        QSignalSpy registered(&owner, &QDBusServiceWatcher::serviceRegistered);
        service.process.setProcessEnvironment(env);
        // Errors go into the same stream as normal output, so that the message for a program that
        // never gets ready can quote both.
        service.process.setProcessChannelMode(QProcess::MergedChannels);
        service.process.start(program, arguments);
        if (!service.process.waitForStarted(waitMs) &&
            service.process.error() == QProcess::FailedToStart) {
            // kwin_wayland carries a file capability, which a container may refuse to grant: a
            // copy has none, and runs as any program does.
            const QString copy = dir.filePath(QFileInfo(program).fileName());
            if (QFile::copy(program, copy)) {
                QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner);
                service.process.start(copy, arguments);
            }
        }
        // Covers both ways of starting; for a process already running it is true at once.
        // FailedToStart means that the program could not be executed here, which the test turns
        // into a skip outside CI.
        if (!service.process.waitForStarted(waitMs)) {
            skip = service.process.error() == QProcess::FailedToStart;
            return ::testing::AssertionFailure()
                   << c.program
                   << " did not start: " << service.process.errorString().toStdString();
        }
        // A shell drawing in software on a shared machine may take a while.
        const bool ready = c.ownedName ? registered.wait(120000)
                                       : QTest::qWaitFor([&] { return findSocket(); }, 60000);
        if (!ready)
            return ::testing::AssertionFailure()
                   << c.program
                   << " is not ready: " << service.process.readAll().right(1500).toStdString();
        return ::testing::AssertionSuccess();
    }

    // sway refuses to run as root: then it runs as nobody, in a runtime directory of that user's.
    ::testing::AssertionResult prepareSway(QProcessEnvironment& env, QString& program,
                                           QStringList& arguments) {
        const QString config = dir.filePath(QStringLiteral("sway.config"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return ::testing::AssertionFailure() << "cannot write " << config.toStdString();
        // Keeps sway from starting an X server of its own, which this test has no use for.
        file.write("xwayland disable\n");
        file.close();
        // wlroots then opens its output as a window on DISPLAY and draws it with pixman, in
        // software; one output is enough.
        env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("x11"));
        env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        env.insert(QStringLiteral("WLR_X11_OUTPUTS"), QStringLiteral("1"));
        env.insert(QStringLiteral("WLR_NO_HARDWARE_CURSORS"), QStringLiteral("1"));
        arguments = {QStringLiteral("--config"), config};
        if (geteuid() != 0)
            return ::testing::AssertionSuccess();
        const passwd* nobody = getpwnam("nobody");
        if (!nobody || programPath("setpriv").isEmpty())
            return ::testing::AssertionFailure() << "no user nobody or no setpriv to run sway";
        // A temporary directory is open to its owner only. 0711 lets nobody pass through without
        // listing it, and 0644 makes the configuration readable. The runtime directory must belong
        // to the user who runs sway and be closed to others, hence the chown and 0700.
        if (chmod(QFile::encodeName(dir.path()).constData(), 0711) != 0 ||
            chmod(QFile::encodeName(config).constData(), 0644) != 0 ||
            chown(QFile::encodeName(runtimeDir).constData(), nobody->pw_uid, nobody->pw_gid) != 0 ||
            chmod(QFile::encodeName(runtimeDir).constData(), 0700) != 0)
            return ::testing::AssertionFailure() << "cannot hand the runtime directory to nobody";
        // The command becomes setpriv, its options, then sway with its own arguments. The path of
        // sway has to be placed in the list before program is overwritten below.
        arguments = QStringList{QStringLiteral("--reuid=") + QString::number(nobody->pw_uid),
                                QStringLiteral("--regid=") + QString::number(nobody->pw_gid),
                                QStringLiteral("--clear-groups"), program} +
                    arguments;
        program = programPath("setpriv");
        return ::testing::AssertionSuccess();
    }

    // The compositor's socket, once it listens.
    bool findSocket() {
        // Sockets are listed only with QDir::System. The pattern also matches the lock file beside
        // the socket, such as wayland-1.lock, and that is no address to connect to.
        const QDir runtime(runtimeDir);
        for (const QString& name : runtime.entryList({QStringLiteral("wayland-*")},
                                                     QDir::System | QDir::NoDotAndDotDot)) {
            if (!name.endsWith(QStringLiteral(".lock"))) {
                waylandSocket = QFile::encodeName(runtime.filePath(name));
                return true;
            }
        }
        return false;
    }

    // Keeps the order of a real session: the two bus services, then the display. The display or
    // socket is passed in directly, since the test's own environment does not name the servers
    // started here.
    std::vector<std::unique_ptr<IdleSource>> sessionSources() const {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        return sources(IdleSources::mutter(bus), IdleSources::screenSaver(bus),
                       waylandSocket.isEmpty() ? IdleSources::x11(display)
                                               : IdleSources::wayland(waylandSocket));
    }

    QTemporaryDir dir;
    QTemporaryDir systemDir;
    Peer xvfb;
    Peer systemBus;
    Peer service;
    QByteArray display;
    QString runtimeDir;
    QByteArray waylandSocket;
    bool skip = false;
};

// sway offers ext-idle-notify-v1 from 1.8 on (Debian 13 has 1.10), KDE's protocol only before
// (Debian 12 has 1.7): the source Pomari prefers follows the compositor's release.
QString expectedSource(const DesktopCase& c) {
    if (c.host != Host::sway)
        return QString::fromLatin1(c.expectedSource);
    QProcess version;
    version.start(QStringLiteral("sway"), {QStringLiteral("--version")});
    version.waitForFinished(10000);
    // Takes the first pair of numbers in the output and compares them as integers: 1.7 is older
    // than 1.8, while 1.10 is newer, which a comparison of text would get wrong. If nothing
    // matches, the newer protocol is expected.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(R"((\d+)\.(\d+))"))
                                          .match(version.readAllStandardOutput());
    const bool before18 = m.hasMatch() && m.captured(1).toInt() == 1 && m.captured(2).toInt() < 8;
    return before18 ? QStringLiteral("wayland-kde-idle")
                    : QStringLiteral("wayland-ext-idle-notify");
}

TEST_P(DesktopServices, TheBestSourceThatAnswersTellsOfAbsenceAndReturn) {
    const DesktopCase& c = GetParam();
    REQUIRE_PROGRAM("Xvfb");
    REQUIRE_PROGRAM("xdotool");
    if (c.program) {
        REQUIRE_PROGRAM(c.program);
    }
    display = startXvfb(xvfb);
    ASSERT_FALSE(display.isEmpty());
    if (c.program) {
        const ::testing::AssertionResult started = startService(c);
        // Under CI the skip is not taken, so the assertion after it fails and a program that may
        // not run there is noticed.
        if (skip && !qEnvironmentVariableIsSet("CI"))
            GTEST_SKIP() << started.message();
        ASSERT_TRUE(started);
    }

    IdleMonitor monitor(sessionSources());
    Reports reports(monitor);
    ASSERT_TRUE(waitReady(monitor));
    ASSERT_TRUE(monitor.available()) << monitor.unavailableReason().toStdString();
    EXPECT_EQ(monitor.sourceName(), expectedSource(c));

    // Real time passes here: the absence is the X server's, measured by the service.
    constexpr milliseconds threshold = 700ms;
    // Matters only for sources that are polled: their return is found at the next check, so a
    // short interval keeps the test quick.
    monitor.setReturnCheckInterval(100ms);
    // Sets the idle time back to about zero before watching. Otherwise the time spent on starting
    // the service could count as an absence already under way.
    ASSERT_TRUE(xInput(display, pointerMove()));
    monitor.watch(threshold);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reports.idle.empty(); }, waitMs));
    EXPECT_GE(reports.idle.front(), threshold);
    // Sources that signal by themselves must leave no check planned after the absence, and polled
    // ones must have one; the assertion below tests both directions.
    const bool told = monitor.sourceName() == QStringLiteral("mutter") ||
                      monitor.sourceName().startsWith(QStringLiteral("wayland"));
    // GNOME's monitor and the compositors tell of the return themselves: nothing is asked on a
    // timer.
    EXPECT_EQ(monitor.nextCheckDue().has_value(), !told);

    ASSERT_TRUE(xInput(display, pointerMove()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.active == 1; }, waitMs));
    EXPECT_EQ(reports.idle.size(), 1u);

    // And the next absence after that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.idle.size() == 2; }, waitMs));
    EXPECT_GE(reports.idle.back(), threshold);
    // The length must count from the latest input. The 5 s leave room for a slow machine.
    EXPECT_LT(reports.idle.back(), threshold + 5s);
    monitor.stop();
}

// The case's name becomes part of the test's name, and GoogleTest allows only letters, digits and
// underscores there, hence names such as gnome_shell.
INSTANTIATE_TEST_SUITE_P(
    , DesktopServices,
    ::testing::Values(
        DesktopCase{"x_server_alone", Host::xServerOnly, nullptr, nullptr, "x11"},
        // GNOME's screen saver proxy owns the name and answers GetSessionIdleTime with an error.
        DesktopCase{"gnome_screensaver_proxy", Host::busService, "gsd-screensaver-proxy",
                    "org.freedesktop.ScreenSaver", "x11"},
        DesktopCase{"kde_ksmserver", Host::busService, "ksmserver", "org.freedesktop.ScreenSaver",
                    "screensaver"},
        DesktopCase{"gnome_shell", Host::gnomeShell, "gnome-shell", "org.gnome.Mutter.IdleMonitor",
                    "mutter"},
        // The source expected on sway depends on its version (expectedSource); KWin 5.27 and
        // later offer both protocols.
        DesktopCase{"sway", Host::sway, "sway", nullptr, nullptr},
        DesktopCase{"kwin_wayland", Host::kwin, "kwin_wayland", nullptr,
                    "wayland-ext-idle-notify"}),
    [](const ::testing::TestParamInfo<DesktopCase>& info) { return std::string(info.param.name); });

TEST(DesktopServicesAbsent, NobodyOnTheBusAndNoDisplayLeavesNoSource) {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // The bus itself has to work, so that the reasons below come from the absent services and not
    // from a missing connection.
    ASSERT_TRUE(bus.isConnected());
    const QTemporaryDir dir;
    struct Case {
        const char* name;
        std::unique_ptr<IdleSource> display;
        QString expectedReason;
    };
    // Not const, because each case gives its source away to the monitor. The Wayland path lies in
    // a new, empty directory, so nothing can be listening there.
    Case cases[] = {
        // A display number no server takes.
        {"X11", IdleSources::x11(":65000"), QStringLiteral("Cannot connect to the X server.")},
        {"Wayland", IdleSources::wayland(dir.filePath(QStringLiteral("wayland-0")).toUtf8()),
         QStringLiteral("Cannot connect to the Wayland compositor.")},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three sources fail in turn, and the reason that remains is that of the last one
        // tried, the display.
        IdleMonitor monitor(
            sources(IdleSources::mutter(bus), IdleSources::screenSaver(bus), std::move(c.display)));
        ASSERT_TRUE(waitReady(monitor));
        EXPECT_FALSE(monitor.available());
        EXPECT_EQ(monitor.sourceName(), QString());
        EXPECT_EQ(monitor.unavailableReason(), c.expectedReason);
    }

    // Each D-Bus source on its own says why, naming the service that is not there.
    for (auto* make : {&IdleSources::mutter, &IdleSources::screenSaver}) {
        // Opened without a monitor, which passes on only the last source's reason and would hide
        // these two.
        const auto source = make(bus);
        const std::optional<QString> reason = openSource(*source);
        ASSERT_TRUE(reason);
        EXPECT_TRUE(reason->contains(QStringLiteral("org.gnome.Mutter.IdleMonitor")) ||
                    reason->contains(QStringLiteral("org.freedesktop.ScreenSaver")))
            << reason->toStdString();
    }
}
} // namespace
