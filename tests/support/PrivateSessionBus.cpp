/*
 * Starts a private bus for the whole test run, points the process at it, and proves that Qt's
 * session connection reached it.
 */
#include "support/PrivateSessionBus.h"

#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>

namespace {
// The id is unique to each bus daemon, so equal ids mean the same bus; empty when the call fails.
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
    QString error;
    s_address = startPrivateBus(m_dir.path(), m_daemon, error);
    ASSERT_FALSE(s_address.isEmpty()) << error.toStdString();
    // Must precede the first use of sessionBus(), which reads the address when it connects.
    qputenv("DBUS_SESSION_BUS_ADDRESS", s_address.toUtf8());

    // Had anything opened the session bus earlier, it would still point elsewhere.
    const QDBusConnection probe =
        QDBusConnection::connectToBus(s_address, QStringLiteral("pomari-bus-probe"));
    const QString expected = busId(probe);
    QDBusConnection::disconnectFromBus(QStringLiteral("pomari-bus-probe"));
    // Otherwise two failed calls would compare equal below.
    ASSERT_FALSE(expected.isEmpty());
    ASSERT_EQ(busId(QDBusConnection::sessionBus()), expected);
}

void PrivateSessionBus::TearDown() {
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    // Asks politely first and kills only after ten seconds without an exit.
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(10000)) {
        m_daemon.kill();
        m_daemon.waitForFinished(10000);
    }
}
