// Two logins on one home: two Pomari, each on a session bus of its own (so each owns the
// org.pomari.Pomari name there and neither stops the other from starting), recording into one
// defaults.json as fast as they are told to. Every focus period either one acknowledged is in
// the file at the end, its minutes with it.

#include "platform/Defaults.h"
#include "support/PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/file.h>

#include <functional>
#include <memory>
#include <optional>

namespace {
const QString service = QStringLiteral("org.pomari.Pomari");
const QString objectPath = QStringLiteral("/org/pomari/Pomari");
const QString interface = QStringLiteral("org.pomari.Pomari");

// One login: its bus, its Pomari, and a client that finishes focus periods one after another,
// each started and finished early (a minute at least), as fast as the replies come.
class Login {
public:
    Login(const QString& name, const QString& home) : m_name(name) {
        QString error;
        m_address = startPrivateBus(m_busDir.path(), m_daemon, error);
        EXPECT_FALSE(m_address.isEmpty()) << error.toStdString();
        const QString runtime = home + QStringLiteral("/runtime-") + name;
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_pomari.setProcessEnvironment(env);
        m_pomari.setProgram(QStringLiteral(POMARI_EXECUTABLE));
        m_pomari.start();
        m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_address, QStringLiteral("client-") + name));
    }
    ~Login() {
        if (m_pomari.state() != QProcess::NotRunning) {
            m_pomari.kill();
            m_pomari.waitForFinished(10000);
        }
        m_bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("client-") + m_name);
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(10000))
            m_daemon.kill();
    }
    Login(const Login&) = delete;
    Login& operator=(const Login&) = delete;

    // Once Pomari owns its name on this login's bus.
    bool ready() {
        const QDeadlineTimer deadline(30000);
        while (!m_bus->interface()->isServiceRegistered(service) && !deadline.hasExpired() &&
               m_pomari.state() != QProcess::NotRunning)
            QThread::msleep(20);
        return m_bus->interface()->isServiceRegistered(service);
    }

    void record(int periods) {
        m_wanted = periods;
        next();
    }
    bool done() const { return m_done; }
    int acknowledged() const { return m_acknowledged; }
    const QString& error() const { return m_error; }

    // Ends Pomari as a logout does; false unless it quit cleanly.
    bool quit() {
        m_pomari.terminate();
        return m_pomari.waitForFinished(30000) && m_pomari.exitStatus() == QProcess::NormalExit &&
               m_pomari.exitCode() == 0;
    }
    QString output() { return QString::fromUtf8(m_pomari.readAllStandardError()); }
    // Until done, or a minute has passed.
    void waitUntilDone() {
        const QDeadlineTimer deadline(60000);
        while (!m_done && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

private:
    void next() {
        if (m_acknowledged >= m_wanted) {
            m_done = true;
            return;
        }
        call(QStringLiteral("StartFocus"), [this] {
            call(QStringLiteral("FinishEarly"), [this] {
                ++m_acknowledged;
                next();
            });
        });
    }
    void call(const QString& method, std::function<void()> then) {
        auto* watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(QDBusMessage::createMethodCall(
                                                        service, objectPath, interface, method)),
                                                    &m_calls);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_calls,
                         [this, watcher, method, then = std::move(then)] {
                             watcher->deleteLater();
                             if (watcher->isError()) {
                                 m_error =
                                     method + QStringLiteral(": ") + watcher->error().message();
                                 m_done = true;
                                 return;
                             }
                             then();
                         });
    }

    QString m_name;
    QTemporaryDir m_busDir;
    QProcess m_daemon;
    QString m_address;
    QProcess m_pomari;
    std::unique_ptr<QDBusConnection> m_bus;
    QObject m_calls;
    int m_wanted = 0;
    int m_acknowledged = 0;
    bool m_done = false;
    QString m_error;
};

// A home whose store starts no break after a period, so that the next one can start at once,
// and plays no sound.
QString prepareStore(const QTemporaryDir& home) {
    const QString store = home.filePath(QStringLiteral("config/pomari/defaults.json"));
    QDir().mkpath(QFileInfo(store).absolutePath());
    QFile f(store);
    if (f.open(QIODevice::WriteOnly))
        f.write(R"({"PomLanguage": "vi", "autoBreak": false, "sound": false,
                    "doNotDisturb": false})");
    return store;
}

std::optional<QJsonObject> readStore(const QString& store) {
    QFile f(store);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return Defaults::parse(f.readAll());
}

qint64 sum(const QJsonObject& days) {
    qint64 total = 0;
    for (auto it = days.begin(); it != days.end(); ++it)
        total += it.value().toInteger();
    return total;
}
} // namespace

TEST(SharedStore, TwoPomariOnOneHomeLoseNoPeriod) {
    constexpr int periods = 150;
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString store = prepareStore(home);
    Login first(QStringLiteral("first"), home.path());
    Login second(QStringLiteral("second"), home.path());
    ASSERT_TRUE(first.ready()) << first.output().toStdString();
    ASSERT_TRUE(second.ready()) << second.output().toStdString();

    first.record(periods);
    second.record(periods);
    first.waitUntilDone();
    second.waitUntilDone();
    EXPECT_TRUE(first.done() && second.done());
    EXPECT_EQ(first.error(), QString()) << first.error().toStdString();
    EXPECT_EQ(second.error(), QString()) << second.error().toStdString();
    EXPECT_TRUE(first.quit());
    EXPECT_TRUE(second.quit());

    const auto values = readStore(store);
    ASSERT_TRUE(values);
    const qint64 told = first.acknowledged() + second.acknowledged();
    EXPECT_EQ(told, 2 * periods);
    EXPECT_EQ(sum(values->value(QStringLiteral("sessionsByDay")).toObject()), told)
        << first.output().toStdString() << second.output().toStdString();
    EXPECT_EQ(sum(values->value(QStringLiteral("minutesByDay")).toObject()), told);
    EXPECT_EQ(values->value(QStringLiteral("PomLanguage")), QJsonValue(QStringLiteral("vi")));
}

// A period finished while another program holds the store's lock for longer than Pomari waits:
// it is acknowledged, kept, and in the file once Pomari quits.
TEST(SharedStore, APeriodKeptFromALockedStoreIsSavedAtQuit) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString store = prepareStore(home);
    Login login(QStringLiteral("only"), home.path());
    ASSERT_TRUE(login.ready()) << login.output().toStdString();

    QFile lock(store + QStringLiteral(".lock"));
    ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
    ASSERT_EQ(::flock(lock.handle(), LOCK_EX), 0);
    login.record(1);
    login.waitUntilDone();
    EXPECT_EQ(login.error(), QString()) << login.error().toStdString();
    ASSERT_EQ(login.acknowledged(), 1);
    const auto before = readStore(store);
    ASSERT_TRUE(before);
    EXPECT_FALSE(before->contains(QStringLiteral("sessionsByDay")));
    lock.close();

    EXPECT_TRUE(login.quit());
    const QString output = login.output();
    EXPECT_TRUE(output.contains(QStringLiteral("being written by another program")))
        << output.toStdString();
    const auto values = readStore(store);
    ASSERT_TRUE(values);
    EXPECT_EQ(sum(values->value(QStringLiteral("sessionsByDay")).toObject()), 1);
    EXPECT_EQ(sum(values->value(QStringLiteral("minutesByDay")).toObject()), 1);
}
