#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

// One way of learning how long keyboard and pointer have been left alone. A source either
// answers queries for the idle time, or tells by itself when input has been absent for a while
// and when it comes back, or both. Results arrive as signals, possibly before the call that
// asked for them returns.
class IdleSource : public QObject {
    Q_OBJECT
public:
    enum Feature {
        // queryIdleTime() answers with idleTime() or queryFailed().
        answersQueries = 1,
        // startWatch() makes it emit idleReached() and inputResumed() itself.
        notifies = 2,
    };

    using QObject::QObject;

    // Short and stable, for logs and the caller's choice of words: "mutter", "x11", …
    virtual QString name() const = 0;
    virtual int features() const = 0;

    // Finds out whether the source works here: opened() or unusable(reason), once.
    virtual void open() = 0;
    virtual void queryIdleTime() {}
    // From now on idleReached() once input has been absent for threshold, then inputResumed()
    // at the first input after it, and so on. A second call replaces the first.
    virtual void startWatch(std::chrono::milliseconds /*threshold*/) {}
    // After idleReached(): makes sure inputResumed() follows the next input.
    virtual void watchForInput() {}
    virtual void stopWatch() {}

Q_SIGNALS:
    void opened();
    void unusable(const QString& reason);
    void idleTime(std::chrono::milliseconds idle);
    void queryFailed(const QString& reason);
    void idleReached();
    void inputResumed();
};

// Tells when the person has left keyboard and pointer alone for a while, and when they are
// back. It uses the best source the desktop answers to (see IdleSources.h), or one given to it.
// While input goes on it does not poll: a source that can only be asked is asked again when the
// threshold could first be reached; while the person is away it is asked every few seconds,
// unless the source reports their return by itself.
class IdleMonitor final : public QObject {
    Q_OBJECT
public:
    // Tries the sources of this session in order, without waiting: ready() tells when the
    // search is over.
    explicit IdleMonitor(QObject* parent = nullptr);
    // Tries these in order and keeps the first that opens.
    explicit IdleMonitor(std::vector<std::unique_ptr<IdleSource>> candidates,
                         QObject* parent = nullptr);
    ~IdleMonitor() override;

    // Whether the search for a source is over.
    bool isReady() const { return m_ready; }
    bool available() const { return m_source != nullptr; }
    // Why there is no source, in one English sentence: what the last candidate said (the
    // session's display comes last). Empty while one is in use or the search goes on.
    QString unavailableReason() const { return m_unavailableReason; }
    // IdleSource::name() of the source in use; empty without one.
    QString sourceName() const;

    // Starts (or restarts, forgetting any idleness already reported) watching for an absence
    // of threshold or more. Given before the search is over, it takes effect when a source is
    // found.
    void watch(std::chrono::milliseconds threshold);
    void stop();
    bool isWatching() const { return m_state != State::stopped; }
    // Between becameIdle() and becameActive().
    bool isIdle() const { return m_state == State::idle; }

    // While away, how often a source that has to be asked is asked again.
    void setReturnCheckInterval(std::chrono::milliseconds interval) { m_returnInterval = interval; }
    // The reading of Clock::elapsed() at which the source will next be asked; none when no
    // question is scheduled (stopped, or the source tells by itself).
    std::optional<qint64> nextCheckDue() const { return m_due; }
    // What the timer does when it fires: asks the source if the check is due by
    // Clock::elapsed(), otherwise waits on. Tests call it after moving the clock.
    void checkIfDue();

Q_SIGNALS:
    void ready();
    // Input has been absent for idleFor (at least the threshold) until now.
    void becameIdle(std::chrono::milliseconds idleFor);
    void becameActive();

private:
    enum class State { stopped, active, idle };

    void tryNext();
    void onOpened();
    void onUnusable(const QString& reason);
    void onIdleTime(std::chrono::milliseconds idle);
    void onQueryFailed(const QString& reason);
    void onIdleReached();
    void onInputResumed();
    void begin();
    void query();
    void enterIdle(std::chrono::milliseconds idleFor);
    void scheduleIn(std::chrono::milliseconds delay);
    void cancelCheck();
    bool polled() const;

    std::vector<std::unique_ptr<IdleSource>> m_candidates;
    // The candidate being opened, then the source in use.
    std::unique_ptr<IdleSource> m_trying;
    std::unique_ptr<IdleSource> m_source;
    QString m_unavailableReason;
    bool m_ready = false;

    State m_state = State::stopped;
    std::chrono::milliseconds m_threshold{0};
    std::chrono::milliseconds m_returnInterval{2000};
    // The idle time last heard while away: a smaller one means input came back in between.
    std::chrono::milliseconds m_lastIdle{0};
    int m_pendingQueries = 0;
    // Changes whenever watching starts or stops, so that code after a signal can tell whether a
    // receiver did either.
    int m_run = 0;
    std::optional<qint64> m_due;
    std::unique_ptr<QTimer> m_timer;
};
