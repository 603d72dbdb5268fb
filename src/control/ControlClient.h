#pragma once

#include "control/CommandLine.h"
#include "control/QuickStatus.h"
#include "control/SessionBus.h"
#include "control/TimerStatus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QTextStream>
#include <QTimer>

#include <functional>
#include <memory>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;
class QSocketNotifier;

// The command-line side of the D-Bus interface: sends one command or reads the status, without
// blocking, and reports the exit status through finished().
class ControlClient final : public QObject {
    Q_OBJECT
public:
    // Starts Pomari in the background; false when it could not be started.
    using Launcher = std::function<bool()>;

    // How long the bus and Pomari may take over each call: a Pomari that is stopped or stuck
    // must not hold a script or a key binding for good.
    static constexpr int defaultReplyTimeout = QuickStatus::defaultTimeoutMs;

    ControlClient(QDBusConnection bus, QTextStream& out, QTextStream& err);
    ~ControlClient() override;

    void setLauncher(Launcher launcher) { m_launch = std::move(launcher); }
    // How long a started Pomari may take to appear on the bus.
    void setLaunchTimeout(int msecs) { m_launchTimeout = msecs; }
    void setReplyTimeout(int msecs) { m_replyTimeout = msecs; }

    void run(const CommandLine& line);
    // Ends a following client once nobody reads fd any more (a pipe whose reader went away),
    // even while nothing is printed: a status bar that quit must not leave it behind.
    void endWhenReaderCloses(int fd);
    // One second of --follow: prints the line anew and plans the next.
    void tick();

    // This same executable, detached from the caller's terminal and pipes.
    static bool launchThisExecutable();
    // A time limit as the messages name it: "5", "0.5".
    static QString secondsText(int msecs);
    // What is missing where SessionBus::find() found no bus, in one sentence.
    static QString noBusText(const SessionBus::Found& found);

Q_SIGNALS:
    void finished(int exitCode);

private:
    void call(const QDBusMessage& message, std::function<void(const QDBusMessage&)> onReply);
    void sendCommand();
    void launchAndRetry();
    void readStatus();
    void printHooks();
    void showNotRunning();
    void follow();
    void print();
    void planTick();
    void failWith(const QDBusMessage& error);
    void finish(int code);
    Q_SLOT void onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                    const QStringList& invalidated);

    QDBusConnection m_bus;
    QTextStream& m_out;
    QTextStream& m_err;
    Launcher m_launch;
    int m_launchTimeout = 10000;
    int m_replyTimeout = defaultReplyTimeout;
    CommandLine m_line;
    TimerStatus m_status;
    bool m_launched = false;
    // The running Pomari knows no CallBefore: the command goes as the plain method.
    bool m_plainCall = false;
    bool m_done = false;
    QTimer m_tickTimer;
    QTimer m_launchTimer;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
    std::unique_ptr<QSocketNotifier> m_readerWatch;
};
