// The portal's request flow as the real programs run it, on a private bus and X server: the
// xdg-desktop-portal frontend, its KDE backend and KDE's shortcut daemon (kglobalaccel), which
// holds the shortcuts and says when one is used.
#include "system/GlobalShortcuts.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {
constexpr int waitMs = 20000;
const QString daemonService = QStringLiteral("org.kde.kglobalaccel");
const QString backendService = QStringLiteral("org.freedesktop.impl.portal.desktop.kde");

QString program(const QString& name) {
    const QString found = QStandardPaths::findExecutable(name);
    if (!found.isEmpty())
        return found;
    return QStandardPaths::findExecutable(
        name, {QStringLiteral("/usr/libexec"), QStringLiteral("/usr/lib/x86_64-linux-gnu/libexec"),
               QStringLiteral("/usr/lib/aarch64-linux-gnu/libexec")});
}

// A program the test started; ended (TERM, then KILL) when this goes.
struct Peer {
    QProcess process;
    ~Peer() { end(); }
    void end() {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
};

bool owned(const QString& name) {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name);
}

QList<GlobalShortcuts::Shortcut> twoShortcuts() {
    return {{QStringLiteral("first"), QStringLiteral("The first")},
            {QStringLiteral("second"), QStringLiteral("The second")}};
}

int opened = 0;
QDBusConnection newConnection() {
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                         QStringLiteral("shortcuts-test-%1").arg(++opened));
}

// The daemon's group of the session with this token: KDE Plasma 5.27's backend names it after
// the token when the portal knows no app id, as in this test; later ones add to it.
QString componentPath(const QString& token) {
    const QDBusMessage call = QDBusMessage::createMethodCall(
        daemonService, QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"),
        QStringLiteral("allComponents"));
    const QDBusReply<QList<QDBusObjectPath>> paths = QDBusConnection::sessionBus().call(call);
    for (const QDBusObjectPath& path : paths.value())
        if (path.path().endsWith(token))
            return path.path();
    return {};
}

// The shortcuts the daemon holds in the group, by id.
QStringList daemonShortcuts(const QString& token) {
    const QDBusMessage names = QDBusMessage::createMethodCall(
        daemonService, componentPath(token), QStringLiteral("org.kde.kglobalaccel.Component"),
        QStringLiteral("shortcutNames"));
    const QDBusReply<QStringList> reply = QDBusConnection::sessionBus().call(names);
    QStringList ids = reply.isValid() ? reply.value() : QStringList();
    ids.sort();
    return ids;
}

// The names the daemon shows for the group's shortcuts, by id.
QMap<QString, QString> daemonNames(const QString& token) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        daemonService, componentPath(token), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << QStringLiteral("org.kde.kglobalaccel.Component") << QStringLiteral("uniqueName");
    const QDBusReply<QDBusVariant> unique = QDBusConnection::sessionBus().call(get);
    QDBusMessage call = QDBusMessage::createMethodCall(
        daemonService, QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"),
        QStringLiteral("allActionsForComponent"));
    call << QStringList{unique.value().variant().toString()};
    qDBusRegisterMetaType<QList<QStringList>>();
    const QDBusReply<QList<QStringList>> actions = QDBusConnection::sessionBus().call(call);
    QMap<QString, QString> names;
    // Each action as [component, id, component's name, name].
    for (const QStringList& action : actions.value())
        if (action.size() == 4)
            names.insert(action.at(1), action.at(3));
    return names;
}

// Uses a shortcut the way the daemon does when its key is pressed.
bool invoke(const QString& token, const QString& id) {
    QDBusMessage invoke = QDBusMessage::createMethodCall(
        daemonService, componentPath(token), QStringLiteral("org.kde.kglobalaccel.Component"),
        QStringLiteral("invokeShortcut"));
    invoke << id << QStringLiteral("default");
    return QDBusConnection::sessionBus().call(invoke).type() == QDBusMessage::ReplyMessage;
}

class PortalShortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        // Plasma 6's daemon first, as its backend expects; Plasma 5's where there is none.
        m_daemon = program(QStringLiteral("kglobalacceld")).isEmpty()
                       ? QStringLiteral("kglobalaccel5")
                       : QStringLiteral("kglobalacceld");
        for (const QByteArray& name :
             {QByteArray("Xvfb"), m_daemon.toLatin1(), QByteArray("xdg-desktop-portal"),
              QByteArray("xdg-desktop-portal-kde")}) {
            if (program(QString::fromLatin1(name)).isEmpty()) {
                if (qEnvironmentVariableIsSet("CI"))
                    FAIL() << "missing program " << name.constData();
                GTEST_SKIP() << "missing program " << name.constData();
            }
        }
        ASSERT_TRUE(m_home.isValid());
        xvfb.process.setProgram(program(QStringLiteral("Xvfb")));
        xvfb.process.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                                   QStringLiteral("-screen"), QStringLiteral("0"),
                                   QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                                   QStringLiteral("tcp")});
        xvfb.process.setStandardErrorFile(QProcess::nullDevice());
        xvfb.process.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return xvfb.process.canReadLine(); }, waitMs));
        const QString display =
            QLatin1Char(':') + QString::fromLatin1(xvfb.process.readLine()).trimmed();

        m_env = QProcessEnvironment::systemEnvironment();
        const QString home = m_home.path();
        m_env.insert(QStringLiteral("HOME"), home);
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        m_env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        m_env.insert(QStringLiteral("DISPLAY"), display);
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        // Portals from 1.17 on choose their backends by this file.
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/config/xdg-desktop-portal")));
        QFile conf(home + QStringLiteral("/config/xdg-desktop-portal/portals.conf"));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write("[preferred]\ndefault=kde\n");
        conf.close();
        start(daemon, m_daemon, daemonService);
        start(backend, QStringLiteral("xdg-desktop-portal-kde"), backendService);
        start(frontend, QStringLiteral("xdg-desktop-portal"), GlobalShortcuts::portalService);
    }

    void TearDown() override {
        frontend.end();
        backend.end();
        daemon.end();
        // The next test's portal must not meet this one's name.
        EXPECT_TRUE(QTest::qWaitFor([] { return !owned(GlobalShortcuts::portalService); }, waitMs));
    }

    void start(Peer& peer, const QString& name, const QString& service) {
        peer.process.setProcessEnvironment(m_env);
        peer.process.setProgram(program(name));
        peer.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        peer.process.setStandardOutputFile(QProcess::nullDevice());
        peer.process.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return owned(service); }, waitMs)) << name.toStdString();
    }

    static bool settled(const GlobalShortcuts& shortcuts) {
        return QTest::qWaitFor(
            [&] {
                return shortcuts.state() != GlobalShortcuts::State::connecting &&
                       shortcuts.state() != GlobalShortcuts::State::noPortal;
            },
            waitMs);
    }

    QTemporaryDir m_home;
    QString m_daemon;
    QProcessEnvironment m_env;
    Peer xvfb, daemon, backend, frontend;
};
} // namespace

TEST_F(PortalShortcuts, BindsThroughTheRealPortalAndHearsItsOwnShortcut) {
    GlobalShortcuts shortcuts(QDBusConnection::sessionBus(), newConnection,
                              QStringLiteral("org.example.Test"), QStringLiteral("Bound"),
                              twoShortcuts);
    QSignalSpy activated(&shortcuts, &GlobalShortcuts::activated);
    shortcuts.start();
    ASSERT_TRUE(settled(shortcuts));
    ASSERT_EQ(shortcuts.state(), GlobalShortcuts::State::bound)
        << shortcuts.lastError().toStdString();
    EXPECT_EQ(daemonShortcuts(QStringLiteral("Bound")),
              (QStringList{QStringLiteral("first"), QStringLiteral("second")}));

    ASSERT_TRUE(invoke(QStringLiteral("Bound"), QStringLiteral("second")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return activated.count() == 1; }, waitMs));
    EXPECT_EQ(activated.at(0).at(0).toString(), QStringLiteral("second"));
}

TEST_F(PortalShortcuts, IgnoresActivationsOfAnotherSessionOnTheSameConnection) {
    // The portal sends each session's activations to the connection that owns it: two sessions
    // on one connection each hear the other's.
    const QDBusConnection shared = newConnection();
    const auto same = [shared] { return shared; };
    GlobalShortcuts mine(QDBusConnection::sessionBus(), same, QString(), QStringLiteral("Mine"),
                         twoShortcuts);
    GlobalShortcuts other(QDBusConnection::sessionBus(), same, QString(), QStringLiteral("Other"),
                          twoShortcuts);
    QSignalSpy mineActivated(&mine, &GlobalShortcuts::activated);
    QSignalSpy otherActivated(&other, &GlobalShortcuts::activated);
    mine.start();
    other.start();
    ASSERT_TRUE(settled(mine) && settled(other));
    ASSERT_EQ(mine.state(), GlobalShortcuts::State::bound) << mine.lastError().toStdString();
    ASSERT_EQ(other.state(), GlobalShortcuts::State::bound) << other.lastError().toStdString();
    ASSERT_NE(mine.sessionHandle(), other.sessionHandle());

    ASSERT_TRUE(invoke(QStringLiteral("Other"), QStringLiteral("first")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return otherActivated.count() == 1; }, waitMs));
    // The activation reached this connection before or with the other's; one more round trip
    // to the portal leaves no doubt it was seen and dropped.
    ASSERT_TRUE(invoke(QStringLiteral("Mine"), QStringLiteral("second")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mineActivated.count() == 1; }, waitMs));
    EXPECT_EQ(mineActivated.at(0).at(0).toString(), QStringLiteral("second"));
    EXPECT_EQ(otherActivated.count(), 1);
}

TEST_F(PortalShortcuts, AFailedResponseStopsTheFlow) {
    // The desktop's backend gone (crashed, not restartable on this bus): the portal answers the
    // session's request with response 2 rather than an error reply.
    backend.end();
    ASSERT_TRUE(QTest::qWaitFor([] { return !owned(backendService); }, waitMs));
    GlobalShortcuts shortcuts(QDBusConnection::sessionBus(), newConnection, QString(),
                              QStringLiteral("Failed"), twoShortcuts);
    shortcuts.start();
    ASSERT_TRUE(settled(shortcuts));
    EXPECT_EQ(shortcuts.state(), GlobalShortcuts::State::failed);
    EXPECT_EQ(shortcuts.lastError(), QStringLiteral("CreateSession: response 2"));
    EXPECT_TRUE(shortcuts.sessionHandle().isEmpty());
}

TEST_F(PortalShortcuts, WithoutThePortalNothingHappensUntilItComes) {
    frontend.end();
    ASSERT_TRUE(QTest::qWaitFor([] { return !owned(GlobalShortcuts::portalService); }, waitMs));
    GlobalShortcuts shortcuts(QDBusConnection::sessionBus(), newConnection, QString(),
                              QStringLiteral("Later"), twoShortcuts);
    shortcuts.start();
    QTest::qWait(500);
    EXPECT_EQ(shortcuts.state(), GlobalShortcuts::State::noPortal);
    EXPECT_FALSE(owned(GlobalShortcuts::portalService));
    start(frontend, QStringLiteral("xdg-desktop-portal"), GlobalShortcuts::portalService);
    ASSERT_TRUE(settled(shortcuts));
    EXPECT_EQ(shortcuts.state(), GlobalShortcuts::State::bound)
        << shortcuts.lastError().toStdString();
}

TEST_F(PortalShortcuts, RenewedTheDesktopShowsTheNamesOfNow) {
    // As after a change of language: the same shortcuts, named anew.
    QString first = QStringLiteral("Bắt đầu");
    const auto named = [&] {
        return QList<GlobalShortcuts::Shortcut>{{QStringLiteral("first"), first}};
    };
    GlobalShortcuts shortcuts(QDBusConnection::sessionBus(), newConnection, QString(),
                              QStringLiteral("Renewed"), named);
    shortcuts.start();
    ASSERT_TRUE(settled(shortcuts));
    ASSERT_EQ(shortcuts.state(), GlobalShortcuts::State::bound)
        << shortcuts.lastError().toStdString();
    EXPECT_EQ(daemonNames(QStringLiteral("Renewed")).value(QStringLiteral("first")), first);
    const QString session = shortcuts.sessionHandle();

    first = QStringLiteral("Start");
    shortcuts.renew();
    ASSERT_TRUE(settled(shortcuts));
    ASSERT_EQ(shortcuts.state(), GlobalShortcuts::State::bound)
        << shortcuts.lastError().toStdString();
    EXPECT_NE(shortcuts.sessionHandle(), session);
    // Plasma 5.27's backend names the actions from each new session; Plasma 6's daemon keeps
    // the name an action was first given, whatever a later bind says.
    const QString shown = daemonNames(QStringLiteral("Renewed")).value(QStringLiteral("first"));
    if (m_daemon == QStringLiteral("kglobalacceld"))
        EXPECT_TRUE(shown == first || shown == QStringLiteral("Bắt đầu")) << shown.toStdString();
    else
        EXPECT_EQ(shown, first);
}
