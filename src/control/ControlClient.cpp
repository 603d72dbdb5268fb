#include "control/ControlClient.h"

#include "control/ControlService.h"
#include "lang/Translate.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>

#include <poll.h>
#include <sys/stat.h>

namespace {
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

bool isAbsent(const QDBusMessage& error) {
    const QString name = error.errorName();
    return name == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") ||
           name == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner");
}

bool isTimeout(const QDBusMessage& error) {
    const QString name = error.errorName();
    return name == QStringLiteral("org.freedesktop.DBus.Error.NoReply") ||
           name == QStringLiteral("org.freedesktop.DBus.Error.Timeout") ||
           name == QStringLiteral("org.freedesktop.DBus.Error.TimedOut");
}

qint64 nowMsecs() {
    return Clock::now().toMSecsSinceEpoch();
}
} // namespace

ControlClient::ControlClient(QDBusConnection bus, QTextStream& out, QTextStream& err)
    : m_bus(std::move(bus)), m_out(out), m_err(err),
      m_launch(&ControlClient::launchThisExecutable) {
    qDBusRegisterMetaType<QMap<QString, QStringList>>();
    m_tickTimer.setSingleShot(true);
    m_tickTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_tickTimer, &QTimer::timeout, this, &ControlClient::tick);
    m_launchTimer.setSingleShot(true);
    connect(&m_launchTimer, &QTimer::timeout, this, [this] {
        m_err << "pomari: " << L(QStringLiteral("Pomari không khởi động được.")) << '\n';
        finish(1);
    });
}

ControlClient::~ControlClient() = default;

bool ControlClient::launchThisExecutable() {
    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    // Nothing of the caller's stays open in Pomari: a status bar or a script reading this
    // command's output must see it end.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setWorkingDirectory(QDir::rootPath());
    return process.startDetached();
}

QString ControlClient::secondsText(int msecs) {
    return QString::number(msecs / 1000.0);
}

QString ControlClient::noBusText(const SessionBus::Found& found) {
    switch (found.missing) {
    case SessionBus::Missing::nothing:
        break;
    case SessionBus::Missing::runtimeDir:
        return L(QStringLiteral(
            "Không có bus phiên: cả DBUS_SESSION_BUS_ADDRESS lẫn XDG_RUNTIME_DIR đều chưa đặt."));
    case SessionBus::Missing::socket:
        return L(QStringLiteral(
                     "Không có bus phiên: DBUS_SESSION_BUS_ADDRESS chưa đặt và không có bus ở %@."),
                 QString::fromLocal8Bit(found.place.c_str()));
    case SessionBus::Missing::onlyAutolaunch:
        return L(QStringLiteral("Không có bus phiên: DBUS_SESSION_BUS_ADDRESS chỉ có autolaunch:, "
                                "mà Pomari không tự mở bus."));
    case SessionBus::Missing::disabled:
        return L(QStringLiteral("Không có bus phiên: DBUS_SESSION_BUS_ADDRESS là disabled:."));
    }
    return {};
}

void ControlClient::run(const CommandLine& line) {
    m_line = line;
    if (!m_bus.isConnected()) {
        const QString why = m_bus.lastError().message();
        m_err << "pomari: " << L(QStringLiteral("Không kết nối được bus phiên: %@"), why) << '\n';
        finish(1);
        return;
    }
    if (line.kind == CommandLine::Kind::status) {
        if (line.follow)
            follow();
        readStatus();
    } else if (line.kind == CommandLine::Kind::hooks) {
        printHooks();
    } else {
        sendCommand();
    }
}

void ControlClient::call(const QDBusMessage& message,
                         std::function<void(const QDBusMessage&)> onReply) {
    QDBusMessage m = message;
    // Asking for Pomari never starts it through the bus; only start and toggle do, on purpose.
    m.setAutoStartService(false);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(m, m_replyTimeout), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [watcher, onReply = std::move(onReply)] {
                watcher->deleteLater();
                onReply(watcher->reply());
            });
}

void ControlClient::sendCommand() {
    // The window the command opens comes to the front on Wayland only with the leave its
    // launcher gave this process; sent ahead on the same connection, so it arrives first.
    const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (!token.isEmpty() && (m_line.method == QLatin1String("ShowStatistics") ||
                             m_line.method == QLatin1String("ShowSettings"))) {
        QDBusMessage provide = QDBusMessage::createMethodCall(
            ControlService::serviceName, ControlService::objectPath, ControlService::interfaceName,
            QStringLiteral("ProvideXdgActivationToken"));
        provide << token;
        m_bus.send(provide);
    }
    // Pomari carries the command out only before the moment this command stops waiting for
    // it, so that a time-out is never followed by the command taking effect after all.
    QDBusMessage message = QDBusMessage::createMethodCall(
        ControlService::serviceName, ControlService::objectPath, ControlService::interfaceName,
        m_plainCall ? m_line.method : QStringLiteral("CallBefore"));
    message.setArguments(m_plainCall ? m_line.arguments
                                     : QVariantList{Clock::elapsed() + m_replyTimeout,
                                                    m_line.method, QVariant(m_line.arguments)});
    call(message, [this](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ErrorMessage) {
            finish(0);
        } else if (isAbsent(reply) && m_line.startsPhase && !m_launched) {
            launchAndRetry();
        } else if (!m_plainCall && reply.errorName() ==
                                       QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")) {
            // A Pomari from before deadlines were carried, still running after an upgrade.
            m_plainCall = true;
            sendCommand();
        } else {
            failWith(reply);
        }
    });
}

void ControlClient::launchAndRetry() {
    m_launched = true;
    m_watcher = std::make_unique<QDBusServiceWatcher>(ControlService::serviceName, m_bus,
                                                      QDBusServiceWatcher::WatchForRegistration);
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceRegistered, this, [this] {
        m_launchTimer.stop();
        m_watcher.reset();
        sendCommand();
    });
    if (!m_launch || !m_launch()) {
        m_err << "pomari: " << L(QStringLiteral("Pomari không khởi động được.")) << '\n';
        finish(1);
        return;
    }
    m_launchTimer.start(m_launchTimeout);
}

void ControlClient::readStatus() {
    QDBusMessage message =
        QDBusMessage::createMethodCall(ControlService::serviceName, ControlService::objectPath,
                                       propertiesInterface, QStringLiteral("GetAll"));
    message << ControlService::interfaceName;
    call(message, [this](const QDBusMessage& reply) {
        if (m_done)
            return;
        if (reply.type() == QDBusMessage::ErrorMessage && isAbsent(reply)) {
            // Said on stdout, where a status bar or a script reads the state.
            showNotRunning();
            if (!m_line.follow)
                finish(1);
            return;
        }
        if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) {
            failWith(reply);
            return;
        }
        // From the whole state: a Pomari started anew shares nothing with the one before.
        m_status = TimerStatus{};
        m_status.update(qdbus_cast<QVariantMap>(reply.arguments().first()), nowMsecs(),
                        Clock::elapsed());
        print();
        if (!m_line.follow)
            finish(0);
    });
}

void ControlClient::printHooks() {
    call(QDBusMessage::createMethodCall(ControlService::serviceName, ControlService::objectPath,
                                        ControlService::interfaceName, QStringLiteral("Hooks")),
         [this](const QDBusMessage& reply) {
             if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) {
                 failWith(reply);
                 return;
             }
             const auto hooks = qdbus_cast<QMap<QString, QStringList>>(reply.arguments().first());
             QJsonObject object;
             for (auto it = hooks.constBegin(); it != hooks.constEnd(); ++it)
                 object.insert(it.key(), QJsonArray::fromStringList(it.value()));
             m_out << QJsonDocument(object).toJson(QJsonDocument::Compact) << '\n';
             finish(0);
         });
}

void ControlClient::showNotRunning() {
    m_status = TimerStatus::notRunning();
    print();
}

void ControlClient::follow() {
    // Both before the first reading, so that no change can fall between.
    m_bus.connect(ControlService::serviceName, ControlService::objectPath, propertiesInterface,
                  QStringLiteral("PropertiesChanged"), this,
                  SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    // Pomari may quit and start again while a status bar keeps following: each instance is read
    // whole as it appears, and the time between says that none runs.
    m_watcher = std::make_unique<QDBusServiceWatcher>(ControlService::serviceName, m_bus,
                                                      QDBusServiceWatcher::WatchForOwnerChange);
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceRegistered, this,
            &ControlClient::readStatus);
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        if (!m_done && m_status.phase != TimerStatus::notRunningPhase())
            showNotRunning();
    });
}

void ControlClient::onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                        const QStringList&) {
    if (m_done || interface != ControlService::interfaceName ||
        m_status.phase == TimerStatus::notRunningPhase())
        return;
    m_status.update(changed, nowMsecs(), Clock::elapsed());
    print();
}

void ControlClient::tick() {
    if (!m_done)
        print();
}

void ControlClient::print() {
    // Always from the end moment while running, so that successive lines step down by one.
    m_status.countDown(Clock::elapsed());
    switch (m_line.output) {
    case CommandLine::Output::text:
    case CommandLine::Output::csv: // only the history has a CSV form
        m_out << m_status.line() << '\n';
        break;
    case CommandLine::Output::json:
        m_out << QJsonDocument(m_status.json()).toJson(QJsonDocument::Compact) << '\n';
        break;
    case CommandLine::Output::waybar:
        m_out << QJsonDocument(m_status.waybar()).toJson(QJsonDocument::Compact) << '\n';
        break;
    }
    m_out.flush();
    // A reader that went away (where SIGPIPE is ignored, as status bars may leave it): the
    // lines have nowhere to go.
    if (m_out.status() != QTextStream::Ok) {
        finish(1);
        return;
    }
    if (m_line.follow)
        planTick();
}

void ControlClient::endWhenReaderCloses(int fd) {
    struct stat info = {};
    // Only a pipe: a terminal's descriptor may be readable, and a file has no reader.
    if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode))
        return;
    // The write end of a pipe reports an error, as readable, once the read end is closed.
    m_readerWatch = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_readerWatch.get(), &QSocketNotifier::activated, this, [this, fd] {
        pollfd probe{fd, POLLOUT, 0};
        if (::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLERR | POLLHUP))) {
            m_readerWatch->setEnabled(false);
            finish(1);
        }
    });
}

void ControlClient::planTick() {
    if (!m_status.running()) {
        m_tickTimer.stop();
        return;
    }
    // Just after the count's next step, on the clock that setting the time does not move.
    const qint64 next = m_status.untilNextStep(Clock::elapsed());
    m_tickTimer.start(static_cast<int>((next > 0 ? next : 1000) + 5));
}

void ControlClient::failWith(const QDBusMessage& error) {
    if (isAbsent(error)) {
        m_err << "pomari: " << L(QStringLiteral("Pomari không chạy.")) << '\n';
    } else if (isTimeout(error) || error.errorName() == ControlService::deadlinePassedError) {
        const QString seconds = secondsText(m_replyTimeout);
        m_err << "pomari: "
              << (m_line.kind != CommandLine::Kind::command
                      ? L(QStringLiteral("Pomari không trả lời trong %@ giây."), seconds)
                  : m_plainCall
                      ? L(QStringLiteral("Pomari không trả lời trong %@ giây; lệnh có thể vẫn "
                                         "có hiệu lực khi nó chạy tiếp."),
                          seconds)
                      : L(QStringLiteral("Pomari không trả lời trong %@ giây; lệnh sẽ không có "
                                         "hiệu lực về sau."),
                          seconds))
              << '\n';
    } else if (error.errorName() == ControlService::notApplicableError) {
        m_err << "pomari: " << error.errorMessage() << '\n';
    } else {
        m_err << "pomari: " << L(QStringLiteral("Pomari không trả lời: %@"), error.errorMessage())
              << '\n';
    }
    finish(1);
}

void ControlClient::finish(int code) {
    if (m_done)
        return;
    m_done = true;
    m_tickTimer.stop();
    m_launchTimer.stop();
    m_out.flush();
    m_err.flush();
    if (!m_bus.isConnected()) {
        Q_EMIT finished(code);
        return;
    }
    // One last round trip: the bus answers in order, so whatever it still had for this
    // connection has arrived before the program ends and tears its types down.
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    call(ping, [this, code](const QDBusMessage&) { Q_EMIT finished(code); });
}
