/*
 * Answers desktop notification calls on a bus connection of its own, so a program on the same bus
 * reaches it as it would a real server. The constructor exports the slots and then claims the
 * name; ownsName() tells whether both worked. Calls then append to the public records that a test
 * reads.
 */
#include "FakeNotificationServer.h"

#include <QDBusConnectionInterface>
#include <QDBusError>

namespace {
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

// QtDBus keeps connections by name in a process-wide table, so a repeated name would share one
// connection.
QString nextConnectionName() {
    static int count = 0;
    return QStringLiteral("fake-notification-server-%1").arg(++count);
}
} // namespace

FakeNotificationServer::FakeNotificationServer(const QString& busAddress, Answer answer,
                                               Sound sound)
    : m_name(nextConnectionName()), m_connection(QDBusConnection::connectToBus(busAddress, m_name)),
      m_answer(answer), m_sound(sound) {
    // The object comes first, so whoever sees the name appear can already call it.
    m_ownsName = m_connection.registerObject(path, this, QDBusConnection::ExportAllSlots) &&
                 m_connection.registerService(service);
}

FakeNotificationServer::~FakeNotificationServer() {
    m_connection.unregisterService(service);
    m_connection.unregisterObject(path);
    QDBusConnection::disconnectFromBus(m_name);
}

QStringList FakeNotificationServer::GetCapabilities() {
    ++capabilityRequests;
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("icon-static")};
    if (m_sound == Sound::plays)
        capabilities << QStringLiteral("sound");
    return capabilities;
}

uint FakeNotificationServer::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                    const QString& summary, const QString& body,
                                    const QStringList& actions, const QVariantMap& hints,
                                    int expireTimeout, const QDBusMessage& message) {
    requests.push_back(
        {appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
    if (m_answer == Answer::refuse) {
        // Without the delayed reply, QtDBus would also send the returned 0 as a normal answer.
        message.setDelayedReply(true);
        m_connection.send(message.createErrorReply(QDBusError::AccessDenied,
                                                   QStringLiteral("Notifications are off")));
        return 0;
    }
    return ++m_lastId;
}
