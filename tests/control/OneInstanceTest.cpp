#include "control/ControlService.h"
#include "control/InstanceLock.h"
#include "support/PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// However Pomari is launched, one runs: real launches of the installed layout, with and without
// the session bus's address, beside an X server on which libdbus could start a bus of its own.
namespace {
struct Ran {
    int code = -1;
    QString out;
    QString err;
};

// The processes that carry a variable only this test's programs were given, whatever started
// them: whatever Pomari starts (a bus daemon, dbus-launch) inherits it.
QList<qint64> processesMarked(const QByteArray& mark) {
    QList<qint64> found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& name : pids) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number)
            continue;
        QFile environment(QStringLiteral("/proc/%1/environ").arg(name));
        if (environment.open(QIODevice::ReadOnly) &&
            environment.readAll().split('\0').contains(mark))
            found << pid;
    }
    return found;
}

class OneInstance : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        runtime = home.filePath(QStringLiteral("runtime"));
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("config/pomari")));
        QFile defaults(home.filePath(QStringLiteral("config/pomari/defaults.json")));
        ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
        defaults.write(R"({"PomLanguage": "vi"})");
        defaults.close();
        mark = "POMARI_ONE_INSTANCE_TEST=" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);

        // An X server: where libdbus may autolaunch, it would here.
        xserver.setProgram(QStringLiteral("Xvfb"));
        xserver.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                              QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                              QStringLiteral("-screen"), QStringLiteral("0"),
                              QStringLiteral("320x240x24")});
        xserver.setProcessChannelMode(QProcess::SeparateChannels);
        xserver.setStandardErrorFile(QProcess::nullDevice());
        xserver.start();
        ASSERT_TRUE(xserver.waitForStarted(10000));
        while (!xserver.canReadLine())
            ASSERT_TRUE(xserver.waitForReadyRead(20000)) << "Xvfb printed no display";
        display = u':' + QString::fromLatin1(xserver.readLine()).trimmed();
    }
    void TearDown() override {
        // Whatever was left, by its id: each carries this test's mark.
        const QDeadlineTimer deadline(10000);
        for (qint64 pid : processesMarked(mark))
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        while (!processesMarked(mark).isEmpty() && !deadline.hasExpired())
            QThread::msleep(20);
        for (qint64 pid : processesMarked(mark))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        for (QProcess* p : {&standardBus, &xserver}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(10000)) {
                p->kill();
                p->waitForFinished(10000);
            }
        }
    }

    // The session's bus at the standard place, $XDG_RUNTIME_DIR/bus; its address.
    QString startStandardBus() {
        // The shared configuration listens in a directory; this bus must listen at the path.
        QFile config(QStringLiteral(POMARI_SOURCE_DIR "/tests/support/private-bus.conf"));
        if (!config.open(QIODevice::ReadOnly))
            return {};
        QByteArray text = config.readAll().replace(
            "<listen>unix:dir=@DIR@</listen>",
            "<listen>unix:path=" + QFile::encodeName(runtime) + "/bus</listen>");
        QFile source(busDir.filePath(QStringLiteral("bus.conf")));
        if (!source.open(QIODevice::WriteOnly))
            return {};
        source.write(text);
        source.close();
        standardBus.setProgram(QStringLiteral("dbus-daemon"));
        standardBus.setArguments({QStringLiteral("--config-file=") + source.fileName(),
                                  QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        standardBus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        standardBus.start();
        if (!standardBus.waitForStarted(10000))
            return {};
        while (!standardBus.canReadLine())
            if (!standardBus.waitForReadyRead(10000))
                return {};
        return QString::fromUtf8(standardBus.readLine()).trimmed();
    }

    // Without an address unless one is given; the display is the X server's.
    QProcessEnvironment environment(const QString& address = {}) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("vi"));
        env.insert(QStringLiteral("DISPLAY"), display);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        if (!address.isEmpty())
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        const qsizetype equals = mark.indexOf('=');
        env.insert(QString::fromLatin1(mark.left(equals)),
                   QString::fromLatin1(mark.mid(equals + 1)));
        return env;
    }
    void start(QProcess& p, const QStringList& arguments, const QString& address = {}) const {
        p.setProgram(QStringLiteral(POMARI_EXECUTABLE));
        p.setArguments(arguments);
        p.setProcessEnvironment(environment(address));
        p.start();
    }
    Ran run(const QStringList& arguments, const QString& address = {}) const {
        QProcess p;
        start(p, arguments, address);
        Ran r;
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "pomari " << arguments.join(u' ').toStdString() << " did not end";
            return r;
        }
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    // A plain launch on the bus at address, once it owns the name there.
    void launchOn(QProcess& pomari, QDBusConnection& bus, const QString& address) const {
        start(pomari, {}, address);
        ASSERT_TRUE(pomari.waitForStarted(10000));
        const QDeadlineTimer deadline(30000);
        while (!bus.interface()->isServiceRegistered(ControlService::serviceName) &&
               !deadline.hasExpired() && pomari.state() == QProcess::Running)
            QThread::msleep(20);
        ASSERT_TRUE(bus.interface()->isServiceRegistered(ControlService::serviceName));
    }
    static QString phaseOn(QDBusConnection& bus) {
        QDBusMessage get = QDBusMessage::createMethodCall(
            ControlService::serviceName, ControlService::objectPath,
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << ControlService::interfaceName << QStringLiteral("Phase");
        const QDBusReply<QDBusVariant> reply = bus.call(get, QDBus::Block, 10000);
        return reply.isValid() ? reply.value().variant().toString() : reply.error().message();
    }
    // Nothing started a bus through the X server: autolaunch leaves its address here.
    bool autolaunched() const { return QDir(home.filePath(QStringLiteral(".dbus"))).exists(); }

    QTemporaryDir home;
    QTemporaryDir busDir;
    QString runtime;
    QString display;
    QByteArray mark;
    QProcess xserver;
    QProcess standardBus;
};
} // namespace

// The session's bus where systemd puts it: a launch or a command without the address finds
// it, reaches the Pomari running there, and starts no other.
TEST_F(OneInstance, WithoutTheAddressTheBusAtTheStandardPlaceIsFound) {
    const QString address = startStandardBus();
    ASSERT_FALSE(address.isEmpty());
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("standard-bus"));
    ASSERT_TRUE(bus.isConnected());
    QProcess pomari;
    launchOn(pomari, bus, address);

    const Ran started = run({QStringLiteral("start")});
    EXPECT_EQ(started.code, 0) << started.err.toStdString();
    EXPECT_EQ(phaseOn(bus), QStringLiteral("focus"));
    const Ran status = run({QStringLiteral("status")});
    EXPECT_TRUE(status.out.startsWith(QStringLiteral("Đang tập trung ")))
        << status.err.toStdString();
    const Ran second = run({});
    EXPECT_EQ(second.code, 0);
    EXPECT_TRUE(second.err.isEmpty()) << second.err.toStdString();

    EXPECT_EQ(processesMarked(mark), QList<qint64>{pomari.processId()});
    EXPECT_FALSE(autolaunched());
    pomari.terminate();
    EXPECT_TRUE(pomari.waitForFinished(10000));
    QDBusConnection::disconnectFromBus(QStringLiteral("standard-bus"));
}

// Pomari runs on a bus that only its own environment names: launches and commands that find no
// bus start none, say what is missing, and leave the one Pomari alone; without any bus the
// lock alone keeps it the only one.
TEST_F(OneInstance, WithoutAnyBusNoneIsStartedAndOnlyOnePomariRuns) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QProcess pomari;
    launchOn(pomari, bus, PrivateSessionBus::address());
    const QString noBus =
        QStringLiteral("pomari: Không có bus phiên: DBUS_SESSION_BUS_ADDRESS chưa đặt và "
                       "không có bus ở %1/bus.")
            .arg(runtime);
    const QString elsewhere =
        QStringLiteral("pomari: Pomari đã chạy, ngoài tầm bus phiên này (tệp khoá "
                       "%1/pomari.lock đang được giữ).\n")
            .arg(runtime);

    for (const char* command : {"start", "toggle", "status"}) {
        SCOPED_TRACE(command);
        const Ran r = run({QString::fromLatin1(command)});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, noBus + u'\n');
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    EXPECT_EQ(phaseOn(bus), QStringLiteral("idle"));
    const Ran second = run({});
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.err, elsewhere);
    EXPECT_EQ(processesMarked(mark), QList<qint64>{pomari.processId()});
    EXPECT_FALSE(autolaunched());
    pomari.terminate();
    ASSERT_TRUE(pomari.waitForFinished(10000));

    // No bus at all: Pomari runs without one and says so; the next launch finds it by its lock.
    QProcess alone;
    start(alone, {});
    ASSERT_TRUE(alone.waitForStarted(10000));
    QString err;
    const QDeadlineTimer deadline(30000);
    while (!err.contains(u'\n') && !deadline.hasExpired() && alone.state() == QProcess::Running) {
        alone.waitForReadyRead(200);
        err += QString::fromUtf8(alone.readAllStandardError());
    }
    EXPECT_EQ(err, noBus + QStringLiteral(" Pomari chạy không có D-Bus.\n"));
    EXPECT_EQ(alone.state(), QProcess::Running);
    const Ran third = run({});
    EXPECT_EQ(third.code, 0);
    EXPECT_EQ(third.err, elsewhere);
    EXPECT_EQ(processesMarked(mark), QList<qint64>{alone.processId()});
    EXPECT_FALSE(autolaunched());
    alone.terminate();
    EXPECT_TRUE(alone.waitForFinished(10000));
}

namespace {
qint64 deadPid() {
    for (qint64 pid = 4000000; pid > 1000; --pid) {
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            return pid;
    }
    return 0;
}
} // namespace

// Launches released together onto a lock left by a Pomari that died: exactly one takes it, in
// every round.
TEST(InstanceLockRace, LaunchesReleasedTogetherOntoAStaleLockGiveOneInstance) {
    constexpr int rounds = 20;
    constexpr int launches = 20;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pomari.lock"));
    const QByteArray stale = QByteArray::number(deadPid()) + "\npomari-tray\n" +
                             QSysInfo::machineHostName().toUtf8() + "\n";
    const QByteArray pathArgument = QFile::encodeName(path);
    QList<int> instances;
    for (int round = 0; round < rounds; ++round) {
        QFile lock(path);
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
        lock.write(stale);
        lock.close();

        int barrier[2];
        int results[2];
        ASSERT_EQ(::pipe2(barrier, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(results, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, barrier[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, results[1], STDOUT_FILENO);
        char program[] = LOCK_RACE_DRIVER;
        char* argv[] = {program, const_cast<char*>(pathArgument.constData()), nullptr};
        QList<pid_t> children;
        for (int i = 0; i < launches; ++i) {
            pid_t child = 0;
            ASSERT_EQ(::posix_spawn(&child, program, &actions, nullptr, argv, environ), 0);
            children << child;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(barrier[0]);
        ::close(results[1]);
        // All of them at once.
        ::close(barrier[1]);

        QByteArray lines;
        pollfd readable{results[0], POLLIN, 0};
        char buffer[4096];
        // The launches that end send SIGCHLD, which interrupts poll and read: they go on.
        for (;;) {
            const int ready = ::poll(&readable, 1, 20000);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            const ssize_t n = ::read(results[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            lines.append(buffer, n);
        }
        ::close(results[0]);
        // A launch that holds the lock runs, and so does one that could take none.
        int running = 0;
        int leaving = 0;
        for (const QByteArray& line : lines.split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() != 2)
                continue;
            const auto outcome = static_cast<InstanceLock::Outcome>(fields[0].toInt());
            if (outcome == InstanceLock::Outcome::acquired) {
                ++running;
                ::kill(static_cast<pid_t>(fields[1].toInt()), SIGTERM);
            } else if (outcome == InstanceLock::Outcome::unprotected) {
                ++running;
            } else if (outcome == InstanceLock::Outcome::heldByOther) {
                ++leaving;
            }
        }
        for (const pid_t child : children) {
            int status = 0;
            ::waitpid(child, &status, 0);
        }
        EXPECT_EQ(running + leaving, launches) << "round " << round;
        instances << running;
    }
    EXPECT_EQ(instances, QList<int>(rounds, 1));
}
