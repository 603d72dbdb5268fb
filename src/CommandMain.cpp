#include "control/CommandLine.h"
#include "control/ControlClient.h"
#include "control/QuickStatus.h"
#include "control/SessionBus.h"
#include "lang/Translate.h"
#include "platform/Bundle.h"
#include "platform/Defaults.h"
#include "stats/FocusStats.h"
#include "stats/HistoryExport.h"
#include "system/LoginItem.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {
// The tray program takes over this process, so whoever started Pomari (a desktop session, a
// script keeping the process id) goes on watching the program that runs.
int launchTray(int argc, char** argv) {
    const QString tray = Bundle::trayProgramPath();
    const QByteArray path = QFile::encodeName(tray);
    ::execv(path.constData(), argv);
    const int error = errno;
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    err << "pomari: "
        << L(QStringLiteral("Không chạy được %@ (%@)."), tray,
             QString::fromLocal8Bit(std::strerror(error)))
        << '\n';
    return 1;
}

// The time limit of each step of a command: POMARI_TIMEOUT in seconds, or the default.
int commandTimeout() {
    return QuickStatus::timeoutMs(std::getenv("POMARI_TIMEOUT"));
}

QString busSilentText(int timeout) {
    return L(QStringLiteral("Bus phiên không trả lời trong %@ giây."),
             ControlClient::secondsText(timeout));
}

// Ends the program with message on stderr unless disarmed within the limit. Qt D-Bus connects
// and greets the bus synchronously with no limit of its own, so a bus that accepts the
// connection and never answers would hold the command for good; nothing but ending the process
// gets the blocked thread back.
class Watchdog {
public:
    Watchdog(std::chrono::milliseconds limit, QByteArray message)
        : m_message(std::move(message)), m_thread([this, limit] { watch(limit); }) {}
    ~Watchdog() {
        {
            const std::lock_guard lock(m_mutex);
            m_disarmed = true;
        }
        m_changed.notify_one();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    void watch(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        if (m_changed.wait_for(lock, limit, [this] { return m_disarmed; }))
            return;
        std::fflush(stdout);
        [[maybe_unused]] const auto written =
            ::write(STDERR_FILENO, m_message.constData(), static_cast<size_t>(m_message.size()));
        ::_exit(1);
    }

    const QByteArray m_message;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_disarmed = false;
    std::thread m_thread;
};

// The recorded days, read from the store itself, so that Pomari need not run. Only read: a
// copy, a move or a rewrite would race the running Pomari's own saves.
int exportHistory(const CommandLine& line) {
    Defaults& store = Defaults::standard();
    store.setReadOnly(true);
    // An empty export from a file that could not be read would pass for a wiped history.
    if (!store.isReadable())
        return 1;
    const QList<FocusStats::DayRecord> days = FocusStats::history(line.since, line.until);
    const QByteArray bytes = line.output == CommandLine::Output::csv ? HistoryExport::csv(days)
                                                                     : HistoryExport::json(days);
    if (std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout) !=
            static_cast<size_t>(bytes.size()) ||
        std::fflush(stdout) != 0) {
        std::fprintf(stderr, "pomari: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

// A command for the running Pomari: no display needed.
int runCommand(int argc, char** argv, const CommandLine& line, const SessionBus::Found& found) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    switch (line.kind) {
    case CommandLine::Kind::help:
        out << CommandLine::usage();
        return 0;
    case CommandLine::Kind::version:
        out << "pomari " << AppInfo::version() << '\n';
        return 0;
    case CommandLine::Kind::history:
        return exportHistory(line);
    case CommandLine::Kind::launch:
    case CommandLine::Kind::command:
    case CommandLine::Kind::status:
    case CommandLine::Kind::hooks:
        break;
    }
    // A connection of its own, closed before the program ends: messages still on their way
    // would otherwise reach the bus thread while the program is being torn down.
    const QString connectionName = QStringLiteral("pomari-command");
    const int timeout = commandTimeout();
    // The quick status read already waited out the limit: say so rather than wait again.
    const QByteArray timedOut = qgetenv(QuickStatus::timedOutVariable);
    qunsetenv(QuickStatus::timedOutVariable);
    if (line.kind == CommandLine::Kind::status && !timedOut.isEmpty()) {
        err << "pomari: "
            << (timedOut == "bus" ? busSilentText(timeout)
                                  : L(QStringLiteral("Pomari không trả lời trong %@ giây."),
                                      ControlClient::secondsText(timeout)))
            << '\n';
        return 1;
    }
    if (found.missing != SessionBus::Missing::nothing) {
        err << "pomari: " << ControlClient::noBusText(found) << '\n';
        return 1;
    }
    std::optional<QDBusConnection> bus;
    {
        const Watchdog watchdog(std::chrono::milliseconds(timeout),
                                "pomari: " + busSilentText(timeout).toUtf8() + '\n');
        bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    }
    int code = 1;
    {
        ControlClient client(*bus, out, err);
        client.setReplyTimeout(timeout);
        if (line.follow)
            client.endWhenReaderCloses(STDOUT_FILENO);
        QObject::connect(&client, &ControlClient::finished, &app, &QCoreApplication::exit,
                         Qt::QueuedConnection);
        client.run(line);
        code = QCoreApplication::exec();
    }
    bus.reset();
    QDBusConnection::disconnectFromBus(connectionName);
    return code;
}
} // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QString error;
    const std::optional<CommandLine> line = CommandLine::parse(arguments, &error);
    if (!line) {
        QTextStream err(stderr);
        // What was wrong, not the whole usage, which would push it off the screen.
        err << "pomari: " << error << "\nTry 'pomari --help'.\n";
        return 2;
    }
    // The tray program looks for the bus itself, and words what it misses its own way.
    if (line->kind == CommandLine::Kind::launch)
        return launchTray(argc, argv);
    // Before libdbus reads the address; a Pomari this command starts inherits it.
    const SessionBus::Found found = SessionBus::settle();
    return runCommand(argc, argv, *line, found);
}
