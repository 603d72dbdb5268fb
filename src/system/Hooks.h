#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <utility>

// The person's own commands for the timer's events: each runs as a program with its arguments
// (no shell ever reads them), in the background, with the event's figures in its environment,
// and is killed when it outlasts its limit. A failing command is told once, then again only
// after it has worked in between.
class Hooks final : public QObject {
    Q_OBJECT
public:
    enum class Failure { notStarted, exitStatus, crashed, timedOut };
    Q_ENUM(Failure)

    static constexpr std::chrono::milliseconds defaultLimit{10'000};

    explicit Hooks(QObject* parent = nullptr);
    // Commands still running are killed: none outlives the program.
    ~Hooks() override;

    // How long a command may run (tests).
    void setLimit(std::chrono::milliseconds limit) { m_limit = limit; }

    using Variables = QList<std::pair<QString, QString>>;
    // Starts command (program first) for event with variables added to the environment;
    // nothing for an empty command. Returns at once.
    void run(const QString& event, const QStringList& command, const Variables& variables);
    // The commands started and not yet ended.
    int running() const { return m_running; }

    // "exited with status 3", "timed out after 10 s", … (for the log, in English).
    static QString describe(Failure failure, int detail);

Q_SIGNALS:
    // The command of event failed, for the first time since it last worked; detail is the exit
    // status, the signal or the limit in seconds.
    void failed(const QString& event, const QStringList& command, Hooks::Failure failure,
                int detail);
    // Every run's end, whatever its outcome.
    void finished(const QString& event, bool ok);

private:
    void ended(const QString& event, const QStringList& command, bool ok, Failure failure,
               int detail);

    std::chrono::milliseconds m_limit = defaultLimit;
    // The commands (event and words) whose last run failed and was told.
    QSet<QString> m_failing;
    int m_running = 0;
};
