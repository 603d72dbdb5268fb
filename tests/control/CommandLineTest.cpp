/*
 * Tests the command line at two levels: the parser and the timeout reader called directly, and the
 * built executable run as a child process. The parser's table of bad arguments serves both, so the
 * text it reports is also what a user reads. Each process test gets a temporary home with its own
 * store and runtime folder, but the service name on the session bus is common to them, so a Pomari
 * left running has to be ended before the next test. Messages are expected in Vietnamese where
 * they are translated, because the store and the environment choose it.
 */
#include "control/CommandLine.h"
#include "control/ControlService.h"
#include "control/QuickStatus.h"
#include "support/PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// One accepted command line. In parseCases an empty method goes with the kinds other than command:
// launch, status, history and hooks.
struct ParseCase {
    QStringList arguments;
    // Empty for a usage error.
    const char* method;
    CommandLine::Kind kind;
};

// Options can change the kind: "stats" alone is a command that opens a window, while "stats --csv"
// is an export. "start" without a word means focus, as "start focus" does.
const ParseCase parseCases[] = {
    {{}, "", CommandLine::Kind::launch},
    {{"start"}, "StartFocus", CommandLine::Kind::command},
    {{"start", "focus"}, "StartFocus", CommandLine::Kind::command},
    {{"start", "short"}, "StartShortBreak", CommandLine::Kind::command},
    {{"start", "long"}, "StartLongBreak", CommandLine::Kind::command},
    {{"pause"}, "Pause", CommandLine::Kind::command},
    {{"resume"}, "Resume", CommandLine::Kind::command},
    {{"toggle"}, "Toggle", CommandLine::Kind::command},
    {{"stop"}, "Cancel", CommandLine::Kind::command},
    {{"finish"}, "FinishEarly", CommandLine::Kind::command},
    {{"skip"}, "SkipBreak", CommandLine::Kind::command},
    {{"stats"}, "ShowStatistics", CommandLine::Kind::command},
    {{"settings"}, "ShowSettings", CommandLine::Kind::command},
    {{"quit"}, "Quit", CommandLine::Kind::command},
    {{"extend"}, "Extend", CommandLine::Kind::command},
    {{"extend", "15"}, "Extend", CommandLine::Kind::command},
    {{"status", "--follow", "--format=waybar"}, "", CommandLine::Kind::status},
    {{"stats", "--csv"}, "", CommandLine::Kind::history},
    {{"set", "auto-focus", "on"}, "Set", CommandLine::Kind::command},
    {{"hook", "focus-end", "--clear"}, "SetHook", CommandLine::Kind::command},
    {{"hooks"}, "", CommandLine::Kind::hooks},
};

// The dates are kept as text so that the table stays readable; the test turns them into QDate.
struct HistoryCase {
    QStringList arguments;
    CommandLine::Output output;
    // "yyyy-MM-dd", or empty for an open end.
    const char* since;
    const char* until;
};

// The options may come in any order and dates follow a space or an equals sign. Of a repeated
// option the last one counts, so 2025-12-01 gives way to 2026-01-01. A range may be a single day,
// here a leap day, and repeating --csv is no error.
const HistoryCase historyCases[] = {
    {{"stats", "--csv"}, CommandLine::Output::csv, "", ""},
    {{"stats", "--json"}, CommandLine::Output::json, "", ""},
    {{"stats", "--csv", "--since", "2026-01-01"}, CommandLine::Output::csv, "2026-01-01", ""},
    {{"stats", "--until", "2026-01-31", "--json"}, CommandLine::Output::json, "", "2026-01-31"},
    {{"stats", "--since=2026-01-01", "--until=2026-01-31", "--csv"},
     CommandLine::Output::csv,
     "2026-01-01",
     "2026-01-31"},
    {{"stats", "--json", "--since", "2024-02-29", "--until", "2024-02-29"},
     CommandLine::Output::json,
     "2024-02-29",
     "2024-02-29"},
    {{"stats", "--csv", "--since", "2025-12-01", "--since=2026-01-01"},
     CommandLine::Output::csv,
     "2026-01-01",
     ""},
    {{"stats", "--csv", "--csv"}, CommandLine::Output::csv, "", ""},
};

// The reason is what the parser reports. The executable puts "pomari: " before it and a pointer to
// --help after it.
struct BadCase {
    QStringList arguments;
    // What the one line of the error says.
    QString reason;
};

// Must stand before badCases, which is initialized from it in order of declaration. Its 128,000
// bytes stay below the 131,072 that Linux with 4 KiB pages allows one argument, which matters
// because the table is also passed to the real executable.
const QString longArgument(128'000, u'x');

// Arguments are shown with control and format characters escaped, so that nothing passed can
// move the terminal's cursor or turn text around, and long ones cut short.
const BadCase badCases[] = {
    {{"bogus"}, "unknown command 'bogus'"},
    {{"start", "lunch"}, "start what? 'lunch' is not focus, short or long"},
    {{"start", "focus", "now"}, "start takes at most one argument"},
    {{"pause", "now"}, "pause takes no arguments"},
    {{"extend", "0"}, "extend by how much? '0' is not a number of minutes from 1 to 240"},
    {{"extend", "241"}, "extend by how much? '241' is not a number of minutes from 1 to 240"},
    {{"extend", "5m"}, "extend by how much? '5m' is not a number of minutes from 1 to 240"},
    {{"extend", "5", "5"}, "extend takes at most one argument"},
    {{"status", "--json", "--format", "waybar"}, "--json and --format cannot be combined"},
    {{"status", "--format"}, "--format needs a value"},
    {{"status", "--format", "polybar"}, "unknown format 'polybar'"},
    {{"status", "--verbose"}, "unknown status option '--verbose'"},
    {{"--version", "extra"}, "--version takes no arguments"},
    {{"stats", "now"}, "unknown stats option 'now'"},
    {{"stats", "--xml"}, "unknown stats option '--xml'"},
    {{"stats", "--csv", "--sinc=2026-01-01"}, "unknown stats option '--sinc=2026-01-01'"},
    {{"stats", "--csv", "--since"}, "--since needs a date"},
    {{"stats", "--json", "--until"}, "--until needs a date"},
    {{"stats", "--csv", "--since", "2026-02-30"}, "--since '2026-02-30' is not a date YYYY-MM-DD"},
    {{"stats", "--csv", "--until=26-1-1"}, "--until '26-1-1' is not a date YYYY-MM-DD"},
    {{"stats", "--csv", "--since", "2026-1-01"}, "--since '2026-1-01' is not a date YYYY-MM-DD"},
    {{"stats", "--csv", "--since", "2026-01-01 "},
     "--since '2026-01-01 ' is not a date YYYY-MM-DD"},
    {{"stats", "--csv", "--since", "2026/01/01"}, "--since '2026/01/01' is not a date YYYY-MM-DD"},
    {{"stats", "--csv", "--since", "0000-01-01"}, "--since '0000-01-01' is not a date YYYY-MM-DD"},
    {{"stats", "--csv", "--since", QString::fromUtf8("\uff12\uff10\uff12\uff16-01-01")},
     QString::fromUtf8("--since '\uff12\uff10\uff12\uff16-01-01' is not a date YYYY-MM-DD")},
    {{"stats", "--csv", "--since", "--until"}, "--since '--until' is not a date YYYY-MM-DD"},
    {{"stats", "--csv", "--since", "2026-03-02", "--until", "2026-03-01"},
     "--since 2026-03-02 is after --until 2026-03-01"},
    {{"stats", "--since", "2026-01-01"}, "--since and --until need --csv or --json"},
    {{"stats", "--until=2026-01-01"}, "--since and --until need --csv or --json"},
    {{"stats", "--csv", "--json"}, "--csv and --json cannot be combined"},
    {{"set", "auto-focus"}, "set takes a setting and a value"},
    {{"set", "auto-focus", "yes"}, "auto-focus is on or off, not 'yes'"},
    {{"set", "long-break-interval", "four"}, "long-break-interval is a number, not 'four'"},
    {{"set", "focus", "30"},
     "set what? 'focus' is none of auto-break, auto-focus, do-not-disturb, seconds-in-panel, "
     "sound, break-screen, break-screen-strict, long-break-interval, pause-when-idle, "
     "sound-volume, tick-volume, end-sound, ticking"},
    {{"set", "sound-volume", "half"}, "sound-volume is a number, not 'half'"},
    {{"hook"}, "hook needs an event"},
    {{"hook", "lunch", "--clear"},
     "hook for what? 'lunch' is none of focus-start, focus-pause, focus-resume, focus-end, "
     "break-start, break-end"},
    {{"hook", "focus-end", "notify-send", "x"},
     "hook focus-end takes -- and a command, or --clear"},
    {{"hook", "focus-end", "--"}, "hook focus-end takes -- and a command, or --clear"},
    {{"hook", "focus-end", "--clear", "x"}, "hook focus-end takes -- and a command, or --clear"},
    {{"hook", "focus-end", "--", ""}, "hook needs a program to run"},
    {{"hooks", "--json"}, "hooks takes no arguments"},
    {{"-x"}, "unknown option '-x'"},
    {{"pa\x1b[2Jse"}, "unknown command 'pa\\x1B[2Jse'"},
    {{"start", "fo\ncus\t\r\\"}, "start what? 'fo\\ncus\\t\\r\\\\' is not focus, short or long"},
    {{"status", "--format", QString::fromUtf8("\u202eraby\u00e9\u0085")},
     QString::fromUtf8("unknown format '\\u202Eraby\u00e9\\u0085'")},
    {{longArgument}, "unknown command '" + longArgument.left(40) + QString::fromUtf8("\u2026'")},
    {{QString::fromUtf8("\U0001F345").repeated(40) + u'x'},
     "unknown command '" + QString::fromUtf8("\U0001F345").repeated(40) +
         QString::fromUtf8("\u2026'")},
};
} // namespace

// The limit of 40 counts characters and not UTF-16 units: forty tomatoes take 80 units and are
// shown whole, and the "x" after them is what the ellipsis replaces.
TEST(CommandLineParse, UsageErrorsSayWhatWasWrong) {
    for (const BadCase& c : badCases) {
        // Cut to 80 so that the very long argument does not flood a failure's output.
        SCOPED_TRACE(c.arguments.join(u' ').left(80).toStdString());
        QString error;
        EXPECT_FALSE(CommandLine::parse(c.arguments, &error));
        EXPECT_EQ(error, c.reason);
    }
}

TEST(CommandLineParse, EachCommandNamesItsMethod) {
    for (const ParseCase& c : parseCases) {
        QString error;
        const auto line = CommandLine::parse(c.arguments, &error);
        // Stops the test on a refusal, since the lines below dereference the result.
        ASSERT_TRUE(line) << c.arguments.join(u' ').toStdString() << ": " << error.toStdString();
        EXPECT_EQ(line->kind, c.kind) << c.arguments.join(u' ').toStdString();
        EXPECT_EQ(line->method, QString::fromLatin1(c.method));
        // The flag is derived here from the method's name: StartFocus and Toggle set it, Resume
        // and Extend do not.
        EXPECT_EQ(line->startsPhase, line->method.startsWith(QStringLiteral("Start")) ||
                                         line->method == QStringLiteral("Toggle"));
    }
    // Five minutes when no number is given. Both values are compared as int, not as the text that
    // was typed.
    EXPECT_EQ(CommandLine::parse({"extend"}, nullptr)->arguments, QVariantList{5});
    EXPECT_EQ(CommandLine::parse({"extend", "15"}, nullptr)->arguments, QVariantList{15});
    // Settings go as the property and a value of its type; a hook's words exactly as given.
    const struct {
        // For hooks the first "--" ends the command's own options and the rest is taken word for
        // word: a later "--clear" is an argument, and "-- --" names a program called "--". Both
        // focus-end and focusEnd are accepted and sent as focusEnd; clearing sends an empty list.
        QStringList arguments;
        QVariantList sent;
    } written[] = {
        {{"set", "auto-focus", "on"}, {QStringLiteral("AutoFocus"), true}},
        {{"set", "auto-break", "false"}, {QStringLiteral("AutoBreak"), false}},
        {{"set", "pause-when-idle", "5"}, {QStringLiteral("PauseWhenIdleMinutes"), 5}},
        {{"set", "sound", "off"}, {QStringLiteral("Sound"), false}},
        {{"set", "break-screen", "on"}, {QStringLiteral("BreakScreen"), true}},
        {{"set", "break-screen-strict", "off"}, {QStringLiteral("BreakScreenStrict"), false}},
        {{"set", "tick-volume", "20"}, {QStringLiteral("TickVolume"), 20}},
        {{"set", "ticking", "slow"}, {QStringLiteral("Ticking"), QStringLiteral("slow")}},
        // An event's name as given; a file by its absolute path, wherever the command runs.
        {{"set", "end-sound", "alarm-clock-elapsed"},
         {QStringLiteral("EndSound"), QStringLiteral("alarm-clock-elapsed")}},
        {{"set", "end-sound", "/srv/ding.oga"},
         {QStringLiteral("EndSound"), QStringLiteral("/srv/ding.oga")}},
        {{"set", "end-sound", "sounds/ding.oga"},
         {QStringLiteral("EndSound"), QDir::currentPath() + QStringLiteral("/sounds/ding.oga")}},
        {{"hook", "break-start", "--", "notify-send", "a b", "$(x)", "--clear"},
         {QStringLiteral("breakStart"), QStringList{"notify-send", "a b", "$(x)", "--clear"}}},
        {{"hook", "focusEnd", "--", "--"}, {QStringLiteral("focusEnd"), QStringList{"--"}}},
        {{"hook", "focus-end", "--clear"}, {QStringLiteral("focusEnd"), QStringList{}}},
    };
    for (const auto& w : written) {
        SCOPED_TRACE(w.arguments.join(u' ').toStdString());
        const auto line = CommandLine::parse(w.arguments, nullptr);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->arguments, w.sent);
        // QVariant treats numbers of different types as equal when their values match, such as 5
        // as int and as qlonglong, so the list comparison above would miss a wrong type. The types
        // are therefore compared on their own.
        for (qsizetype i = 0; i < w.sent.size(); ++i)
            EXPECT_EQ(line->arguments[i].metaType(), w.sent[i].metaType());
    }
    const auto waybar = CommandLine::parse({"status", "--follow", "--format=waybar"}, nullptr);
    EXPECT_TRUE(waybar->follow);
    EXPECT_EQ(waybar->output, CommandLine::Output::waybar);
}

TEST(CommandLineParse, StatsWithOptionsExportsTheHistory) {
    // An open end gives an invalid QDate, which is also what the parser has to return for a date
    // that was not passed.
    const auto dateOf = [](const char* text) {
        return QDate::fromString(QString::fromLatin1(text), Qt::ISODate);
    };
    for (const HistoryCase& c : historyCases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        QString error;
        const auto line = CommandLine::parse(c.arguments, &error);
        ASSERT_TRUE(line) << error.toStdString();
        EXPECT_EQ(line->kind, CommandLine::Kind::history);
        EXPECT_EQ(line->output, c.output);
        EXPECT_EQ(line->since, dateOf(c.since));
        EXPECT_EQ(line->until, dateOf(c.until));
        // An export calls nothing on the bus, so no method may be named.
        EXPECT_TRUE(line->method.isEmpty());
    }
}

// A limit that is no number leaves the default; one below a millisecond is a millisecond.
TEST(CommandTimeout, ReadFromTheSetting) {
    // The setting is in seconds and the result in milliseconds: "0.5" is 500, and "0.0001" would
    // be a tenth of a millisecond and becomes 1. A day, 86400 seconds, is the largest value taken;
    // 86401 falls back to the default of 5000 instead of being cut to a day.
    const struct {
        const char* setting;
        int ms;
    } cases[] = {{nullptr, 5000}, {"", 5000},          {"0.5", 500},   {"2", 2000},  {"0.0001", 1},
                 {"0", 5000},     {"-1", 5000},        {"abc", 5000},  {"1x", 5000}, {"nan", 5000},
                 {"inf", 5000},   {"86400", 86400000}, {"86401", 5000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        EXPECT_EQ(QuickStatus::timeoutMs(c.setting), c.ms);
    }
}

// ---- the real executable ----

namespace {
// The code stays at -1 when the process did not finish or crashed, so it cannot be mistaken for
// one of the exit codes the tests expect.
struct Ran {
    int code = -1;
    QString out;
    QString err;
};

// Runs the built program with a home of its own. What it starts may outlive the command that
// started it, which is why TearDown looks for the owner of the bus name instead of keeping a
// process handle.
class Executable : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        for (const char* sub : {"config", "runtime"})
            QDir(home.path()).mkpath(QString::fromLatin1(sub));
        // The runtime folder must belong to its owner alone. Qt warns on standard error about
        // other permissions, and several tests compare that output exactly.
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir(home.path()).mkpath(QStringLiteral("config/pomari"));
        QFile defaults(home.filePath(QStringLiteral("config/pomari/defaults.json")));
        ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
        // A store with nothing but the language: the translated messages come out in Vietnamese
        // and the history is empty.
        defaults.write(R"({"PomLanguage": "vi"})");
    }
    void TearDown() override {
        // A Pomari that the commands started is not our child: end it by its bus identity.
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The reply is an error when nobody owns the name, the usual case after tests that start
        // nothing.
        const QDBusReply<uint> pid = bus.interface()->servicePid(ControlService::serviceName);
        // The check for zero matters: kill() with process id 0 would signal the test's own process
        // group.
        if (pid.isValid() && pid.value() > 0)
            ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
        // Waits until the name is free, for ten seconds at most, so that the next test does not
        // find this Pomari still answering.
        const QDeadlineTimer deadline(10000);
        while (bus.interface()->isServiceRegistered(ControlService::serviceName) &&
               !deadline.hasExpired())
            QThread::msleep(20);
    }

    // Starts from the test's own environment and replaces what would lead to the user's files,
    // display or language. A caller can change its copy further before passing it to run().
    QProcessEnvironment environment(bool withBus = true) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Leak reports at exit would change the exit code and the error output in builds with the
        // address sanitizer.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("vi"));
        // Commands need no display.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Points at a socket that is never made, so connecting fails. Just removing the variable
        // could let the library find a bus in another way.
        if (!withBus)
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));
        return env;
    }
    // Does not wait. The caller owns the process object and decides how long it may take.
    void start(QProcess& p, const QStringList& arguments, bool withBus = true) const {
        p.setProgram(QStringLiteral(POMARI_EXECUTABLE));
        p.setArguments(arguments);
        p.setProcessEnvironment(environment(withBus));
        p.start();
    }
    // A plain launch, once it owns the bus name (or has ended, or half a minute has passed).
    void launch(QProcess& pomari) const {
        start(pomari, {});
        // A failed assertion returns from launch() alone and not from the test, and the loop below
        // may also end without the name, so tests that depend on the name check it again.
        ASSERT_TRUE(pomari.waitForStarted(10000));
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QDeadlineTimer deadline(30000);
        while (!bus.interface()->isServiceRegistered(ControlService::serviceName) &&
               !deadline.hasExpired() && pomari.state() == QProcess::Running)
            QThread::msleep(20);
    }
    // Runs one command to its end and returns its output. The environment defaults to
    // environment() with a bus, and the wait to 30 seconds.
    Ran run(const QStringList& arguments, const QProcessEnvironment* env = nullptr,
            int waitMsecs = 30000) const {
        QProcess p;
        if (env) {
            p.setProgram(QStringLiteral(POMARI_EXECUTABLE));
            p.setArguments(arguments);
            p.setProcessEnvironment(*env);
            p.start();
        } else {
            start(p, arguments);
        }
        Ran r;
        // A command that hangs is killed and waited for, so that no process is left behind. The
        // failure is added without returning from the test: the ASSERT macros cannot be used in a
        // function that returns a value.
        if (!p.waitForFinished(waitMsecs)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "pomari " << arguments.join(u' ').toStdString() << " did not end";
            return r;
        }
        // exitCode() means nothing after a crash, so a process ended by a signal keeps -1.
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // Removed with the fixture, after TearDown has asked a Pomari still using it to end.
    QTemporaryDir home;
};
} // namespace

TEST_F(Executable, HelpVersionAndUsageErrorsNeedNoDisplay) {
    // A program that opened a window system here would abort: there is no display.
    QProcessEnvironment noDisplay = environment();
    // The offscreen platform of environment() would start without a display too and prove nothing;
    // xcb needs one.
    noDisplay.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const Ran notRunning = run({QStringLiteral("pause")}, &noDisplay);
    EXPECT_EQ(notRunning.code, 1);
    // The message is translated, although the command got no answer from a Pomari: the language
    // comes from the store and the environment.
    EXPECT_EQ(notRunning.err, QStringLiteral("pomari: Pomari không chạy.\n"));

    const Ran version = run({QStringLiteral("--version")}, &noDisplay);
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, QStringLiteral("pomari " POMARI_VERSION "\n"));
    EXPECT_TRUE(version.err.isEmpty()) << version.err.toStdString();

    const Ran help = run({QStringLiteral("--help")}, &noDisplay);
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out, CommandLine::usage());

    // The reason and where to read more, not the whole usage.
    for (const BadCase& c : badCases) {
        SCOPED_TRACE(c.arguments.join(u' ').left(80).toStdString());
        const Ran bad = run(c.arguments, &noDisplay);
        // 2 marks a command line that was not understood, 1 a command that was understood and
        // failed, as the pause above.
        EXPECT_EQ(bad.code, 2);
        EXPECT_TRUE(bad.out.isEmpty());
        // The same table as in the parser test, now through a real process, so it also shows that
        // control characters, other scripts and the 128,000-character word survive the way in and
        // are shown escaped or cut.
        EXPECT_EQ(bad.err, "pomari: " + c.reason + "\nTry 'pomari --help'.\n");
    }
}

TEST_F(Executable, ManualPageListsWhatHelpLists) {
    QFile page(QStringLiteral(POMARI_SOURCE_DIR "/resources/man/pomari.1"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    // The page's source escapes characters such as hyphens with a backslash. With the backslashes
    // removed its text can be searched for the words of --help.
    const QString man = QString::fromUtf8(page.readAll()).remove(u'\\');
    // Every command and option that --help names, the man page names too, and in the words
    // --help describes it with (the first line of them, where they share the entry's line).
    static const QRegularExpression entry(
        QStringLiteral("^  ([^\\s,]+(?:, [^\\s,]+)?)(?:.*? {2,}(\\S.*)|.*)$"),
        QRegularExpression::MultilineOption);
    // An entry is a line with exactly two spaces before its first word, perhaps a second word
    // after a comma, and a description after a gap of at least two spaces.
    auto it = entry.globalMatch(CommandLine::usage());
    int count = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // Of a pair such as a short and a long option the last word is taken; an entry with one
        // word gives that word.
        const QString word = match.captured(1).split(QStringLiteral(", ")).last();
        EXPECT_TRUE(man.contains(word)) << word.toStdString();
        // Empty when the description does not stand on the entry's own line. The check then
        // passes, since any text contains the empty string.
        const QString description = match.captured(2);
        EXPECT_TRUE(man.contains(description)) << description.toStdString();
        ++count;
    }
    // Guards the loop itself: had the pattern stopped matching the help's layout, the checks above
    // would pass without looking at anything. An entry added to --help has to be counted here as
    // well.
    EXPECT_EQ(count, 26);
}

// The real program started by a command, driven by commands, followed, and quit over the bus.
TEST_F(Executable, StartLaunchesPomariAndFollowOutlivesIt) {
    // For status the missing program is an answer and not an error message: it goes to standard
    // output, with exit code 1. The pause in the test above reports it on standard error instead.
    const Ran none = run({QStringLiteral("status")});
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.out, QStringLiteral("Pomari không chạy\n"));
    EXPECT_TRUE(none.err.isEmpty()) << none.err.toStdString();

    const Ran started = run({QStringLiteral("start")});
    ASSERT_EQ(started.code, 0) << started.err.toStdString();
    EXPECT_TRUE(started.out.isEmpty());

    // Asked as soon as "start" has returned, so that command may not return before the new program
    // has begun its focus period.
    const Ran status = run({QStringLiteral("status"), QStringLiteral("--json")});
    ASSERT_EQ(status.code, 0) << status.err.toStdString();
    const QJsonObject json = QJsonDocument::fromJson(status.out.toUtf8()).object();
    EXPECT_EQ(json.value(QStringLiteral("phase")).toString(), QStringLiteral("focus"));
    EXPECT_EQ(json.value(QStringLiteral("phaseLength")).toInt(), 25 * 60);

    // A plain second launch leaves the running one alone and exits quietly.
    const Ran second = run({});
    // Success and silence: the launch finds the name taken and leaves. The commands below still
    // reach the first program.
    EXPECT_EQ(second.code, 0);
    EXPECT_TRUE(second.out.isEmpty() && second.err.isEmpty()) << second.err.toStdString();

    // Refused by the running program, as there is no break during focus. Its reason reaches the
    // user through the command's error output, with exit code 1.
    const Ran refused = run({QStringLiteral("skip")});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, QStringLiteral("pomari: Không có giờ nghỉ nào để bỏ qua.\n"))
        << refused.err.toUtf8().toPercentEncoding(" :.").toStdString();
    // From here the countdown stands still, so the texts of two separate status runs can be
    // compared for equality below.
    EXPECT_EQ(run({QStringLiteral("pause")}).code, 0);
    // The quick read of the plain status and the full front's agree, word for word.
    const Ran line = run({QStringLiteral("status")});
    EXPECT_EQ(line.code, 0);
    EXPECT_TRUE(line.out.startsWith(QStringLiteral("Đang tập trung ")) &&
                line.out.endsWith(QStringLiteral(" (tạm dừng) · Tiếp theo: nghỉ ngắn\n")))
        << line.out.toStdString() << line.err.toStdString();
    const QJsonObject paused =
        QJsonDocument::fromJson(
            run({QStringLiteral("status"), QStringLiteral("--json")}).out.toUtf8())
            .object();
    // The "text" field has no line end, while the plain status prints one.
    EXPECT_EQ(paused.value(QStringLiteral("text")).toString() + u'\n', line.out);
    EXPECT_EQ(paused.value(QStringLiteral("next")).toString(), QStringLiteral("shortBreak"));
    // A setting and a hook, written through the running program's interface and read back.
    EXPECT_EQ(run({QStringLiteral("set"), QStringLiteral("auto-focus"), QStringLiteral("on")}).code,
              0);
    EXPECT_EQ(run({QStringLiteral("hook"), QStringLiteral("focus-end"), QStringLiteral("--"),
                   QStringLiteral("true"), QStringLiteral("a $(b)")})
                  .code,
              0);
    // The argument comes back as one word with its space and "$(b)" as typed: no shell has taken
    // it apart on the way.
    EXPECT_EQ(run({QStringLiteral("hooks")}).out,
              QStringLiteral("{\"focusEnd\":[\"true\",\"a $(b)\"]}\n"));

    // Runs beside the commands below, through the end of one Pomari and the start of the next.
    QProcess follow;
    start(follow, {QStringLiteral("status"), QStringLiteral("--follow")});
    ASSERT_TRUE(follow.waitForReadyRead(30000));
    const QString first = QString::fromUtf8(follow.readLine()).trimmed();
    EXPECT_TRUE(first.startsWith(QStringLiteral("Đang tập trung ")) &&
                first.endsWith(QStringLiteral(" (tạm dừng) · Tiếp theo: nghỉ ngắn")))
        << first.toStdString();

    // Called straight on the bus instead of with the quit command. A reply is expected, so the
    // program has to answer before it goes.
    QDBusMessage quit =
        QDBusMessage::createMethodCall(ControlService::serviceName, ControlService::objectPath,
                                       ControlService::interfaceName, QStringLiteral("Quit"));
    EXPECT_EQ(QDBusConnection::sessionBus().call(quit).type(), QDBusMessage::ReplyMessage);
    // Output arrives in pieces, so a line is read only when its end has come.
    while (!follow.canReadLine())
        ASSERT_TRUE(follow.waitForReadyRead(30000));
    // The follower reports the loss of the program and stays, which the lines after the second
    // start depend on.
    EXPECT_EQ(QString::fromUtf8(follow.readLine()).trimmed(), QStringLiteral("Pomari không chạy"));

    // Started again, the new Pomari is followed: idle as it appears (unless the start is
    // already under way), then focusing.
    ASSERT_EQ(run({QStringLiteral("start")}).code, 0);
    // Returns an empty string when nothing comes for 30 seconds. That matches none of the expected
    // texts, so the test fails instead of hanging.
    const auto nextLine = [&follow] {
        while (!follow.canReadLine())
            if (!follow.waitForReadyRead(30000))
                return QString();
        return QString::fromUtf8(follow.readLine()).trimmed();
    };
    QString next = nextLine();
    // Whether an idle line is printed depends on whether the follower reads the state before the
    // start command takes effect; one such line is passed over.
    if (next == QStringLiteral("Sẵn sàng"))
        next = nextLine();
    EXPECT_TRUE(next.startsWith(QStringLiteral("Đang tập trung "))) << next.toStdString();
    EXPECT_EQ(follow.state(), QProcess::Running);
    follow.terminate();
    EXPECT_TRUE(follow.waitForFinished(10000));
}

namespace {
// A Unix socket that takes connections and never reads or answers: the kernel completes each
// connection, and the bus's greeting never comes.
class SilentSocket {
public:
    // Failures are not reported here: the object stays with listening() false, which the test has
    // to check.
    explicit SilentSocket(const QString& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        // Zeroed, so that the path copied in below is followed by a terminating null.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        // The name must be shorter than the array, to leave room for that null. This also bounds
        // the memcpy below.
        if (m_fd < 0 || name.size() >= static_cast<qsizetype>(sizeof address.sun_path))
            return;
        std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
        // Nothing ever accepts, so connections stay in the queue even after their commands have
        // ended. A backlog of 16 leaves room for the commands the test runs one after another.
        m_listening =
            ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(m_fd, 16) == 0;
    }
    ~SilentSocket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The object owns the descriptor; a copy would close it a second time.
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;

    bool listening() const { return m_listening; }

private:
    // Negative when the socket could not be made; the destructor then has nothing to close.
    int m_fd;
    bool m_listening = false;
};
} // namespace

// Neither a bus that never answers nor a stopped Pomari holds a command: each gives up after
// POMARI_TIMEOUT, says which of them did not answer, and fails.
TEST_F(Executable, CommandsGiveUpOnASilentBusAndAStoppedPomari) {
    QProcessEnvironment bounded = environment();
    // Half a second, which the messages expected below repeat as "0.5".
    bounded.insert(QStringLiteral("POMARI_TIMEOUT"), QStringLiteral("0.5"));
    // A plain status, a command that changes a running phase, one that can start a phase, and a
    // follower, which must not wait for ever either.
    const QStringList commands[] = {{"status"}, {"pause"}, {"toggle"}, {"status", "--follow"}};
    // Runs each command against one kind of silence. There are two texts because a command that
    // changes something must also tell the user that it will have no effect later; a status has
    // nothing to take back.
    const auto expectGiveUp = [&](const QProcessEnvironment& env, const QString& message,
                                  const QString& commandMessage) {
        for (const QStringList& arguments : commands) {
            SCOPED_TRACE(arguments.join(u' ').toStdString());
            QElapsedTimer elapsed;
            elapsed.start();
            // Well above the limit and the program's start under the sanitizers, well below
            // the bus's own 25 s.
            const Ran r = run(arguments, &env, 6000);
            EXPECT_EQ(r.code, 1);
            // Decided by the first word, so "status --follow" counts as a status.
            EXPECT_EQ(r.err, arguments.first() == u"status" ? message : commandMessage);
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
            EXPECT_LT(elapsed.elapsed(), 6000);
        }
    };

    // Lives to the end of the test, so the socket is there for as long as the commands connect to
    // it.
    const SilentSocket silent(home.filePath(QStringLiteral("silent-bus")));
    ASSERT_TRUE(silent.listening());
    QProcessEnvironment silentBus = bounded;
    silentBus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                     QStringLiteral("unix:path=") + home.filePath(QStringLiteral("silent-bus")));
    const QString silentText = QStringLiteral("pomari: Bus phiên không trả lời trong 0.5 giây.\n");
    // The same text twice: the commands did not get past the bus, so there is nothing to say about
    // a later effect.
    expectGiveUp(silentBus, silentText, silentText);

    QProcess pomari;
    launch(pomari);
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.interface()->isServiceRegistered(ControlService::serviceName));
    const auto pid = static_cast<pid_t>(pomari.processId());
    // A stopped process keeps its connection and its name on the bus, so commands find an owner
    // that does not answer.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    expectGiveUp(bounded, QStringLiteral("pomari: Pomari không trả lời trong 0.5 giây.\n"),
                 QStringLiteral("pomari: Pomari không trả lời trong 0.5 giây; lệnh sẽ không có "
                                "hiệu lực về sau.\n"));
    // Woken, it finds the commands it was sent past their time and does none of them: the
    // toggle would otherwise start a focus period the user was told had failed. Asked after
    // them, it answers after them.
    ::kill(pid, SIGCONT);
    QDBusMessage get = QDBusMessage::createMethodCall(
        ControlService::serviceName, ControlService::objectPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    get << ControlService::interfaceName;
    // The limit is ten seconds here, as the woken program first has to work through what waited
    // for it.
    const QDBusMessage state = bus.call(get, QDBus::Block, 10000);
    ASSERT_EQ(state.type(), QDBusMessage::ReplyMessage) << state.errorMessage().toStdString();
    const QVariantMap properties = qdbus_cast<QVariantMap>(state.arguments().value(0));
    // Idle shows that the late toggle was dropped: carried out, it would have begun a focus
    // period.
    EXPECT_EQ(properties.value(QStringLiteral("Phase")).toString(), QStringLiteral("idle"));
    EXPECT_FALSE(properties.value(QStringLiteral("Paused")).toBool());
    pomari.terminate();
    EXPECT_TRUE(pomari.waitForFinished(10000));
}

// A status bar that quits closes its end of the pipe; the follower must end with it, though it
// has nothing to print (no Pomari, so no countdown) and would never meet a failed write.
TEST_F(Executable, FollowEndsWhenItsReaderGoesAway) {
    // The shell waits for every command of the pipeline, the follower too.
    QProcess pipeline;
    pipeline.setProcessEnvironment(environment());
    // The executable's path is handed to the shell as $0 and used in quotes, so it needs no
    // escaping inside the script. head leaves after one line, which closes the reading end of the
    // pipe.
    pipeline.start(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"), QStringLiteral("\"$0\" status --follow | head -n 1"),
                    QStringLiteral(POMARI_EXECUTABLE)});
    // Waiting for the shell is waiting for the follower: if it stayed, the pipeline would not end
    // within the ten seconds.
    ASSERT_TRUE(pipeline.waitForFinished(10000)) << "the follower outlived its reader";
    EXPECT_EQ(QString::fromUtf8(pipeline.readAllStandardOutput()),
              QStringLiteral("Pomari không chạy\n"));
}

// Logging out ends the program with SIGTERM: it quits as the menu's Quit does, so that what it
// holds of the desktop (do-not-disturb) is given back, rather than dying on the signal.
TEST_F(Executable, TerminationQuitsCleanly) {
    // Each signal gets a Pomari of its own; the previous one has finished by then, so the name is
    // free again.
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        QProcess pomari;
        launch(pomari);
        // The signal is sent once the program owns its name, so it meets a running program and not
        // one still starting.
        ASSERT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
            ControlService::serviceName));
        ASSERT_EQ(::kill(static_cast<pid_t>(pomari.processId()), signal), 0);
        ASSERT_TRUE(pomari.waitForFinished(10000));
        // A process that dies of the signal would be reported as CrashExit, so these two lines
        // tell quitting from being killed.
        EXPECT_EQ(pomari.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(pomari.exitCode(), 0);
    }
}

// Status bars ask many times a minute. A command that rewrote the store would race the running
// Pomari's own saves, and a period recorded meanwhile could be lost.
TEST_F(Executable, CommandsLeaveTheStoreAlone) {
    const QString path = home.filePath(QStringLiteral("config/pomari/defaults.json"));
    // One run comes before the first look at the file; the commands after it are compared with the
    // state it left.
    ASSERT_EQ(run({QStringLiteral("status")}).code, 1);
    // Identifies the file by inode and time of change. A new file renamed over the store has
    // another inode, and writing in place changes the time.
    const auto identity = [&path] {
        struct stat info = {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        // Seconds and nanoseconds in one number: 2 s and 5 ns give 2,000,000,005. Whole seconds
        // would miss a rewrite within the same second.
        return std::pair(info.st_ino, info.st_mtim.tv_nsec + info.st_mtim.tv_sec * 1'000'000'000);
    };
    const auto before = identity();
    // The results are not looked at: with no Pomari running, status and pause fail, and what
    // counts is the file.
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("status")},
          QStringList{QStringLiteral("status"), QStringLiteral("--json")},
          QStringList{QStringLiteral("pause")},
          QStringList{QStringLiteral("stats"), QStringLiteral("--csv")},
          QStringList{QStringLiteral("stats"), QStringLiteral("--json"), QStringLiteral("--since"),
                      QStringLiteral("2026-01-01")}})
        run(arguments);
    EXPECT_EQ(identity(), before) << "a command rewrote the store";
}

namespace {
// Lines end in CR LF. The header is printed even when no day follows.
const QByteArray csvHeader = "date,minutes,periods\r\n";
} // namespace

// The export reads the store itself: no Pomari, not even a bus, is needed. Values the running
// Pomari would keep a copy of are left out quietly, since only Pomari may write beside the store.
TEST_F(Executable, StatsExportPrintsTheRecordedDaysWithoutPomari) {
    const QString path = home.filePath(QStringLiteral("config/pomari/defaults.json"));
    // The entries are out of order, and three must not appear: "junk" is no date, 2026-02-30 does
    // not exist and 2.5 is not a whole number. The other days are the union of both dictionaries,
    // with 0 where one lacks the day, so 2026-01-03 has 0 minutes and 2 periods.
    const QByteArray stored = R"({"PomLanguage": "vi",
        "minutesByDay": {"2026-01-02": 50, "2026-01-01": 25, "junk": 3, "2026-01-05": 2.5},
        "sessionsByDay": {"2026-01-01": 1, "2026-01-03": 2, "2026-02-30": 1}})";
    QFile store(path);
    ASSERT_TRUE(store.open(QIODevice::WriteOnly | QIODevice::Truncate));
    store.write(stored);
    // Closed before the first command, so that the bytes have left the buffer when the child reads
    // the file.
    store.close();
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        ControlService::serviceName));
    const QDir folder = QFileInfo(path).absoluteDir();
    // Hidden files are listed too, so that a copy or a temporary file left beside the store shows
    // in the comparison at the end.
    const QStringList files = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);

    // Both ends of a range are included: since and until 2026-01-02 give that one day. A range
    // without days gives the bare header in CSV and an empty array in JSON, still with exit code
    // 0.
    const struct {
        QStringList arguments;
        bool withBus;
        QByteArray out;
    } cases[] = {
        {{"stats", "--csv"},
         true,
         csvHeader + "2026-01-01,25,1\r\n2026-01-02,50,0\r\n2026-01-03,0,2\r\n"},
        {{"stats", "--csv", "--since", "2026-01-02", "--until=2026-01-02"},
         true,
         csvHeader + "2026-01-02,50,0\r\n"},
        {{"stats", "--csv", "--since=2026-01-04"}, true, csvHeader},
        {{"stats", "--csv", "--until", "2026-01-01"}, false, csvHeader + "2026-01-01,25,1\r\n"},
        {{"stats", "--json", "--since", "2026-01-04"}, true, "[]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const QProcessEnvironment env = environment(c.withBus);
        const Ran r = run(c.arguments, &env);
        EXPECT_EQ(r.code, 0);
        // Compared as bytes, so the line ends count as well.
        EXPECT_EQ(r.out.toUtf8(), c.out);
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    }

    const QProcessEnvironment noBus = environment(false);
    const Ran json = run({QStringLiteral("stats"), QStringLiteral("--json"),
                          QStringLiteral("--since"), QStringLiteral("2026-01-02")},
                         &noBus);
    EXPECT_EQ(json.code, 0) << json.err.toStdString();
    // Builds one expected day. Comparing parsed objects leaves the order of the keys and the white
    // space in the output open.
    const auto day = [](const char* date, int minutes, int periods) {
        return QJsonObject{{QStringLiteral("date"), QLatin1String(date)},
                           {QStringLiteral("minutes"), minutes},
                           {QStringLiteral("periods"), periods}};
    };
    EXPECT_EQ(QJsonDocument::fromJson(json.out.toUtf8()).array(),
              (QJsonArray{day("2026-01-02", 50, 0), day("2026-01-03", 0, 2)}));

    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    // The content must be the same to the byte, including the entries that the export leaves out.
    EXPECT_EQ(store.readAll(), stored);
    store.close();
    EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden | QDir::System), files);
}

// A store that is missing or holds no statistics is an empty history; one that cannot be read
// says so and fails rather than passing for a wiped history, and is left as it is.
TEST_F(Executable, StatsExportOfAnEmptyOrUnreadableStore) {
    const QString path = home.filePath(QStringLiteral("config/pomari/defaults.json"));
    const QStringList csv = {QStringLiteral("stats"), QStringLiteral("--csv")};
    const QStringList json = {QStringLiteral("stats"), QStringLiteral("--json")};
    // The store that SetUp wrote holds the language and no statistics.
    const Ran noStatistics = run(csv);
    EXPECT_EQ(noStatistics.code, 0);
    EXPECT_EQ(noStatistics.out.toUtf8(), csvHeader);
    EXPECT_EQ(run(json).out, QStringLiteral("[]\n"));

    ASSERT_TRUE(QFile::remove(path));
    const Ran missing = run(csv);
    EXPECT_EQ(missing.code, 0);
    EXPECT_EQ(missing.out.toUtf8(), csvHeader);
    // Reading must not create the file, or an export would leave a store behind where there was
    // none.
    EXPECT_FALSE(QFileInfo::exists(path)) << "the export made a store";

    QFile store(path);
    ASSERT_TRUE(store.open(QIODevice::WriteOnly));
    // Cut off in the middle of a dictionary: the day and its minutes can be seen, but it is not
    // valid JSON.
    store.write(R"({"minutesByDay": {"2026-01-01": 25)");
    store.close();
    for (const QStringList& arguments : {csv, json}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const Ran unreadable = run(arguments);
        EXPECT_EQ(unreadable.code, 1);
        // Nothing on standard output, not even the CSV header, so a script cannot take the failure
        // for an empty history.
        EXPECT_TRUE(unreadable.out.isEmpty()) << unreadable.out.toStdString();
        EXPECT_EQ(unreadable.err, "pomari: " + path + " could not be read\n");
    }
    // The damaged file is neither moved away nor copied beside itself.
    EXPECT_EQ(QFileInfo(path).absoluteDir().entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("defaults.json")});
}

// A stopped process is what a suspended machine looks like to the timer: the time it spent
// stopped has passed, so the phase keeps its end and the countdown resumes where the clock is.
TEST_F(Executable, StoppedTimeCountsAsTimePassed) {
    QProcess pomari;
    launch(pomari);
    ASSERT_EQ(run({QStringLiteral("start")}).code, 0);
    // Reads the state through the status command and not from the process object, which has no
    // access to it.
    const auto readStatus = [this] {
        const Ran r = run({QStringLiteral("status"), QStringLiteral("--json")});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        return QJsonDocument::fromJson(r.out.toUtf8()).object();
    };
    const QJsonObject before = readStatus();
    const auto pid = static_cast<pid_t>(pomari.processId());
    QElapsedTimer stopped;
    // Started after the first status and read after the second, so the measured time covers the
    // stop and the second command.
    stopped.start();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    // Three seconds is more than the tolerance used below. If stopped time were not counted, the
    // countdown would be about three seconds too high and the upper limit would catch it.
    QThread::msleep(3000);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    const QJsonObject after = readStatus();
    // Whole seconds, the fraction dropped: 3.4 seconds count as 3.
    const qint64 passed = stopped.elapsed() / 1000;

    EXPECT_EQ(after.value(QStringLiteral("phase")).toString(), QStringLiteral("focus"));
    // The end is told in wall-clock seconds, rounded: it may move by that rounding only.
    EXPECT_LE(std::abs(after.value(QStringLiteral("endTime")).toInteger() -
                       before.value(QStringLiteral("endTime")).toInteger()),
              1);
    const qint64 left = after.value(QStringLiteral("secondsLeft")).toInteger();
    // With 1499 seconds left before and 3 passed, 1496 are expected, and 1493 to 1497 are
    // accepted.
    const qint64 expected = before.value(QStringLiteral("secondsLeft")).toInteger() - passed;
    // Whole seconds on both sides, and the reads themselves take time.
    EXPECT_LE(left, expected + 1);
    // Wider below than above, because the time before the timer started has passed as well and
    // only lowers the countdown.
    EXPECT_GE(left, expected - 3);
    pomari.terminate();
    EXPECT_TRUE(pomari.waitForFinished(10000));
}

// A plain launch hands the process itself to the tray program, so its id is the one that owns
// the name; a command without its tray program says so instead of starting nothing quietly.
TEST_F(Executable, PlainLaunchBecomesTheTrayProgramInPlace) {
    QProcess pomari;
    launch(pomari);
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QDBusReply<uint> owner = bus.interface()->servicePid(ControlService::serviceName);
    ASSERT_TRUE(owner.isValid()) << owner.error().message().toStdString();
    // The ids are equal only if the launcher became the tray program. A child started by it would
    // own the name under another id.
    EXPECT_EQ(static_cast<qint64>(owner.value()), pomari.processId());
    pomari.terminate();
    EXPECT_TRUE(pomari.waitForFinished(10000));

    const QString alone = home.filePath(QStringLiteral("alone/bin/pomari"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(alone).absolutePath()));
    // QFile::copy() keeps the permissions, so the copy can be run. Nothing else is put into the
    // new folder tree.
    ASSERT_TRUE(QFile::copy(QStringLiteral(POMARI_EXECUTABLE), alone));
    QProcess lone;
    lone.setProgram(alone);
    lone.setProcessEnvironment(environment());
    lone.start();
    ASSERT_TRUE(lone.waitForFinished(30000));
    EXPECT_EQ(lone.exitCode(), 1);
    const QString err = QString::fromUtf8(lone.readAllStandardError());
    // The message has to name the place that was searched, which lies relative to the executable:
    // from alone/bin to alone/libexec/pomari.
    EXPECT_TRUE(err.startsWith(QStringLiteral("pomari: ")) &&
                err.contains(home.filePath(QStringLiteral("alone/libexec/pomari/pomari-tray"))))
        << err.toStdString();
}

// Without a session bus the lock file decides; what a lock file left behind holds proves nothing.
TEST_F(Executable, NoBusAndAGarbageLockStillStarts) {
    // The lock is in the runtime folder of this test's home, so a Pomari of the user's does not
    // interfere.
    const QString path = home.filePath(QStringLiteral("runtime/pomari.lock"));
    QFile lock(path);
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    // No process id or anything else that could name a holder; the file's existence must not stop
    // the launch.
    lock.write("garbage");
    lock.close();
    QProcess pomari;
    // Without a bus there is no name to wait for, so launch() cannot be used and the message on
    // standard error tells that the program is up.
    start(pomari, {}, false);
    ASSERT_TRUE(pomari.waitForStarted(10000));
    QString err;
    const QDeadlineTimer deadline(30000);
    while (!err.contains(u'\n') && !deadline.hasExpired() && pomari.state() == QProcess::Running) {
        // This waits on standard output, the channel read by default, so its result says nothing
        // about the error text. The short wait bounds each round, and the error output is
        // collected whatever it returned.
        pomari.waitForReadyRead(200);
        err += QString::fromUtf8(pomari.readAllStandardError());
    }
    // Only the beginning and the end are compared; between them stands the bus library's own
    // reason.
    EXPECT_TRUE(err.startsWith(QStringLiteral("pomari: Không kết nối được bus phiên: ")) &&
                err.endsWith(QStringLiteral(" Pomari chạy không có D-Bus.\n")))
        << err.toStdString();
    // Running, holding the lock: a second launch meets a live holder and leaves.
    EXPECT_EQ(pomari.state(), QProcess::Running);
    QProcess second;
    start(second, {}, false);
    ASSERT_TRUE(second.waitForFinished(30000));
    // Exit code 0, as for a second launch with a bus, but here with a message, since the user
    // could not otherwise learn which program holds the lock.
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(second.readAllStandardError()),
              QStringLiteral("pomari: Pomari đã chạy, ngoài tầm bus phiên này (tệp khoá %1 đang "
                             "được giữ).\n")
                  .arg(path));
    EXPECT_EQ(pomari.state(), QProcess::Running);
    // Ended here because TearDown finds a program by its bus name, and this one has none.
    pomari.terminate();
    pomari.waitForFinished(10000);
}
