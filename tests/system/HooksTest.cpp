/*
 * Runs real shell scripts through a Hooks object and checks what reaches them, how their ends are
 * told and what the time limit does. A test writes a script into a temporary directory, passes it
 * to run() with the log's path as first argument, then turns the event loop until running() is
 * back to 0. The log, the signals and the files beside the script show the outcome. Directory and
 * Hooks object belong to the fixture, so each test starts with new ones.
 */
#include "system/Hooks.h"

#include "support/Spin.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {
// A hook that writes its arguments and its POMARI_ variables to the log named first, one per
// line, then what the test asked it to do.
class HooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The hooks inherit the environment: only the variables a test gives may be there.
        for (const QString& name : QProcessEnvironment::systemEnvironment().keys())
            if (name.startsWith(QLatin1String("POMARI_")))
                qunsetenv(name.toLocal8Bit().constData());
    }

    // The command must name the log right after the script: the preamble takes that argument and
    // shifts it away, so it is not logged itself. The body comes last and can set the exit status
    // without losing the log.
    QString script(const QString& name, const QString& body) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nlog=\"$1\"; shift\n"
                   "for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done >> \"$log\"\n"
                   "env | grep '^POMARI_' | sort >> \"$log\"\n");
        file.write(body.toUtf8());
        // Closing flushes the text, and Linux refuses to execute a file that is still open for
        // writing.
        file.close();
        ::chmod(QFile::encodeName(path).constData(), 0700);
        return path;
    }
    QString log() const { return dir.filePath(QStringLiteral("log")); }
    // No log gives an empty list. Skipping empty parts drops only the piece after the last
    // newline: an empty argument still shows, as "arg=".
    QStringList logLines() const {
        QFile file(log());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    // The log and the signals are complete only after this, so assert it before reading them.
    bool settle() {
        return spinUntil([this] { return hooks.running() == 0; });
    }

    QTemporaryDir dir;
    Hooks hooks;
};

TEST_F(HooksTest, ArgumentsArriveVerbatimWithTheVariablesAndNoShell) {
    const QString hook = script(QStringLiteral("hook"), QString());
    // Each of these would change if a shell read the command line: split, unquoted, substituted,
    // expanded to file names or, for the empty one, dropped.
    const QStringList arguments{QStringLiteral("two words"),
                                QStringLiteral("it's \"quoted\""),
                                QStringLiteral("$(touch pwned)"),
                                QStringLiteral("`id`;|&"),
                                QStringLiteral("*"),
                                QString()};
    hooks.run(QStringLiteral("focusEnd"), QStringList{hook, log()} + arguments,
              {{QStringLiteral("POMARI_EVENT"), QStringLiteral("focusEnd")},
               {QStringLiteral("POMARI_MINUTES"), QStringLiteral("25")}});
    ASSERT_TRUE(settle());
    QStringList expected;
    for (const QString& a : arguments)
        expected.append(QStringLiteral("arg=") + a);
    // The script sorts its variables, so EVENT comes before MINUTES whatever order the environment
    // had.
    expected << QStringLiteral("POMARI_EVENT=focusEnd") << QStringLiteral("POMARI_MINUTES=25");
    EXPECT_EQ(logLines(), expected);
    // A relative "touch pwned" would land in the command's working directory, so both likely
    // places are checked.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("pwned"))));
    EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));
}

TEST_F(HooksTest, AFailureIsToldOnceUntilTheCommandWorksAgain) {
    QSignalSpy failed(&hooks, &Hooks::failed);
    QSignalSpy finished(&hooks, &Hooks::finished);
    // The script fails while a file named "fail" exists beside it.
    const QString flag = dir.filePath(QStringLiteral("fail"));
    const QString hook =
        script(QStringLiteral("hook"), QStringLiteral("[ -e '%1' ] && exit 3\nexit 0\n").arg(flag));
    const QStringList missing{dir.filePath(QStringLiteral("no-such-program")), log()};
    // The rows share one Hooks object and build on each other. A repeated failure leaves the count
    // as it is (1 to 1), a new command with another failure raises it (1 to 2), and after a
    // success the same exit 3 is told again (2 to 3).
    const struct {
        const char* name;
        QStringList command;
        bool failing;
        int toldBefore; // failures told before this run
        int told;       // and after it
        Hooks::Failure failure;
        int detail;
    } runs[] = {
        {"missing", missing, true, 0, 1, Hooks::Failure::notStarted, 0},
        {"missing again", missing, true, 1, 1, {}, 0},
        {"exit 3", {hook, log()}, true, 1, 2, Hooks::Failure::exitStatus, 3},
        {"exit 3 again", {hook, log()}, true, 2, 2, {}, 0},
        {"works", {hook, log()}, false, 2, 2, {}, 0},
        {"fails anew", {hook, log()}, true, 2, 3, Hooks::Failure::exitStatus, 3},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.name);
        if (r.failing && r.command.first() == hook)
            QFile(flag).open(QIODevice::WriteOnly);
        else
            QFile::remove(flag);
        ASSERT_EQ(failed.size(), r.toldBefore);
        // The end of a run is signalled even when its failure is not told again, so it is counted
        // separately.
        const qsizetype ends = finished.size();
        hooks.run(QStringLiteral("breakEnd"), r.command, {});
        ASSERT_TRUE(settle());
        ASSERT_EQ(finished.size(), ends + 1);
        EXPECT_EQ(finished.last().at(1).toBool(), !r.failing);
        ASSERT_EQ(failed.size(), r.told);
        if (r.told > r.toldBefore) {
            EXPECT_EQ(failed.last().at(0).toString(), QStringLiteral("breakEnd"));
            EXPECT_EQ(failed.last().at(2).value<Hooks::Failure>(), r.failure);
            EXPECT_EQ(failed.last().at(3).toInt(), r.detail);
        }
    }
}

TEST_F(HooksTest, AHangingCommandAndWhatItStartedAreKilledAtTheLimit) {
    QSignalSpy failed(&hooks, &Hooks::failed);
    // Short, yet long enough for the script to note its child's pid, which is needed below.
    hooks.setLimit(std::chrono::milliseconds(300));
    const QString child = dir.filePath(QStringLiteral("child"));
    // It starts a child that would outlive it, says so, and waits for good.
    const QString hook = script(QStringLiteral("hang"),
                                QStringLiteral("sleep 600 &\necho $! > '%1'\nwait\n").arg(child));
    hooks.run(QStringLiteral("focusStart"), {hook, log()}, {});
    EXPECT_EQ(hooks.running(), 1);
    ASSERT_TRUE(settle());
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.first().at(2).value<Hooks::Failure>(), Hooks::Failure::timedOut);
    EXPECT_EQ(failed.first().at(3).toInt(), 1);
    QFile pidFile(child);
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const QByteArray pid = pidFile.readAll().trimmed();
    ASSERT_FALSE(pid.isEmpty());
    // The child went with it: nothing of the group lives on (a zombie reaped by init aside).
    EXPECT_TRUE(spinUntil([&pid] {
        // The stat file cannot be opened once the process is gone. The state letter follows the
        // bracketed program name, so ") Z " marks a zombie.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
        return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
    }));
}

TEST_F(HooksTest, RunReturnsAtOnceAndAnEmptyCommandRunsNothing) {
    hooks.setLimit(std::chrono::milliseconds(5000));
    const QString hook = script(QStringLiteral("slow"), QStringLiteral("sleep 600\n"));
    // Neither an empty list nor an empty program name may count as running.
    hooks.run(QStringLiteral("focusStart"), {}, {});
    hooks.run(QStringLiteral("focusStart"), {QString(), log()}, {});
    EXPECT_EQ(hooks.running(), 0);
    hooks.run(QStringLiteral("focusStart"), {hook, log()}, {});
    // Still running as run() has returned: the timer is never held up by a command.
    EXPECT_EQ(hooks.running(), 1);
}
} // namespace
