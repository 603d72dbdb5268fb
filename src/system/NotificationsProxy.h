#pragma once

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The org.freedesktop.Notifications interface of the desktop's notification server. Every
// call is asynchronous: the answer arrives through the returned pending call.
class NotificationsProxy final {
public:
    static constexpr auto service = "org.freedesktop.Notifications";
    static constexpr auto path = "/org/freedesktop/Notifications";
    static constexpr auto interface = "org.freedesktop.Notifications";

    explicit NotificationsProxy(QDBusConnection connection);

    // GetCapabilities() -> as
    QDBusPendingCall getCapabilities() const;
    // Notify(susssasa{sv}i) -> u, the server's id of the notification.
    QDBusPendingCall notify(const QString& appName, uint replacesId, const QString& appIcon,
                            const QString& summary, const QString& body, const QStringList& actions,
                            const QVariantMap& hints, int expireTimeout) const;

private:
    QDBusConnection m_connection;
};
