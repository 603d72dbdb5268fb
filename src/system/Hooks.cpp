/*
 * Runs a command as a child process and turns its end into one verdict. run() sets up a QProcess
 * with its own process group and a timer, then returns; the event loop later brings a finish, a
 * failed start or the time limit. These outcomes lead to ended(), which keeps the running count
 * and the set of failing commands and emits the signals. The destructor cuts this path and kills
 * what still runs.
 */
#include "system/Hooks.h"

#include <QDir>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>

#include <sys/types.h>
#include <unistd.h>

namespace {
// A program argument cannot hold a NUL, so the joined words stay distinct: "a b" as one word and
// "a", "b" as two give different keys.
QString failingKey(const QString& event, const QStringList& command) {
    return event + u'\0' + command.join(u'\0');
}
} // namespace

Hooks::Hooks(QObject* parent) : QObject(parent) {}

Hooks::~Hooks() {
    for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        // Disconnected first, since waitForFinished() can emit finished() and would call ended()
        // during destruction.
        process->disconnect(this);
        // A negative id signals the whole group; with 0, kill() would hit Pomari's own group.
        if (process->state() != QProcess::NotRunning && process->processId() > 0) {
            ::kill(-static_cast<pid_t>(process->processId()), SIGKILL);
            process->waitForFinished(1000);
        }
    }
}

QString Hooks::describe(Failure failure, int detail) {
    switch (failure) {
    case Failure::notStarted:
        return QStringLiteral("could not be started");
    case Failure::exitStatus:
        return QStringLiteral("exited with status %1").arg(detail);
    case Failure::crashed:
        return QStringLiteral("ended by signal %1").arg(detail);
    case Failure::timedOut:
        return QStringLiteral("was stopped after %1 s").arg(detail);
    }
    return {};
}

void Hooks::run(const QString& event, const QStringList& command, const Variables& variables) {
    if (command.isEmpty() || command.first().isEmpty())
        return;
    auto* process = new QProcess(this); // owned here until it ends
    process->setProgram(command.first());
    process->setArguments(command.mid(1));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Inserted after the inherited environment, so a variable of the same name replaces it.
    for (const auto& [name, value] : variables)
        environment.insert(name, value);
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(QDir::homePath());
    // Its output goes where Pomari's goes, without pipes that someone would have to read.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // A group of its own, so that what the command started itself goes at the limit too.
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    // A session of its own is a group of its own (with Qt 6.8 a modifier's setpgid() left the
    // command's children out of reach of the group's kill).
    process->setUnixProcessParameters(QProcess::UnixProcessFlag::CreateNewSession);
#else
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
#endif

    auto* limit = new QTimer(process);
    limit->setSingleShot(true);
    // A killed process also reports CrashExit; this flag, shared by both lambdas, tells the limit
    // from a crash.
    const auto timedOut = std::make_shared<bool>(false);
    connect(limit, &QTimer::timeout, process, [process, timedOut] {
        *timedOut = true;
        if (process->processId() > 0)
            ::kill(-static_cast<pid_t>(process->processId()), SIGKILL);
        process->kill();
    });
    // Rounded up to whole seconds: 10000 ms gives 10, 1500 ms gives 2, 50 ms gives 1 instead of 0.
    const int limitSeconds = static_cast<int>((m_limit.count() + 999) / 1000);
    connect(process, &QProcess::finished, this,
            [this, process, event, command, timedOut, limitSeconds](int code,
                                                                    QProcess::ExitStatus status) {
                // Deferred, because the process is still emitting this signal.
                process->deleteLater();
                if (*timedOut)
                    ended(event, command, false, Failure::timedOut, limitSeconds);
                else if (status == QProcess::CrashExit)
                    ended(event, command, false, Failure::crashed, code);
                else
                    ended(event, command, code == 0, Failure::exitStatus, code);
            });
    connect(process, &QProcess::errorOccurred, this,
            [this, process, event, command](QProcess::ProcessError error) {
                // Only a start that failed has no finished() to follow.
                if (error != QProcess::FailedToStart)
                    return;
                process->deleteLater();
                ended(event, command, false, Failure::notStarted, 0);
            });
    // Counted before start(), which may report a failure before it returns; ended() then has a run
    // to take off.
    ++m_running;
    limit->start(m_limit);
    process->start();
}

void Hooks::ended(const QString& event, const QStringList& command, bool ok, Failure failure,
                  int detail) {
    // Lowered before the signals, so a slot that reads running() no longer counts this run.
    --m_running;
    const QString key = failingKey(event, command);
    // Success clears the key: of fail, fail, success, fail, the first and last are told.
    if (ok) {
        m_failing.remove(key);
    } else if (!m_failing.contains(key)) {
        m_failing.insert(key);
        std::fprintf(stderr, "pomari: the %s command %s %s\n", qUtf8Printable(event),
                     qUtf8Printable(command.first()), qUtf8Printable(describe(failure, detail)));
        Q_EMIT failed(event, command, failure, detail);
    }
    Q_EMIT finished(event, ok);
}
