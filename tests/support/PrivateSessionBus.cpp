#include "support/PrivateSessionBus.h"

#include "support/BusConfig.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>

namespace {
QString busId(const QDBusConnection& connection) {
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    const QDBusReply<QString> reply = connection.call(call);
    return reply.isValid() ? reply.value() : QString();
}
} // namespace

void PrivateSessionBus::SetUp() {
    ASSERT_TRUE(m_dir.isValid());
    const QString configPath = m_dir.filePath(QStringLiteral("session.conf"));
    QFile config(configPath);
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(privateBusConfig(m_dir.path()));
    config.close();

    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    m_daemon.setArguments({QStringLiteral("--config-file=") + configPath,
                           QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_daemon.start();
    ASSERT_TRUE(m_daemon.waitForStarted(10000)) << m_daemon.errorString().toStdString();
    while (!m_daemon.canReadLine())
        ASSERT_TRUE(m_daemon.waitForReadyRead(10000)) << "dbus-daemon printed no address";
    s_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    ASSERT_FALSE(s_address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", s_address.toUtf8());

    // Had anything opened the session bus earlier, it would still point elsewhere.
    const QDBusConnection probe =
        QDBusConnection::connectToBus(s_address, QStringLiteral("pomari-bus-probe"));
    const QString expected = busId(probe);
    QDBusConnection::disconnectFromBus(QStringLiteral("pomari-bus-probe"));
    ASSERT_FALSE(expected.isEmpty());
    ASSERT_EQ(busId(QDBusConnection::sessionBus()), expected);
}

void PrivateSessionBus::TearDown() {
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(10000)) {
        m_daemon.kill();
        m_daemon.waitForFinished(10000);
    }
}
