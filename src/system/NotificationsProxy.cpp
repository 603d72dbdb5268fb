/*
 * Each method builds a method call addressed by the constants in the header, hands it to the bus
 * connection and returns the pending call at once, so a failure too shows up only in that reply.
 */
#include "system/NotificationsProxy.h"

#include <QDBusMessage>

NotificationsProxy::NotificationsProxy(QDBusConnection connection)
    : m_connection(std::move(connection)) {}

QDBusPendingCall NotificationsProxy::getCapabilities() const {
    const QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(path),
                                       QLatin1String(interface), QStringLiteral("GetCapabilities"));
    return m_connection.asyncCall(call);
}

QDBusPendingCall NotificationsProxy::notify(const QString& appName, uint replacesId,
                                            const QString& appIcon, const QString& summary,
                                            const QString& body, const QStringList& actions,
                                            const QVariantMap& hints, int expireTimeout) const {
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(path),
                                       QLatin1String(interface), QStringLiteral("Notify"));
    // The order and C++ types here form the call's D-Bus signature: uint gives u, QStringList as,
    // QVariantMap a{sv}, int i. Changing either yields a different signature.
    call << appName << replacesId << appIcon << summary << body << actions << hints
         << expireTimeout;
    return m_connection.asyncCall(call);
}
